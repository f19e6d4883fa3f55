#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/text.h"
#include "model/state_yaml_internal.h"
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

TEST(StateFileTest, AbsentTimesStayAbsentWhenSavedAgain) {
  // Neither time in the file: saving writes neither back (no 1970-01-01 creation date).
  const std::string no_times =
      "hosts: []\ngroups: []\nusers:\n"
      "    - username: old\n"
      "      groups: []\n"
      "      status: locked\n"
      "      fingerprint: \"\"\n";
  // Only the lock time, and a null creation time that reads as absent.
  const std::string locked_only = no_times + "      locked_at: 2026-07-25T10:00:00+03:00\n";
  for (const std::string& text : {no_times, locked_only}) {
    SCOPED_TRACE(text);
    auto decoded = DecodeState(text);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_FALSE(decoded->Users.at(0).CreatedAt.has_value());
    EXPECT_EQ(EncodeState(*decoded), text);
  }
  auto with_null = DecodeState(locked_only + "      created_at: ~\n");
  ASSERT_TRUE(with_null) << with_null.error().text();
  EXPECT_EQ(EncodeState(*with_null), locked_only);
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

// A random state whose texts and numbers come from RandomText and the generator.
State RandomState(std::mt19937& rng) {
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
    if (rng() % 8 != 0) {
      u.CreatedAt = base::Timestamp{static_cast<std::int64_t>(rng() % 4000000000u),
                                    static_cast<std::int32_t>(rng() % 1000000000),
                                    3600 * (int(rng() % 25) - 12)};
    }
    if (rng() % 2) u.LockedAt = base::Timestamp{1790000000, 500000000, 0};
    s.Users.push_back(u);
  }
  return s;
}

TEST(StateFileTest, RoundTripsArbitraryText) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const State s = RandomState(rng);
    const std::string text = EncodeState(s);
    auto decoded = DecodeState(text);
    ASSERT_TRUE(decoded) << decoded.error().text() << "\n" << text;
    ASSERT_EQ(*decoded, s) << text << "decoded:\n" << EncodeState(*decoded);
  }
}

// One random edit of a YAML text that keeps it close to the record layout: a character
// replaced by one that matters to YAML, a line removed, repeated, moved or re-indented, a value
// swapped for one of another kind, or an anchor and an alias to it.
std::string Mutate(std::string text, std::mt19937& rng) {
  static const std::string marks = ":- \n#\"'[]{},&*!|>~0xn\t";
  static const std::vector<std::string> values = {
      "[]",  "{}",      "~",           "''",         "'22'",
      "yes", "1e3",     "0x1F",        "2026-01-01", "&a x",
      "*a",  "[a]",     "{a: b}",      "|\n  x",     "2026-13-01T00:00:00Z",
      "- x", "!!str 5", "\"\\u00e9\"", "a: b",       "null"};
  if (text.empty()) return text;
  std::vector<std::size_t> line_starts = {0};
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\n') line_starts.push_back(i + 1);
  }
  auto line_at = [&](std::size_t n) {
    std::size_t start = line_starts[n];
    std::size_t end = text.find('\n', start);
    return std::pair{start, end == std::string::npos ? text.size() : end + 1};
  };
  const auto [start, end] = line_at(rng() % line_starts.size());
  switch (rng() % 7) {
    case 0:
      text[rng() % text.size()] = marks[rng() % marks.size()];
      break;
    case 1:
      text.erase(start, end - start);
      break;
    case 2:
      text.insert(line_starts[rng() % line_starts.size()], text.substr(start, end - start));
      break;
    case 3:
      if (rng() % 2) {
        text.insert(start, "  ");
      } else if (text.compare(start, 2, "  ") == 0) {
        text.erase(start, 2);
      }
      break;
    case 4: {
      const std::size_t colon = text.find(": ", start);
      const std::size_t value_end = text[end - 1] == '\n' ? end - 1 : end;
      if (colon + 2 <= value_end) {
        text.replace(colon + 2, value_end - colon - 2, values[rng() % values.size()]);
      }
      break;
    }
    case 5: {
      // An anchor on one value and an alias to it on a later one.
      const std::size_t anchor = text.find(": ", start);
      const std::size_t alias = text.find(": ", text.find('\n', anchor));
      if (alias != std::string::npos) {
        const std::size_t alias_end = text.find('\n', alias);
        text.replace(alias + 2, alias_end - alias - 2, "*v");
        text.insert(anchor + 2, "&v ");
      }
      break;
    }
    default: {
      const std::string line = text.substr(start, end - start);
      text.erase(start, end - start);
      text.insert(std::min(line_starts[rng() % line_starts.size()], text.size()), line);
      break;
    }
  }
  return text;
}

bool HasUnicodeBreak(const std::string& text) {
  for (const char* mark : {"\u0085", "\u2028", "\u2029"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

TEST(StateFileTest, EventReaderAgreesWithDocumentReader) {
  std::vector<std::string> documents = {testing::ReadFixture("state-empty.yaml"),
                                        testing::ReadFixture("state-full.yaml")};
  std::mt19937 rng(15);
  while (documents.size() < 3000) {
    std::string text =
        documents.size() % 3 == 0 ? EncodeState(FullState()) : EncodeState(RandomState(rng));
    const int edits = documents.size() % 4;
    for (int i = 0; i < edits; ++i) text = Mutate(text, rng);
    // libfyaml 0.7.12 returns bytes from past the end of a block scalar that holds one of the
    // Unicode line breaks once an edit has broken the block's indentation; the two readers pass
    // on what it returns, so such edited texts tell nothing about them.
    if (edits > 0 && HasUnicodeBreak(text)) continue;
    documents.push_back(std::move(text));
  }
  int fast = 0;
  int slow_only = 0;
  for (const std::string& text : documents) {
    State from_events;
    const bool events_ok = DecodeStateFromEvents(text, from_events);
    auto from_document = DecodeStateFromDocument(text);
    if (!events_ok) {
      slow_only += from_document.has_value();
      continue;
    }
    ++fast;
    ASSERT_TRUE(from_document) << from_document.error().text() << "\n" << text;
    ASSERT_EQ(from_events, *from_document) << "text:\n"
                                           << text << "events:\n"
                                           << EncodeState(from_events) << "tree:\n"
                                           << EncodeState(*from_document);
  }
  // Both ways are exercised: many documents take the fast way, and some only the tree reads.
  EXPECT_GT(fast, 1000);
  EXPECT_GT(slow_only, 50);
}

}  // namespace
}  // namespace gatewright::model
