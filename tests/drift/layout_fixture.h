#pragma once
// A host in a temporary directory: account files, homes with real key files, a drop-in and a
// state directory, with the host programs the commands run (sshd -T, ps, systemctl and the account
// tools) as recording fakes. The made-up accounts own their key files, so it needs root.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config.h"
#include "drift/drift.h"
#include "model/types.h"
#include "support/fake_programs.h"
#include "support/temp_dir.h"
#include "sysadm/authorized_keys.h"
#include "sysadm/host_fixture.h"

namespace gatewright::drift {

struct FakeAccount {
  std::string name;
  uid_t uid;
  std::string shell;
  bool member = true;  // listed in the jump group
  std::string expire;  // the shadow expiry field: "" none, "1" as a lock leaves it
};

// The output of "sshd -T" for a member of the jump group when the drop-in is in effect.
inline std::string EffectiveSettings() {
  std::string out = "port 22\n";
  for (const auto& [keyword, value] : sysadm::JumpGroupSettings())
    out += keyword + " " + value + "\n";
  return out;
}

// Runs `fn` with `out` captured; returns what it printed.
template <class Fn>
std::string Captured(Fn fn) {
  std::FILE* out = std::tmpfile();
  fn(out);
  std::rewind(out);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  std::fclose(out);
  return text;
}

class LayoutTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGw4 test@jump";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Build(dir_.Sub("host"));
  }

  // Starts again from a clean host at the same place.
  void Rebuild() {
    std::filesystem::remove_all(root_);
    ::mkdir(root_.c_str(), 0755);
    Build(root_);
  }

  // Lays out a clean host under `root`: alice active with a key, bob locked with a key whose file
  // was disabled before his access changed, carol active without a key.
  void Build(const std::string& root) {
    root_ = root;
    jumpGroup_ = true;
    ::mkdir(root.c_str(), 0755);
    cfg_.StateDir = root + "/state";
    cfg_.AuditLog = root + "/audit.jsonl";
    layout_.Accounts = {root + "/passwd", root + "/shadow", root + "/group"};
    layout_.DropIn = root + "/50-gatewright.conf";
    layout_.SSHDConfig = root + "/sshd_config";
    layout_.SystemdRunDir = root + "/systemd";
    ::mkdir(layout_.SystemdRunDir.c_str(), 0755);
    testing::WriteText(layout_.DropIn, sysadm::DropInContent());
    fakes_.Add("sshd", 0, EffectiveSettings());
    fakes_.Add("ps", 0, "root 1 10:00 /sbin/init\nroot 77 01:00 sshd: /usr/sbin/sshd -D\n");
    fakes_.Add("systemctl", 0, "active\n");
    for (const char* tool : {"useradd", "passwd", "groupadd", "usermod", "chage", "userdel"}) {
      fakes_.Add(tool);
    }
    fakes_.Add("pkill", 1);

    accounts_ = {{"alice", 4301, sysadm::NologinShell()},
                 {"bob", 4302, sysadm::NologinShell(), true, "1"},
                 {"carol", 4303, sysadm::NologinShell()}};
    st_ = {};
    st_.Hosts = {{"db", "10.0.0.5", "", {{"pg", 5432, ""}, {"web", 443, ""}}}};
    st_.Groups = {{"dba", "", {{"db", "pg"}, {"db", "web"}}}, {"ops", "", {{"db", "pg"}}}};
    st_.Users = {{"alice", {"dba"}, model::kStatusActive, "fp", kKey},
                 {"bob", {"dba"}, model::kStatusLocked, "fp", kKey},
                 {"carol", {"ops"}, model::kStatusActive}};
    st_.Users[0].ForwardsHash = model::HashForwards(st_.AllowedForwards(st_.Users[0]));
    WriteAccounts();
    SaveState();
    Restore("alice", sysadm::KeyFileForm::kActive);
    // Locked while only in "ops": the commented-out line names fewer destinations than now.
    Restore("bob", sysadm::KeyFileForm::kLocked,
            std::vector<model::Forward>{{"h", "10.0.0.5", 5432, "pg", ""}});
  }

  void WriteAccounts() {
    std::string passwd, shadow, group, members;
    for (const auto& a : accounts_) {
      const std::string id = std::to_string(a.uid);
      passwd += a.name + ":x:" + id + ":" + id + "::" + Home(a.name) + ":" + a.shell + "\n";
      shadow += a.name + ":!:20000:0:99999:7::" + a.expire + ":\n";
      group += a.name + ":x:" + id + ":\n";
      if (a.member) members += (members.empty() ? "" : ",") + a.name;
    }
    if (jumpGroup_) group += std::string(sysadm::kJumpGroup) + ":x:4999:" + members + "\n";
    testing::WriteText(layout_.Accounts.Passwd, passwd);
    testing::WriteText(layout_.Accounts.Shadow, shadow, 0600);
    testing::WriteText(layout_.Accounts.Group, group);
    std::vector<sysadm::Account> known;
    for (const auto& a : accounts_) known.push_back({a.name, a.uid, a.uid, Home(a.name), a.member});
    fakeAccounts_.reset();
    fakeAccounts_.emplace(std::move(known));
  }

  void SaveState() {
    ::mkdir(cfg_.StateDir.c_str(), 0750);
    testing::WriteText(cfg_.StateDir + "/state.yaml", model::EncodeState(st_));
  }

  // Writes the user's key file in `form` from the state's forwards, or from `forwards`.
  void Restore(const std::string& user, sysadm::KeyFileForm form,
               std::optional<std::vector<model::Forward>> forwards = std::nullopt) {
    const model::User* u = st_.FindUser(user);
    auto done = sysadm::RestoreAuthorizedKeys(user, u->PublicKey,
                                              forwards ? *forwards : st_.AllowedForwards(*u), form);
    ASSERT_TRUE(done) << done.error().text();
  }

  std::string Home(const std::string& user) const { return root_ + "/home/" + user; }
  std::string Keys(const std::string& user) const { return Home(user) + "/.ssh/authorized_keys"; }
  FakeAccount& Account(const std::string& name) {
    for (auto& a : accounts_) {
      if (a.name == name) return a;
    }
    throw std::logic_error("no account " + name);
  }

  // Runs check; returns its exit status and output.
  std::pair<int, std::string> RunCheck() {
    int status = -1;
    std::string out = Captured([&](std::FILE* f) {
      auto done = Check(cfg_, layout_, f);
      if (!done) {
        ADD_FAILURE() << done.error().text();
        return;
      }
      status = *done;
    });
    return {status, out};
  }

  testing::TempDir dir_;
  testing::FakePrograms fakes_;
  std::string root_;
  config::Config cfg_;
  HostLayout layout_;
  model::State st_;
  std::vector<FakeAccount> accounts_;
  bool jumpGroup_ = true;
  std::optional<sysadm::testhost::FakeAccounts> fakeAccounts_;
};

}  // namespace gatewright::drift
