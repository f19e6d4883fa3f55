/*
 * Checks that Document::Parse accepts or rejects text and that Node's typed reads either convert
 * scalars or return exact error messages. Each test parses a literal, walks the root mapping with
 * NextPair and compares the values or the error text.
 */
#include "yaml/document.h"

#include <gtest/gtest.h>

#include <map>

namespace gatewright::yaml {
namespace {

TEST(YamlReadTest, TypedReadsAndErrors) {
  auto parsed = Document::Parse(
      "int: 0x10\nneg: -5\nquoted: \"22\"\nfloat: 2.5\nbool: yes\nmap: {a: 1}\nnull:\n");
  ASSERT_TRUE(parsed) << parsed.error().text();
  std::map<std::string, Node> nodes;
  // NextPair starts from a null cursor and advances it, so one cursor is kept for the whole walk.
  void* iter = nullptr;
  std::string_view key;
  Node value;
  while (parsed->root().NextPair(&iter, &key, &value)) nodes[std::string(key)] = value;

  EXPECT_EQ(nodes["int"].ReadInt("int").value(), 16);
  EXPECT_EQ(nodes["neg"].ReadInt("neg").value(), -5);
  // An empty value reads as integer 0 and, below, as empty text.
  EXPECT_EQ(nodes["null"].ReadInt("null").value(), 0);
  EXPECT_EQ(nodes["null"].ReadString("null").value(), "");
  EXPECT_TRUE(nodes["bool"].ReadBool("bool").value());
  // The label argument, not the document's key, names the field in the message; a quoted scalar
  // refuses an integer read even when its text is digits.
  EXPECT_EQ(nodes["quoted"].ReadInt("port").error().text(),
            "line 3, column 10: port: cannot read quoted \"22\" as an integer");
  EXPECT_EQ(nodes["float"].ReadInt("port").error().text(),
            "line 4, column 8: port: cannot read \"2.5\" as an integer");
  // An error about a mapping has no line and column prefix.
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
    EXPECT_TRUE(parsed->root().IsNull());
  }
}

}  // namespace
}  // namespace gatewright::yaml
