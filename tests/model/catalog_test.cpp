#include <gtest/gtest.h>

#include "model/types.h"

namespace gatewright::model {
namespace {

using Names = std::vector<std::string>;

User Member(std::string name, Names groups, UserStatus status = kStatusActive) {
  User u;
  u.Username = std::move(name);
  u.Groups = std::move(groups);
  u.Status = std::move(status);
  return u;
}

// g1 and g2 both reference db; u1 is in g2 only, u2 in both, u3 in g1 only (and locked).
State Site() {
  State s;
  s.Hosts = {{"db", "10.0.0.5", "", {{"pg", 5432, ""}, {"ssh", 22, ""}, {"web", 80, ""}}},
             {"db2", "10.0.0.6", "", {{"web", 80, ""}}},
             {"lonely", "10.0.0.7", "", {}}};
  s.Groups = {
      {"g1", "", {{"db", "pg"}, {"db", "ssh"}, {"db", "web"}}},
      {"g2", "", {{"db2", "web"}, {"db", "pg"}}},
      {"g3", "", {{"db2", "web"}, {"gone", "x"}}},
  };
  s.Users = {Member("u1", {"g2"}), Member("u2", {"g1", "g2"}), Member("u3", {"g1"}, kStatusLocked),
             Member("u4", {"x", "g3", "y"})};
  return s;
}

TEST(UsageQueryTest, GroupsAndUsersOfHostsAndServices) {
  const State s = Site();
  EXPECT_EQ(s.GroupNamesReferencingHost("db"), (Names{"g1", "g2"}));  // g1 listed once
  EXPECT_EQ(s.GroupNamesReferencingHost("DB"), Names{});
  EXPECT_EQ(s.GroupNamesReferencingHost("gone"), Names{"g3"});  // dangling counts too
  EXPECT_EQ(s.GroupNamesReferencingService("db", "ssh"), Names{"g1"});
  EXPECT_EQ(s.GroupNamesReferencingService("db2", "web"), (Names{"g2", "g3"}));

  EXPECT_EQ(s.UsernamesInGroup("g1"), (Names{"u2", "u3"}));  // locked users included
  EXPECT_EQ(s.UsernamesInGroup("none"), Names{});
  // Group order first, then user order, each user once where first met.
  EXPECT_EQ(s.UsernamesUsingHost("db"), (Names{"u2", "u3", "u1"}));
  EXPECT_EQ(s.UsernamesUsingService("db", "ssh"), (Names{"u2", "u3"}));
  EXPECT_EQ(s.UsernamesUsingService("db2", "web"), (Names{"u1", "u2", "u4"}));
  EXPECT_EQ(s.UsernamesUsingHost("lonely"), Names{});
}

TEST(CatalogEditTest, HostEdits) {
  State s = Site();
  s.RenameHost("db", "pgsql");
  EXPECT_EQ(s.Hosts[0].Name, "pgsql");
  EXPECT_EQ(s.Groups[0].Services,
            (std::vector<ServiceRef>{{"pgsql", "pg"}, {"pgsql", "ssh"}, {"pgsql", "web"}}));
  EXPECT_EQ(s.Groups[1].Services, (std::vector<ServiceRef>{{"db2", "web"}, {"pgsql", "pg"}}));

  // No host by that name: the references still follow.
  s.RenameHost("gone", "back");
  EXPECT_EQ(s.Groups[2].Services, (std::vector<ServiceRef>{{"db2", "web"}, {"back", "x"}}));

  // The name may come from the very record being renamed.
  s.RenameHost(s.Hosts[1].Name, "db3");
  EXPECT_EQ(s.Groups[1].Services[0].Host, "db3");

  s.DeleteHost("pgsql");
  ASSERT_EQ(s.Hosts.size(), 2u);
  EXPECT_EQ(s.Hosts[0].Name, "db3");
  EXPECT_EQ(s.Groups[0].Services, std::vector<ServiceRef>{});  // the group stays, empty
  EXPECT_EQ(s.Groups[1].Services, (std::vector<ServiceRef>{{"db3", "web"}}));
  EXPECT_EQ(s.Users, Site().Users);  // users name groups, not hosts
}

TEST(CatalogEditTest, DuplicateNamesActOnTheFirstRecord) {
  State s = Site();
  s.Hosts.push_back({"db", "10.9.9.9", "", {}});
  s.Groups.push_back({"g1", "copy", {}});
  s.DeleteHost("db");
  ASSERT_EQ(s.Hosts.size(), 3u);
  EXPECT_EQ(s.Hosts[2].Address, "10.9.9.9");
  s.RenameGroup("g1", "team");
  EXPECT_EQ(s.Groups[0].Name, "team");
  EXPECT_EQ(s.Groups[3].Name, "g1");
  s.DeleteGroup("team");
  EXPECT_EQ(s.Groups.back().Description, "copy");
}

TEST(CatalogEditTest, ServiceReferenceEdits) {
  State s = Site();
  s.RenameServiceRefs("db", "web", "api");
  EXPECT_EQ(s.Groups[0].Services[2], (ServiceRef{"db", "api"}));
  EXPECT_EQ(s.Groups[1].Services[0], (ServiceRef{"db2", "web"}));  // other host untouched
  EXPECT_EQ(s.Hosts[0].Services[2].Name, "web");  // the record is the caller's to rename

  s.RemoveServiceRefs("db", "pg");
  EXPECT_EQ(s.Groups[0].Services, (std::vector<ServiceRef>{{"db", "ssh"}, {"db", "api"}}));
  EXPECT_EQ(s.Groups[1].Services, (std::vector<ServiceRef>{{"db2", "web"}}));
  EXPECT_EQ(s.Hosts[0].Services.size(), 3u);
}

TEST(CatalogEditTest, GroupEdits) {
  State s = Site();
  s.Users.push_back(Member("u5", {"x", "g3", "y", "g3"}));
  s.RenameGroup("g3", "ops");
  EXPECT_EQ(s.Groups[2].Name, "ops");
  EXPECT_EQ(s.Users[3].Groups, (Names{"x", "ops", "y"}));  // in place
  EXPECT_EQ(s.Users[4].Groups, (Names{"x", "ops", "y", "ops"}));

  s.DeleteGroup("ops");
  EXPECT_EQ(s.Groups.size(), 2u);
  EXPECT_EQ(s.Users[3].Groups, (Names{"x", "y"}));
  EXPECT_EQ(s.Users[4].Groups, (Names{"x", "y"}));

  s.DeleteGroup("g2");
  ASSERT_EQ(s.Users.size(), 5u);  // u1 stays, with no groups
  EXPECT_EQ(s.Users[0].Groups, Names{});

  // A group that does not exist: only the user entries naming it change.
  s.RenameGroup("x", "z");
  EXPECT_EQ(s.Users[3].Groups, (Names{"z", "y"}));
  EXPECT_EQ(s.Groups.size(), 1u);
}

TEST(ModelTest, ValidName) {
  for (const char* name : {"a", "7", "db-1", "9.x_y", "A.b-C_d", "x--"}) {
    EXPECT_TRUE(ValidName(name)) << name;
  }
  for (const char* name : {"", "-db", ".db", "_db", "db 1", "db/1", "бд", "db\n", "db:1"}) {
    EXPECT_FALSE(ValidName(name)) << name;
  }
}

TEST(ModelTest, FindersTakeTheFirstExactMatch) {
  State s = Site();
  s.Hosts.push_back({"db", "second", "", {}});
  EXPECT_EQ(s.FindHost("db")->Address, "10.0.0.5");
  EXPECT_EQ(s.FindHost("Db"), nullptr);
  EXPECT_EQ(s.FindGroup("g2"), &s.Groups[1]);
  EXPECT_EQ(s.FindGroup("g2 "), nullptr);
  s.FindUser("u3")->Status = kStatusActive;  // the reference edits in place
  EXPECT_EQ(s.Users[2].Status, kStatusActive);
  EXPECT_EQ(static_cast<const State&>(s).FindUser("nobody"), nullptr);
}

}  // namespace
}  // namespace gatewright::model
