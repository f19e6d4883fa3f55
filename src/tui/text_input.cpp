/*
 * Keeps a one-line value as single-character UTF-8 strings with a cursor index into them, and
 * renders it as styled Text. Every change to runes_ ends in Changed, so value_ mirrors runes_ and
 * the cursor stays between 0 and the length. Update maps key names onto edits and moves. View
 * splits the characters around the cursor to draw it.
 */
#include "tui/text_input.h"

#include <algorithm>

#include "tui/utf8.h"

namespace gatewright::tui {
namespace {

// Only the ASCII space separates words; SetValue turns tabs and newlines into spaces before they
// reach the value.
bool IsSpace(const std::string& character) { return character == " "; }

// A key name that stands for one printable character rather than a named key.
bool IsTextKey(const std::string& key) {
  std::size_t pos = 0;
  int rune = internal::NextRune(key, pos);
  // A named key such as "left" decodes one letter but leaves pos short of the end, so only
  // single-character keys pass. Zero-width ones, such as combining marks, are refused.
  return pos == key.size() && rune >= 0 && (rune == ' ' || internal::RuneWidth(rune) > 0);
}

const Attrs kCursor{.name = "cursor", .reverse = true};
const Attrs kPlaceholder{.name = "placeholder", .foreground = 240};

}  // namespace

void TextInput::SetCharLimit(int limit) {
  // A negative limit counts as no limit; an over-long value keeps its first limit characters.
  char_limit_ = std::max(0, limit);
  if (char_limit_ > 0 && static_cast<int>(runes_.size()) > char_limit_) {
    runes_.resize(static_cast<std::size_t>(char_limit_));
    Changed();
  }
}

void TextInput::SetValue(std::string value) {
  runes_.clear();
  for (std::string& character : internal::SplitRunes(value)) {
    if (character == "\n" || character == "\r" || character == "\t") character = " ";
    std::size_t pos = 0;
    // Characters that take no cell, such as controls and combining marks, are dropped.
    if (internal::RuneWidth(internal::NextRune(character, pos)) == 0 && character != " ") continue;
    if (char_limit_ > 0 && static_cast<int>(runes_.size()) >= char_limit_) break;
    runes_.push_back(std::move(character));
  }
  Changed();
  CursorEnd();
}

void TextInput::SetCursor(int position) {
  position_ = std::clamp(position, 0, static_cast<int>(runes_.size()));
}

void TextInput::CursorEnd() { SetCursor(static_cast<int>(runes_.size())); }

void TextInput::Changed() {
  value_.clear();
  for (const std::string& character : runes_) value_ += character;
  position_ = std::min(position_, static_cast<int>(runes_.size()));
}

void TextInput::Insert(const std::string& character) {
  if (char_limit_ > 0 && static_cast<int>(runes_.size()) >= char_limit_) return;
  runes_.insert(runes_.begin() + position_, character);
  ++position_;
  Changed();
}

void TextInput::Erase(int from, int to) {
  from = std::clamp(from, 0, static_cast<int>(runes_.size()));
  to = std::clamp(to, from, static_cast<int>(runes_.size()));
  runes_.erase(runes_.begin() + from, runes_.begin() + to);
  // A cursor after the erased range shifts left by its length, one inside it moves to its start,
  // and one before it stays: "abcdef" with cursor 5, after Erase(1, 3), is "adef" with cursor 3.
  if (position_ > to) {
    position_ -= to - from;
  } else if (position_ > from) {
    position_ = from;
  }
  Changed();
}

int TextInput::WordStartBefore(int position) const {
  int i = position;
  while (i > 0 && IsSpace(runes_[static_cast<std::size_t>(i - 1)])) --i;
  while (i > 0 && !IsSpace(runes_[static_cast<std::size_t>(i - 1)])) --i;
  return i;
}

int TextInput::WordEndAfter(int position) const {
  const int size = static_cast<int>(runes_.size());
  int i = position;
  while (i < size && IsSpace(runes_[static_cast<std::size_t>(i)])) ++i;
  while (i < size && !IsSpace(runes_[static_cast<std::size_t>(i)])) ++i;
  return i;
}

Cmd TextInput::Update(const Msg& msg) {
  const KeyMsg* key_msg = AsKey(msg);
  if (!focused_ || key_msg == nullptr) return Cmd::None();
  const std::string& key = key_msg->key;
  const int size = static_cast<int>(runes_.size());
  if (key == "backspace" || key == "ctrl+h") {
    if (position_ > 0) Erase(position_ - 1, position_);
  } else if (key == "delete" || key == "ctrl+d") {
    // At the end of the value this does nothing, since Erase clamps the range.
    Erase(position_, position_ + 1);
  } else if (key == "left" || key == "ctrl+b") {
    SetCursor(position_ - 1);
  } else if (key == "right" || key == "ctrl+f") {
    SetCursor(position_ + 1);
  } else if (key == "home" || key == "ctrl+a") {
    CursorStart();
  } else if (key == "end" || key == "ctrl+e") {
    CursorEnd();
  } else if (key == "ctrl+u") {
    Erase(0, position_);
  } else if (key == "ctrl+k") {
    Erase(position_, size);
  } else if (key == "ctrl+w" || key == "alt+backspace") {
    Erase(WordStartBefore(position_), position_);
  } else if (key == "alt+d" || key == "alt+delete") {
    Erase(position_, WordEndAfter(position_));
  } else if (key == "alt+left" || key == "alt+b" || key == "ctrl+left") {
    SetCursor(WordStartBefore(position_));
  } else if (key == "alt+right" || key == "alt+f" || key == "ctrl+right") {
    SetCursor(WordEndAfter(position_));
  } else if (IsTextKey(key)) {
    Insert(key);
  }
  return Cmd::None();
}

Text TextInput::View() const {
  Text out(prompt_);
  if (runes_.empty() && !placeholder_.empty()) {
    std::vector<std::string> shown = internal::SplitRunes(placeholder_);
    std::size_t rest = 0;
    if (focused_) {
      Attrs cursor = kCursor;
      // The first placeholder character doubles as the cursor cell, drawn in the placeholder's
      // colour.
      cursor.foreground = kPlaceholder.foreground;
      out += Text::Styled(shown[0], cursor);
      rest = 1;
    }
    std::string tail;
    for (std::size_t i = rest; i < shown.size(); ++i) tail += shown[i];
    out += Text::Styled(std::move(tail), kPlaceholder);
    return out;
  }
  if (!focused_) return out + Text(value_);
  std::string before, after;
  for (int i = 0; i < position_; ++i) before += runes_[static_cast<std::size_t>(i)];
  for (std::size_t i = static_cast<std::size_t>(position_) + 1; i < runes_.size(); ++i) {
    after += runes_[i];
  }
  const bool at_end = position_ >= static_cast<int>(runes_.size());
  out += Text(std::move(before));
  // Past the last character a reversed space is drawn as the cursor cell, which makes the focused
  // view one cell wider.
  out += Text::Styled(at_end ? " " : runes_[static_cast<std::size_t>(position_)], kCursor);
  out += Text(std::move(after));
  return out;
}

}  // namespace gatewright::tui
