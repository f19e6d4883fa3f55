// Scalar styles: which style carries a text unchanged, and writing it in that style.

#include "yaml/scalar.h"

#include <string>

#include "base/text.h"

namespace gatewright::yaml {

using base::DecodeRune;
using base::ToValidUtf8;
using base::ValidUtf8;

namespace {

// Tab, carriage return and U+0085 count as non-printable, as do runes above U+FFFD, so those rule
// out plain and single-quoted styles and are escaped in double quotes.
bool IsPrintable(int r) {
  return r == 0x0A || (r >= 0x20 && r <= 0x7E) || (r >= 0xA0 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF);
}

bool IsBreak(int r) { return r == '\n' || r == '\r' || r == 0x85 || r == 0x2028 || r == 0x2029; }

bool IsBlank(int r) { return r == ' ' || r == '\t'; }

// Every style starts allowed, and Analyze only ever clears flags.
struct Analysis {
  bool block_plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
};

// Which styles can carry the text unchanged in block context.
Analysis Analyze(std::string_view value) {
  Analysis result;
  // Empty text keeps plain allowed, yet AppendScalar still double-quotes it, because
  // ResolvesToNonString takes empty text for null.
  if (value.empty()) {
    result.block_allowed = false;
    return result;
  }
  bool block_indicators = false;
  bool line_breaks = false, special_characters = false, tab_characters = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false;
  bool previous_space = false, previous_break = false;
  bool preceded_by_whitespace = true;

  // A leading "---" or "..." could be read as a document marker.
  if (value.size() >= 3 && (value.substr(0, 3) == "---" || value.substr(0, 3) == "...")) {
    block_indicators = true;
  }
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t start = pos;
    const int r = DecodeRune(value, pos);
    std::size_t next = pos;
    bool followed_by_whitespace = true;
    // The following rune is decoded on a copy of the position; at the end of the text it counts as
    // whitespace, so a trailing ':' rules out plain style.
    if (next < value.size()) {
      int following = DecodeRune(value, next);
      followed_by_whitespace = IsBlank(following) || IsBreak(following);
    }
    if (start == 0) {
      switch (r) {
        case '#':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
          block_indicators = true;
          break;
        case '?':
        case ':':
        case '-':
          if (followed_by_whitespace) block_indicators = true;
          break;
        default:
          break;
      }
    } else if ((r == ':' && followed_by_whitespace) || (r == '#' && preceded_by_whitespace)) {
      block_indicators = true;
    }

    if (r == '\t') {
      tab_characters = true;
    } else if (!IsPrintable(r)) {
      special_characters = true;
    }
    const bool at_end = pos == value.size();
    if (r == ' ') {
      if (start == 0) leading_space = true;
      if (at_end) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (IsBreak(r)) {
      line_breaks = true;
      if (start == 0) leading_break = true;
      if (at_end) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }
    preceded_by_whitespace = IsBlank(r) || IsBreak(r) || r == 0;
  }

  // Example: " x" has a leading space, so it cannot be plain but can be single-quoted; "a: b" has
  // an indicator and becomes 'a: b'.
  if (leading_space || leading_break || trailing_space || trailing_break || line_breaks ||
      block_indicators) {
    result.block_plain_allowed = false;
  }
  if (trailing_space) result.block_allowed = false;
  if (break_space || space_break || tab_characters || special_characters) {
    result.block_plain_allowed = false;
    result.single_quoted_allowed = false;
  }
  if (space_break || special_characters) result.block_allowed = false;
  return result;
}

// Writes exactly `digits` uppercase hex digits, most significant first; for example, value 0x1B
// with 2 digits gives "1B".
void AppendHex(std::string& out, int value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
}

void AppendDoubleQuoted(std::string& out, std::string_view value) {
  out += '"';
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t start = pos;
    const int r = DecodeRune(value, pos);
    // Printable runes other than breaks, quotes and backslashes are copied as their original
    // bytes, so multi-byte UTF-8 passes through unchanged, while U+2028, though printable, is
    // escaped as \L.
    if (IsPrintable(r) && !IsBreak(r) && r != '"' && r != '\\') {
      out.append(value.substr(start, pos - start));
      continue;
    }
    out += '\\';
    switch (r) {
      case 0x00:
        out += '0';
        break;
      case 0x07:
        out += 'a';
        break;
      case 0x08:
        out += 'b';
        break;
      case 0x09:
        out += 't';
        break;
      case 0x0A:
        out += 'n';
        break;
      case 0x0B:
        out += 'v';
        break;
      case 0x0C:
        out += 'f';
        break;
      case 0x0D:
        out += 'r';
        break;
      case 0x1B:
        out += 'e';
        break;
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 0x85:
        out += 'N';
        break;
      case 0xA0:
        out += '_';
        break;
      case 0x2028:
        out += 'L';
        break;
      case 0x2029:
        out += 'P';
        break;
      default:
        if (r <= 0xFF) {
          out += 'x';
          AppendHex(out, r, 2);
        } else if (r <= 0xFFFF) {
          out += 'u';
          AppendHex(out, r, 4);
        } else {
          out += 'U';
          AppendHex(out, r, 8);
        }
    }
  }
  out += '"';
}

void AppendSingleQuoted(std::string& out, std::string_view value) {
  // Only text without "\n" gets here. U+2028 and U+2029 are ordinary characters to a YAML 1.2
  // reader, so they are copied as they are, with no indentation after them.
  out += '\'';
  // Each apostrophe is doubled, the only escape single quotes have.
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

void AppendLiteral(std::string& out, std::string_view value, int owner_column, int content_column) {
  out += '|';
  // A first line that starts with a space or is empty needs an explicit indentation indicator,
  // written as the one character '0' + (content_column - owner_column); for example, columns 2 and
  // 4 give "2".
  if (value[0] == ' ' || value[0] == '\n')
    out += static_cast<char>('0' + content_column - owner_column);
  // Chomping: strip when there is no final newline, clip for exactly one, keep for more.
  if (value.back() != '\n') {
    out += '-';
  } else if (value.size() == 1 || value[value.size() - 2] == '\n') {
    out += '+';
  }
  out += '\n';
  bool line_start = true;
  for (char c : value) {
    if (c == '\n') {
      out += '\n';
      line_start = true;
      continue;
    }
    // Empty lines get no indentation, so no trailing spaces are written.
    if (line_start) out.append(static_cast<std::size_t>(content_column), ' ');
    out += c;
    line_start = false;
  }
  // A last line without its own newline still ends with one; the "-" indicator written above
  // removes it again on reading.
  if (!line_start) out += '\n';
}

// All-ASCII text is already valid UTF-8, so this cheap scan lets AppendScalar skip the full check.
bool IsPlainAscii(std::string_view value) {
  for (char c : value) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void AppendScalar(std::string& out, std::string_view value, int owner_column, int content_column) {
  // repaired owns the replacement text that value points to afterwards, so it must live until the
  // function returns.
  std::string repaired;
  if (!IsPlainAscii(value) && !ValidUtf8(value)) {
    repaired = ToValidUtf8(value);
    value = repaired;
  }
  const Analysis analysis = Analyze(value);
  // Multi-line text is decided first, since resolution and plain style apply only to one line;
  // "a\nb" writes a literal block, while "a \nb" has a space before a break and goes in double
  // quotes with \n escaped.
  if (value.find('\n') != std::string_view::npos) {
    if (analysis.block_allowed) {
      AppendLiteral(out, value, owner_column, content_column);
      return;
    }
    AppendDoubleQuoted(out, value);
  } else if (ResolvesToNonString(value)) {
    AppendDoubleQuoted(out, value);
  } else if (analysis.block_plain_allowed) {
    out.append(value);
  } else if (analysis.single_quoted_allowed && value.find("''") == std::string_view::npos) {
    // Two apostrophes in a row become four in single quotes, which libfyaml 0.7 reads back as
    // three, losing a later character: such text goes in double quotes.
    AppendSingleQuoted(out, value);
  } else {
    AppendDoubleQuoted(out, value);
  }
  // A literal block ends its own last line and returns before reaching this newline.
  out += '\n';
}

}  // namespace gatewright::yaml
