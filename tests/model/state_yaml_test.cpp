#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "model/types.h"
#include "support/temp_dir.h"

namespace gatewright::model {
namespace {

base::Timestamp At(const char* text) {
  auto t = base::ParseRFC3339(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : base::Timestamp{};
}

// The state that tests/fixtures/state-full.yaml holds.
State FullState() {
  State s;
  s.Hosts = {
      {"db", "10.0.0.5", "main database", {{"pg", 5432, "PostgreSQL"}, {"ssh", 22, ""}}},
      {"web", "web.internal", "", {{"api", 8080, "REST: v2"}}},
      {"empty-host", "10.0.0.9", "", {}},
  };
  s.Groups = {
      {"devs", "разработчики", {{"db", "pg"}, {"web", "api"}}},
      {"nobody", "", {}},
  };
  User anna;
  anna.Username = "anna";
  anna.Groups = {"devs"};
  anna.Status = kStatusActive;
  anna.Fingerprint = "SHA256:abc";
  anna.PublicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB anna@jump";
  anna.ForwardsHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  anna.Comment = "Анна Петрова";
  anna.ProxyJump = true;
  anna.CreatedAt = At("2026-07-23T08:29:05.123456789+03:00");
  User boris;
  boris.Username = "boris";
  boris.Status = kStatusLocked;
  boris.CreatedAt = At("2026-07-24T00:00:00Z");
  boris.LockedAt = At("2026-07-25T10:00:00.5+03:00");
  s.Users = {anna, boris};
  return s;
}

TEST(StateFileTest, WritesReferenceFiles) {
  EXPECT_EQ(EncodeState(State{}), testing::ReadFixture("state-empty.yaml"));
  EXPECT_EQ(EncodeState(FullState()), testing::ReadFixture("state-full.yaml"));
}

TEST(StateFileTest, ReadsReferenceFiles) {
  auto empty = DecodeState(testing::ReadFixture("state-empty.yaml"));
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, State{});
  auto full = DecodeState(testing::ReadFixture("state-full.yaml"));
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(*full, FullState());
}

TEST(StateFileTest, NewUserOmitsOptionalKeys) {
  State s;
  User u;
  u.Username = "new";
  u.Status = kStatusActive;
  u.CreatedAt = At("2026-07-23T08:29:05+03:00");
  s.Users = {u};
  EXPECT_EQ(EncodeState(s),
            "hosts: []\ngroups: []\nusers:\n"
            "    - username: new\n"
            "      groups: []\n"
            "      status: active\n"
            "      fingerprint: \"\"\n"
            "      created_at: 2026-07-23T08:29:05+03:00\n");
}

TEST(StateFileTest, ReadsAnyFittingDocument) {
  // Flow style, keys out of order, unknown keys, nulls, missing keys, a multi-line plain scalar,
  // a foreign status and a group naming a host that does not exist.
  const std::string text = R"(
extra: [1, 2]
users:
  - {status: suspended, username: "cara", groups: [ghost], proxy_jump: yes,
     created_at: "2026-01-02t03:04:05.25Z", locked_at: ~, unknown: {a: b}}
  - username: dan
groups:
  - services: [{service: ssh, host: gone}]
    name: ops
    description: a plain text
      folded over lines  # and a comment
hosts:
  - name: h
    services:
    description: null
)";
  auto decoded = DecodeState(text);
  ASSERT_TRUE(decoded) << decoded.error().text();
  State want;
  want.Hosts = {{"h", "", "", {}}};
  want.Groups = {{"ops", "a plain text folded over lines", {{"gone", "ssh"}}}};
  User cara;
  cara.Username = "cara";
  cara.Groups = {"ghost"};
  cara.Status = "suspended";
  cara.ProxyJump = true;
  cara.CreatedAt = At("2026-01-02T03:04:05.25Z");
  User dan;
  dan.Username = "dan";
  want.Users = {cara, dan};
  EXPECT_EQ(*decoded, want);
  EXPECT_EQ(decoded->NeverExportedUsernames(), std::vector<std::string>{});  // dan has no status
}

TEST(StateFileTest, DecodingErrors) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"syntax", "hosts: [\n", "line 2, column 1: flow sequence without a closing bracket"},
      {"quoted port", "hosts:\n  - name: h\n    services:\n      - port: '22'\n",
       "line 4, column 16: port: cannot read quoted \"22\" as an integer"},
      {"list as text", "users:\n  - username: [a]\n", "username: cannot read a sequence as text"},
      {"mapping for a list", "hosts: {a: b}\n", "hosts: expected a sequence"},
      {"bad time", "users:\n  - created_at: yesterday\n", nullptr},
      {"not a mapping", "just text\n", "line 1, column 1: state: expected a mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeState(c.text);
    ASSERT_FALSE(decoded);
    if (c.error != nullptr) {
      EXPECT_EQ(decoded.error().text(), c.error);
    } else {
      EXPECT_EQ(decoded.error().text().rfind("line 2, column 17: created_at: ", 0), 0u)
          << decoded.error().text();
    }
  }
}

