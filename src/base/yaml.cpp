/*
 * Writes single YAML scalars in the most readable style that still reads back as the same string,
 * and reads YAML values through libfyaml in two ways. On the writing side, AppendScalar repairs
 * invalid UTF-8 and runs Analyze to find which styles can hold the text unchanged. It uses
 * ResolvesToNonString, built from the keyword, boolean, number, timestamp and sexagesimal
 * predicates, to keep text that would resolve to another type out of plain style. It then picks a
 * literal block, double quotes, plain or single quotes. On the reading side, Document builds a
 * tree that Node wraps, while EventReader walks parse events one at a time and fails for good at
 * the first surprise. Both keep the caller's input pointer so a one-line plain scalar can be
 * sliced straight from the source. Both share IsNullText, PlainInt and PlainBool, so null, integer
 * and boolean mean the same whichever reader a decoder uses.
 */
#include "base/yaml.h"

#include <libfyaml.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"

namespace gatewright::base::yaml {
namespace {

// ---------------------------------------------------------------------------------------------
// Resolution of plain scalars. A string may be written plain only when no YAML reader would take
// it for something else; this follows what common 1.1 and 1.2 readers resolve, including the 1.1
// booleans (yes/no/on/off/y/n) and sexagesimal numbers that 1.2 dropped.

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exact, case-sensitive comparison against each entry in turn, so "tRue" matches nothing.
bool InList(std::string_view s, std::initializer_list<std::string_view> list) {
  for (std::string_view item : list) {
    if (s == item) return true;
  }
  return false;
}

bool IsKeyword(std::string_view s) {
  return InList(s, {"true",  "True",  "TRUE",  "false", "False", "FALSE", "~",    "null",
                    "Null",  "NULL",  ".nan",  ".NaN",  ".NAN",  ".inf",  ".Inf", ".INF",
                    "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF"});
}

bool IsOldBool(std::string_view s) {
  return InList(s, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "n", "N", "no", "No", "NO",
                    "off", "Off", "OFF"});
}

// Any character that is not a hex digit gives 99, which fails the `d >= base` test in every base
// ParseInteger uses (at most 16).
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// An integer with an optional sign and an optional 0x/0o/0b prefix (a bare leading zero means
// octal when `leading_zero_octal`), its magnitude within 64 bits: negative down to -2^63,
// unsigned up to 2^64-1. Underscores must already be removed.
bool ParseInteger(std::string_view s, bool leading_zero_octal, bool* negative,
                  std::uint64_t* magnitude) {
  *negative = false;
  // Whether a sign was written at all is kept apart from `negative` because it decides the range:
  // "+" text gets the signed limit, unsigned text the full 64 bits.
  bool sign = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    *negative = s[0] == '-';
    sign = true;
    s.remove_prefix(1);
  }
  unsigned base = 10;
  // The prefix check needs two characters, so a lone "0" stays decimal zero. With
  // `leading_zero_octal`, "017" keeps its zero and reads as octal 15, while "09" fails because 9
  // is not below 8.
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else if (leading_zero_octal) {
      base = 8;
    }
  }
  // A bare sign or prefix, such as "+" or "0x", leaves no digits and is not an integer.
  if (s.empty()) return false;
  std::uint64_t value = 0;
  for (char c : s) {
    const unsigned d = static_cast<unsigned>(DigitValue(c));
    if (d >= base) return false;
    // Overflow is checked before multiplying. For example, in base 10 with value
    // 1844674407370955161 and digit 6, the bound (UINT64_MAX-6)/10 is 1844674407370955160, so the
    // digit is rejected. The product would have been 18446744073709551616, one past the maximum.
    if (value > (UINT64_MAX - d) / base) return false;
    value = value * base + d;
  }
  // "-9223372036854775808" passes with magnitude 2^63, "+9223372036854775808" fails, and unsigned
  // text may go up to 18446744073709551615. The sign also applies to prefixed forms such as
  // "-0x10".
  const std::uint64_t limit =
      sign ? (*negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1) : UINT64_MAX;
  if (value > limit) return false;
  *magnitude = value;
  return true;
}

