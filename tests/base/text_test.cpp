/*
 * Checks the text helpers: Quote against input/expected pairs read from a fixture table,
 * NameList's bracketed space-joined form, PadRight's code-point padding, and UTF-8 validation
 * together with the repair that swaps rejected bytes for U+FFFD.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "support/go_quoted.h"

namespace gatewright::base {
namespace {

TEST(QuoteTest, MatchesReferenceTable) {
  auto rows = testing::ReadQuotedPairs("quote-q.tsv");
  // The size floor keeps an empty or cut-short fixture from passing the loop without checking
  // anything.
  ASSERT_GT(rows.size(), 20u);
  for (const auto& [input, expected] : rows) {
    // The trace shows the expected form, which stays printable even when the input holds raw
    // bytes.
    SCOPED_TRACE(expected);
    EXPECT_EQ(Quote(input), expected);
  }
}

TEST(TextTest, NameListAndPadding) {
  EXPECT_EQ(NameList({}), "[]");
  EXPECT_EQ(NameList({"devs"}), "[devs]");
  EXPECT_EQ(NameList({"a", "b", "c"}), "[a b c]");
  // Padding counts code points, so Cyrillic names line up with Latin ones.
  EXPECT_EQ(PadRight("имя", 5), "имя  ");
  EXPECT_EQ(PadRight("abc", 5), "abc  ");
  // PadRight never truncates: a string wider than the width comes back unchanged.
  EXPECT_EQ(PadRight("longer", 3), "longer");
}

TEST(TextTest, Utf8Validation) {
  struct Case {
    const char* name;
    std::string input;
    bool valid;
    std::string repaired;
  };
  // Overlong and surrogate encodings are rejected even though their bytes look well-formed, and
  // repair gives one U+FFFD per byte in these cases; a four-byte sequence passes untouched.
  const Case cases[] = {
      {"ascii", "abc", true, "abc"},
      {"cyrillic", "имя", true, "имя"},
      {"lone continuation", "a\x80z", false, "a\uFFFDz"},
      {"truncated", "\xD0", false, "\uFFFD"},
      {"overlong", "\xC0\xAF", false, "\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},
      {"astral", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidUtf8(c.input), c.valid);
    EXPECT_EQ(ToValidUtf8(c.input), c.repaired);
  }
}

}  // namespace
}  // namespace gatewright::base
