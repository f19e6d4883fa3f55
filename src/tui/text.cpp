/*
 * Builds styled text as an ordered list of spans and derives its plain, tagged, split and measured
 * forms from that list. Every span enters through Append, which drops empty pieces and merges a
 * span into the previous one when their attributes are equal. The cell helpers at the end step
 * through UTF-8 one character at a time.
 */
#include "tui/text.h"

#include <algorithm>
#include <utility>

#include "tui/utf8.h"

namespace gatewright::tui {

Text::Text(std::string plain) { Append(Span{std::move(plain), {}}); }

Text::Text(const char* plain) : Text(std::string(plain)) {}

Text Text::Styled(std::string text, Attrs attrs) {
  Text out;
  out.Append(Span{std::move(text), std::move(attrs)});
  return out;
}

Text Text::JoinLines(const std::vector<Text>& lines) {
  Text out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A separator goes before every line but the first, so three lines give two newlines and none
    // at the end.
    if (i > 0) out.Append(Span{"\n", {}});
    out += lines[i];
  }
  return out;
}

void Text::Append(Span span) {
  if (span.text.empty()) return;
  // Merging here lets Texts built in different ways compare equal: "a" then "b" with the same
  // attributes becomes one span "ab".
  if (!spans_.empty() && spans_.back().attrs == span.attrs) {
    spans_.back().text += span.text;
    return;
  }
  spans_.push_back(std::move(span));
}

Text& Text::operator+=(const Text& other) {
  for (const Span& span : other.spans_) Append(span);
  return *this;
}

Text operator+(Text left, const Text& right) {
  left += right;
  return left;
}

std::string Text::Plain() const {
  std::string out;
  for (const Span& span : spans_) out += span.text;
  return out;
}

std::string Text::Markup() const {
  std::string out;
  const std::string* open = nullptr;
  for (const Span& span : spans_) {
    const std::string* name = span.attrs.name.empty() ? nullptr : &span.attrs.name;
    // A run continues while both spans are unnamed or both share a name. Other attributes do not
    // matter, so a bold and a plain "warn" span print inside one {warn} run.
    bool same = (open == nullptr && name == nullptr) || (open && name && *open == *name);
    if (!same) {
      if (open) out += "{/" + *open + "}";
      if (name) out += "{" + *name + "}";
      open = name;
    }
    out += span.text;
  }
  if (open) out += "{/" + *open + "}";
  return out;
}

std::vector<Text> Text::Lines() const {
  std::vector<Text> lines(1);
  for (const Span& span : spans_) {
    std::size_t start = 0;
    while (true) {
      std::size_t nl = span.text.find('\n', start);
      if (nl == std::string::npos) {
        // Append drops an empty remainder, so a span ending in '\n' leaves the new line as an
        // empty Text.
        lines.back().Append(Span{span.text.substr(start), span.attrs});
        break;
      }
      lines.back().Append(Span{span.text.substr(start, nl - start), span.attrs});
      lines.emplace_back();
      start = nl + 1;
    }
  }
  return lines;
}

int Text::Width() const {
  int widest = 0;
  int current = 0;
  for (const Span& span : spans_) {
    std::size_t start = 0;
    while (true) {
      std::size_t nl = span.text.find('\n', start);
      std::string_view piece = std::string_view(span.text).substr(
          start, nl == std::string::npos ? std::string_view::npos : nl - start);
      // Widths add up across spans until a newline: "ab" followed by "c\nd" measures 3 and then 1,
      // giving Width 3.
      current += CellWidth(piece);
      if (nl == std::string::npos) break;
      widest = std::max(widest, current);
      current = 0;
      start = nl + 1;
    }
  }
  return std::max(widest, current);
}

int Text::Height() const {
  int lines = 1;
  for (const Span& span : spans_) {
    lines += static_cast<int>(std::count(span.text.begin(), span.text.end(), '\n'));
  }
  return lines;
}

Text Format(std::string_view pattern, std::initializer_list<Text> args) {
  Text out;
  auto next = args.begin();
  std::size_t start = 0;
  while (true) {
    std::size_t at = pattern.find("{}", start);
    // Once the arguments are used up, the rest of the pattern is copied unchanged, including any
    // further "{}".
    if (at == std::string_view::npos || next == args.end()) {
      out += Text(std::string(pattern.substr(start)));
      return out;
    }
    out += Text(std::string(pattern.substr(start, at - start)));
    out += *next++;
    start = at + 2;
  }
}

int CellWidth(std::string_view s) {
  int width = 0;
  std::size_t pos = 0;
  while (pos < s.size()) width += internal::RuneWidth(internal::NextRune(s, pos));
  return width;
}

std::string TruncateCells(std::string_view s, int cells, bool ellipsis) {
  if (cells <= 0) return "";
  if (CellWidth(s) <= cells) return std::string(s);
  // One cell is kept for the ellipsis: "abcdef" cut to 4 cells keeps "abc" and adds "…".
  int budget = ellipsis ? cells - 1 : cells;
  std::string out;
  int used = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    int width = internal::RuneWidth(internal::NextRune(s, pos));
    // A wide character that would cross the edge is left out whole.
    if (used + width > budget) break;
    out.append(s.substr(start, pos - start));
    used += width;
  }
  if (ellipsis) out += "…";
  return out;
}

}  // namespace gatewright::tui
