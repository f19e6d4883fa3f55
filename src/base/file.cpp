/*
 * Wraps POSIX descriptors and file calls in owned, error-reporting helpers. Each function opens
 * through UniqueFd, so an early return still closes the descriptor. Each retries EINTR and turns
 * errno into an Error whose text starts with the failed step and the path. WriteFile builds on
 * WriteAll, and MkdirAll creates parents before children.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gatewright::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // The self-check keeps a = std::move(a) from closing the descriptor it is meant to keep.
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  // Any negative value means empty, so reset() with the default -1 only closes and never calls
  // close on -1.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(Error::FromErrno(errno, "open " + path));
  std::string data;
  struct stat st{};
  // The size is only a capacity hint; the loop below reads until end of file either way, so a
  // reported size of 0 or a file that grows still reads fully.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno, "read " + path));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

Status WriteAll(int fd, std::string_view data, const std::string& path_for_errors) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno, "write " + path_for_errors));
    }
    // A short write leaves the rest in the view, so the next pass writes from where the kernel
    // stopped.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return Fail(Error::FromErrno(errno, "open " + path));
  GW_TRY(WriteAll(fd.get(), data, path));
  // Releasing first keeps the destructor from closing a second time, and checking close lets a
  // failure there come back as "close PATH".
  if (::close(fd.release()) != 0) return Fail(Error::FromErrno(errno, "close " + path));
  return Ok();
}

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(Error::FromErrno(ENOTDIR, "mkdir " + path));
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::size_t slash = trimmed.rfind('/');
  // Recursion stops at a top-level path such as "/a" (slash at 0) or a single relative name such
  // as "a" (no slash).
  if (slash != std::string::npos && slash > 0) {
    GW_TRY(MkdirAll(trimmed.substr(0, slash), mode));
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    int saved = errno;
    // Someone else may have made it meanwhile; only a directory counts.
    if (saved == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Fail(Error::FromErrno(saved, "mkdir " + path));
  }
  return Ok();
}

std::string DirOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // Examples: "a/b" gives "a", "/a" gives "/", "a" gives ".".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace gatewright::base
