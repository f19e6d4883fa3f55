#pragma once
// Text helpers for the formats the system writes: %q quoting, name lists, padding, UTF-8.

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gatewright::base {

// The %q form: double quotes, backslash escapes for quotes, backslashes and non-printable
// characters (\a \b \f \n \r \t \v, \xHH for other controls and invalid bytes, \uHHHH or
// \UHHHHHHHH for non-printable code points); printable non-ASCII text stays as it is.
std::string Quote(std::string_view s);

// "[a b c]"; "[]" for an empty list.
std::string NameList(const std::vector<std::string>& names);

// Pads `s` on the right with spaces to `width` code points (%-20s); a longer text is returned
// whole.
std::string PadRight(std::string_view s, std::size_t width);

bool ValidUtf8(std::string_view s);
// Each invalid byte sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);
std::size_t CodePointCount(std::string_view s);

// Decodes one code point at `pos`; advances `pos` by its length (1 for an invalid byte, then the
// result is -1).
int DecodeRune(std::string_view s, std::size_t& pos);
void AppendRune(std::string& out, int rune);

// Whether all of `text` is one decimal number that fits `Number` (no sign for an unsigned one, no
// blanks); then it is stored in `out`.
template <class Number>
bool ParseDecimal(std::string_view text, Number& out) {
  const char* end = text.data() + text.size();
  auto [at, failed] = std::from_chars(text.data(), end, out);
  return failed == std::errc() && at == end;
}

// Whether a code point is printable in the sense of %q (letters, marks, numbers, punctuation,
// symbols and the ASCII space).
bool IsPrintRune(int rune);

}  // namespace gatewright::base
