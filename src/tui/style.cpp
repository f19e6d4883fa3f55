/*
 * Styles are values whose builders return changed copies. Render merges a style's text attributes
 * into each span and then, with padding or a border, turns the lines into a block of equal width.
 * FitColor maps a 256-entry palette index onto a terminal with fewer colours. For indexes the
 * terminal lacks, it picks the nearest of the 16 base colours by squared RGB distance over the
 * xterm palette that PaletteRgb computes.
 */
#include "tui/style.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"

namespace gatewright::tui {
namespace {

// Any text that is not a decimal from 0 to 255 gives -1, the value every colour field uses for "no
// colour".
int ParseColor(std::string_view text) {
  int value = -1;
  if (!base::ParseDecimal(text, value) || value < 0 || value > 255) return -1;
  return value;
}

// The border rule is built by repetition because "─" is several bytes, which rules out
// std::string(n, c). A count of zero or less gives "".
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct Rgb {
  int r, g, b;
};

// The xterm default palette, which most terminals follow closely enough for picking neighbours.
Rgb PaletteRgb(int index) {
  static constexpr std::array<Rgb, 16> kBase = {{{0, 0, 0},
                                                 {205, 0, 0},
                                                 {0, 205, 0},
                                                 {205, 205, 0},
                                                 {0, 0, 238},
                                                 {205, 0, 205},
                                                 {0, 205, 205},
                                                 {229, 229, 229},
                                                 {127, 127, 127},
                                                 {255, 0, 0},
                                                 {0, 255, 0},
                                                 {255, 255, 0},
                                                 {92, 92, 255},
                                                 {255, 0, 255},
                                                 {0, 255, 255},
                                                 {255, 255, 255}}};
  if (index < 16) return kBase[static_cast<std::size_t>(index)];
  // Indexes 16 to 231 form a 6×6×6 cube of levels. For example, 196 gives cube 180, so 180/36=5,
  // 180/6%6=0 and 180%6=0, which is (255, 0, 0).
  if (index < 232) {
    static constexpr std::array<int, 6> kLevel = {0, 95, 135, 175, 215, 255};
    int cube = index - 16;
    return {kLevel[static_cast<std::size_t>(cube / 36)],
            kLevel[static_cast<std::size_t>(cube / 6 % 6)],
            kLevel[static_cast<std::size_t>(cube % 6)]};
  }
  // Indexes 232 to 255 are greys in steps of 10: 232 gives 8 and 255 gives 238.
  int grey = 8 + 10 * (index - 232);
  return {grey, grey, grey};
}

// Searches the first `candidates` palette entries. The strict "<" keeps the lowest index on a tie.
// For example, 196 (255, 0, 0) among 16 candidates finds 9 at distance 0.
int Nearest(int index, int candidates) {
  Rgb want = PaletteRgb(index);
  int best = 0;
  // -1 marks that no candidate has been seen yet, so with zero candidates the result stays 0.
  long best_distance = -1;
  for (int i = 0; i < candidates; ++i) {
    Rgb have = PaletteRgb(i);
    long dr = want.r - have.r, dg = want.g - have.g, db = want.b - have.b;
    long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace

Style Style::Named(std::string name) {
  Style style;
  style.name_ = std::move(name);
  return style;
}

Style Style::Foreground(std::string_view color) const {
  Style copy = *this;
  copy.attrs_.foreground = ParseColor(color);
  return copy;
}

Style Style::Bold(bool on) const {
  Style copy = *this;
  copy.attrs_.bold = on;
  return copy;
}

Style Style::Faint(bool on) const {
  Style copy = *this;
  copy.attrs_.faint = on;
  return copy;
}

Style Style::Reverse(bool on) const {
  Style copy = *this;
  copy.attrs_.reverse = on;
  return copy;
}

Style Style::RoundedBorder(bool on) const {
  Style copy = *this;
  copy.border_ = on;
  return copy;
}

Style Style::BorderForeground(std::string_view color) const {
  Style copy = *this;
  copy.border_foreground_ = ParseColor(color);
  return copy;
}

Style Style::Padding(int lines, int columns) const {
  Style copy = *this;
  copy.padding_lines_ = std::max(0, lines);
  copy.padding_columns_ = std::max(0, columns);
  return copy;
}

bool Style::SetsTextAttributes() const {
  return attrs_.foreground >= 0 || attrs_.bold || attrs_.faint || attrs_.reverse;
}

Text Style::Render(const Text& text) const {
  Text styled;
  // Spans are rewritten only when the style sets a text attribute. A span's own foreground is
  // kept, and the flags are OR-ed, so they can be added but never cleared.
  if (SetsTextAttributes()) {
    for (Span span : text.spans()) {
      if (span.attrs.foreground < 0) span.attrs.foreground = attrs_.foreground;
      span.attrs.bold = span.attrs.bold || attrs_.bold;
      span.attrs.faint = span.attrs.faint || attrs_.faint;
      span.attrs.reverse = span.attrs.reverse || attrs_.reverse;
      if (span.attrs.name.empty()) span.attrs.name = name_;
      styled += Text::Styled(std::move(span.text), std::move(span.attrs));
    }
  } else {
    styled = text;
  }
  // A style with neither border nor padding leaves the lines unequal in width.
  if (!border_ && padding_lines_ == 0 && padding_columns_ == 0) return styled;

  std::vector<Text> lines = styled.Lines();
  int width = 0;
  for (const Text& line : lines) width = std::max(width, line.Width());
  const int inner = width + 2 * padding_columns_;
  const Attrs frame{.foreground = border_foreground_};
  const Text side = border_ ? Text::Styled("│", frame) : Text();
  const std::string margin(static_cast<std::size_t>(padding_columns_), ' ');

  std::vector<Text> out;
  if (border_) out.push_back(Text::Styled("╭" + Repeat("─", inner) + "╮", frame));
  const Text blank = side + Text(std::string(static_cast<std::size_t>(inner), ' ')) + side;
  for (int i = 0; i < padding_lines_; ++i) out.push_back(blank);
  for (const Text& line : lines) {
    // Each line is padded to the widest line before the margins, so the right border lines up.
    std::string fill(static_cast<std::size_t>(width - line.Width()), ' ');
    out.push_back(side + Text(margin) + line + Text(fill + margin) + side);
  }
  for (int i = 0; i < padding_lines_; ++i) out.push_back(blank);
  if (border_) out.push_back(Text::Styled("╰" + Repeat("─", inner) + "╯", frame));
  return Text::JoinLines(out);
}

TermColor FitColor(int index, int colors) {
  // Out-of-range indexes, and terminals with fewer than 8 colours, give the default TermColor {-1,
  // false}.
  if (index < 0 || index > 255 || colors < 8) return {};
  if (index < colors) return {index, false};
  // On terminals with 8 to 15 colours, 8 to 15 become 0 to 7 drawn bright. For example, 12 becomes
  // 4 bright, and 196 becomes nearest 9, then 1 bright.
  if (colors < 16) {
    int nearest = index < 16 ? index : Nearest(index, 16);
    return nearest < 8 ? TermColor{nearest, false} : TermColor{nearest - 8, true};
  }
  // Here the terminal has at least 16 colours, so the nearest base colour is used as it is and is
  // never bright. For example, 196 on a 16-colour terminal gives 9.
  return {Nearest(index, 16), false};
}

}  // namespace gatewright::tui
