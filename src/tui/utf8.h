#pragma once
// UTF-8 helpers private to the terminal layer: characters, cell widths, case folding.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace gatewright::tui::internal {

// Decodes the character at `pos` and advances past it; an invalid byte gives -1 and advances one.
inline int NextRune(std::string_view s, std::size_t& pos) { return base::DecodeRune(s, pos); }
// Appends `rune` as UTF-8; an invalid code point is written as U+FFFD.
using base::AppendRune;
// The characters of `s`, one UTF-8 string each (invalid bytes become U+FFFD).
std::vector<std::string> SplitRunes(std::string_view s);
int RuneWidth(int rune);
// Lower case per character, for case-insensitive matching ("Ё" and "ё" match).
std::string FoldCase(std::string_view s);

}  // namespace gatewright::tui::internal
