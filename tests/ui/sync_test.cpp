#include "ui/sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "effects_fixture.h"
#include "sysadm/authorized_keys.h"

namespace gatewright::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// db offers pg and ssh; group "dba" reaches both, group "ops" only ssh. alice and bob are active
// dba members with keys, carol a locked dba member, dave an active dba member who never got a key.
class SyncTest : public EffectsTest {
 protected:
  void SetUp() override {
    EffectsTest::SetUp();
    if (IsSkipped()) return;
    st.Hosts = {{"db", "10.0.0.5", "", {{"pg", 5432, ""}, {"ssh", 22, ""}}}};
    st.Groups = {{"dba", "", {{"db", "pg"}, {"db", "ssh"}}}, {"ops", "", {{"db", "ssh"}}}};
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
      model::User u{name, {"dba"}, model::kStatusActive, "fp", kTestKey};
      st.Users.push_back(u);
    }
    st.Users[2].Status = model::kStatusLocked;
    st.Users[3].PublicKey.clear();
    for (const char* name : {"alice", "bob"}) {
      ASSERT_TRUE(sysadm::WriteAuthorizedKeys(name, kTestKey, {}));
    }
    ASSERT_TRUE(sysadm::WriteAuthorizedKeys("carol", kTestKey, {}));
    ASSERT_TRUE(sysadm::DisableAuthorizedKeys("carol"));
    lockedCarol = testing::ReadText(Keys("carol"));
  }

  const std::string both =
      "restrict,port-forwarding,permitopen=\"10.0.0.5:5432\","
      "permitopen=\"10.0.0.5:22\"";
  model::State st;
  std::string lockedCarol;
};

TEST_F(SyncTest, DeletedServiceLeavesTheActiveUsersFilesAndEndsTheirSessions) {
  const auto names = st.UsernamesUsingService("db", "pg");
  const auto before = snapshotForwards(st, names);
  st.RemoveServiceRefs("db", "pg");
  st.Hosts[0].Services.erase(st.Hosts[0].Services.begin());

  auto ended = resyncUsernames(st, names, before);
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_THAT(*ended, ElementsAre("alice", "bob"));
  for (const char* name : {"alice", "bob"}) {
    SCOPED_TRACE(name);
    const std::string now = ManagedFile("restrict,port-forwarding,permitopen=\"10.0.0.5:22\"");
    EXPECT_EQ(testing::ReadText(Keys(name)), now);
    EXPECT_EQ(SeenAtPkill(name), now);
  }
  EXPECT_EQ(testing::ReadText(Keys("carol")), lockedCarol);
  EXPECT_FALSE(HasKeys("dave"));
  EXPECT_THAT(fakes_.Calls(), ElementsAre("pkill -KILL -u alice", "pkill -KILL -u bob"));
}

TEST_F(SyncTest, AddedDestinationsAndRenamesKeepSessions) {
  // A service added to the host: every user of the host is rewritten, nobody loses anything.
  auto before = snapshotHostUsers(st, "db");
  st.Hosts[0].Services.push_back({"http", 80, ""});
  auto ended = resyncHostUsers(st, "db", before);
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_THAT(*ended, IsEmpty());
  EXPECT_EQ(testing::ReadText(Keys("alice")), ManagedFile(both));

  // The host renamed, same address: the daemon sees the same destinations.
  before = snapshotHostUsers(st, "db");
  st.RenameHost("db", "database");
  ended = resyncHostUsers(st, "database", before);
  ASSERT_TRUE(ended);
  EXPECT_THAT(*ended, IsEmpty());

  // A group given one more service.
  before = snapshotGroupUsers(st, "dba");
  st.Groups[0].Services.push_back({"database", "http"});
  ended = resyncGroupUsers(st, "dba", before);
  ASSERT_TRUE(ended);
  EXPECT_THAT(*ended, IsEmpty());
  EXPECT_EQ(testing::ReadText(Keys("bob")), ManagedFile(both + ",permitopen=\"10.0.0.5:80\""));
  EXPECT_EQ(testing::ReadText(Keys("carol")), lockedCarol);
  EXPECT_FALSE(HasKeys("dave"));
  EXPECT_THAT(fakes_.Calls(), IsEmpty());
}

TEST_F(SyncTest, AFailedWriteStopsTheRunAndKeepsEarlierFiles) {
  // bob's home cannot hold a .ssh directory: it is a regular file.
  ASSERT_EQ(::unlink(Keys("bob").c_str()), 0);
  ASSERT_EQ(::rmdir((Home("bob") + "/.ssh").c_str()), 0);
  ASSERT_EQ(::rmdir(Home("bob").c_str()), 0);
  testing::WriteText(Home("bob"), "not a directory\n");
  st.Users[2].Status = model::kStatusActive;  // carol would be written third
  const std::string carolBefore = testing::ReadText(Keys("carol"));

  const auto before = snapshotGroupUsers(st, "dba");
  st.Groups[0].Services.pop_back();  // ssh goes: everyone loses a destination
  auto ended = resyncGroupUsers(st, "dba", before);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(),
            "resync bob: create .ssh dir: " + Home("bob") + " is not a directory");
  EXPECT_EQ(testing::ReadText(Keys("alice")),
            ManagedFile("restrict,port-forwarding,permitopen=\"10.0.0.5:5432\""));
  EXPECT_EQ(testing::ReadText(Keys("carol")), carolBefore);
  EXPECT_THAT(fakes_.Calls(), ElementsAre("pkill -KILL -u alice"));
}

TEST_F(SyncTest, UnknownNamesAndUsersMissingFromTheSnapshot) {
  st.Groups[0].Services.pop_back();
  // "zed" is no user; bob was not recorded before the change, so nothing counts as lost for him.
  auto ended = resyncUsernames(st, {"zed", "bob"}, {});
  ASSERT_TRUE(ended);
  EXPECT_THAT(*ended, IsEmpty());
  EXPECT_EQ(testing::ReadText(Keys("bob")),
            ManagedFile("restrict,port-forwarding,permitopen=\"10.0.0.5:5432\""));
  EXPECT_TRUE(snapshotForwards(st, {"zed"}).empty());
}

}  // namespace
}  // namespace gatewright::ui
