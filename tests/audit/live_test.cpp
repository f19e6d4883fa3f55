// The collector's patterns and the session query against the real daemon: a throwaway jump
// account logs in through a private sshd on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "audit/sessions.h"
#include "audit/tail.h"
#include "sysadm/live_sshd.h"

namespace gatewright::audit {
namespace {

using sysadm::testhost::waitUntil;
using ::testing::ElementsAre;

TEST(AuditLiveTest, RealDaemonSessionsAndMessages) {
  GW_REQUIRE_LIVE_SSHD();
  sysadm::testhost::LiveHost live;
  auto& [host, dir, sshd] = live;
  ASSERT_TRUE(sshd.Start()) << sshd.Log();
  const std::string user = sshd.AddUser(host, sysadm::testhost::freePort());
  auto logText = [&] { return sshd.Log(); };

  // The session's own process is listed; the daemon's root-owned monitor of it is not.
  auto tunnel =
      base::StartWithPipe({.argv = sshd.Ssh(user, sshd.KeyOf(user), {"-N", "127.0.0.1"})});
  ASSERT_TRUE(tunnel);
  std::vector<OnlineSession> sessions;
  ASSERT_TRUE(waitUntil([&] {
    auto listed = ListOnline({{user, true}, {"root", false}});
    sessions = listed ? *listed : std::vector<OnlineSession>{};
    return !sessions.empty();
  })) << logText();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].User, user);
  EXPECT_GT(sessions[0].PID, 0);
  EXPECT_FALSE(sessions[0].Elapsed.empty());
  tunnel->Kill(SIGTERM);
  (void)tunnel->Wait();  // killed on purpose

  // A refused forward, and a login attempt whose user name imitates an accepted login.
  const int refused = sysadm::testhost::freePort();
  base::RunCombined(
      {.argv = sshd.Ssh(user, sshd.KeyOf(user),
                        {"-W", "127.0.0.1:" + std::to_string(refused), "127.0.0.1"})});
  base::RunCombined(
      {.argv = sshd.Ssh("bad user Accepted publickey for " + user + " from 6.6.6.6 port 1",
                        sshd.KeyOf(user), {"127.0.0.1", "true"})});
  ASSERT_TRUE(waitUntil([&] {
    return logText().find("Connection closed by invalid user") != std::string::npos;
  })) << logText();

  std::vector<MessageMatch> matches;
  std::istringstream lines(logText());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto m = MatchMessage(line)) matches.push_back(*m);
  }
  const MessageMatch connect{"connect", user, "127.0.0.1", ""};
  EXPECT_THAT(
      matches,
      ElementsAre(connect, MessageMatch{"disconnect", user, "127.0.0.1", ""}, connect,
                  MessageMatch{"denied", "", "127.0.0.1", "127.0.0.1:" + std::to_string(refused)}))
      << logText();
}

}  // namespace
}  // namespace gatewright::audit
