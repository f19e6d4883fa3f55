/*
 * Decodes and encodes UTF-8 one code point at a time, and builds quoting, counting, padding and
 * repair on that decoder. DecodeRune is the single rule for validity. Quote, CodePointCount,
 * ValidUtf8 and ToValidUtf8 walk a string by calling it until pos reaches the end, treating a -1
 * result as one bad byte. Printability comes from utf8proc's general categories.
 */
#include "base/text.h"

#include <utf8proc.h>

#include <fmt/format.h>

namespace gatewright::base {

// Precondition: pos must be below s.size(), because byte(pos) is read before any length check.
int DecodeRune(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int length;
  int rune;
  // low and high bound only the second byte; every later continuation byte must be 0x80..0xBF.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, so they fall to the -1 branch along with
  // F5..FF and bare continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;
    return -1;
  }
  // A truncated sequence advances a single byte so the caller resynchronises on the next one.
  if (pos + static_cast<std::size_t>(length) > s.size()) {
    ++pos;
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    unsigned char b = byte(pos + static_cast<std::size_t>(i));
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
      ++pos;
      return -1;
    }
    // Example: "é" as C3 A9 starts with rune 0x03, then (0x03 << 6) | 0x29 gives 0xE9.
    rune = (rune << 6) | (b & 0x3F);
  }
  pos += static_cast<std::size_t>(length);
  return rune;
}

void AppendRune(std::string& out, int rune) {
  // Negative, out-of-range and surrogate values are written as U+FFFD, so every branch below emits
  // well-formed UTF-8.
  if (rune < 0 || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = 0xFFFD;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

bool IsPrintRune(int rune) {
  // ASCII needs no table: 0x20..0x7E are printable, so space passes while tab and DEL do not.
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  // Separators other than the ASCII space, controls, format, surrogate, private-use and unassigned
  // code points reach default and count as not printable.
  switch (utf8proc_category(rune)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    int rune = DecodeRune(s, pos);
    if (rune < 0) {
      // An invalid byte prints as its own hex value and decoding resumes at the next byte: a lone
      // 0xFF becomes \xff.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[start]));
      continue;
    }
    if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
      continue;
    }
    if (IsPrintRune(rune)) {
      // Printable runes are copied as their original bytes, so valid non-ASCII text passes
      // unchanged.
      out.append(s.substr(start, pos - start));
      continue;
    }
    switch (rune) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (rune < 0x20 || rune == 0x7F) {
          out += fmt::format("\\x{:02x}", rune);
        } else if (rune < 0x10000) {
          out += fmt::format("\\u{:04x}", rune);
        } else {
          out += fmt::format("\\U{:08x}", rune);
        }
    }
  }
  out += '"';
  return out;
}

// Names are joined as they are, with no quoting or escaping.
std::string NameList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ' ';
    out += names[i];
  }
  out += ']';
  return out;
}

std::size_t CodePointCount(std::string_view s) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Each invalid byte counts as one code point, since DecodeRune moves one byte on failure.
    DecodeRune(s, pos);
    ++count;
  }
  return count;
}

std::string PadRight(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t count = CodePointCount(s);
  // Width is measured in code points, not display columns.
  if (count < width) out.append(width - count, ' ');
  return out;
}

bool ValidUtf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (DecodeRune(s, pos) < 0) return false;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    // Failures advance one byte each, so a truncated "\xE2\x82" becomes two replacement
    // characters.
    if (DecodeRune(s, pos) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace gatewright::base
