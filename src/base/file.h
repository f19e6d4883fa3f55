#pragma once
// File helpers with the system's error texts ("open /x: no such file or directory").

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace gatewright::base {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Whole file contents. Errors: "open PATH: ...", "read PATH: ..."; IsNotExist() tells a missing file.
Result<std::string> ReadFile(const std::string& path);
// Creates (with `mode`, less the umask) or truncates `path` and writes `data` in place; an
// existing file keeps its mode. Errors: "open PATH: ...", "write PATH: ...".
Status WriteFile(const std::string& path, std::string_view data, mode_t mode);
// Writes all of `data` to `fd`, retrying short writes and EINTR.
Status WriteAll(int fd, std::string_view data, const std::string& path_for_errors);
// Creates `path` and its missing parents with `mode` (less the umask); existing ones stay as they
// are. Error: "mkdir PATH: ...".
Status MkdirAll(const std::string& path, mode_t mode);
// Parent directory as text: before the last "/", "/" for a top-level path, "." without a slash.
std::string DirOf(const std::string& path);

}  // namespace gatewright::base
