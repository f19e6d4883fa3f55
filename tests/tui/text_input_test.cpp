/*
 * Tests TextInput, a one-line editor. Focus gates key handling, SetValue and SetCharLimit
 * normalise the value, and View renders a prompt, the value, a placeholder and a cursor span.
 * Value and Position work in characters, not bytes, so Cyrillic letters move the cursor by one.
 * Each case starts from a fresh focused input with the cursor at the end of its value, then
 * presses keys and checks the value and cursor position.
 */
#include "tui/text_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gatewright::tui {
namespace {

void Press(TextInput& input, const std::vector<std::string>& keys) {
  // Every key, typed or not, must return an empty command.
  for (const std::string& key : keys) EXPECT_TRUE(input.Update(Key(key)).IsNone());
}

TextInput Focused(const std::string& value) {
  // SetValue leaves the cursor at the end of the value, which every case below starts from.
  TextInput input;
  input.Focus();
  input.SetValue(value);
  return input;
}

TEST(TextInput, EditsByCharactersNotBytes) {
  const struct {
    const char* name;
    std::string start;
    std::vector<std::string> keys;
    std::string value;
    int position;
  } cases[] = {
      {"typing Cyrillic and spaces", "", {"П", "р", "и", " ", "в"}, "При в", 5},
      {"insert in the middle", "Иан", {"left", "left", "в"}, "Иван", 2},
      {"backspace removes a whole letter", "ёж", {"backspace"}, "ё", 1},
      {"backspace at the start does nothing", "ёж", {"home", "backspace"}, "ёж", 0},
      {"delete under the cursor", "ёжик", {"home", "right", "delete"}, "ёик", 1},
      {"delete at the end does nothing", "ёж", {"delete"}, "ёж", 2},
      {"home and end", "abc", {"home", "x", "end", "y"}, "xabcy", 5},
      {"ctrl+a and ctrl+e", "abc", {"ctrl+a", "x", "ctrl+e", "y"}, "xabcy", 5},
      {"cursor stays in range", "ab", {"right", "right", "left", "left", "left", "z"}, "zab", 1},
      {"ctrl+u deletes before the cursor", "Иван Петров", {"left", "left", "ctrl+u"}, "ов", 0},
      {"ctrl+k deletes after the cursor", "Иван Петров", {"home", "right", "ctrl+k"}, "И", 1},
      {"ctrl+w deletes the word before", "Иван Петров  ", {"ctrl+w"}, "Иван ", 5},
      {"ctrl+w inside a word", "Иван Петров", {"left", "left", "ctrl+w"}, "Иван ов", 5},
      {"alt+d deletes the word after", "Иван Петров", {"home", "alt+d"}, " Петров", 0},
      {"word moves", "ab cd ef", {"alt+left", "alt+left", "x", "alt+right", "y"}, "ab xcdy ef", 7},
      {"named keys are not typed", "", {"enter", "esc", "tab", "up", "ctrl+x", "alt+q"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextInput input = Focused(c.start);
    Press(input, c.keys);
    EXPECT_EQ(input.Value(), c.value);
    EXPECT_EQ(input.Position(), c.position);
  }
}

TEST(TextInput, CharacterLimit) {
  TextInput input;
  input.SetCharLimit(3);
  input.Focus();
  // A fourth character is refused once the limit of 3 is reached.
  Press(input, {"д", "в", "а", "x"});
  EXPECT_EQ(input.Value(), "два");
  input.SetValue("пятьсот");
  // SetValue cuts to the limit.
  EXPECT_EQ(input.Value(), "пят");
  input.SetCharLimit(2);
  // Lowering the limit trims the stored value and pulls the cursor back to 2.
  EXPECT_EQ(input.Value(), "пя");
  EXPECT_EQ(input.Position(), 2);
}

TEST(TextInput, SetValueCleansAndMovesCursorToEnd) {
  TextInput input;
  input.SetValue(
      "a\tb\nc\x01"
      "d");
  // Tab and newline each become a space, and the other control byte is dropped, leaving 6
  // characters.
  EXPECT_EQ(input.Value(), "a b cd");
  EXPECT_EQ(input.Position(), 6);
  input.Reset();
  EXPECT_EQ(input.Value(), "");
  EXPECT_EQ(input.Position(), 0);
}

TEST(TextInput, IgnoresKeysWhileBlurred) {
  TextInput input;
  input.SetValue("abc");
  // An input that was never focused ignores every key.
  Press(input, {"x", "backspace", "ctrl+u"});
  EXPECT_EQ(input.Value(), "abc");
  input.Focus();
  // Blur restores the ignoring.
  input.Blur();
  Press(input, {"x"});
  EXPECT_EQ(input.Value(), "abc");
}

TEST(TextInput, View) {
  const struct {
    const char* name;
    std::string placeholder;
    std::string value;
    bool focused;
    int cursor;  // -1: at the end
    std::string plain;
    std::string markup;
  } cases[] = {
      {"placeholder, focused", "введите строку выше", "", true, -1, "> введите строку выше",
       "> {cursor}в{/cursor}{placeholder}ведите строку выше{/placeholder}"},
      {"placeholder, blurred", "имя", "", false, -1, "> имя", "> {placeholder}имя{/placeholder}"},
      {"empty without placeholder, focused", "", "", true, -1, ">  ", "> {cursor} {/cursor}"},
      {"empty without placeholder, blurred", "", "", false, -1, "> ", "> "},
      {"value, cursor at the end", "имя", "ёж", true, -1, "> ёж ", "> ёж{cursor} {/cursor}"},
      {"value, cursor inside", "", "ёжик", true, 1, "> ёжик", "> ё{cursor}ж{/cursor}ик"},
      {"value, blurred", "", "ёжик", false, 1, "> ёжик", "> ёжик"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextInput input;
    input.SetPlaceholder(c.placeholder);
    input.SetValue(c.value);
    if (c.focused) input.Focus();
    if (c.cursor >= 0) input.SetCursor(c.cursor);
    Text view = input.View();
    EXPECT_EQ(view.Plain(), c.plain);
    EXPECT_EQ(view.Markup(), c.markup);
  }
  TextInput input;
  input.SetPrompt("Фильтр: ");
  // The prompt replaces the default "> ". An empty, blurred input shows only the prompt.
  EXPECT_EQ(input.View().Plain(), "Фильтр: ");
}

}  // namespace
}  // namespace gatewright::tui
