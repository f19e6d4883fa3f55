/*
 * Splits UTF-8 into per-character strings, measures characters in terminal cells and lower-cases
 * text. Decoding goes through NextRune, and utf8proc supplies widths and case.
 */
#include "tui/utf8.h"

#include <utf8proc.h>

namespace gatewright::tui::internal {

std::vector<std::string> SplitRunes(std::string_view s) {
  std::vector<std::string> runes;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    int rune = NextRune(s, pos);
    if (rune < 0) {
      runes.emplace_back();
      AppendRune(runes.back(), 0xFFFD);
    } else {
      runes.emplace_back(s.substr(start, pos - start));
    }
  }
  return runes;
}

int RuneWidth(int rune) {
  if (rune < 0) return 1;  // shown as U+FFFD
  // C0 controls, DEL and C1 controls take no cell; every other character uses utf8proc's width.
  if (rune < 0x20 || (rune >= 0x7F && rune < 0xA0)) return 0;
  return utf8proc_charwidth(rune);
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) AppendRune(out, utf8proc_tolower(NextRune(s, pos)));
  return out;
}

}  // namespace gatewright::tui::internal
