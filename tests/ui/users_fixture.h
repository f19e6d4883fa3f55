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

// The body of a framed view: the frame's lines, its padding and the footer dropped, each line
// without its trailing spaces.
inline std::string Unframed(const std::string& view) {
  std::string body;
  std::size_t start = 0;
  while (start < view.size()) {
    std::size_t end = view.find('\n', start);
    if (end == std::string::npos) end = view.size();
    std::string line = view.substr(start, end - start);
    start = end + 1;
    const std::string side = "│";
    if (line.rfind(side, 0) != 0) continue;  // the frame's top and bottom, the footer
    line = line.substr(side.size(), line.size() - 2 * side.size());
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.size() >= 2) line.erase(0, 2);
    body += line + "\n";
  }
  // The padding's empty first and last lines.
  if (body.rfind("\n", 0) == 0) body.erase(0, 1);
  if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\n\n") == 0) body.pop_back();
  return body;
}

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

  // vera (active, with a key) and boris (locked, with a key) hold groups a and b.
  static model::State VeraAndBorisInBothGroups() {
    model::State s = AnnaAndBoris();
    s.Users[0].Username = "vera";
    s.Users[0].PublicKey = kUserKey;
    s.Users[1].Groups = {"a", "b"};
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
