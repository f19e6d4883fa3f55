/*
 * Runs DecodeKeys over tables of raw terminal bytes and checks the key names it returns and how
 * many bytes it reports as consumed. The second argument says whether the input is final. With
 * true, every byte must be used up, and a lone esc counts as a key. With false, an unfinished
 * escape sequence or partial UTF-8 letter stays unconsumed. The last test shows the calling
 * pattern this supports: erase the consumed prefix, append the next read and decode again.
 */
#include "tui/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gatewright::tui {
namespace {

using Keys = std::vector<std::string>;

// One table row: a label for SCOPED_TRACE, the bytes to decode and the key names expected in
// order.
struct Case {
  const char* name;
  std::string input;
  Keys keys;
};

TEST(DecodeKeys, CompleteInput) {
  const Case cases[] = {
      {"ctrl+c is a key", "\x03", {"ctrl+c"}},
      {"enter from CR and LF", "\r\n", {"enter", "enter"}},
      {"tab and shift+tab", "\t\x1b[Z", {"tab", "shift+tab"}},
      {"backspace from DEL and BS", "\x7f\x08", {"backspace", "backspace"}},
      {"other control letters", "\x01\x15\x0b\x17", {"ctrl+a", "ctrl+u", "ctrl+k", "ctrl+w"}},
      {"space", " ", {" "}},
      {"printable ASCII", "q/G", {"q", "/", "G"}},
      {"Cyrillic, one key per letter", "жЁ", {"ж", "Ё"}},
      {"arrows, normal cursor mode", "\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"arrows, application cursor mode",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {"up", "down", "right", "left"}},
      {"home and end, every encoding",
       "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {"home", "end", "home", "end", "home", "end", "home", "end"}},
      {"paging, delete, insert",
       "\x1b[5~\x1b[6~\x1b[3~\x1b[2~",
       {"pgup", "pgdown", "delete", "insert"}},
      {"function keys", "\x1bOP\x1b[15~\x1b[24~", {"f1", "f5", "f12"}},
      {"modified cursor keys",
       "\x1b[1;5A\x1b[1;2D\x1b[1;3C\x1b[3;5~",
       {"ctrl+up", "shift+left", "alt+right", "ctrl+delete"}},
      {"alt as an ESC prefix",
       "\x1b"
       "b\x1bж\x1b\x7f",
       {"alt+b", "alt+ж", "alt+backspace"}},
      {"esc before another escape", "\x1b\x1b[A", {"esc", "up"}},
      {"lone esc once input is final", "\x1b", {"esc"}},
      {"unknown sequences are dropped", "\x1b[200~x\x1b[?1;2cy\x1bOzq", {"x", "y", "q"}},
      {"invalid UTF-8 bytes are dropped",
       "a\xff\x80"
       "b",
       {"a", "b"}},
      {"keys mixed in one read", "j\x1b[Bk\r", {"j", "down", "k", "enter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Final input may hold nothing back.
    DecodedKeys decoded = DecodeKeys(c.input, true);
    EXPECT_EQ(decoded.keys, c.keys);
    // Consumed must equal the whole input, even in the rows where unknown sequences or invalid
    // UTF-8 bytes are dropped without producing a key.
    EXPECT_EQ(decoded.consumed, c.input.size());
  }
}

// Terminals deliver sequences in pieces; an unfinished tail must wait rather than turn into esc
// plus stray letters.
TEST(DecodeKeys, UnfinishedTailWaitsForMoreInput) {
  const struct {
    const char* name;
    std::string input;
    Keys keys;
    std::size_t consumed;
  } cases[] = {
      {"lone esc", "\x1b", {}, 0},
      {"CSI without its final byte", "a\x1b[1;5", {"a"}, 1},
      {"SS3 introducer", "\x1bO", {}, 0},
      {"half a Cyrillic letter", "x\xd0", {"x"}, 1},
      {"alt with half a letter", "\x1b\xd0", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Non-final input: consumed stops before the unfinished tail. For example, "CSI without its
    // final byte" reports 1, so only the leading letter becomes a key.
    DecodedKeys decoded = DecodeKeys(c.input, false);
    EXPECT_EQ(decoded.keys, c.keys);
    EXPECT_EQ(decoded.consumed, c.consumed);
  }
}

TEST(DecodeKeys, SplitSequenceCompletesOnTheNextRead) {
  std::string pending = "\x1b[";
  DecodedKeys first = DecodeKeys(pending, false);
  EXPECT_TRUE(first.keys.empty());
  // Keeping the unconsumed tail and appending the next read lets the open sequence complete, so
  // the second call yields up and then the Cyrillic letter.
  pending.erase(0, first.consumed);
  pending += "A\xd0\xb6";
  EXPECT_EQ(DecodeKeys(pending, false).keys, (Keys{"up", "ж"}));
}

}  // namespace
}  // namespace gatewright::tui
