/*
 * Tests the host-side effects of user actions against recording fakes of the account tools and
 * real key files under the test's directory. Locking runs usermod, chage and pkill in that order
 * and disables the key file before the sessions end. Deleting ends sessions before userdel.
 * Unlocking changes the state and rewrites the key file. rewriteUserKeys compares the user's old
 * and new destinations to choose whether it only writes the file, also ends sessions, or skips.
 * The fakes_ call record is cleared between scenarios, so each expectation sees only its own
 * calls.
 */
#include "ui/user_effects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "effects_fixture.h"
#include "sysadm/authorized_keys.h"

namespace gatewright::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Calls = std::vector<std::vector<std::string>>;

TEST_F(EffectsTest, LockLocksThenDisablesTheKeyThenEndsSessions) {
  ASSERT_TRUE(sysadm::WriteAuthorizedKeys("alice", kTestKey, {Fwd("10.0.0.5", 22)}));
  // The expected order is: password lock, then account expiry, then killing every process of the
  // user.
  ASSERT_TRUE(lockUserOnHost("alice"));
  EXPECT_EQ(fakes_.CallVectors(), (Calls{{"usermod", "-L", "alice"},
                                         {"chage", "-E", "1", "alice"},
                                         {"pkill", "-KILL", "-u", "alice"}}));
  const std::string locked =
      ManagedFile("# LOCKED: restrict,port-forwarding,permitopen=\"10.0.0.5:22\"");
  // The file as it stood at pkill is already the locked form, so the key was disabled before the
  // sessions ended.
  EXPECT_EQ(SeenAtPkill("alice"), locked);

  // A key file that cannot be disabled does not keep the sessions alive.
  fakes_.ClearCalls();
  // bob's .ssh is a symlink to a regular file, so no authorized_keys can exist beneath it and
  // disabling the key must fail.
  testing::WriteText(dir_.Sub("elsewhere"), "");
  ASSERT_EQ(::mkdir(Home("bob").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir_.Sub("elsewhere").c_str(), (Home("bob") + "/.ssh").c_str()), 0);
  // The lock still reports success, and pkill is still the last call.
  ASSERT_TRUE(lockUserOnHost("bob"));
  EXPECT_EQ(fakes_.CallVectors().back(), (std::vector<std::string>{"pkill", "-KILL", "-u", "bob"}));

  // A failed account lock stops before the key file and the sessions.
  fakes_.ClearCalls();
  ASSERT_TRUE(sysadm::WriteAuthorizedKeys("carol", kTestKey, {}));
  // The first tool fails with status 6. Its output is wrapped as "lock account <user>: <tool>
  // [<args>]: exit status N: <output>".
  fakes_.Add("usermod", 6, "usermod: no\n");
  auto failed = lockUserOnHost("carol");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "lock account carol: usermod [-L carol]: exit status 6: usermod: no\n");
  // Only usermod ran: chage and pkill are never reached.
  EXPECT_EQ(fakes_.CallVectors(), (Calls{{"usermod", "-L", "carol"}}));
  // carol's file keeps its active form, "restrict" with no forwards, because it was written with
  // an empty forward list.
  EXPECT_EQ(testing::ReadText(Keys("carol")), ManagedFile("restrict"));
}

TEST_F(EffectsTest, DeleteEndsSessionsBeforeUserdel) {
  ASSERT_TRUE(deleteUserOnHost("alice"));
  EXPECT_EQ(fakes_.CallVectors(),
            (Calls{{"pkill", "-KILL", "-u", "alice"}, {"userdel", "-r", "alice"}}));

  fakes_.ClearCalls();
  // Unlike the lock, a failed pkill here stops the deletion, and its error carries no "delete
  // account" prefix.
  fakes_.Add("pkill", 3, "pkill: no\n");
  auto failed = deleteUserOnHost("alice");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "pkill [-KILL -u alice]: exit status 3: pkill: no\n");
  EXPECT_EQ(fakes_.CallVectors(), (Calls{{"pkill", "-KILL", "-u", "alice"}}));

  // An account that is already gone runs no pkill and fails with userdel's own text.
  fakes_.ClearCalls();
  fakes_.Add("userdel", 6, "userdel: user 'zed' does not exist\n");
  auto gone = deleteUserOnHost("zed");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(),
            "userdel [-r zed]: exit status 6: userdel: user 'zed' does not exist\n");
  // With pkill skipped, userdel is the only call recorded.
  EXPECT_EQ(fakes_.CallVectors(), (Calls{{"userdel", "-r", "zed"}}));
}

