// What a plain scalar means: to the writer, whether it must be quoted; to the readers, its value.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "yaml/scalar.h"

namespace gatewright::yaml {
namespace {

// Resolution of plain scalars. A string may be written plain only when no YAML reader would take
// it for something else; this follows what common 1.1 and 1.2 readers resolve, including the 1.1
// booleans (yes/no/on/off/y/n) and sexagesimal numbers that 1.2 dropped.

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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
  bool sign = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    *negative = s[0] == '-';
    sign = true;
    s.remove_prefix(1);
  }
  unsigned base = 10;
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
  if (s.empty()) return false;
  std::uint64_t value = 0;
  for (char c : s) {
    const unsigned d = static_cast<unsigned>(DigitValue(c));
    if (d >= base) return false;
    if (value > (UINT64_MAX - d) / base) return false;
    value = value * base + d;
  }
  const std::uint64_t limit =
      sign ? (*negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1) : UINT64_MAX;
  if (value > limit) return false;
  *magnitude = value;
  return true;
}

// Digits, each underscore standing between two digits.
std::size_t ScanDigitsWithSeparators(std::string_view s, std::size_t i) {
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
  errno = 0;
  double value = std::strtod(text.c_str(), nullptr);
  return !(errno == ERANGE && std::isinf(value));
}

// ".5", ".5e3", ".5_0": a float that starts with its point.
bool IsPointFloat(std::string_view s) {
  std::size_t i = ScanDigitsWithSeparators(s, 1);
  if (i == std::string_view::npos) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    i = ScanDigitsWithSeparators(s, i);
    if (i == std::string_view::npos) return false;
  }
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
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

// One or two digits in [low, high].
bool ScanNumber(std::string_view s, std::size_t& i, int low, int high, bool exactly_two = false) {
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
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  std::size_t i = 5;
  std::size_t month_at = i;
  if (!ScanNumber(s, i, 1, 12)) return false;
  const int month = std::atoi(std::string(s.substr(month_at, i - month_at)).c_str());
  if (i >= s.size() || s[i] != '-') return false;
  ++i;
  std::size_t day_at = i;
  if (!ScanNumber(s, i, 1, 31)) return false;
  if (std::atoi(std::string(s.substr(day_at, i - day_at)).c_str()) > DaysIn(month, year)) {
    return false;
  }
  if (i == s.size()) return true;
  const char separator = s[i];
  if (separator != 'T' && separator != 't' && separator != ' ') return false;
  ++i;
  if (!ScanNumber(s, i, 0, 23) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ScanNumber(s, i, 0, 59) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ScanNumber(s, i, 0, 59)) return false;
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && IsDigit(s[i + 1])) {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (separator == ' ') return i == s.size();
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  if (s.size() - i != 6 || (s[i] != '+' && s[i] != '-') || s[i + 3] != ':') return false;
  for (std::size_t k : {i + 1, i + 2, i + 4, i + 5}) {
    if (!IsDigit(s[k])) return false;
  }
  return true;
}

}  // namespace

bool ResolvesToNonString(std::string_view s) {
  if (s.empty()) return true;
  const char first = s[0];
  const bool keyword_start = std::string_view("yYnNtTfFoO~").find(first) != std::string_view::npos;
  const bool number_start = IsDigit(first) || first == '+' || first == '-';
  if (!keyword_start && !number_start && first != '.') return false;
  if (IsKeyword(s) || IsOldBool(s)) return true;
  if (keyword_start) return false;
  if (first == '.') return IsPointFloat(s);
  if (IsTimestamp(s) || IsSexagesimal(s)) return true;
  const std::string plain = WithoutUnderscores(s);
  bool negative;
  std::uint64_t magnitude;
  return ParseInteger(plain, /*leading_zero_octal=*/true, &negative, &magnitude) ||
         IsDecimalFloat(plain);
}

bool IsNullText(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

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

bool PlainBool(std::string_view text, bool* out) {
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

}  // namespace gatewright::yaml
