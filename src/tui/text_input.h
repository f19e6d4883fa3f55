#pragma once
// A one-line text input, after the bubbles textinput model: a prompt ("> " by default), the value
// or a placeholder, a character limit, focus, and a cursor that moves by characters (not bytes).

#include <string>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "tui/text.h"

namespace gatewright::tui {

class TextInput {
 public:
  // Empty value, prompt "> ", no placeholder, no character limit, not focused.
  TextInput() = default;

  void SetPrompt(std::string prompt) { prompt_ = std::move(prompt); }
  const std::string& Prompt() const { return prompt_; }
  // Shown (faint, under the cursor when focused) while the value is empty.
  void SetPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
  const std::string& Placeholder() const { return placeholder_; }
  // Most characters the value may hold; 0 means no limit. A longer value is cut to the limit.
  void SetCharLimit(int limit);
  int CharLimit() const { return char_limit_; }

  // Only a focused input takes keys and shows its cursor.
  void Focus() { focused_ = true; }
  void Blur() { focused_ = false; }
  bool Focused() const { return focused_; }

  const std::string& Value() const { return value_; }
  // Replaces the value (newlines and tabs become spaces, invalid UTF-8 is replaced, the character
  // limit applies) and puts the cursor at its end.
  void SetValue(std::string value);
  // Empties the value.
  void Reset() { SetValue(""); }

  // Cursor position in characters, 0 to the value's length.
  int Position() const { return position_; }
  void SetCursor(int position);
  void CursorStart() { SetCursor(0); }
  void CursorEnd();

  // Edits on key messages while focused; everything else is ignored. Keys: printable characters
  // and " " insert at the cursor (within the limit); "backspace"/"ctrl+h" and "delete"/"ctrl+d"
  // delete a character; "left"/"ctrl+b", "right"/"ctrl+f" move; "home"/"ctrl+a" and
  // "end"/"ctrl+e" jump; "ctrl+u" deletes before the cursor, "ctrl+k" after it; "ctrl+w" and
  // "alt+backspace" delete the word before the cursor, "alt+d" the word after it;
  // "alt+left"/"alt+b" and "alt+right"/"alt+f" move by words. Always returns no command.
  Cmd Update(const Msg& msg);

  // The prompt followed by the value, or by the placeholder (named "placeholder") when the value is
  // empty. When focused, the character under the cursor is shown reversed and named "cursor"; at
  // the end of the value the cursor is a reversed space. Not focused: no cursor cell at all, so
  // "> abc" when focused and at the end reads "> abc " in Plain().
  Text View() const;

 private:
  std::string prompt_ = "> ";
  std::string placeholder_;
  int char_limit_ = 0;
  bool focused_ = false;
  void Changed();
  void Insert(const std::string& character);
  void Erase(int from, int to);
  int WordStartBefore(int position) const;
  int WordEndAfter(int position) const;

  std::vector<std::string> runes_;  // the value, one UTF-8 character each
  std::string value_;               // runes_ joined
  int position_ = 0;                // in characters
};

}  // namespace gatewright::tui
