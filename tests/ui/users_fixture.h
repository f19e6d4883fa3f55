#pragma once
// The users screens over a private state, with every account tool a recording fake and made-up
// jump accounts whose homes lie in the test's directory, so key files are real files to read.

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "base/time.h"
#include "support/fake_programs.h"
#include "sysadm/host_fixture.h"
#include "ui_fixture.h"

namespace gatewright::ui {

inline constexpr const char* kUserKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGw4 test@jump";

class UsersTest : public UiTest {
 protected:
  using Calls = std::vector<std::vector<std::string>>;

  void SetUp() override {
    GW_REQUIRE_ROOT();
    for (const char* tool : {"useradd", "passwd", "groupadd", "usermod", "chage", "userdel"}) {
      fakes.Add(tool);
    }
    fakes.Add("pkill", 1);  // no process matched
    std::vector<sysadm::Account> accounts;
    uid_t uid = 4300;
    for (const char* name : {"anna", "boris", "vera", "new.user"}) {
      accounts.push_back({name, uid, uid, Home(name), true});
      ++uid;
    }
    fakeAccounts.emplace(std::move(accounts));
  }

  std::string Home(const std::string& user) const { return temp.Sub("home") + "/" + user; }
  std::string KeyFile(const std::string& user) const {
    return Home(user) + "/.ssh/authorized_keys";
  }
  bool HasKeyFile(const std::string& user) const {
    return ::access(KeyFile(user).c_str(), F_OK) == 0;
  }

  // Hosts h1 (10.0.0.1) and h2 (10.0.0.2), each with ssh on 22; group "a" grants h1, "b" h2.
  static model::State TwoGroups() {
    model::State s;
    for (const char* host : {"h1", "h2"}) {
      model::Host h;
      h.Name = host;
      h.Address = std::string("10.0.0.") + host[1];
      h.Services.push_back({"ssh", 22, ""});
      s.Hosts.push_back(h);
    }
    s.Groups.push_back({"a", "", {{"h1", "ssh"}}});
    s.Groups.push_back({"b", "", {{"h2", "ssh"}}});
    return s;
  }

  // anna: active, groups a and b, no key; boris: locked, no groups, with a key.
  static model::State AnnaAndBoris() {
    model::State s = TwoGroups();
    model::User anna = ActiveUser("anna");
    anna.Groups = {"a", "b"};
    model::User boris = ActiveUser("boris", kUserKey);
    boris.Status = model::kStatusLocked;
    boris.Fingerprint = "SHA256:boris";
    boris.LockedAt = base::Now();
    s.Users = {anna, boris};
    return s;
  }

  std::vector<audit::Event> AuditEvents() const {
    return audit::ReadRecent(cfg.AuditLog, 100).Events;
  }
  std::vector<std::string> AuditDetails() const {
    std::vector<std::string> details;
    for (const audit::Event& e : AuditEvents()) {
      details.push_back(e.User + " " + e.Action + " " + e.Detail);
    }
    return details;
  }
  std::string LastCommit() const {
    return base::RunCombined({{"git", "-C", st.Dir, "log", "-1", "--format=%s"}}).output;
  }
  model::State OnDisk() const {
    auto loaded = st.Load();
    EXPECT_TRUE(loaded.has_value());
    return loaded ? *loaded : model::State{};
  }

  testing::FakePrograms fakes;
  std::optional<sysadm::testhost::FakeAccounts> fakeAccounts;
};

}  // namespace gatewright::ui
