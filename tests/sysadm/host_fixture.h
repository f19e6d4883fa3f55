#pragma once
// Shared by the sysadm suites that change the host itself: throwaway accounts, the jump group and
// the daemon drop-in. Each such test holds one host-wide lock for its whole run, so that suites
// started in parallel never see each other's accounts, and it puts back what it changed.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "sysadm/users.h"

namespace gatewright::sysadm::testhost {

// Every throwaway account starts with it; nothing else on a host does.
inline constexpr const char* kAccountPrefix = "gwsystest";

inline std::string run(const std::vector<std::string>& argv) {
  base::Completed done = base::RunCombined({.argv = argv});
  if (!done.status)
    ADD_FAILURE() << argv[0] << ": " << done.status.error().text() << ": " << done.output;
  return done.output;
}

inline bool groupKnown(const std::string& name) { return ::getgrnam(name.c_str()) != nullptr; }

inline std::vector<std::string> leftoverAccounts() {
  std::vector<std::string> names;
  std::ifstream passwdFile("/etc/passwd");
  for (std::string line; std::getline(passwdFile, line);) {
    if (line.rfind(kAccountPrefix, 0) == 0) names.push_back(line.substr(0, line.find(':')));
  }
  return names;
}

// Holds the host lock; removes leftovers of crashed runs on entry, and on exit the accounts it
// registered, the jump group when it was not there before, and restores the drop-in.
class HostGuard {
 public:
  HostGuard() {
    fd_ = ::open("/tmp/gatewright-sysadm-host-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot take the host test lock";
    for (const auto& name : leftoverAccounts()) removeAccount(name);
    // The marker says a test that did not finish created the group; otherwise it is the host's.
    if (::access(kGroupMarker, F_OK) == 0 && groupKnown(kJumpGroup)) run({"groupdel", kJumpGroup});
    hadGroup_ = groupKnown(kJumpGroup);
    if (!hadGroup_) WriteMarker();
    RestoreDropInBackup();
  }
  ~HostGuard() {
    for (const auto& name : accounts_) removeAccount(name);
    if (!hadGroup_ && groupKnown(kJumpGroup)) run({"groupdel", kJumpGroup});
    ::unlink(kGroupMarker);
    RestoreDropInBackup();
    if (fd_ >= 0) ::close(fd_);
  }
  HostGuard(const HostGuard&) = delete;
  HostGuard& operator=(const HostGuard&) = delete;

  // A fresh account name, removed (with its home) when the guard ends.
  std::string NewAccountName() {
    std::string name =
        kAccountPrefix + std::to_string(::getpid()) + "x" + std::to_string(accounts_.size());
    accounts_.push_back(name);
    return name;
  }

  // Saves the drop-in at `path` (or its absence) to put it back at the end. The copy lives in a
  // file, so that the next guard puts it back when a test dies half-way.
  void SaveDropIn(const std::string& path) {
    auto text = base::ReadFile(path);
    auto saved = base::WriteFile(kDropInBackup, path + "\n" + (text ? "1" + *text : "0"), 0600);
    if (!saved) ADD_FAILURE() << saved.error().text();
  }

  static constexpr const char* kGroupMarker = "/tmp/gatewright-sysadm-host-tests.group";

  static constexpr const char* kDropInBackup = "/tmp/gatewright-sysadm-host-tests.dropin";

  // Backup format: the drop-in's path, a line feed, then "0" (there was none) or "1" and its text.
  static void RestoreDropInBackup() {
    auto backup = base::ReadFile(kDropInBackup);
    if (!backup) return;
    size_t eol = backup->find('\n');
    if (eol == std::string::npos || eol + 1 >= backup->size()) {
      ADD_FAILURE() << "unreadable drop-in backup " << kDropInBackup;
      return;
    }
    const std::string path = backup->substr(0, eol);
    if ((*backup)[eol + 1] == '1') {
      auto restored = base::WriteFile(path, std::string_view(*backup).substr(eol + 2), 0644);
      if (!restored) ADD_FAILURE() << restored.error().text();
    } else {
      ::unlink(path.c_str());
    }
    ::unlink(kDropInBackup);
  }

  static void WriteMarker() {
    int fd = ::open(kGroupMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }

  static void removeAccount(const std::string& name) {
    const passwd* pw = ::getpwnam(name.c_str());
    if (pw == nullptr) return;
    // userdel -r must never walk into a link a test planted as the home directory.
    struct stat st {};
    if (::lstat(pw->pw_dir, &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(pw->pw_dir);
    // Sessions left by a failed test would make userdel refuse.
    base::RunCombined({.argv = {"pkill", "-KILL", "-u", name}});
    // userdel's status is ignored: a missing home gives a warning status, yet the account goes.
    base::RunCombined({.argv = {"userdel", "-r", "-f", name}});
    if (::getpwnam(name.c_str()) != nullptr) ADD_FAILURE() << "account " << name << " stayed";
  }

 private:
  int fd_ = -1;
  bool hadGroup_ = false;
  std::vector<std::string> accounts_;
};

inline mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Runs code as if started by an ordinary user (the effective uid only, so that the test can switch
// back).
class NotRoot {
 public:
  NotRoot() { ok_ = ::seteuid(65534) == 0; }
  ~NotRoot() {
    if (ok_ && ::seteuid(0) != 0) std::abort();
  }
  NotRoot(const NotRoot&) = delete;
  NotRoot& operator=(const NotRoot&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Pretends the account database holds the given accounts, for as long as it lives.
class FakeAccounts {
 public:
  explicit FakeAccounts(std::vector<Account> accounts) {
    sysadm::SetAccountSourceForTesting([accounts](const std::string& name) -> std::optional<Account> {
      for (const auto& account : accounts) {
        if (account.Username == name) return account;
      }
      return std::nullopt;
    });
  }
  ~FakeAccounts() { sysadm::SetAccountSourceForTesting(nullptr); }
  FakeAccounts(const FakeAccounts&) = delete;
  FakeAccounts& operator=(const FakeAccounts&) = delete;
};

// Root is needed for everything that touches accounts; elsewhere these tests skip.
#define GW_REQUIRE_ROOT()                               \
  do {                                                  \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root"; \
  } while (0)

}  // namespace gatewright::sysadm::testhost
