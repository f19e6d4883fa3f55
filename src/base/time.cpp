/*
 * Converts between Unix seconds and civil dates, and formats and parses RFC 3339 text. A Timestamp
 * carries seconds, nanoseconds and the UTC offset that applied. Civil adds that offset and splits
 * the result into a date and a time of day, which FormatRFC3339Nano prints. ParseRFC3339 goes the
 * other way: it turns the date and time into local seconds with DaysFromCivil and subtracts the
 * parsed offset.
 */
#include "base/time.h"

#include <time.h>

#include <cstdio>

#include <fmt/format.h>

namespace gatewright::base {
namespace {

// Days since 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Moving January and February to the previous year puts the leap day at the end of a March-based
  // year. Example 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // Floor division keeps era correct for days before the epoch of the 400-year cycles.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// Reads exactly count digits; returns false when the text runs out or a non-digit appears,
// possibly after writing a partial value.
bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

// Compares seconds first and nanoseconds only on a tie. The offset plays no part, so the same
// instant in two zones is never Before the other.
bool Timestamp::Before(const Timestamp& other) const {
  return unix_seconds != other.unix_seconds ? unix_seconds < other.unix_seconds
                                            : nanos < other.nanos;
}

Timestamp LocalTime(std::int64_t unix_seconds, std::int32_t nanos) {
  time_t secs = static_cast<time_t>(unix_seconds);
  struct tm local{};
  localtime_r(&secs, &local);
  // tm_gmtoff is the offset in effect at that instant, so timestamps on either side of a
  // daylight-saving change keep their own offsets.
  return Timestamp{unix_seconds, nanos, static_cast<std::int32_t>(local.tm_gmtoff)};
}

Timestamp Now() {
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return LocalTime(now.tv_sec, static_cast<std::int32_t>(now.tv_nsec));
}

CivilTime Civil(const Timestamp& t) {
  std::int64_t local = t.unix_seconds + t.offset_seconds;
  // Floor division puts times before 1970 on the previous day: local -1 gives days -1 and rest
  // 86399, that is 1969-12-31 23:59:59.
  std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  std::int64_t rest = local - days * 86400;
  CivilTime c{};
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

std::string FormatRFC3339Nano(const Timestamp& t) {
  CivilTime c = Civil(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (t.nanos != 0) {
    std::string fraction = fmt::format("{:09}", t.nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    int offset = t.offset_seconds;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    // Example: -19800 seconds prints as "-05:30"; seconds below a whole minute are not shown.
    out += fmt::format("{}{:02}:{:02}", sign, offset / 3600, offset / 60 % 60);
  }
  return out;
}

Result<Timestamp> ParseRFC3339(std::string_view text) {
  auto bad = [&] { return Fail(fmt::format("parsing time \"{}\": not an RFC 3339 timestamp", text)); };
  int year, month, day, hour = 0, minute = 0, second = 0;
  // Digits checks its own bounds, and the size check comes before text[4] and text[7] are read.
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day)) {
    return bad();
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return bad();
  std::int32_t nanos = 0;
  int offset = 0;
  std::size_t pos = 10;
  // Text of exactly ten characters is a date alone, read as midnight UTC.
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return bad();
    ++pos;
    if (!Digits(text, pos, 2, hour) || pos + 2 >= text.size() || text[pos + 2] != ':' ||
        !Digits(text, pos + 3, 2, minute) || pos + 5 >= text.size() || text[pos + 5] != ':' ||
        !Digits(text, pos + 6, 2, second)) {
      return bad();
    }
    pos += 8;
    // Second 60 is accepted for a leap second.
    if (hour > 23 || minute > 59 || second > 60) return bad();
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      std::size_t digits = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Digits past the ninth are read but dropped, truncating rather than rounding. The loop
        // below scales short fractions: ".5" gives 5, then ten times eight gives 500000000.
        if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
        ++digits;
        ++pos;
      }
      if (digits == 0) return bad();
      for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    // Once a time is present, a zone (Z or an offset) is required.
    if (pos >= text.size()) return bad();
    if (text[pos] == 'Z' || text[pos] == 'z') {
      ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
      int oh, om;
      if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
          !Digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
        return bad();
      }
      offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
      pos += 6;
    } else {
      return bad();
    }
    if (pos != text.size()) return bad();
  }
  std::int64_t local = DaysFromCivil(year, static_cast<unsigned>(month),
                                     static_cast<unsigned>(day)) * 86400 +
                       hour * 3600 + minute * 60 + second;
  // Subtracting the offset gives UTC: "2020-01-01T05:30:00+05:30" yields the local seconds for
  // 05:30 minus 19800, that is midnight UTC, with 19800 kept as the offset.
  return Timestamp{local - offset, nanos, offset};
}

}  // namespace gatewright::base
