#include "ui/sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "effects_fixture.h"
#include "sysadm/authorized_keys.h"
#include "ui_fixture.h"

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
    lockedCarol = testing::ReadText(KeyFile("carol"));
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
    EXPECT_EQ(testing::ReadText(KeyFile(name)), now);
    EXPECT_EQ(SeenAtPkill(name), now);
  }
  EXPECT_EQ(testing::ReadText(KeyFile("carol")), lockedCarol);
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
  EXPECT_EQ(testing::ReadText(KeyFile("alice")), ManagedFile(both));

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
  EXPECT_EQ(testing::ReadText(KeyFile("bob")), ManagedFile(both + ",permitopen=\"10.0.0.5:80\""));
  EXPECT_EQ(testing::ReadText(KeyFile("carol")), lockedCarol);
  EXPECT_FALSE(HasKeys("dave"));
  EXPECT_THAT(fakes_.Calls(), IsEmpty());
}

TEST_F(SyncTest, AFailedWriteStopsTheRunAndKeepsEarlierFiles) {
  // bob's home cannot hold a .ssh directory: it is a regular file.
  ASSERT_EQ(::unlink(KeyFile("bob").c_str()), 0);
  ASSERT_EQ(::rmdir((Home("bob") + "/.ssh").c_str()), 0);
  ASSERT_EQ(::rmdir(Home("bob").c_str()), 0);
  testing::WriteText(Home("bob"), "not a directory\n");
  st.Users[2].Status = model::kStatusActive;  // carol would be written third
  const std::string carolBefore = testing::ReadText(KeyFile("carol"));

  const auto before = snapshotGroupUsers(st, "dba");
  st.Groups[0].Services.pop_back();  // ssh goes: everyone loses a destination
  auto ended = resyncGroupUsers(st, "dba", before);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(),
            "resync bob: create .ssh dir: " + Home("bob") + " is not a directory");
  EXPECT_EQ(testing::ReadText(KeyFile("alice")),
            ManagedFile("restrict,port-forwarding,permitopen=\"10.0.0.5:5432\""));
  EXPECT_EQ(testing::ReadText(KeyFile("carol")), carolBefore);
  EXPECT_THAT(fakes_.Calls(), ElementsAre("pkill -KILL -u alice"));
}

TEST_F(SyncTest, UnknownNamesAndUsersMissingFromTheSnapshot) {
  st.Groups[0].Services.pop_back();
  // "zed" is no user; bob was not recorded before the change, so nothing counts as lost for him.
  auto ended = resyncUsernames(st, {"zed", "bob"}, {});
  ASSERT_TRUE(ended);
  EXPECT_THAT(*ended, IsEmpty());
  EXPECT_EQ(testing::ReadText(KeyFile("bob")),
            ManagedFile("restrict,port-forwarding,permitopen=\"10.0.0.5:5432\""));
  EXPECT_TRUE(snapshotForwards(st, {"zed"}).empty());
}

// The resync resolves many users at once; each file must still hold exactly the user's
// AllowedForwards: groups in the user's order, the first of repeated names, dangling references
// skipped, a repeated address and port kept once.
TEST_F(EffectsTest, ResyncWritesEachUsersAllowedForwards) {
  model::State st;
  st.Hosts = {{"a", "10.0.0.1", "", {{"ssh", 22, ""}, {"pg", 5432, ""}}},
              {"b", "10.0.0.1", "", {{"ssh", 22, ""}}},
              {"a", "10.9.9.9", "", {{"ssh", 22, ""}}}};
  st.Groups = {{"g1", "", {{"a", "pg"}, {"gone", "ssh"}, {"a", "ssh"}}},
               {"g2", "", {{"b", "ssh"}, {"a", "missing"}, {"a", "pg"}}},
               {"g1", "", {{"b", "ssh"}}},
               {"g3", "", {}}};
  const std::vector<std::vector<std::string>> memberships = {
      {"g2", "g1"}, {"g1", "g1", "nosuch"}, {"g3"}, {"g1", "g2", "g3"}};
  std::vector<std::string> names;
  for (size_t i = 0; i < memberships.size(); ++i) {
    const std::string name = std::vector<std::string>{"alice", "bob", "carol", "dave"}[i];
    st.Users.push_back({name, memberships[i], model::kStatusActive, "fp", kTestKey});
    names.push_back(name);
  }
  auto ended = resyncUsernames(st, names, {});
  ASSERT_TRUE(ended) << ended.error().text();
  for (const auto& u : st.Users) {
    SCOPED_TRACE(u.Username);
    EXPECT_EQ(testing::ReadText(KeyFile(u.Username)),
              ManagedFile(sysadm::BuildKeyOptions(st.AllowedForwards(u))));
    EXPECT_EQ(snapshotForwards(st, {u.Username}).at(u.Username), destinationsOf(st, u));
  }
}

class SyncMutateTest : public UiTest, public HostStandIns {};

// Inside the change transaction: a failed resync saves nothing, while the file already rewritten
// stays rewritten.
TEST_F(SyncMutateTest, AFailedResyncLeavesTheStateFileAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  model::State saved;
  saved.Hosts = {{"db", "10.0.0.5", "", {{"pg", 5432, ""}, {"ssh", 22, ""}}}};
  saved.Groups = {{"dba", "", {{"db", "pg"}, {"db", "ssh"}}}};
  for (const char* name : {"alice", "bob", "carol"}) {
    saved.Users.push_back({name, {"dba"}, model::kStatusActive, "fp", kTestKey});
  }
  SaveState(saved);
  ASSERT_EQ(::mkdir(dir_.Sub("home").c_str(), 0755), 0);
  testing::WriteText(Home("bob"), "not a directory\n");

  Model m = NewModel();
  m.mutate("изменена группа dba", [](model::State& s) -> base::Status {
    const auto before = snapshotGroupUsers(s, "dba");
    s.Groups[0].Services.pop_back();
    return resyncGroupUsers(s, "dba", before).map([](const auto&) {});
  });
  EXPECT_EQ(m.err, "resync bob: create .ssh dir: " + Home("bob") + " is not a directory");
  auto loaded = st.Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, saved);
  EXPECT_EQ(testing::ReadText(KeyFile("alice")),
            ManagedFile("restrict,port-forwarding,permitopen=\"10.0.0.5:5432\""));
  EXPECT_FALSE(HasKeys("carol"));
}

}  // namespace
}  // namespace gatewright::ui
