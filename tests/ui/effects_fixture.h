#pragma once
// Host effects without a host: every account tool is a recording fake and the account database
// holds made-up jump accounts whose homes lie in a private directory, so key files are real files
// the tests can read. Needs root to give those files to the made-up owners.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "model/types.h"
#include "support/fake_programs.h"
#include "support/temp_dir.h"
#include "sysadm/host_fixture.h"

namespace gatewright::ui {

inline constexpr const char* kTestKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGw4 test@jump";

class EffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    for (const char* tool : {"useradd", "passwd", "groupadd", "usermod", "chage", "userdel"}) {
      fakes_.Add(tool);
    }
    // pkill answers "no process matched" and leaves behind the key file it found, so that a test
    // sees what the file held when the sessions were ended.
    fakes_.AddScript("pkill", "for u in \"$@\"; do :; done\ncat " + dir_.Sub("home") +
                                  "/\"$u\"/.ssh/authorized_keys > " + dir_.Sub("seen-") +
                                  "\"$u\" 2>/dev/null\nexit 1");
    std::vector<sysadm::Account> accounts;
    uid_t uid = 4200;
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
      accounts.push_back({name, uid, uid, Home(name), true});
      ++uid;
    }
    accounts_.emplace(std::move(accounts));
  }

  std::string Home(const std::string& user) const { return dir_.Sub("home") + "/" + user; }
  std::string Keys(const std::string& user) const { return Home(user) + "/.ssh/authorized_keys"; }
  bool HasKeys(const std::string& user) const { return ::access(Keys(user).c_str(), F_OK) == 0; }
  // The key file as pkill found it for `user`; nullopt when pkill did not run for it.
  std::optional<std::string> SeenAtPkill(const std::string& user) const {
    if (::access(dir_.Sub("seen-" + user).c_str(), F_OK) != 0) return std::nullopt;
    return testing::ReadText(dir_.Sub("seen-" + user));
  }

  static model::Forward Fwd(const std::string& address, std::int64_t port) {
    return {"h", address, port, "s", ""};
  }
  static std::string ManagedFile(const std::string& options) {
    return "# gatewright managed key — do not edit by hand, use the TUI\n" + options + " " +
           kTestKey + "\n";
  }

  testing::TempDir dir_;
  testing::FakePrograms fakes_;
  std::optional<sysadm::testhost::FakeAccounts> accounts_;
};

}  // namespace gatewright::ui