// Digits, each underscore standing between two digits.
std::size_t ScanDigitsWithSeparators(std::string_view s, std::size_t i) {
  // Returns npos when no digit stands at `i`, otherwise the index just past the run. "1_2" scans
  // to 3, but "1__2" stops at 1 because the first underscore is not followed by a digit.
  if (i >= s.size() || !IsDigit(s[i])) return std::string_view::npos;
  ++i;
  while (i < s.size()) {
    if (IsDigit(s[i])) {
      ++i;
    } else if (s[i] == '_' && i + 1 < s.size() && IsDigit(s[i + 1])) {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// Finite in a double: "1e999" is no number to a reader that rejects overflow.
bool FitsDouble(const std::string& text) {
  // strtod only sets errno on a range error, so it is cleared first. Underflow such as "1e-999"
  // also gives ERANGE but not infinity, so it still counts as a number.
  errno = 0;
  double value = std::strtod(text.c_str(), nullptr);
  return !(errno == ERANGE && std::isinf(value));
}

// ".5", ".5e3", ".5_0": a float that starts with its point.
bool IsPointFloat(std::string_view s) {
  // Scanning starts at index 1, past the point the caller has already seen, so ".e5" fails for
  // lack of a digit after the point.
  std::size_t i = ScanDigitsWithSeparators(s, 1);
  if (i == std::string_view::npos) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    i = ScanDigitsWithSeparators(s, i);
    if (i == std::string_view::npos) return false;
  }
  // strtod cannot read underscores, so the range check gets the text without them.
  return i == s.size() && FitsDouble(WithoutUnderscores(s));
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsDecimalFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  // Called on text whose underscores are already removed. "1." and ".5" pass, "." and "1e" do not,
  // and plain integers such as "12" pass as well.
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size() && FitsDouble(std::string(s));
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
bool IsSexagesimal(std::string_view s) {
  // "190:20:30" and "1:5" pass. For "1:60", the "6" is not a leading 0..5 of a pair, so it is
  // taken as a single digit and the leftover "0" makes the final length check fail.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size() || !IsDigit(s[i])) return false;
  while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    if (i < s.size() && s[i] >= '0' && s[i] <= '5' && i + 1 < s.size() && IsDigit(s[i + 1])) {
      i += 2;
    } else if (i < s.size() && IsDigit(s[i])) {
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  // Without at least one colon group the text is an ordinary integer, which is left for
  // ParseInteger.
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

// One or two digits in [low, high].
bool ScanNumber(std::string_view s, std::size_t& i, int low, int high, bool exactly_two = false) {
  // Advances `i` past the digits it read even when the value is out of range; every caller then
  // gives up. "013" consumes "01" and leaves "3".
  if (i >= s.size() || !IsDigit(s[i])) return false;
  int value = s[i++] - '0';
  if (i < s.size() && IsDigit(s[i])) {
    value = value * 10 + (s[i++] - '0');
  } else if (exactly_two) {
    return false;
  }
  return value >= low && value <= high;
}

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 and 2024 are leap years, 1900 is not. `month` must already be in 1..12 to
  // index the table.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Dates and date-times as YAML readers resolve them: yyyy-m-d, optionally followed by "T", "t" or
// a space, h:m:s, a fraction, and (after T/t, required there) "Z" or ±hh:mm.
bool IsTimestamp(std::string_view s) {
  if (s.size() < 5 || !IsDigit(s[0]) || !IsDigit(s[1]) || !IsDigit(s[2]) || !IsDigit(s[3]) ||
      s[4] != '-') {
    return false;
  }
  // Only four-digit years are recognised; a fifth digit lands on index 4 and fails the '-' test.
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  std::size_t i = 5;
  std::size_t month_at = i;
  if (!ScanNumber(s, i, 1, 12)) return false;
  // ScanNumber only validates, so the one or two month digits it accepted are read again here.
  const int month = std::atoi(std::string(s.substr(month_at, i - month_at)).c_str());
  if (i >= s.size() || s[i] != '-') return false;
  ++i;
  std::size_t day_at = i;
  if (!ScanNumber(s, i, 1, 31)) return false;
  // "2023-02-29" is rejected because February 2023 has 28 days, and "2024-02-29" passes.
  if (std::atoi(std::string(s.substr(day_at, i - day_at)).c_str()) > DaysIn(month, year)) {
    return false;
  }
  // A bare date such as "2024-01-02" is a timestamp on its own.
  if (i == s.size()) return true;
  const char separator = s[i];
  if (separator != 'T' && separator != 't' && separator != ' ') return false;
  ++i;
  if (!ScanNumber(s, i, 0, 23) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ScanNumber(s, i, 0, 59) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ScanNumber(s, i, 0, 59)) return false;
  // The fraction may start with '.' or ',' but needs a digit after it. A dangling "." is left in
  // place and fails the checks below.
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && IsDigit(s[i + 1])) {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  // After a space separator no zone is accepted, so "2024-01-02 03:04:05" matches but "2024-01-02
  // 03:04:05Z" does not.
  if (separator == ' ') return i == s.size();
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  // After T or t a zone is required and must be exactly "Z" or six characters like "+03:00".
  // "2024-01-02T03:04:05" with nothing after the seconds fails here, and the offset digits are not
  // range-checked.
  if (s.size() - i != 6 || (s[i] != '+' && s[i] != '-') || s[i + 3] != ':') return false;
  for (std::size_t k : {i + 1, i + 2, i + 4, i + 5}) {
    if (!IsDigit(s[k])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Scalar styles.

bool IsPrintable(int r) {
  return r == 0x0A || (r >= 0x20 && r <= 0x7E) || (r >= 0xA0 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF);
}

bool IsBreak(int r) { return r == '\n' || r == '\r' || r == 0x85 || r == 0x2028 || r == 0x2029; }

bool IsBlank(int r) { return r == ' ' || r == '\t'; }

// Each flag true means that style can carry the text unchanged; Analyze only ever clears them.
struct Analysis {
  bool block_plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
};

// Which styles can carry the text unchanged in block context.
Analysis Analyze(std::string_view value) {
  Analysis result;
  // An empty string cannot be a literal block, since AppendLiteral reads value[0]. Plain stays
  // set, but AppendScalar never reaches it because ResolvesToNonString reports empty text as null,
  // so "" is written in double quotes.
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

  // A plain scalar starting with a document marker is treated like one starting with an indicator.
  if (value.size() >= 3 && (value.substr(0, 3) == "---" || value.substr(0, 3) == "...")) {
    block_indicators = true;
  }
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t start = pos;
    // DecodeRune moves `pos` past the rune, so `start` and `pos` bracket its bytes.
    const int r = DecodeRune(value, pos);
    std::size_t next = pos;
    bool followed_by_whitespace = true;
    // The end of the text counts as whitespace after the rune, so a trailing ':' as in "key:" is
    // an indicator just like ": ".
    if (next < value.size()) {
      int following = DecodeRune(value, next);
      followed_by_whitespace = IsBlank(following) || IsBreak(following);
    }
    // At the start, '-', '?' and ':' only matter before whitespace. "-1" stays plain-eligible
    // (ResolvesToNonString then quotes it) while "- x" does not.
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

  // Plain style allows no surrounding whitespace, no line break and no indicator.
  if (leading_space || leading_break || trailing_space || trailing_break || line_breaks ||
      block_indicators) {
    result.block_plain_allowed = false;
  }
  // A trailing space rules out the literal block, so such multi-line text falls to double quotes.
  if (trailing_space) result.block_allowed = false;
  // Spaces next to line breaks, tabs and non-printable characters rule out both plain and single
  // quotes, leaving double quotes or a literal block.
  if (break_space || space_break || tab_characters || special_characters) {
    result.block_plain_allowed = false;
    result.single_quoted_allowed = false;
  }
  // A space right before a line break, or a non-printable character, also rules out the literal
  // block. "a \nb" is therefore double-quoted.
  if (space_break || special_characters) result.block_allowed = false;
  return result;
}

// Writes exactly `digits` uppercase hex digits, most significant first and zero-padded: 0x1F with
// 2 digits gives "1F", and 0x7 with 4 gives "0007".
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
    // Line breaks are escaped rather than copied, because a raw break inside double quotes would
    // be folded on reading.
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
  for (char c : value) {
    // A quote is doubled, so it's is written as 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

// Only reached for non-empty text holding a newline. An indentation digit is added when the first
// line starts with a space or is empty, since the reader would otherwise take its indentation from
// that line. With owner 2 and content 4 the header is "|2".
void AppendLiteral(std::string& out, std::string_view value, int owner_column, int content_column) {
  out += '|';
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
    // Non-empty lines are indented to `content_column`; empty lines stay empty, which a literal
    // block reads back as bare newlines.
    if (line_start) out.append(static_cast<std::size_t>(content_column), ' ');
    out += c;
    line_start = false;
  }
  // Closes a last line that had no newline of its own; the "-" chomping in the header drops that
  // newline again on reading.
  if (!line_start) out += '\n';
}

// ASCII bytes are always valid UTF-8, so this cheap scan spares ValidUtf8 on most text.
bool IsPlainAscii(std::string_view value) {
  for (char c : value) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// The first character screens most strings out at once: "hello" returns false without trying any
// parser. Empty text reads as null, so it counts as non-string.
bool ResolvesToNonString(std::string_view s) {
  if (s.empty()) return true;
  const char first = s[0];
  const bool keyword_start = std::string_view("yYnNtTfFoO~").find(first) != std::string_view::npos;
  const bool number_start = IsDigit(first) || first == '+' || first == '-';
  if (!keyword_start && !number_start && first != '.') return false;
  // Keywords are checked before the '.' branch so ".inf" and ".NaN" are caught; "Tuesday" passes
  // the screen but no keyword matches.
  if (IsKeyword(s) || IsOldBool(s)) return true;
  // None of these letters can begin a number, timestamp or sexagesimal value, so nothing more can
  // match.
  if (keyword_start) return false;
  if (first == '.') return IsPointFloat(s);
  if (IsTimestamp(s) || IsSexagesimal(s)) return true;
  // "1_000" becomes "1000". "010" counts as octal, but "09" still resolves because IsDecimalFloat
  // accepts it, so both are quoted.
  const std::string plain = WithoutUnderscores(s);
  bool negative;
  std::uint64_t magnitude;
  return ParseInteger(plain, /*leading_zero_octal=*/true, &negative, &magnitude) ||
         IsDecimalFloat(plain);
}

void AppendScalar(std::string& out, std::string_view value, int owner_column, int content_column) {
  std::string repaired;
  // Repair comes before Analyze so that analysis and escaping only ever see valid runes.
  if (!IsPlainAscii(value) && !ValidUtf8(value)) {
    repaired = ToValidUtf8(value);
    value = repaired;
  }
  const Analysis analysis = Analyze(value);
  // Multi-line text becomes a literal block when possible, otherwise a double-quoted string. The
  // literal branch returns early because AppendLiteral ends its own lines.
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
  } else if (analysis.single_quoted_allowed) {
    AppendSingleQuoted(out, value);
  } else {
    AppendDoubleQuoted(out, value);
  }
  out += '\n';
}

// ---------------------------------------------------------------------------------------------
// Reading.

namespace {

// The text of a scalar. A plain scalar on one line is its source text exactly (no escapes, no
// folding, edges already trimmed by the scanner), and taking it from the input is much cheaper
// than libfyaml's general text extraction, which dominates reading otherwise.
std::string_view ScalarText(fy_node* node, bool plain, const char* input) {
  // A multi-line plain scalar is folded on reading, so only a one-line plain token can be sliced
  // from `input`. A null `input` always takes libfyaml's extraction.
  if (plain && input != nullptr) {
    fy_token* token = fy_node_get_scalar_token(node);
    const fy_mark* start = token != nullptr ? fy_token_start_mark(token) : nullptr;
    const fy_mark* end = token != nullptr ? fy_token_end_mark(token) : nullptr;
    if (start != nullptr && end != nullptr && start->line == end->line) {
      return std::string_view(input + start->input_pos, end->input_pos - start->input_pos);
    }
  }
  size_t length = 0;
  const char* text = fy_node_get_scalar(node, &length);
  return text == nullptr ? std::string_view() : std::string_view(text, length);
}

}  // namespace

// An alias is resolved and the constructor reruns on its target; an unresolved alias gives null,
// which returns early and leaves an absent Node.
Node::Node(fy_node* node, const char* input) : input_(input) {
  if (node == nullptr) return;
  fy_node_type type = fy_node_get_type(node);
  if (type == FYNT_SCALAR) {
    fy_node_style style = fy_node_get_style(node);
    if (style == FYNS_ALIAS) {
      *this = Node(fy_node_resolve_alias(node), input);
      return;
    }
    plain_ = style == FYNS_PLAIN;
    kind_ = Kind::kScalar;
  } else {
    // Every node type other than scalar and mapping is treated as a sequence.
    kind_ = type == FYNT_MAPPING ? Kind::kMapping : Kind::kSequence;
  }
  node_ = node;
}

bool Node::IsMapping() const { return kind_ == Kind::kMapping; }
bool Node::IsSequence() const { return kind_ == Kind::kSequence; }
bool Node::IsScalar() const { return kind_ == Kind::kScalar; }
// Any non-plain style counts, including literal and folded blocks.
bool Node::IsQuoted() const { return kind_ == Kind::kScalar && !plain_; }

namespace {

bool IsNullText(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

}  // namespace

bool Node::IsNull() const {
  if (kind_ == Kind::kAbsent) return true;
  // Only plain spellings are null, so a quoted "null" is a string.
  return kind_ == Kind::kScalar && plain_ && IsNullText(Text());
}

std::string_view Node::Text() const {
  if (kind_ != Kind::kScalar) return {};
  return ScalarText(node_, plain_, input_);
}

// The key goes through a Node so an aliased key is followed; a key that is not a scalar yields
// empty text.
bool Node::NextPair(void** iter, std::string_view* key, Node* value) const {
  if (kind_ != Kind::kMapping) return false;
  fy_node_pair* pair = fy_node_mapping_iterate(node_, iter);
  if (pair == nullptr) return false;
  *key = Node(fy_node_pair_key(pair), input_).Text();
  *value = Node(fy_node_pair_value(pair), input_);
  return true;
}

std::size_t Node::ItemCount() const {
  if (kind_ != Kind::kSequence) return 0;
  int count = fy_node_sequence_item_count(node_);
  // A negative count from libfyaml is reported as 0 items.
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

bool Node::NextItem(void** iter, Node* item) const {
  if (kind_ != Kind::kSequence) return false;
  fy_node* next = fy_node_sequence_iterate(node_, iter);
  if (next == nullptr) return false;
  *item = Node(next, input_);
  return true;
}

Error Node::MakeError(std::string_view message) const {
  // Collections carry no token of their own here; their first token gives the place.
  fy_token* token = nullptr;
  if (node_ != nullptr) {
    token = fy_node_get_scalar_token(node_);
    if (token == nullptr) token = fy_node_get_tag_token(node_);
  }
  const fy_mark* mark = token != nullptr ? fy_token_start_mark(token) : nullptr;
  if (mark == nullptr) return Error::New(std::string(message));
  // libfyaml marks count from 0, so both are shifted by one for people to read.
  return Error::New("line " + std::to_string(mark->line + 1) + ", column " +
                    std::to_string(mark->column + 1) + ": " + std::string(message));
}

namespace {

// Names what was found for error messages: a collection by its kind, a scalar by its text passed
// through Quote.
std::string Describe(const Node& node) {
  if (node.IsMapping()) return "a mapping";
  if (node.IsSequence()) return "a sequence";
  return Quote(node.Text());
}

}  // namespace

Result<std::string> Node::ReadString(std::string_view key) const {
  if (kind_ == Kind::kScalar) {
    // One text extraction serves both the null check and the value.
    std::string_view text = Text();
    // A quoted "null" keeps its text, while plain null spellings give the empty string.
    return plain_ && IsNullText(text) ? std::string() : std::string(text);
  }
  // A mapping or sequence is an error; only an absent value falls through to the empty string.
  if (kind_ != Kind::kAbsent) {
    return Fail(MakeError(std::string(key) + ": cannot read " + Describe(*this) + " as text"));
  }
  return std::string();
}

namespace {

// The integer a plain scalar holds, within 64 bits signed.
bool PlainInt(std::string_view text, std::int64_t* out) {
  bool negative;
  std::uint64_t magnitude;
  std::string without;
  if (text.find('_') != std::string_view::npos) {
    without = WithoutUnderscores(text);
    text = without;
  }
  if (!ParseInteger(text, /*leading_zero_octal=*/false, &negative, &magnitude) ||
      (!negative && magnitude > static_cast<std::uint64_t>(INT64_MAX))) {
    return false;
  }
  // Two's complement wrap gives -2^63 for the one magnitude that has no positive form.
  *out =
      negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
  return true;
}

// The boolean a plain scalar holds.
bool PlainBool(std::string_view text, bool* out) {
  // Accepts both the 1.2 words and the 1.1 yes/no/on/off/y/n words, in exactly the listed case
  // forms.
  if (InList(text, {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) {
    *out = true;
    return true;
  }
  if (InList(text, {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"})) {
    *out = false;
    return true;
  }
  return false;
}

}  // namespace

Result<std::int64_t> Node::ReadInt(std::string_view key) const {
  // Null is tested first, so an absent field or empty plain value reads as 0. A quoted "5" fails
  // with "quoted" in the message.
  if (IsNull()) return std::int64_t{0};
  std::int64_t value;
  if (IsScalar() && !IsQuoted() && PlainInt(Text(), &value)) return value;
  const std::string what = IsQuoted() ? "quoted " + Describe(*this) : Describe(*this);
  return Fail(MakeError(std::string(key) + ": cannot read " + what + " as an integer"));
}

Result<bool> Node::ReadBool(std::string_view key) const {
  if (IsNull()) return false;
  bool value;
  if (IsScalar() && !IsQuoted() && PlainBool(Text(), &value)) return value;
  const std::string what = IsQuoted() ? "quoted " + Describe(*this) : Describe(*this);
  return Fail(MakeError(std::string(key) + ": cannot read " + what + " as a boolean"));
}

void Document::Free::operator()(fy_document* doc) const { fy_document_destroy(doc); }

// `doc_` is null when the text held no document, which gives an absent root.
Node Document::root() const { return Node(doc_ ? fy_document_root(doc_.get()) : nullptr, input_); }

namespace {

// Diagnostics that go nowhere: libfyaml would otherwise print to standard error.
fy_diag* CreateQuietDiag() {
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;
  // A lambda without captures converts to the function pointer libfyaml expects; it discards every
  // message.
  diag_cfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
  diag_cfg.colorize = false;
  return fy_diag_create(&diag_cfg);
}

}  // namespace

Result<Document> Document::Parse(std::string_view text) {
  // The unique_ptr releases the diagnostics object on every return path.
  std::unique_ptr<fy_diag, void (*)(fy_diag*)> diag(CreateQuietDiag(), fy_diag_destroy);
  if (!diag) return Fail("yaml: cannot create the diagnostics of the parser");
  // Errors are collected so the first one can be read back after the build fails.
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  cfg.diag = diag.get();
  Document document;
  // Stored so that Node can slice one-line plain scalars straight from the caller's text, which
  // must therefore outlive the document.
  document.input_ = text.data();
  document.doc_.reset(fy_document_build_from_string(&cfg, text.data(), text.size()));
  if (document.doc_) return document;

  void* iter = nullptr;
  // Only the first collected error is reported.
  if (fy_diag_error* error = fy_diag_errors_iterate(diag.get(), &iter)) {
    return Fail("line " + std::to_string(error->line) + ", column " +
                std::to_string(error->column) + ": " + (error->msg ? error->msg : "syntax error"));
  }
  // No document at all (empty text, only comments): nothing to read.
  return document;
}

// ---------------------------------------------------------------------------------------------
// Reading events.

EventReader::EventReader(std::string_view text) : input_(text) {
  // A failed setup marks the reader failed, so Advance and every call built on it return false.
  diag_ = CreateQuietDiag();
  if (diag_ == nullptr) {
    failed_ = true;
    return;
  }
  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  cfg.diag = diag_;
  parser_ = fy_parser_create(&cfg);
  if (parser_ == nullptr || fy_parser_set_string(parser_, text.data(), text.size()) != 0) {
    failed_ = true;
  }
}

EventReader::~EventReader() {
  // Teardown runs in reverse order of creation: the event is freed through its parser before the
  // parser is destroyed.
  if (event_ != nullptr) fy_parser_event_free(parser_, event_);
  if (parser_ != nullptr) fy_parser_destroy(parser_);
  if (diag_ != nullptr) fy_diag_destroy(diag_);
}

// Failure is sticky. Setting kind_ to kNone also makes IsScalar, IsMapping and IsSequence answer
// false from now on.
bool EventReader::Fail() {
  failed_ = true;
  kind_ = Kind::kNone;
  return false;
}

bool EventReader::Advance() {
  if (failed_) return false;
  // Freeing the previous event ends the life of any text_ taken from its token, which is why
  // Text() is valid only until the reader moves on.
  if (event_ != nullptr) fy_parser_event_free(parser_, event_);
  event_ = fy_parser_parse(parser_);
  if (event_ == nullptr) return Fail();
  text_ = {};
  plain_ = false;
  switch (event_->type) {
    case FYET_SCALAR: {
      kind_ = Kind::kScalar;
      fy_token* token = event_->scalar.value;
      // A scalar event without a token is an empty value; marking it plain makes IsNull true.
      if (token == nullptr) {  // an empty value
        plain_ = true;
        break;
      }
      plain_ = fy_token_scalar_style(token) == FYSS_PLAIN;
      // As in Node: a plain scalar on one line is its source text exactly.
      if (plain_) {
        const fy_mark* start = fy_token_start_mark(token);
        const fy_mark* end = fy_token_end_mark(token);
        if (start != nullptr && end != nullptr && start->line == end->line) {
          text_ = input_.substr(start->input_pos, end->input_pos - start->input_pos);
          break;
        }
      }
      size_t length = 0;
      const char* text = fy_token_get_text(token, &length);
      if (text != nullptr) text_ = std::string_view(text, length);
      break;
    }
    case FYET_SEQUENCE_START:
      kind_ = Kind::kSequence;
      break;
    case FYET_MAPPING_START:
      kind_ = Kind::kMapping;
      break;
    case FYET_SEQUENCE_END:
      kind_ = Kind::kSequenceEnd;
      break;
    case FYET_MAPPING_END:
      kind_ = Kind::kMappingEnd;
      break;
    case FYET_ALIAS:
      // Following it would need the anchored value kept around; Document does that.
      return Fail();
    // Stream and document start or end events get kNone, so callers such as Begin and End check
    // event_->type instead.
    default:
      kind_ = Kind::kNone;
      break;
  }
  return true;
}

// Expects stream start, then either stream end (an empty stream, false without failing) or a
// document start followed by a value. For "a: 1" it ends standing on the mapping.
bool EventReader::Begin() {
  if (!Advance() || event_->type != FYET_STREAM_START || !Advance()) return Fail();
  if (event_->type == FYET_STREAM_END) return false;
  if (event_->type != FYET_DOCUMENT_START || !Advance()) return Fail();
  if (kind_ != Kind::kScalar && kind_ != Kind::kSequence && kind_ != Kind::kMapping) return Fail();
  return true;
}

bool EventReader::End() {
  // Consuming the root value has already moved onto the next event.
  if (failed_ || event_->type != FYET_DOCUMENT_END) return Fail();
  return true;
}

bool EventReader::IsNull() const { return kind_ == Kind::kScalar && plain_ && IsNullText(text_); }

bool EventReader::EnterMapping() {
  if (kind_ != Kind::kMapping) return Fail();
  // Per-depth key lists are reused; clearing the list at this depth drops the keys of an earlier
  // sibling mapping so they cannot count as duplicates.
  if (keys_.size() == depth_) keys_.emplace_back();
  keys_[depth_++].clear();
  return Advance();
}

bool EventReader::EnterSequence() {
  if (kind_ != Kind::kSequence) return Fail();
  return Advance();
}

bool EventReader::NextEntry(std::string_view* key) {
  if (failed_) return false;
  // The end event closes the innermost mapping: depth_ drops and the reader moves past it.
  if (kind_ == Kind::kMappingEnd) {
    --depth_;
    Advance();
    return false;
  }
  if (kind_ != Kind::kScalar) return Fail();
  // Two keys with the same text are a duplicate to Document whatever their styles.
  std::vector<std::string>& seen = keys_[depth_ - 1];
  for (const std::string& other : seen) {
    if (other == text_) return Fail();
  }
  seen.emplace_back(text_);
  *key = seen.back();
  return Advance();
}

// Items are not advanced past here; the caller's typed read or Skip consumes each one. Only the
// end event is consumed.
bool EventReader::NextItem() {
  if (failed_) return false;
  if (kind_ == Kind::kSequenceEnd) {
    Advance();
    return false;
  }
  return true;
}

// Recurses through nested collections, so duplicate keys inside skipped content still fail.
bool EventReader::Skip() {
  switch (kind_) {
    case Kind::kScalar:
      return Advance();
    case Kind::kMapping: {
      if (!EnterMapping()) return false;
      std::string_view key;
      while (NextEntry(&key)) {
        if (!Skip()) return false;
      }
      // NextEntry returns false both at the end and on failure, so failed_ tells the two apart.
      return !failed_;
    }
    case Kind::kSequence:
      if (!EnterSequence()) return false;
      while (NextItem()) {
        if (!Skip()) return false;
      }
      return !failed_;
    default:
      return Fail();
  }
}

bool EventReader::ReadString(std::string& out) {
  if (kind_ != Kind::kScalar) return Fail();
  // IsNull only holds for plain scalars, so a quoted "~" keeps its text.
  if (IsNull()) {
    out.clear();
  } else {
    out.assign(text_);
  }
  return Advance();
}

bool EventReader::ReadInt(std::int64_t& out) {
  // IsNull already implies a plain scalar, so the kind check only matters for the non-null case.
  if (IsNull()) {
    out = 0;
  } else if (kind_ != Kind::kScalar || !plain_ || !PlainInt(text_, &out)) {
    return Fail();
  }
  return Advance();
}

bool EventReader::ReadBool(bool& out) {
  if (IsNull()) {
    out = false;
  } else if (kind_ != Kind::kScalar || !plain_ || !PlainBool(text_, &out)) {
    return Fail();
  }
  return Advance();
}

}  // namespace gatewright::base::yaml
