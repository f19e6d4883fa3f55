#pragma once
// Styled text: what every view returns. A Text is a sequence of spans, each a piece of UTF-8 text
// with display attributes and an optional name. Tests read a view through Plain() (the characters
// alone) and Markup() (named spans as "{warn}...{/warn}"); the terminal draws the attributes.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace gatewright::tui {

// Display attributes of a span. `name` is the tag Markup() prints; an empty name prints no tag.
struct Attrs {
  std::string name;
  int foreground = -1;  // palette index 0-255; -1 is the terminal's default colour
  bool bold = false;
  bool faint = false;
  bool reverse = false;  // drawn with swapped colours (the text input's cursor)

  bool operator==(const Attrs&) const = default;
};

struct Span {
  std::string text;
  Attrs attrs;

  bool operator==(const Span&) const = default;
};

class Text {
 public:
  Text() = default;
  // Unstyled text. Implicit so that a std::string or a literal can stand wherever a Text is wanted.
  Text(std::string plain);  // NOLINT(google-explicit-constructor)
  Text(const char* plain);  // NOLINT(google-explicit-constructor)

  // One span of `text` with `attrs`.
  static Text Styled(std::string text, Attrs attrs);
  // The lines joined with "\n" between them (no final newline).
  static Text JoinLines(const std::vector<Text>& lines);

  Text& operator+=(const Text& other);

  // The characters without any styling.
  std::string Plain() const;
  // The characters with every named run wrapped as "{name}...{/name}"; neighbouring spans with the
  // same name form one run. Unnamed spans print as plain text.
  std::string Markup() const;

  // Split at every "\n": a text with n newlines has n + 1 lines (an empty text has one).
  std::vector<Text> Lines() const;
  // Width of the widest line in terminal cells, and the number of lines.
  int Width() const;
  int Height() const;
  bool empty() const { return spans_.empty(); }

  // The spans in order; neighbours with equal attributes are merged, empty spans are dropped.
  const std::vector<Span>& spans() const { return spans_; }

  bool operator==(const Text&) const = default;

 private:
  void Append(Span span);

  std::vector<Span> spans_;
};

Text operator+(Text left, const Text& right);

// `pattern` with each "{}" replaced, in order, by the next of `args`; the pattern's own characters
// stay unstyled. Surplus placeholders print as "{}", surplus arguments are dropped. No other
// formatting is done: pass plain values through fmt first.
Text Format(std::string_view pattern, std::initializer_list<Text> args);

// Width of `s` in terminal cells: Cyrillic letters, dashes and box drawing take one cell, East
// Asian wide characters two, combining marks and control characters none.
int CellWidth(std::string_view s);

// The longest prefix of `s` that fits `cells`; when `s` had to be cut and `ellipsis` is set, the
// last cell is "…". A width of 0 or less gives "".
std::string TruncateCells(std::string_view s, int cells, bool ellipsis);

}  // namespace gatewright::tui