TEST(StateFileTest, AliasesRepeatsAndLaterDocuments) {
  // Aliases resolve to the anchored value, also inside lists and for single fields.
  auto aliased = DecodeState(
      "hosts:\n  - &h {name: h, address: a}\n  - *h\n"
      "groups:\n  - name: &g ops\nusers:\n  - username: u\n    groups: [*g]\n");
  ASSERT_TRUE(aliased) << aliased.error().text();
  EXPECT_EQ(aliased->Hosts, (std::vector<Host>{{"h", "a", "", {}}, {"h", "a", "", {}}}));
  EXPECT_EQ(aliased->Users.at(0).Groups, std::vector<std::string>{"ops"});

  // A repeated key is an error in records and in content that is otherwise skipped.
  EXPECT_EQ(
      DecodeState("users:\n  - username: a\n    comment: x\n    username: b\n").error().text(),
      "line 4, column 5: duplicate key");
  EXPECT_EQ(DecodeState("extra:\n  - {k: 1, k: 2}\nusers: []\n").error().text(),
            "line 2, column 12: duplicate key");

  // Only the first document counts, and an empty one is an empty state.
  auto first = DecodeState("users:\n  - username: a\n---\nusers: [\n");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->Users.size(), 1u);
  auto empty = DecodeState("# nothing\n");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, State{});
}

// Strings built from pieces that trouble YAML writers: indicators, keywords, numbers, blanks at
// the edges, control characters, line breaks and non-ASCII text.
std::string RandomText(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "a",      "Z",      "9",          " ",      "  ",
      "\n",     "\n\n",   "\t",         "\r",     "\r\n",
      ":",      ": ",     "#",          " #",     "-",
      "- ",     "?",      "'",          "\"",     "\\",
      "|",      ">",      "[",          "]",      "{",
      "}",      ",",      "&",          "*",      "!",
      "%",      "@",      "`",          "~",      "yes",
      "no",     "null",   "true",       "1",      "0x1F",
      "1.5",    "1e3",    "2026-07-23", "12:30",  "<<",
      "---",    "...",    "\x01",       "\x7f",   std::string("\0", 1),
      "\x1b",   "п",      "Ж",          "🙂",   "\u2028",
      "\u2029", "\u0085", "\u00a0",     "\uFEFF", "\uFFFE",
      "é"};
  std::uniform_int_distribution<std::size_t> count(0, 6), pick(0, pieces.size() - 1);
  std::string out;
  for (std::size_t n = count(rng); n > 0; --n) out += pieces[pick(rng)];
  return out;
}

TEST(StateFileTest, RoundTripsArbitraryText) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    State s;
    for (int i = 0; i < 2; ++i) {
      Host h{RandomText(rng), RandomText(rng), RandomText(rng), {}};
      h.Services = {
          {RandomText(rng), static_cast<std::int64_t>(rng()) - (1LL << 31), RandomText(rng)}};
      s.Hosts.push_back(h);
      s.Groups.push_back({RandomText(rng), RandomText(rng), {{RandomText(rng), RandomText(rng)}}});
      User u;
      u.Username = RandomText(rng);
      u.Groups = {RandomText(rng), RandomText(rng)};
      u.Status = RandomText(rng);
      u.Fingerprint = RandomText(rng);
      u.PublicKey = RandomText(rng);
      u.ForwardsHash = RandomText(rng);
      u.Comment = RandomText(rng);
      u.ProxyJump = rng() % 2;
      u.CreatedAt = {static_cast<std::int64_t>(rng() % 4000000000u),
                     static_cast<std::int32_t>(rng() % 1000000000), 3600 * (int(rng() % 25) - 12)};
      if (rng() % 2) u.LockedAt = base::Timestamp{1790000000, 500000000, 0};
      s.Users.push_back(u);
    }
    const std::string text = EncodeState(s);
    auto decoded = DecodeState(text);
    ASSERT_TRUE(decoded) << decoded.error().text() << "\n" << text;
    ASSERT_EQ(*decoded, s) << text;
  }
}

}  // namespace
}  // namespace gatewright::model
