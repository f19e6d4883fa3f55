#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "yaml/events.h"

namespace gatewright::yaml {
namespace {

// Walks a whole document with the event reader: "k=v" for every scalar entry of mappings and
// "v" for sequence items, "[" "]" "{" "}" around collections; just "!" when the reader gave up.
std::string WalkEvents(std::string_view text) {
  EventReader r(text);
  std::string out;
  auto walk = [&](auto& self) -> void {
    if (r.IsMapping()) {
      out += '{';
      r.EnterMapping();
      std::string_view key;
      while (r.NextEntry(&key)) {
        out += std::string(key) + '=';
        self(self);
        out += ' ';
      }
      out += '}';
    } else if (r.IsSequence()) {
      out += '[';
      r.EnterSequence();
      while (r.NextItem()) {
        self(self);
        out += ' ';
      }
      out += ']';
    } else {
      std::string value;
      if (r.ReadString(value)) out += value;
    }
  };
  if (r.Begin()) {  // false without failing for an empty stream
    walk(walk);
    r.End();
  }
  return r.failed() ? "!" : out;
}

TEST(YamlEventTest, ReadsPlainDocumentsAndGivesUpOnTheRest) {
  struct Case {
    const char* text;
    const char* walk;
  };
  const Case cases[] = {
      {"", ""},
      {"a: 1\nb: [x, 'y z', \"q\\n\"]\nc:\n", "{a=1 b=[x y z q\n ] c= }"},
      {"a: |\n  line\n  two\nb: plain\n  folded\n", "{a=line\ntwo\n b=plain folded }"},
      {"a: 1\n--- [\n", "{a=1 }"},  // only the first document is read
      {"a: ~\nb: null\n", "{a= b= }"},
      // Aliases, keys that are not scalars and repeated keys (nested ones too, and whatever their
      // style) are left to Document.
      {"a: &x 1\nb: *x\n", "!"},
      {"? [k]\n: v\n", "!"},
      {"a: 1\n'a': 2\n", "!"},
      {"a: {b: 1, b: 2}\n", "!"},
      {"a: [\n", "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WalkEvents(c.text), c.walk);
  }
}

TEST(YamlEventTest, TypedReadsMeanWhatNodeReadsMean) {
  struct Case {
    const char* text;
    char read;  // 'i'nteger, 'b'oolean, 's'tring
    bool ok;
    std::int64_t value;
  };
  const Case cases[] = {
      {"0x10", 'i', true, 16},
      {"1_000", 'i', true, 1000},
      {"~", 'i', true, 0},
      {"-9223372036854775808", 'i', true, INT64_MIN},
      {"9223372036854775808", 'i', false, 0},
      {"'22'", 'i', false, 0},
      {"2.5", 'i', false, 0},
      {"yes", 'b', true, 1},
      {"Off", 'b', true, 0},
      {"maybe", 'b', false, 0},
      {"'true'", 'b', false, 0},
      {"{a: 1}", 's', false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EventReader r(c.text);
    ASSERT_TRUE(r.Begin());
    std::int64_t n = -1;
    bool b = false;
    std::string text;
    const bool ok = c.read == 'i'   ? r.ReadInt(n)
                    : c.read == 'b' ? r.ReadBool(b)
                                    : r.ReadString(text);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(r.failed(), !c.ok);
    if (ok && c.read == 'i') {
      EXPECT_EQ(n, c.value);
    }
    if (ok && c.read == 'b') {
      EXPECT_EQ(b, c.value != 0);
    }
  }
}

}  // namespace
}  // namespace gatewright::yaml
