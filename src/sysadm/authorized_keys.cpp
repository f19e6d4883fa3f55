#include "sysadm/authorized_keys.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "base/file.h"
#include "base/text.h"
#include "sysadm/users.h"

namespace gatewright::sysadm {
namespace {

constexpr std::string_view kLockedPrefix = "# LOCKED: ";
constexpr const char* kKeyFile = "authorized_keys";

// The account behind a key file; only a managed one is ever given a file or has it changed.
base::Result<Account> managedAccount(const std::string& username) {
  GW_TRY_ASSIGN(std::optional<Account> account, findAccount(username));
  if (!account) {
    return base::Fail(base::Error::New("unknown user " + username).Wrap("lookup user " + username));
  }
  GW_TRY(requireManaged(*account));
  return *std::move(account);
}

// Whether sshd reads `line` as a key: it skips leading blanks and ignores empty and "#" lines.
bool isKeyLine(std::string_view line) {
  size_t start = line.find_first_not_of(" \t");
  return start != std::string_view::npos && line[start] != '#';
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// Explains a failed no-follow open: a link or a non-directory gets a text of its own, because
// "too many levels of symbolic links" would hide that we refused on purpose.
base::Error openError(int errnum, int atFd, const char* name, const std::string& path) {
  struct stat st {};
  if ((errnum == ELOOP || errnum == ENOTDIR) &&
      ::fstatat(atFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      return base::Error::New(path + " is a symbolic link; refusing to follow it");
    }
    if (errnum == ENOTDIR) return base::Error::New(path + " is not a directory");
  }
  return base::Error::FromErrno(errnum, "open " + path);
}

// Opens `name` under `atFd` (an absolute `name` ignores `atFd`) as a directory, never through a
// link in its last component.
base::Result<base::UniqueFd> openDirNoFollow(int atFd, const std::string& name,
                                             const std::string& path) {
  int fd = ::openat(atFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Fail(openError(errno, atFd, name.c_str(), path));
  return base::UniqueFd(fd);
}

// A line break inside a key would start a second key line without any options.
bool spansLines(std::string_view key) {
  return std::any_of(key.begin(), key.end(), [](char c) { return c == '\n' || c == '\r'; });
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

std::string tempSuffix() {
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Uniqueness, not secrecy, is what matters: O_EXCL refuses anything already there.
    static unsigned counter = 0;
    return std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
  std::string out;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

struct FileAttributes {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

// Replaces the key file inside the open directory `dirFd` with `content` through a new file and a
// rename, so that a reader sees the old file or the new one, never a mix; the new file gets
// `attributes` before it takes the name. No fsync: a resync rewrites thousands of files in one
// transaction and a sync costs milliseconds each, while the worst a crash can leave is an empty
// file, which admits nobody until the next write.
base::Status replaceKeyFile(int dirFd, const std::string& dirPath, std::string_view content,
                            const FileAttributes& attributes) {
  std::string tempName;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tempName = std::string(".") + kKeyFile + ".gatewright-" + tempSuffix();
    fd = ::openat(dirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  const std::string tempPath = join(dirPath, tempName);
  if (fd < 0) return base::Fail(base::Error::FromErrno(errno, "open " + tempPath));
  base::UniqueFd file(fd);
  auto fail = [&](base::Error error) -> base::Status {
    // The half-made file must not stay behind; its own removal error adds nothing.
    ::unlinkat(dirFd, tempName.c_str(), 0);
    return base::Fail(std::move(error));
  };
  if (auto written = base::WriteAll(file.get(), content, tempPath); !written) {
    return fail(written.error());
  }
  if (::fchmod(file.get(), attributes.mode) != 0) {
    return fail(base::Error::FromErrno(errno, "chmod " + tempPath));
  }
  if (::fchown(file.get(), attributes.uid, attributes.gid) != 0) {
    return fail(base::Error::FromErrno(errno, "chown " + tempPath));
  }
  file.reset();
  if (::renameat(dirFd, tempName.c_str(), dirFd, kKeyFile) != 0) {
    return fail(
        base::Error::FromErrno(errno, "rename " + tempPath + " " + join(dirPath, kKeyFile)));
  }
  return base::Ok();
}

// The key file's current attributes, or `fresh` when there is none. A link or anything but a
// regular file is refused.
base::Result<FileAttributes> keyFileAttributes(int dirFd, const std::string& dirPath,
                                               const FileAttributes& fresh) {
  const std::string path = join(dirPath, kKeyFile);
  struct stat st {};
  if (::fstatat(dirFd, kKeyFile, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return fresh;
    return base::Fail(base::Error::FromErrno(errno, "stat " + path));
  }
  if (S_ISLNK(st.st_mode)) {
    return base::Fail(path + " is a symbolic link; refusing to follow it");
  }
  if (!S_ISREG(st.st_mode)) return base::Fail(path + " is not a regular file");
  return FileAttributes{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

base::Result<base::UniqueFd> openHome(const Account& u, bool create) {
  auto home = openDirNoFollow(AT_FDCWD, u.HomeDir, u.HomeDir);
  if (home || !create || home.error().errnum() != ENOENT) return home;
  GW_TRY(base::MkdirAll(u.HomeDir, 0700));
  return openDirNoFollow(AT_FDCWD, u.HomeDir, u.HomeDir);
}

base::Result<base::UniqueFd> createKeyDir(const Account& u, const std::string& sshPath) {
  GW_TRY_ASSIGN(base::UniqueFd home, openHome(u, true));
  if (::mkdirat(home.get(), ".ssh", 0700) != 0 && errno != EEXIST) {
    return base::Fail(base::Error::FromErrno(errno, "mkdir " + sshPath));
  }
  return openDirNoFollow(home.get(), ".ssh", sshPath);
}

base::Status checkPort(const model::Forward& forward) {
  if (forward.Port < 1 || forward.Port > 65535) {
    return base::Fail("invalid forward port " + std::to_string(forward.Port) + " for address " +
                      base::Quote(forward.Address) + ": a port is between 1 and 65535");
  }
  return base::Ok();
}

// White space beyond ASCII: sshd would take it as part of the host and never match it.
bool isUnicodeSpace(int rune) {
  return rune == 0x85 || rune == 0xa0 || rune == 0x1680 || (rune >= 0x2000 && rune <= 0x200a) ||
         rune == 0x2028 || rune == 0x2029 || rune == 0x202f || rune == 0x205f || rune == 0x3000;
}

base::Result<std::string> readAll(int fd, const std::string& path) {
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::Error::FromErrno(errno, "read " + path));
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

// What becomes of the attributes of the file being replaced.
enum class OldFile {
  kKeepMode,  // an existing file passes on its mode; a link or odd file is refused
  kReplace,   // whatever is there is replaced by a 0600 file
};

// Writes `content` as the user's key file and gives .ssh and its entries to the user.
base::Status writeKeyFile(const Account& u, const std::string& content, OldFile old) {
  const std::string sshPath = join(u.HomeDir, ".ssh");
  auto keyDir = createKeyDir(u, sshPath);
  if (!keyDir) return base::Fail(keyDir.error().Wrap("create .ssh dir"));
  FileAttributes attributes{0600, u.Uid, u.Gid};
  if (old == OldFile::kKeepMode) {
    auto existing = keyFileAttributes(keyDir->get(), sshPath, attributes);
    if (!existing) return base::Fail(existing.error().Wrap("write authorized_keys"));
    // The user gets the file in any case; the mode is the only thing an old file passes on.
    attributes.mode = existing->mode;
  }
  GW_TRY_WRAP(replaceKeyFile(keyDir->get(), sshPath, content, attributes), "write authorized_keys");
  GW_TRY_WRAP(chownRecursive(keyDir->get(), sshPath, u), "chown .ssh dir");
  return base::Ok();
}

}  // namespace

std::optional<AddressFault> ForwardAddressFault(std::string_view address) {
  if (address.empty()) return AddressFault::kEmpty;
  if (address.size() > 1024) return AddressFault::kTooLong;
  for (unsigned char c : address) {
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return AddressFault::kQuoteOrControl;
    if (c == ' ') return AddressFault::kWhiteSpace;
    if (c == '*') return AddressFault::kStar;
    if (c == '/') return AddressFault::kSlash;
  }
  for (size_t pos = 0; pos < address.size();) {
    if (isUnicodeSpace(base::DecodeRune(address, pos))) return AddressFault::kWhiteSpace;
  }
  // Text between the brackets is what sshd compares; outside them a ":" ends the host.
  if (address.front() == '[') {
    if (address.size() < 3 || address.back() != ']') return AddressFault::kBracketedNotOneIp;
    if (address.substr(1, address.size() - 2).find_first_of("[]") != std::string_view::npos) {
      return AddressFault::kBracketedNotOneIp;
    }
    return std::nullopt;
  }
  if (address.find_first_of("[]") != std::string_view::npos) return AddressFault::kStrayBracket;
  if (address.find(':') != std::string_view::npos) return AddressFault::kBareIpv6;
  return std::nullopt;
}

base::Status ValidForwardAddress(std::string_view address) {
  const std::optional<AddressFault> fault = ForwardAddressFault(address);
  if (!fault) return base::Ok();
  std::string_view rule;
  switch (*fault) {
    case AddressFault::kEmpty:
      rule = "an address may not be empty";
      break;
    case AddressFault::kTooLong:
      rule = "an address has at most 1024 bytes";
      break;
    case AddressFault::kQuoteOrControl:
      rule = "an address may not hold a double quote, a backslash or a control character";
      break;
    case AddressFault::kWhiteSpace:
      rule = "an address may not hold white space";
      break;
    case AddressFault::kStar:
      rule = "an address may not hold \"*\"";
      break;
    case AddressFault::kSlash:
      rule = "an address may not hold \"/\"";
      break;
    case AddressFault::kBracketedNotOneIp:
      rule = "an address in square brackets is one IPv6 address, as [::1]";
      break;
    case AddressFault::kStrayBracket:
      rule = "square brackets may only enclose a whole IPv6 address, as [::1]";
      break;
    case AddressFault::kBareIpv6:
      rule = "an IPv6 address must be written in square brackets, as [::1]";
      break;
  }
  return base::Fail("invalid forward address " + base::Quote(address) + ": " + std::string(rule));
}

std::string BuildKeyOptions(const std::vector<model::Forward>& forwards) {
  if (forwards.empty()) return "restrict";
  std::string out = "restrict,port-forwarding";
  for (const auto& forward : forwards) {
    out += ",permitopen=\"";
    out += forward.Address;
    out += ':';
    out += std::to_string(forward.Port);
    out += '"';
  }
  return out;
}

base::Result<std::string> KeyOptionsBuilder::Build(const std::vector<model::Forward>& forwards) {
  for (const auto& forward : forwards) {
    auto [address, fresh] = addresses_.try_emplace(forward.Address, base::Ok());
    if (fresh) address->second = ValidForwardAddress(forward.Address);
    GW_TRY(address->second);
    GW_TRY(checkPort(forward));
  }
  return BuildKeyOptions(forwards);
}

namespace {

// The pieces of a managed key file in order, for a key already trimmed: the header line, then
// "OPTIONS KEY", each ended by a line feed.
std::array<std::string_view, 6> keyFilePieces(std::string_view key, std::string_view options) {
  return {kManagedKeyHeader, "\n", options, " ", key, "\n"};
}

}  // namespace

base::Result<std::string> KeyFileContent(const std::string& username, std::string_view pubKeyLine,
                                         std::string_view options) {
  const std::string_view key = trimSpace(pubKeyLine);
  if (spansLines(key)) {
    return base::Fail("public key for " + username + " spans several lines");
  }
  const auto pieces = keyFilePieces(key, options);
  std::string content;
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  content.reserve(size);
  for (std::string_view piece : pieces) content += piece;
  return content;
}

bool IsKeyFileContent(std::string_view content, std::string_view pubKeyLine,
                      std::string_view options) {
  const std::string_view key = trimSpace(pubKeyLine);
  if (spansLines(key)) return false;
  for (std::string_view piece : keyFilePieces(key, options)) {
    if (!content.starts_with(piece)) return false;
    content.remove_prefix(piece.size());
  }
  return content.empty();
}

base::Result<std::string> AuthorizedKeysContent(const std::string& username,
                                                std::string_view pubKeyLine,
                                                const std::vector<model::Forward>& forwards) {
  GW_TRY_ASSIGN(const std::string options, KeyOptionsBuilder().Build(forwards));
  return KeyFileContent(username, pubKeyLine, options);
}

std::string DisabledKeysContent(std::string_view content) {
  std::string locked;
  locked.reserve(content.size() + 2 * kLockedPrefix.size());
  size_t start = 0;
  for (;;) {
    size_t end = content.find('\n', start);
    std::string_view line =
        content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (isKeyLine(line)) locked += kLockedPrefix;
    locked += line;
    if (end == std::string_view::npos) break;
    locked += '\n';
    start = end + 1;
  }
  return locked;
}

base::Status WriteAuthorizedKeys(const std::string& username, std::string_view pubKeyLine,
                                 const std::vector<model::Forward>& forwards) {
  GW_TRY(model::ValidUsername(username));
  GW_TRY_ASSIGN(Account u, managedAccount(username));
  GW_TRY_ASSIGN(std::string content, AuthorizedKeysContent(username, pubKeyLine, forwards));
  return writeKeyFile(u, content, OldFile::kKeepMode);
}

base::Status DisableAuthorizedKeys(const std::string& username) {
  GW_TRY(model::ValidUsername(username));
  GW_TRY_ASSIGN(Account u, managedAccount(username));
  const std::string sshPath = join(u.HomeDir, ".ssh");
  const std::string keyPath = join(sshPath, kKeyFile);
  auto readFailed = [](base::Error error) -> base::Status {
    // No home, no .ssh or no key file: the user never had a key, and there is nothing to lock.
    if (error.IsNotExist()) return base::Ok();
    return base::Fail(error.Wrap("read authorized_keys"));
  };

  auto home = openHome(u, false);
  if (!home) return readFailed(home.error());
  auto keyDir = openDirNoFollow(home->get(), ".ssh", sshPath);
  if (!keyDir) return readFailed(keyDir.error());
  int fd = ::openat(keyDir->get(), kKeyFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return readFailed(openError(errno, keyDir->get(), kKeyFile, keyPath));
  base::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    return readFailed(base::Error::FromErrno(errno, "stat " + keyPath));
  }
  if (!S_ISREG(st.st_mode)) return readFailed(base::Error::New(keyPath + " is not a regular file"));
  auto content = readAll(file.get(), keyPath);
  if (!content) return readFailed(content.error());
  file.reset();
  return replaceKeyFile(keyDir->get(), sshPath, DisabledKeysContent(*content),
                        {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid});
}

base::Status RestoreAuthorizedKeys(const std::string& username, std::string_view pubKeyLine,
                                   const std::vector<model::Forward>& forwards, KeyFileForm form) {
  GW_TRY(model::ValidUsername(username));
  GW_TRY_ASSIGN(Account u, managedAccount(username));
  if (form == KeyFileForm::kNoKey) {
    const std::string sshPath = join(u.HomeDir, ".ssh");
    auto home = openHome(u, false);
    base::Result<base::UniqueFd> keyDir = base::Fail("no home");
    if (home) keyDir = openDirNoFollow(home->get(), ".ssh", sshPath);
    struct stat st {};
    // Without a home or .ssh there is no link to remove; DisableAuthorizedKeys reports the rest.
    if (keyDir && ::fstatat(keyDir->get(), kKeyFile, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode) && ::unlinkat(keyDir->get(), kKeyFile, 0) != 0) {
      return base::Fail(base::Error::FromErrno(errno, join(sshPath, kKeyFile))
                            .Wrap("remove " + join(sshPath, kKeyFile)));
    }
    return DisableAuthorizedKeys(username);
  }
  GW_TRY_ASSIGN(std::string content, AuthorizedKeysContent(username, pubKeyLine, forwards));
  if (form == KeyFileForm::kLocked) content = DisabledKeysContent(content);
  return writeKeyFile(u, content, OldFile::kReplace);
}

namespace {

// Opens `path` for reading in one call when no component of it is a link; -1 otherwise, and
// wherever the call is missing or refused. Checking ten thousand key files, the walk below costs
// three opens per file where this costs one, and it is still what explains every refusal.
int openWithoutLinks(const std::string& path) {
#ifdef SYS_openat2
  if (!path.starts_with('/')) return -1;
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
#else
  (void)path;
  return -1;
#endif
}

// Opens the key file under `homeDir` following no link in the home, .ssh or the file itself. An
// invalid descriptor means `out` already says what is there (nothing, a link, something else).
base::Result<base::UniqueFd> openKeyFileWalking(const std::string& homeDir,
                                                const std::string& sshPath,
                                                const std::string& keyPath, KeyFile& out) {
  auto home = openDirNoFollow(AT_FDCWD, homeDir, homeDir);
  if (!home && home.error().IsNotExist()) return base::UniqueFd();
  if (!home) return base::Fail(home.error());
  auto keyDir = openDirNoFollow(home->get(), ".ssh", sshPath);
  if (!keyDir && keyDir.error().IsNotExist()) return base::UniqueFd();
  if (!keyDir) return base::Fail(keyDir.error());
  int fd = ::openat(keyDir->get(), kKeyFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) return base::UniqueFd(fd);
  int errnum = errno;
  struct stat st {};
  if (errnum == ENOENT) return base::UniqueFd();
  if (::fstatat(keyDir->get(), kKeyFile, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::Fail(base::Error::FromErrno(errnum, "open " + keyPath));
  }
  out.type = S_ISLNK(st.st_mode) ? KeyFile::Type::kLink : KeyFile::Type::kOther;
  out.mode = st.st_mode & 07777;
  out.uid = st.st_uid;
  out.gid = st.st_gid;
  return base::UniqueFd();
}

}  // namespace

base::Result<KeyFile> ReadKeyFile(const std::string& homeDir) {
  KeyFile out;
  const std::string sshPath = join(homeDir, ".ssh");
  const std::string keyPath = join(sshPath, kKeyFile);
  base::UniqueFd file(openWithoutLinks(keyPath));
  if (!file.valid()) {
    GW_TRY_ASSIGN(file, openKeyFileWalking(homeDir, sshPath, keyPath, out));
    if (!file.valid()) return out;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    return base::Fail(base::Error::FromErrno(errno, "stat " + keyPath));
  }
  out.mode = st.st_mode & 07777;
  out.uid = st.st_uid;
  out.gid = st.st_gid;
  if (!S_ISREG(st.st_mode)) {
    out.type = KeyFile::Type::kOther;
    return out;
  }
  out.type = KeyFile::Type::kRegular;
  GW_TRY_ASSIGN(out.content, readAll(file.get(), keyPath));
  return out;
}

base::Status chownRecursive(int dirFd, const std::string& dirPath, const Account& u) {
  if (::fchown(dirFd, u.Uid, u.Gid) != 0) {
    return base::Fail(base::Error::FromErrno(errno, "chown " + dirPath));
  }
  std::vector<std::string> names;
  {
    int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr) {
      int errnum = errno;
      if (listFd >= 0) ::close(listFd);
      return base::Fail(base::Error::FromErrno(errnum, "open " + dirPath));
    }
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    int errnum = errno;
    ::closedir(dir);
    if (errnum != 0) return base::Fail(base::Error::FromErrno(errnum, "readdirent " + dirPath));
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = join(dirPath, name);
    // The user may swap entries while we work: check and change one and the same inode, held
    // open without following it.
    int fd = ::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return base::Fail(base::Error::FromErrno(errno, "chown " + path));
    base::UniqueFd entry(fd);
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0) {
      return base::Fail(base::Error::FromErrno(errno, "chown " + path));
    }
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && (st.st_uid != u.Uid || st.st_gid != u.Gid)) {
      return base::Fail("chown " + path + ": refusing to give away a file with " +
                        std::to_string(st.st_nlink) + " hard links");
    }
    if (::fchownat(entry.get(), "", u.Uid, u.Gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
      return base::Fail(base::Error::FromErrno(errno, "chown " + path));
    }
  }
  return base::Ok();
}

}  // namespace gatewright::sysadm
