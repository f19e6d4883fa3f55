/*
 * Exercises the YAML layer from both ends. AppendScalar's output at given indents is read back
 * through Document::Parse and Node, ResolvesToNonString is probed at the edges of plain-scalar
 * resolution, and Node's typed reads are checked along with their positioned error texts. The
 * streaming EventReader reads plain documents itself and marks itself failed on constructs left to
 * Document. Node iteration uses an opaque void* cursor that starts as nullptr and is advanced by
 * each NextPair or NextItem call.
 */
#include "base/yaml.h"

#include <gtest/gtest.h>

#include <map>

#include "base/text.h"
#include "support/go_quoted.h"

namespace gatewright::base::yaml {
namespace {

// AppendScalar supplies the trailing newline itself, which is why the expectations below add "\n"
// to the table's form.
std::string TopLevel(std::string_view value) {
  std::string out = "v: ";
  AppendScalar(out, value, 0, 4);
  return out;
}

// Reads back the one value of a `v:` document, or the error text.
std::string ReadBack(const std::string& document) {
  auto parsed = Document::Parse(document);
  if (!parsed) return "error: " + parsed.error().text();
  // The cursor must start null for NextPair to begin at the first pair.
  void* iter = nullptr;
  std::string_view key;
  Node value;
  if (!parsed->root().NextPair(&iter, &key, &value)) return "error: no entry";
  // The key passed to ReadString is only the name used in error text.
  auto text = value.ReadString(key);
  return text ? *text : "error: " + text.error().text();
}

TEST(YamlScalarTest, MatchesReferenceTable) {
  auto rows = testing::ReadQuotedPairs("yaml-scalars.tsv");
  ASSERT_GT(rows.size(), 70u);
  for (const auto& [input, expected] : rows) {
    SCOPED_TRACE(expected);
    if (!ValidUtf8(input)) {
      // The files hold valid UTF-8 only: broken sequences are stored as U+FFFD, never as binary.
      EXPECT_EQ(TopLevel(input), "v: \uFFFD\uFFFD\n");
      continue;
    }
    EXPECT_EQ(TopLevel(input), expected + "\n");
    // Each valid input must parse back to exactly itself, so whatever quoting or block style was
    // chosen never changes the value.
    EXPECT_EQ(ReadBack(TopLevel(input)), input);
  }
}

// The values cover line breaks at the start, middle and end, leading spaces, U+2028, quotes, tabs
// and ": ", each of which pushes AppendScalar away from a plain scalar.
TEST(YamlScalarTest, ValuesReadBackInNestedPositions) {
  const std::vector<std::string> values = {
      "line\nbreak", " lead\ntrail", "\nstarts with a break",
      "ends\n\n",    "\n",           "a\u2028b",
      "x\u2028\ny",  "it's",         "tab\there",
      "a: b",        "\t",           "multi\n  indented\nlines"};
  for (const std::string& value : values) {
    SCOPED_TRACE(Quote(value));
    // A mapping inside a sequence, and a sequence item nested one level deeper.
    std::string doc = "list:\n    - name: ";
    AppendScalar(doc, value, 6, 8);
    doc += "      items:\n        - ";
    AppendScalar(doc, value, 8, 10);
    // The trailing "after" key is reached as the third pair only if neither scalar swallowed the
    // lines that follow it.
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
    ASSERT_TRUE(entry.NextPair(&entry_iter, &key, &field));
    EXPECT_EQ(key, "after");
  }
}

// True means the plain text resolves to some type other than string. The cases probe numeric
// bases, leading-dot and infinity spellings, an out-of-range float and integer, date and time
// shapes, sexagesimal numbers, boolean case variants and bare indicator characters.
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
    EXPECT_EQ(ResolvesToNonString(c.text), c.non_string);
  }
}

