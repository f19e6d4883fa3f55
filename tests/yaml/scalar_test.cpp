/*
 * Checks that AppendScalar writes values that Document reads back unchanged, both after a
 * top-level key and inside nested sequences and mappings, and checks how ResolvesToNonString
 * classifies plain scalars. The reference table supplies pairs of input and expected output.
 * ReadBack parses the written document and returns the text of its single value or the error
 * message.
 */
#include "yaml/scalar.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/go_quoted.h"
#include "yaml/document.h"

namespace gatewright::yaml {
namespace {

using base::Quote;
using base::ValidUtf8;

std::string TopLevel(std::string_view value) {
  std::string out = "v: ";
  // AppendScalar ends the value with a newline, as the expected rows below show.
  AppendScalar(out, value, 0, 4);
  return out;
}

// Reads back the one value of a `v:` document, or the error text.
std::string ReadBack(const std::string& document) {
  auto parsed = Document::Parse(document);
  if (!parsed) return "error: " + parsed.error().text();
  void* iter = nullptr;
  std::string_view key;
  Node value;
  if (!parsed->root().NextPair(&iter, &key, &value)) return "error: no entry";
  // The key serves only as the label in an error message.
  auto text = value.ReadString(key);
  return text ? *text : "error: " + text.error().text();
}

TEST(YamlScalarTest, MatchesReferenceTable) {
  auto rows = testing::ReadQuotedPairs("yaml-scalars.tsv");
  // A missing or truncated table would otherwise pass with no rows checked.
  ASSERT_GT(rows.size(), 70u);
  for (const auto& [input, expected] : rows) {
    SCOPED_TRACE(expected);
    // Invalid input cannot round-trip, so only the written form, two U+FFFD characters, is
    // checked.
    if (!ValidUtf8(input)) {
      // The files hold valid UTF-8 only: broken sequences are stored as U+FFFD, never as binary.
      EXPECT_EQ(TopLevel(input), "v: \uFFFD\uFFFD\n");
      continue;
    }
    EXPECT_EQ(TopLevel(input), expected + "\n");
    EXPECT_EQ(ReadBack(TopLevel(input)), input);
  }
}

TEST(YamlScalarTest, ValuesReadBackInNestedPositions) {
  const std::vector<std::string> values = {
      "line\nbreak", " lead\ntrail", "\nstarts with a break",
      "ends\n\n",    "\n",           "a\u2028b",
      "x\u2028\ny",  "it's",         "tab\there",
      "a: b",        "\t",           "multi\n  indented\nlines",
      "x''y: z",     "'' a",         "a '' "};
  for (const std::string& value : values) {
    SCOPED_TRACE(Quote(value));
    // A mapping inside a sequence, and a sequence item nested one level deeper.
    std::string doc = "list:\n    - name: ";
    // Indents 6 and 8 go with `name`, which starts at column 6 after `    - `; the item below uses
    // 8 and 10.
    AppendScalar(doc, value, 6, 8);
    doc += "      items:\n        - ";
    AppendScalar(doc, value, 8, 10);
    doc += "      after: x\n";
    auto parsed = Document::Parse(doc);
    ASSERT_TRUE(parsed) << parsed.error().text() << "\n" << doc;
    void* iter = nullptr;
    std::string_view key;
    Node list, entry, field;
    ASSERT_TRUE(parsed->root().NextPair(&iter, &key, &list));
    void* list_iter = nullptr;
    ASSERT_TRUE(list.NextItem(&list_iter, &entry));
    void* entry_iter = nullptr;
    ASSERT_TRUE(entry.NextPair(&entry_iter, &key, &field));
    EXPECT_EQ(field.Text(), value) << doc;
    ASSERT_TRUE(entry.NextPair(&entry_iter, &key, &field));
    void* item_iter = nullptr;
    Node item;
    ASSERT_TRUE(field.NextItem(&item_iter, &item));
    EXPECT_EQ(item.Text(), value) << doc;
    // Finding `after` as the third key shows that neither scalar swallowed the lines that follow
    // it.
    ASSERT_TRUE(entry.NextPair(&entry_iter, &key, &field));
    EXPECT_EQ(key, "after");
  }
}

TEST(YamlScalarTest, ResolutionBeyondTheTable) {
  struct Case {
    const char* text;
    bool non_string;
  };
  const Case cases[] = {
      {"0b101", true},
      {"-0x1F", true},
      {".5", true},
      {"1e999", false},
      {"+.INF", true},
      {"2026-2-30", false},
      {"2026-7-3", true},
      {"2026-07-23 08:00:00", true},
      {"2026-07-23T8:0:0", false},
      {"190:20:30", true},
      {"0xFFFFFFFFFFFFFFFFFF", false},
      {"08", true},
      {"Yes", true},
      {"yess", false},
      {"-", false},
      {"+inf", false},
      {"~x", false},
      {"<<", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // For example, `2026-2-30` must stay a string while `2026-7-3` must not; `1e999` and a
    // hexadecimal number of 18 digits, too wide for 64 bits, stay strings.
    EXPECT_EQ(ResolvesToNonString(c.text), c.non_string);
  }
}

}  // namespace
}  // namespace gatewright::yaml
