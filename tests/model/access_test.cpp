/*
 * Tests the access model on State. HashForwards is checked against reference vectors read from a
 * fixture. AllowedForwards is checked on a catalog with duplicate names, dangling references and a
 * shared socket, both directly and through ForwardsResolver. Staleness is checked per user and in
 * bulk, and a seeded random catalog checks that StaleConfigUsernames agrees with IsConfigStale
 * applied one user at a time.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "model/types.h"
#include "support/go_quoted.h"
#include "support/temp_dir.h"

namespace gatewright::model {
namespace {

using Names = std::vector<std::string>;

// The hash a user with no groups is expected to hold; the "nogroups" user carries it and is not
// reported as stale.
constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// "host|address|port|service|description": the description keeps any further bars.
Forward ParseLine(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t bar = line.find('|', start);
    fields.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  return {fields[0], fields[1], std::stoll(fields[2]), fields[3], line.substr(start)};
}

TEST(HashForwardsTest, MatchesReferenceVectors) {
  // Quoted forward lines gather into a list until a "=> hash" line. That line checks the list's
  // hash and starts a new list. Blank and '#' lines are skipped.
  std::istringstream in(testing::ReadFixture("forwards-hash.txt"));
  std::string line;
  std::vector<Forward> forwards;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("=> ", 0) == 0) {
      SCOPED_TRACE(cases);
      EXPECT_EQ(HashForwards(forwards), line.substr(3));
      forwards.clear();
      ++cases;
      continue;
    }
    forwards.push_back(ParseLine(testing::Unquote(line)));
  }
  // The count shows that the fixture was read to its end, not just that the read cases passed.
  EXPECT_EQ(cases, 5);
}

// Hosts db and db-ip are the same machine under two addresses; alias shares db's address text.
State Catalog() {
  State s;
  s.Hosts = {
      {"db", "10.0.0.5", "", {{"pg", 5432, "PostgreSQL"}, {"ssh", 22, ""}, {"pg", 6432, "dup"}}},
      {"db-ip", "10.0.0.50", "", {{"pg", 5432, "PostgreSQL"}}},
      {"alias", "10.0.0.5", "", {{"postgres", 5432, "same socket"}, {"web", 80, ""}}},
      {"db", "10.9.9.9", "", {{"pg", 1, "second db record"}}},
  };
  s.Groups = {
      {"a", "", {{"db", "pg"}, {"db", "nosuch"}, {"gone", "pg"}, {"db-ip", "pg"}}},
      {"b", "", {{"alias", "web"}, {"alias", "postgres"}, {"db", "ssh"}}},
      {"a", "", {{"alias", "web"}}},
  };
  return s;
}

TEST(AllowedForwardsTest, OrderDeduplicationAndDanglingReferences) {
  const State s = Catalog();
  const Forward pg{"db", "10.0.0.5", 5432, "pg", "PostgreSQL"};
  const Forward pg_ip{"db-ip", "10.0.0.50", 5432, "pg", "PostgreSQL"};
  const Forward web{"alias", "10.0.0.5", 80, "web", ""};
  const Forward ssh{"db", "10.0.0.5", 22, "ssh", ""};
  const Forward postgres{"alias", "10.0.0.5", 5432, "postgres", "same socket"};
  struct Case {
    const char* name;
    Names groups;
    std::vector<Forward> want;
  };
  const Case cases[] = {
      {"no groups", {}, {}},
      // First group, first host and first service of a name win; missing ones are skipped.
      {"one group", {"a"}, {pg, pg_ip}},
      // alias:5432 is db's socket already: the first occurrence keeps its names.
      {"shared socket", {"a", "b"}, {pg, pg_ip, web, ssh}},
      {"other order", {"b", "a"}, {web, postgres, ssh, pg_ip}},
      {"repeated and missing groups", {"ghost", "b", "b"}, {web, postgres, ssh}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    User u;
    u.Groups = c.groups;
    EXPECT_EQ(s.AllowedForwards(u), c.want);
    ForwardsResolver resolver(s);
    EXPECT_EQ(resolver.AllowedForwards(u), c.want);
    // The second call must give the same answer after the resolver has already worked this user
    // out once.
    EXPECT_EQ(resolver.AllowedForwards(u), c.want) << "from the resolver's memory";
  }
}

// An active user whose key line is derived from the name; tests then clear the key or change the
// status where a case needs it.
User WithKey(std::string name, Names groups, std::string hash) {
  User u;
  u.Username = std::move(name);
  u.Groups = std::move(groups);
  u.Status = kStatusActive;
  u.PublicKey = "ssh-ed25519 AAAA " + u.Username;
  u.ForwardsHash = std::move(hash);
  return u;
}

// Expected: "emptyhash" holds "" instead of the empty-forwards hash, and "outdated" holds the hash
// for {a, b} while having only {a}. "locked" is stale but left out of the list. "lost-group" is
// not stale, because a deleted group adds no forwards. Only the active "nokey" counts as never
// exported; the suspended "odd-status" does not.
TEST(StalenessTest, WhoIsStaleAndWhoWasNeverExported) {
  State s;
  s.Hosts = {{"db", "10.0.0.5", "", {{"pg", 5432, "PostgreSQL"}, {"ssh", 22, ""}}},
             {"web", "web.internal", "", {{"api", 8080, "REST: v2"}}}};
  s.Groups = {{"a", "", {{"db", "pg"}}}, {"b", "", {{"web", "api"}, {"db", "ssh"}}}};
  User probe;
  probe.Groups = {"a", "b"};
  const std::string current = HashForwards(s.AllowedForwards(probe));
  probe.Groups = {"b", "a"};
  // Reordering changes the forward order but not the hash.
  ASSERT_NE(s.AllowedForwards(probe).front().ServiceName, "pg");
  // The hash ignores forward order, so users with the same groups in another order do not become
  // stale.
  ASSERT_EQ(HashForwards(s.AllowedForwards(probe)), current);

  s.Users = {
      WithKey("current", {"a", "b"}, current),
      WithKey("reordered", {"b", "a"}, current),
      WithKey("nogroups", {}, kEmptyHash),
      WithKey("emptyhash", {}, ""),
      WithKey("outdated", {"a"}, current),
      WithKey("locked", {"a"}, current),
      WithKey("nokey", {"a"}, ""),
      WithKey("odd-status", {"a"}, ""),
      WithKey("lost-group", {"a", "b", "deleted"}, current),
  };
  s.Users[5].Status = kStatusLocked;
  s.Users[6].PublicKey.clear();
  s.Users[7].Status = "suspended";
  s.Users[7].PublicKey.clear();

  EXPECT_TRUE(s.IsConfigStale(s.Users[5]));   // locked users are still stale in themselves
  EXPECT_FALSE(s.IsConfigStale(s.Users[6]));  // no key, nothing delivered
  EXPECT_EQ(s.StaleConfigUsernames(), (Names{"emptyhash", "outdated"}));
  EXPECT_EQ(s.NeverExportedUsernames(), (Names{"nokey"}));

  // A description is part of what users were told: changing it makes its users stale.
  s.Hosts[0].Services[1].Description = "admin ssh";
  // Changing db/ssh's description changes the hash for every user who reaches it through group b.
  // These are current, reordered and lost-group, joining the two users who were already stale.
  EXPECT_EQ(s.StaleConfigUsernames(),
            (Names{"current", "reordered", "emptyhash", "outdated", "lost-group"}));
}

// The bulk check indexes the catalog; it must agree with the per-user check even where names are
// duplicated or dangling.
TEST(StalenessTest, BulkCheckAgreesWithPerUserCheck) {
  // A fixed seed keeps the rounds repeatable. The names drawn for references reach past those
  // defined: h6 and s3 never exist as a host or service, and g5 is never a group. Small ranges for
  // the names that are defined force duplicates.
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 50; ++round) {
    State s;
    for (int h = 0; h < 8; ++h) {
      Host host{"h" + std::to_string(pick(6)), "10.0.0." + std::to_string(pick(4)), "", {}};
      for (int k = 0; k < 3; ++k) {
        host.Services.push_back({"s" + std::to_string(pick(3)), 20 + pick(3), pick(2) ? "d" : ""});
      }
      s.Hosts.push_back(host);
    }
    for (int g = 0; g < 6; ++g) {
      Group group{"g" + std::to_string(pick(5)), "", {}};
      for (int r = 0; r < 4; ++r) {
        group.Services.push_back({"h" + std::to_string(pick(7)), "s" + std::to_string(pick(4))});
      }
      s.Groups.push_back(group);
    }
    for (int u = 0; u < 20; ++u) {
      User user = WithKey("u" + std::to_string(u),
                          {"g" + std::to_string(pick(6)), "g" + std::to_string(pick(6))}, "");
      // About half the users get their current hash, so both stale and up-to-date cases occur.
      if (pick(2)) user.ForwardsHash = HashForwards(s.AllowedForwards(user));
      if (pick(5) == 0) user.Status = kStatusLocked;
      if (pick(5) == 0) user.PublicKey.clear();
      s.Users.push_back(user);
    }
    Names want;
    for (const User& u : s.Users) {
      // The reference list keeps only active users, in state order, which is what the bulk check
      // is expected to return.
      if (u.Status == kStatusActive && s.IsConfigStale(u)) want.push_back(u.Username);
    }
    ASSERT_EQ(s.StaleConfigUsernames(), want) << "round " << round;
  }
}

}  // namespace
}  // namespace gatewright::model
