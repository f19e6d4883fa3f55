#pragma once
// Styles for views, after the lipgloss model: foreground colour by palette index, bold, a rounded
// border with its own colour, and padding. A style is a value built once and applied with Render.

#include <string>
#include <string_view>

#include "tui/text.h"

namespace gatewright::tui {

class Style {
 public:
  Style() = default;
  // A style whose name tags what it colours in Text::Markup(), e.g. Named("warn") gives
  // "{warn}...{/warn}".
  static Style Named(std::string name);

  // Builders return a changed copy, so styles chain:
  //   Style::Named("title").Bold().Foreground("5").Padding(0, 1)
  // A colour is a palette index given as text ("0" to "255"); any other text means no colour.
  Style Foreground(std::string_view color) const;
  Style Bold(bool on = true) const;
  Style Faint(bool on = true) const;
  Style Reverse(bool on = true) const;
  // A rounded border (╭╮╰╯─│) around the block.
  Style RoundedBorder(bool on = true) const;
  Style BorderForeground(std::string_view color) const;
  // Blank lines above and below, blank columns left and right of the text, inside the border.
  Style Padding(int lines, int columns) const;

  // Applies the style:
  // - Text attributes (foreground, bold, faint, reverse) go to every span that lacks them; spans
  //   that carry no name yet take the style's name, but only when the style sets a text
  //   attribute (a pure frame such as a border with padding leaves the markup of its content
  //   alone). Inner styling wins over outer.
  // - With padding or a border the text becomes a block: every line is padded with spaces to the
  //   widest line, padding is added around, then the border. Padding and border cells carry no
  //   name; border glyphs carry the border colour.
  // - Without padding and border the lines are left as they are (no padding to equal width).
  Text Render(const Text& text) const;

  const std::string& name() const { return name_; }
  int foreground() const { return attrs_.foreground; }
  bool bold() const { return attrs_.bold; }
  bool HasBorder() const { return border_; }
  int BorderForegroundIndex() const { return border_foreground_; }
  int PaddingLines() const { return padding_lines_; }
  int PaddingColumns() const { return padding_columns_; }

 private:
  bool SetsTextAttributes() const;

  std::string name_;
  Attrs attrs_;
  bool border_ = false;
  int border_foreground_ = -1;
  int padding_lines_ = 0;
  int padding_columns_ = 0;
};

// A palette colour as a terminal with `colors` colours can show it.
struct TermColor {
  int index = -1;       // -1: the terminal's default colour
  bool bright = false;  // draw bold to reach the bright half (8-colour terminals)

  bool operator==(const TermColor&) const = default;
};

// Maps palette index `index` (0-255; anything else means the default colour) onto a terminal with
// `colors` colours: unchanged when it exists there; on 8-colour terminals 8-15 become 0-7 shown
// bright; otherwise the nearest colour by the xterm palette's RGB values. Fewer than 8 colours
// gives the default colour.
TermColor FitColor(int index, int colors);

}  // namespace gatewright::tui
