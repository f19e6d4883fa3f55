#include "tui/utf8.h"

#include <utf8proc.h>

namespace gatewright::tui::internal {

int NextRune(std::string_view s, std::size_t& pos) {
  utf8proc_int32_t rune = -1;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                        static_cast<utf8proc_ssize_t>(s.size() - pos), &rune);
  if (n <= 0) {
    ++pos;
    return -1;
  }
  pos += static_cast<std::size_t>(n);
  return rune;
}

void AppendRune(std::string& out, int rune) {
  if (rune < 0 || !utf8proc_codepoint_valid(rune)) rune = 0xFFFD;
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(rune, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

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
