// The check against a temporary host: a clean one reports nothing, and each kind of drift is found
// with its own line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "audit/audit.h"
#include "layout_fixture.h"

namespace gatewright::drift {
namespace {

using ::testing::HasSubstr;

// The summary tail for the fixture's default state: three users, one of them without a key. Both
// the clean report and drift reports end with it.
constexpr const char* kSummaryInfo =
    "пользователей: 3, без ключа: 1, с устаревшей конфигурацией: 0; журнал аудита пуст\n";

TEST_F(LayoutTest, CleanHostReportsNothing) {
  auto [status, out] = RunCheck();
  EXPECT_EQ(status, 0);
  // A clean host prints the no-drift prefix followed by the summary and exits 0.
  EXPECT_EQ(out, std::string("расхождений нет; ") + kSummaryInfo);
  // The daemon was asked about a member of the jump group, through the configured main file.
  EXPECT_THAT(fakes_.Calls(), ::testing::Contains("sshd -T -f " + layout_.SSHDConfig +
                                                  " -C user=alice,host=localhost,addr=127.0.0.1"));
}

// Each case rebuilds the layout and applies one change. It then expects kExitDrift, the listed
// lines in order and a count of them; only that prefix is compared, so the summary after it is
// ignored.
TEST_F(LayoutTest, EachKindOfDriftHasItsLine) {
  const std::string dropIn = layout_.DropIn;
  struct Case {
    const char* name;
    std::function<void()> drift;
    std::vector<std::string> lines;
  };
  const std::string notManaged =
      "account \"alice\" is not managed by gatewright: it is not a "
      "member of ssh-jump-users";
  const std::vector<Case> cases = {
      {"drop-in missing",
       [&] { ::unlink(dropIn.c_str()); },
       {"drop-in " + dropIn + ": отсутствует"}},
      {"drop-in edited",
       [&] { testing::WriteText(dropIn, sysadm::DropInContent() + "AllowTcpForwarding yes\n"); },
       {"drop-in " + dropIn + ": содержимое отличается от того, что пишет install"}},
      {"drop-in not in effect",
       [&] { fakes_.Add("sshd", 0, "allowtcpforwarding yes\npermittty no\n"); },
       {"drop-in " + dropIn +
        ": не действует для alice: x11forwarding (нет) вместо no, allowagentforwarding (нет) "
        "вместо no, allowstreamlocalforwarding (нет) вместо no, allowtcpforwarding yes вместо "
        "local, permittunnel (нет) вместо no, authorizedkeysfile (нет) вместо "
        ".ssh/authorized_keys, forcecommand (нет) вместо " +
        sysadm::NologinShell()}},
      {"daemon configuration broken",
       [&] { fakes_.Add("sshd", 255, "line 3: Bad option\n"); },
       {"drop-in " + dropIn +
        ": действие не проверено: sshd -T: exit status 255: line 3: Bad "
        "option\n"}},
      {"jump group missing",
       [&] {
         // Without the jump group, every state user becomes an unmanaged account, each listed
         // after the group's own line.
         jumpGroup_ = false;
         WriteAccounts();
       },
       {"группа ssh-jump-users: отсутствует", "alice: " + notManaged,
        "bob: account \"bob\" is not managed by gatewright: it is not a member of ssh-jump-users",
        "carol: account \"carol\" is not managed by gatewright: it is not a member of "
        "ssh-jump-users"}},
      {"account missing",
       [&] {
         st_.Users.push_back({"erin", {"ops"}, model::kStatusActive});
         SaveState();
       },
       {"erin: учётная запись отсутствует"}},
      {"name no account may have",
       [&] {
         // An invalid name is reported with the naming rule from validation, not as a missing
         // account.
         st_.Users.push_back({"-r", {"ops"}, model::kStatusActive});
         SaveState();
       },
       {"\"-r\": имя не годится для учётной записи: invalid user name \"-r\": a user name has 1 "
        "to 32 letters, digits, \".\", \"_\" or \"-\", does not start with \"-\" or \".\" "
        "and is not all digits"}},
      {"account outside the jump group",
       [&] {
         Account("alice").member = false;
         WriteAccounts();
       },
       {"alice: " + notManaged}},
      {"uid 0",
       [&] {
         // Uid 0 alone is enough to make an account unmanaged.
         Account("alice").uid = 0;
         WriteAccounts();
       },
       {"alice: account \"alice\" is not managed by gatewright: it has uid 0"}},
      {"login shell",
       [&] {
         Account("alice").shell = "/bin/bash";
         WriteAccounts();
       },
       {"alice: оболочка /bin/bash, а должна быть " + sysadm::NologinShell()}},
      {"locked user's account unlocked",
       [&] {
         // An empty expire field reads as unlocked and "1" as locked.
         Account("bob").expire = "";
         WriteAccounts();
       },
       {"bob: учётная запись не заблокирована, а пользователь заблокирован"}},
      {"active user's account locked",
       [&] {
         Account("alice").expire = "1";
         WriteAccounts();
       },
       {"alice: учётная запись заблокирована, а пользователь активен"}},
      {"key file missing",
       [&] { ::unlink(Keys("alice").c_str()); },
       {"alice: ключевой файл " + Keys("alice") + " отсутствует"}},
      {"key file a link",
       [&] {
         // The link target exists inside the home, so the report is about the link itself rather
         // than a dangling path.
         testing::WriteText(Home("alice") + "/other", "");
         ::unlink(Keys("alice").c_str());
         ASSERT_EQ(::symlink("../other", Keys("alice").c_str()), 0);
       },
       {"alice: ключевой файл " + Keys("alice") + " — символическая ссылка"}},
      {".ssh a link",
       [&] {
         // With .ssh replaced by a link, the refusal comes from opening the path, so the line
         // quotes that error after "ключевой файл:".
         ASSERT_EQ(::rename((Home("alice") + "/.ssh").c_str(), (Home("alice") + "/real").c_str()),
                   0);
         ASSERT_EQ(::symlink("real", (Home("alice") + "/.ssh").c_str()), 0);
       },
       {"alice: ключевой файл: " + Home("alice") +
        "/.ssh is a symbolic link; refusing to follow it"}},
      {"key file owned by root",
       [&] { ASSERT_EQ(::chown(Keys("alice").c_str(), 0, 0), 0); },
       {"alice: ключевой файл " + Keys("alice") + " принадлежит 0:0, а должен 4301:4301"}},
      {"key file readable by all",
       [&] { ASSERT_EQ(::chmod(Keys("alice").c_str(), 0644), 0); },
       {"alice: ключевой файл " + Keys("alice") + " имеет права 0644, а должен 0600"}},
      {"key line added by hand",
       [&] {
         testing::WriteText(
             Keys("alice"),
             testing::ReadText(Keys("alice")) + "ssh-ed25519 AAAAhandmade intruder\n", 0600);
       },
       {"alice: в ключевом файле " + Keys("alice") + " лишние строки: 1"}},
      {"options of another access",
       [&] { Restore("alice", sysadm::KeyFileForm::kActive, std::vector<model::Forward>{}); },
       {"alice: ключевой файл " + Keys("alice") +
        " отличается от того, что записал бы gatewright"}},
      {"locked user's key file active",
       [&] { Restore("bob", sysadm::KeyFileForm::kActive); },
       {"bob: пользователь заблокирован, а в ключевом файле " + Keys("bob") +
        " действующих строк с ключами: 1"}},
      {"key never issued, yet a key line",
       [&] {
         ::mkdir(Home("carol").c_str(), 0700);
         ::mkdir((Home("carol") + "/.ssh").c_str(), 0700);
         // The key file is written here for the user who has no key in the state, so any key line
         // in it is drift.
         testing::WriteText(Keys("carol"), "ssh-ed25519 AAAAhandmade intruder\n", 0600);
       },
       {"carol: ключ не выдавался, а в ключевом файле " + Keys("carol") + " строк с ключами: 1"}},
      {"account the state does not know",
       [&] {
         // An account in the jump group that the state does not list is reported even when it has
         // a login shell.
         accounts_.push_back({"mallory", 4309, "/bin/bash"});
         WriteAccounts();
       },
       {"mallory: учётная запись в группе ssh-jump-users неизвестна состоянию"}},
      {"session of a locked user",
       [&] { fakes_.Add("ps", 0, "bob 4242 01:02 sshd: bob@notty\nbob 4243 01:02 sleep 9\n"); },
       {"bob: живой сеанс заблокированного пользователя (pid 4242, 01:02)"}},
      {"session of an unknown account",
       [&] {
         accounts_.push_back({"mallory", 4309, sysadm::NologinShell()});
         WriteAccounts();
         // The root-owned privileged sshd process for the same account is not reported; only the
         // account's own session is.
         fakes_.Add("ps", 0,
                    "mallory 4244 00:09 sshd: mallory\nroot 4245 00:09 sshd: mallory [priv]\n");
       },
       {"mallory: учётная запись в группе ssh-jump-users неизвестна состоянию",
        "mallory: живой сеанс учётной записи, неизвестной состоянию (pid 4244, 00:09)"}},
      {"collector stopped",
       [&] { fakes_.Add("systemctl", 3, "inactive\n"); },
       {"сборщик журнала: служба gatewright-audit.service не активна (inactive)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    c.drift();
    auto [status, out] = RunCheck();
    EXPECT_EQ(status, kExitDrift);
    std::string want;
    for (const auto& line : c.lines) want += line + "\n";
    want += "расхождений: " + std::to_string(c.lines.size()) + "; ";
    EXPECT_EQ(out.substr(0, want.size()), want) << out;
  }
}

TEST_F(LayoutTest, InformationInTheSummary) {
  // A stale forwards hash on the first user raises the outdated count to 1, yet it is only
  // information and the exit stays 0.
  st_.Users[0].ForwardsHash = "old";
  SaveState();
  audit::Event event{base::Now(), "alice", "connect"};
  // An event 300 s in the past shows as "5 мин назад" in the summary.
  event.Time.unix_seconds -= 300;
  ASSERT_TRUE(audit::Append(cfg_.AuditLog, event));
  auto [status, out] = RunCheck();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "расхождений нет; пользователей: 3, без ключа: 1, с устаревшей конфигурацией: 1; "
            "последняя запись аудита: 5 мин назад\n");
}

// A check that cannot run returns an error and writes nothing to its output stream.
TEST_F(LayoutTest, CheckThatCannotRunIsAnError) {
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    std::string error;
  };
  const Case cases[] = {
      {"no passwd file", [&] { ::unlink(layout_.Accounts.Passwd.c_str()); },
       "read accounts: open " + layout_.Accounts.Passwd + ": no such file or directory"},
      {"state not YAML", [&] { testing::WriteText(cfg_.StateDir + "/state.yaml", "users: [\n"); },
       "parse state: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    c.breakIt();
    std::string out = Captured([&](std::FILE* f) {
      auto done = Check(cfg_, layout_, f);
      ASSERT_FALSE(done);
      EXPECT_THAT(done.error().text(), ::testing::StartsWith(c.error));
    });
    EXPECT_EQ(out, "");
  }
}

}  // namespace
}  // namespace gatewright::drift
