// Reconcile on the real host, with throwaway accounts and a real sshd on loopback: every kind of
// drift at once is repaired, a locked user's open tunnel ends, an account the state does not know
// stays, and a second run changes nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "audit/audit.h"
#include "base/process.h"
#include "layout_fixture.h"
#include "store/store.h"
#include "sysadm/host_fixture.h"
#include "sysadm/live_sshd.h"
#include "sysadm/users.h"

namespace gatewright::drift {
namespace {

using ::testing::HasSubstr;
using namespace sysadm::testhost;

// Six throwaway accounts each carry one kind of drift: fresh exists only in the state, locked has
// an active key file, unlocked is locked on the host, shell has a loose file mode and a login
// shell, nokey holds a key it was never issued, and orphan is unknown to the state; the drop-in is
// edited as well.
TEST(ReconcileLiveTest, EveryDriftAtOnceThenCleanAndStill) {
  GW_REQUIRE_LIVE_SSHD();
  LiveHost live;
  auto& [host, dir, sshd] = live;
  ASSERT_TRUE(sshd.Start()) << "sshd did not start";
  // pg is the forward destination: its port goes into the state's host entry, and the tunnel check
  // reads kGreeting from it.
  Target pg;
  // The daemon under test is ours; install's validation and reload stand in for the host's.
  testing::FakePrograms fakes;
  // Answers the config test (-t) with success and passes every other call to the real sshd, so
  // installing the drop-in validates without the host's daemon.
  fakes.AddScript("sshd", "if [ \"$1\" = -t ]; then exit 0; fi\nexec /usr/sbin/sshd \"$@\"");
  fakes.Add("systemctl");

  config::Config cfg;
  cfg.StateDir = dir.Sub("state");
  cfg.AuditLog = dir.Sub("audit.jsonl");
  HostLayout layout;
  layout.DropIn = dir.Sub("50-gatewright.conf");
  layout.SSHDConfig = sshd.config();
  layout.SystemdRunDir = dir.Sub("no-systemd");

  // fresh is named but never created, so reconcile must create it; the other five are created just
  // below.
  const std::string fresh = host.NewAccountName(), locked = host.NewAccountName(),
                    unlocked = host.NewAccountName(), shell = host.NewAccountName(),
                    nokey = host.NewAccountName(), orphan = host.NewAccountName();
  for (const auto& name : {locked, unlocked, shell, nokey, orphan}) {
    ASSERT_TRUE(sysadm::CreateSystemUser(name));
  }
  std::map<std::string, std::string> keys;
  model::State st;
  st.Hosts = {{"db", "127.0.0.1", "", {{"pg", pg.port(), ""}}}};
  st.Groups = {{"dba", "", {{"db", "pg"}}}};
  // Only these four get client keys; locked is the one the state records as locked, and nokey gets
  // a user entry without any key.
  for (const auto& name : {fresh, locked, unlocked, shell}) {
    keys[name] = sshd.NewClientKey(name);
    st.Users.push_back({name,
                        {"dba"},
                        name == locked ? model::kStatusLocked : model::kStatusActive,
                        "fp",
                        testing::ReadText(keys[name] + ".pub")});
  }
  st.Users.push_back({nokey, {"dba"}, model::kStatusActive});
  auto repo = store::New(cfg.StateDir);
  ASSERT_TRUE(repo);
  ASSERT_TRUE(repo->Save(st, "site"));

  // The host as another jump host or a hand edit left it.
  const auto forwards = st.AllowedForwards(st.Users[0]);
  for (const auto& name : {locked, unlocked, shell}) {
    ASSERT_TRUE(sysadm::WriteAuthorizedKeys(name, st.FindUser(name)->PublicKey, forwards));
  }
  auto homeOf = [](const std::string& name) {
    return std::string(::getpwnam(name.c_str())->pw_dir);
  };
  // Appends shell's public key to unlocked's file, giving unlocked a key line the state never
  // issued to it.
  testing::WriteText(homeOf(unlocked) + "/.ssh/authorized_keys",
                     testing::ReadText(homeOf(unlocked) + "/.ssh/authorized_keys") +
                         testing::ReadText(keys[shell] + ".pub"),
                     0600);
  // unlocked is active in the state, so locking the account here is drift in the other direction.
  ASSERT_TRUE(sysadm::LockSystemUser(unlocked));
  ASSERT_EQ(::chmod((homeOf(shell) + "/.ssh/authorized_keys").c_str(), 0644), 0);
  run({"usermod", "-s", "/bin/sh", shell});
  ASSERT_EQ(::mkdir((homeOf(nokey) + "/.ssh").c_str(), 0700), 0);
  testing::WriteText(homeOf(nokey) + "/.ssh/authorized_keys",
                     testing::ReadText(keys[shell] + ".pub"), 0600);
  // A trailing comment is enough to make the drop-in differ from its expected content.
  testing::WriteText(layout.DropIn, sysadm::DropInContent() + "# edited by hand\n");

  // The locked user still has a tunnel open from before the lock.
  const int localPort = freePort();
  // locked's key file is still active, so this tunnel is admitted; reconcile must end it rather
  // than only refuse new connections.
  auto tunnel = base::StartWithPipe(
      {.argv = sshd.Ssh(
           locked, keys[locked],
           {"-N", "-L", std::to_string(localPort) + ":127.0.0.1:" + std::to_string(pg.port()),
            "127.0.0.1"})});
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  // Reading the greeting through the local port proves that the tunnel reaches pg before reconcile
  // runs.
  ASSERT_TRUE(waitUntil([&] { return readFrom(localPort) == std::string(kGreeting); }));

  const std::string orphanLine =
      orphan + ": учётная запись в группе ssh-jump-users неизвестна состоянию";
  std::string out = Captured([&](std::FILE* f) {
    auto done = Reconcile(cfg, layout, f);
    EXPECT_TRUE(done) << done.error().text();
  });
  // The summary counts five changed users (fresh, locked, unlocked, shell, nokey) and one change
  // on the host, the drop-in rewrite; orphan is only reported.
  for (const std::string& line : {
           "drop-in " + layout.DropIn + ": записан заново, sshd перечитал конфигурацию\n",
           fresh + ": учётная запись создана\n" + fresh + ": ключевой файл переписан\n",
           locked + ": учётная запись заблокирована\n" + locked + ": ключевой файл переписан\n" +
               locked + ": сеансы завершены: ",
           unlocked + ": учётная запись разблокирована\n" + unlocked +
               ": ключевой файл переписан\n",
           shell + ": оболочка заменена на " + sysadm::NologinShell() + "\n" + shell +
               ": ключевой файл переписан\n",
           nokey + ": ключевой файл переписан\n",
           "оставлено как есть: " + orphanLine + "\n",
           std::string("изменено пользователей: 5, на хосте: 1\n"),
       }) {
    EXPECT_THAT(out, HasSubstr(line));
  }
  EXPECT_TRUE(waitUntil([&] { return childEnded(*tunnel); })) << "the locked user's tunnel is open";
  // Each forward is a fresh connection: locked is refused, fresh and unlocked pass with their own
  // keys, and shell's key no longer opens unlocked or nokey.
  EXPECT_FALSE(sshd.Forward(locked, keys[locked], pg.port()).status);
  EXPECT_TRUE(sshd.Forward(fresh, keys[fresh], pg.port()).status);
  EXPECT_TRUE(sshd.Forward(unlocked, keys[unlocked], pg.port()).status);
  EXPECT_FALSE(sshd.Forward(unlocked, keys[shell], pg.port()).status);
  EXPECT_FALSE(sshd.Forward(nokey, keys[shell], pg.port()).status);

  // Clean but for the account only an administrator may remove.
  std::string checked = Captured([&](std::FILE* f) {
    auto status = Check(cfg, layout, f);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, kExitDrift);
  });
  // Check still exits with kExitDrift, with the orphan as the single remaining drift.
  EXPECT_THAT(checked, ::testing::StartsWith(orphanLine + "\nрасхождений: 1; "));
  std::string again = Captured([&](std::FILE* f) { EXPECT_TRUE(Reconcile(cfg, layout, f)); });
  // The second run reports the orphan again but changes nothing, and orphan's account survives
  // both runs.
  EXPECT_EQ(again, "оставлено как есть: " + orphanLine + "\nизменений нет\n");
  EXPECT_TRUE(sysadm::UserExists(orphan));

  std::map<std::string, std::string> details;
  // The map keeps one detail per user name; exactly five distinct names must appear among the
  // recent events.
  for (const auto& e : audit::ReadRecent(cfg.AuditLog, 20).Events) details[e.User] = e.Detail;
  EXPECT_EQ(details.size(), 5u);
  // The detail joins each step taken for the user, in the same order as the printed report.
  EXPECT_EQ(details[locked], "reconciled: account locked, key file rewritten, sessions ended");
  EXPECT_EQ(details[fresh], "reconciled: account created, key file rewritten");
}

}  // namespace
}  // namespace gatewright::drift