TEST_F(EffectsTest, UnlockInStateActivatesAndRewritesTheLockedFile) {
  model::State st;
  st.Hosts = {{"db", "10.0.0.5", "", {{"pg", 5432, ""}}}};
  st.Groups = {{"dba", "", {{"db", "pg"}}}};
  model::User alice{"alice", {"dba"}, model::kStatusLocked, "fp", kTestKey};
  alice.LockedAt = base::Timestamp{};
  model::User bob = alice;
  bob.Username = "bob";
  bob.PublicKey.clear();
  st.Users = {alice, bob};
  ASSERT_TRUE(sysadm::WriteAuthorizedKeys("alice", kTestKey, {}));
  // The key is written and then disabled, so the file looks like one left by a lock.
  ASSERT_TRUE(sysadm::DisableAuthorizedKeys("alice"));

  // Unlocking sets the status to active, clears LockedAt and rebuilds the options from the groups,
  // not from the locked line.
  ASSERT_TRUE(unlockUserInState(st, "alice"));
  EXPECT_EQ(st.Users[0].Status, model::kStatusActive);
  EXPECT_FALSE(st.Users[0].LockedAt.has_value());
  EXPECT_EQ(testing::ReadText(Keys("alice")),
            ManagedFile("restrict,port-forwarding,permitopen=\"10.0.0.5:5432\""));

  ASSERT_TRUE(unlockUserInState(st, "bob"));  // no key: no file
  EXPECT_EQ(st.Users[1].Status, model::kStatusActive);
  EXPECT_FALSE(HasKeys("bob"));

  auto missing = unlockUserInState(st, "zed");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "user zed not found in state");
  // None of the three unlocks ran a tool: unlockUserInState touches only the state and key files.
  EXPECT_THAT(fakes_.Calls(), IsEmpty());
}

// A group or mode change of one user: what is written, and when the open sessions end.
TEST_F(EffectsTest, RewriteEndsSessionsOnlyWhenADestinationIsLost) {
  model::State st;
  // db and db-alias share the address 10.0.0.5. The alias group therefore grants the same address
  // and port under another host name.
  st.Hosts = {{"db", "10.0.0.5", "", {{"pg", 5432, ""}, {"ssh", 22, ""}}},
              {"db-alias", "10.0.0.5", "", {{"pg", 5432, ""}}}};
  st.Groups = {{"pg", "", {{"db", "pg"}}},
               {"ssh", "", {{"db", "ssh"}}},
               {"alias", "", {{"db-alias", "pg"}}}};
  // Destinations are address and port pairs, so host names play no part in deciding what was lost.
  const Destinations pgOnly = {{"10.0.0.5", 5432}};
  const Destinations both = {{"10.0.0.5", 22}, {"10.0.0.5", 5432}};
  // Each case gives the user's new groups, status and key, the destinations it held before, the
  // expected outcome and the key file's options after.
  struct Case {
    const char* name;
    std::vector<std::string> groups;
    model::UserStatus status;
    std::string key;
    Destinations before;
    KeyRewrite want;
    std::string options;  // the key file's options after; empty: no file
  };
  const Case cases[] = {
      {"a destination added",
       {"pg", "ssh"},
       "active",
       kTestKey,
       pgOnly,
       KeyRewrite::kWritten,
       "restrict,port-forwarding,permitopen=\"10.0.0.5:5432\",permitopen=\"10.0.0.5:22\""},
      {"a destination lost",
       {"ssh"},
       "active",
       kTestKey,
       both,
       KeyRewrite::kSessionsEnded,
       "restrict,port-forwarding,permitopen=\"10.0.0.5:22\""},
      {"one lost, one added",
       {"ssh"},
       "active",
       kTestKey,
       pgOnly,
       KeyRewrite::kSessionsEnded,
       "restrict,port-forwarding,permitopen=\"10.0.0.5:22\""},
      {"all lost", {}, "active", kTestKey, pgOnly, KeyRewrite::kSessionsEnded, "restrict"},
      {"same destination through another host name",
       {"alias"},
       "active",
       kTestKey,
       pgOnly,
       KeyRewrite::kWritten,
       "restrict,port-forwarding,permitopen=\"10.0.0.5:5432\""},
      {"locked user", {}, "locked", kTestKey, both, KeyRewrite::kSkipped, ""},
      {"no key", {}, "active", "", both, KeyRewrite::kSkipped, ""},
  };
  // Each case first removes alice's key file and the pkill snapshot and clears the calls, so no
  // case sees another's output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(Keys("alice").c_str());
    ::unlink(dir_.Sub("seen-alice").c_str());
    fakes_.ClearCalls();
    // The fields are username, groups, status, an empty fingerprint and the key.
    model::User u{"alice", c.groups, c.status, "", c.key};
    auto done = rewriteUserKeys(st, u, c.before);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(*done, c.want);
    if (c.options.empty()) {
      EXPECT_FALSE(HasKeys("alice"));
    } else {
      EXPECT_EQ(testing::ReadText(Keys("alice")), ManagedFile(c.options));
    }
    // Only a loss runs a tool, and exactly one: pkill of the user.
    if (c.want == KeyRewrite::kSessionsEnded) {
      EXPECT_THAT(fakes_.Calls(), ElementsAre("pkill -KILL -u alice"));
      EXPECT_EQ(SeenAtPkill("alice"), ManagedFile(c.options));  // ended after the rewrite
    } else {
      EXPECT_THAT(fakes_.Calls(), IsEmpty());
    }
  }
}

}  // namespace
}  // namespace gatewright::ui
