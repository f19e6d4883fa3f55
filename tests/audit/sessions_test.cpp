/*
 * Tests ListOnline against a fake ps whose output and exit status are scripted. The listing mixes
 * root-owned daemon processes, session titles in both "sshd:" and "sshd-session:" form, a shell, a
 * non-numeric pid and a short row. Only the numeric "user@" session processes of users mapped to
 * true survive, with their elapsed time kept as text. A second call shows a non-zero ps exit
 * becoming the error.
 */
#include "audit/sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_programs.h"

namespace gatewright::audit {
namespace {

using ::testing::ElementsAre;

TEST(ListOnlineTest, KeepsDaemonProcessesOfManagedUsers) {
  testing::FakePrograms fakes;
  fakes.Add(
      "ps", 0,
      "root                               812   3-02:11:09 sshd: /usr/sbin/sshd -D [listener]\n"
      "root                              4100        05:02 sshd: alice [priv]\n"
      "alice                             4102        05:01 sshd: alice@notty\n"
      "bob                               4200     01:02:03 sshd-session: bob@notty\n"
      "carol                             4300        00:07 sshd: carol@notty\n"
      "alice                             4400        00:01 -bash\n"
      "alice                             x12         00:01 sshd: alice@notty\n"
      "alice 4500 00:02\n"
      "\n");
  // carol is known but mapped to false, so her session process is dropped.
  auto sessions = ListOnline({{"alice", true}, {"bob", true}, {"carol", false}});
  ASSERT_TRUE(sessions) << sessions.error().text();
  EXPECT_THAT(*sessions, ElementsAre(OnlineSession{"alice", 4102, "05:01"},
                                     OnlineSession{"bob", 4200, "01:02:03"}));
  // ps runs once, with a 32-column user field so that long names are not cut.
  EXPECT_EQ(fakes.Calls(), std::vector<std::string>{"ps -eo user:32,pid,etime,args --no-headers"});

  fakes.Add("ps", 1, "ps: broken\n");
  sessions = ListOnline({{"alice", true}});
  ASSERT_FALSE(sessions);
  EXPECT_EQ(sessions.error().text(), "ps: exit status 1");
}

}  // namespace
}  // namespace gatewright::audit