TEST(YamlReadTest, TypedReadsAndErrors) {
  auto parsed = Document::Parse(
      "int: 0x10\nneg: -5\nquoted: \"22\"\nfloat: 2.5\nbool: yes\nmap: {a: 1}\nnull:\n");
  ASSERT_TRUE(parsed) << parsed.error().text();
  std::map<std::string, Node> nodes;
  void* iter = nullptr;
  std::string_view key;
  Node value;
  while (parsed->root().NextPair(&iter, &key, &value)) nodes[std::string(key)] = value;

  // Hex is accepted for integers: 0x10 reads as 16.
  EXPECT_EQ(nodes["int"].ReadInt("int").value(), 16);
  EXPECT_EQ(nodes["neg"].ReadInt("neg").value(), -5);
  // A null value reads as zero and as empty text rather than as an error.
  EXPECT_EQ(nodes["null"].ReadInt("null").value(), 0);
  EXPECT_EQ(nodes["null"].ReadString("null").value(), "");
  EXPECT_TRUE(nodes["bool"].ReadBool("bool").value());
  // A quoted scalar refuses integer conversion even when it holds digits. The column points inside
  // the quotes: "quoted: " is 8 characters, the quote is at column 9 and the first digit at 10,
  // while the plain 2.5 below starts at column 8.
  EXPECT_EQ(nodes["quoted"].ReadInt("port").error().text(),
            "line 3, column 10: port: cannot read quoted \"22\" as an integer");
  EXPECT_EQ(nodes["float"].ReadInt("port").error().text(),
            "line 4, column 8: port: cannot read \"2.5\" as an integer");
  // A kind mismatch carries no line and column, unlike a scalar conversion error.
  EXPECT_EQ(nodes["map"].ReadString("name").error().text(), "name: cannot read a mapping as text");
}

TEST(YamlReadTest, SyntaxErrorsCarryTheParserMessage) {
  auto parsed = Document::Parse("a: 1\nb: [\n");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text(), "line 3, column 1: flow sequence without a closing bracket");
  EXPECT_EQ(Document::Parse("a: 1\na: 2\n").error().text(), "line 2, column 1: duplicate key");
}

TEST(YamlReadTest, EmptyStreamHasNoRoot) {
  for (const char* text : {"", "# just a comment\n", "\n\n"}) {
    auto parsed = Document::Parse(text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    // Streams with no document parse successfully to a null root instead of failing.
    EXPECT_TRUE(parsed->root().IsNull());
  }
}

// Walks a whole document with the event reader: "k=v" for every scalar entry of mappings and
// "v" for sequence items, "[" "]" "{" "}" around collections; just "!" when the reader gave up.
std::string WalkEvents(std::string_view text) {
  EventReader r(text);
  std::string out;
  // The generic lambda takes itself as a parameter so it can recurse; each entry or item is
  // followed by a space, so a mapping {a: 1} walks to "{a=1 }".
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
      // A failed scalar read appends nothing; the whole walk then collapses to "!" through
      // failed().
      if (r.ReadString(value)) out += value;
    }
  };
  if (r.Begin()) {  // false without failing for an empty stream
    walk(walk);
    // End is called only after a successful Begin.
    r.End();
  }
  return r.failed() ? "!" : out;
}

// Folded plain text joins lines with a space ("plain folded"), a literal block keeps its newlines,
// double-quoted escapes are decoded, and a null value walks as empty text.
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
    // n starts at -1, so a successful read visibly overwrites it.
    std::int64_t n = -1;
    bool b = false;
    std::string text;
    // INT64_MIN is accepted while one more than INT64_MAX overflows, and a quoted '22' or 'true'
    // refuses typed conversion just as Node does.
    const bool ok = c.read == 'i'   ? r.ReadInt(n)
                    : c.read == 'b' ? r.ReadBool(b)
                                    : r.ReadString(text);
    EXPECT_EQ(ok, c.ok);
    // A failed typed read also leaves the reader failed, so failed() must mirror the return value.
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
}  // namespace gatewright::base::yaml
