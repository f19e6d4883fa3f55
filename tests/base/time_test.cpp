/*
 * Checks timestamp parsing and formatting. Fixture lines must come back byte for byte after
 * ParseRFC3339 then FormatRFC3339Nano, looser spellings are normalised and malformed ones
 * rejected. A parsed Timestamp keeps both the instant (unix_seconds) and the offset it was written
 * with, and Now is checked to carry the process's local offset.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/temp_dir.h"

namespace gatewright::base {
namespace {

TEST(TimeTest, ReferenceTimestampsRoundTrip) {
  std::istringstream lines(testing::ReadFixture("rfc3339nano.txt"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    auto parsed = ParseRFC3339(line);
    // The first line that fails to parse stops the test and prints the parser's message.
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(FormatRFC3339Nano(*parsed), line);
    ++count;
  }
  // The count pins the fixture at five lines, so a shortened file is noticed.
  EXPECT_EQ(count, 5);
}

TEST(TimeTest, ParsesTheWiderFamilyAndRejectsGarbage) {
  // Lowercase t and z are accepted, and the tenth fractional digit is dropped: formatting gives
  // uppercase letters and at most nine digits.
  auto t = ParseRFC3339("2026-07-23t05:29:05.1234567891z");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatRFC3339Nano(*t), "2026-07-23T05:29:05.123456789Z");
  auto minus = ParseRFC3339("2026-01-01T00:00:00-05:30");
  ASSERT_TRUE(minus);
  EXPECT_EQ(minus->offset_seconds, -(5 * 3600 + 30 * 60));
  EXPECT_EQ(FormatRFC3339Nano(*minus), "2026-01-01T00:00:00-05:30");
  // The same instant in two zones is equal in time but keeps its own offset.
  auto utc = ParseRFC3339("2026-01-01T05:30:00Z");
  ASSERT_TRUE(utc);
  // Midnight at -05:30 is 0 + 5.5 h = 05:30 UTC, so both parses hold the same unix_seconds.
  EXPECT_EQ(utc->unix_seconds, minus->unix_seconds);
  // Rejected: empty, a word, month 13, no offset, an offset without its colon, and a dot with no
  // digits.
  for (const char* bad : {"", "yesterday", "2026-13-01T00:00:00Z", "2026-01-01T00:00:00",
                          "2026-01-01T00:00:00+0300", "2026-01-01T00:00:00.Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRFC3339(bad));
  }
}

TEST(TimeTest, NowCarriesTheLocalOffset) {
  setenv("TZ", "MSK-3", 1);  // POSIX form: needs no zone database
  tzset();
  Timestamp now = Now();
  EXPECT_EQ(now.offset_seconds, 3 * 3600);
  EXPECT_TRUE(FormatRFC3339Nano(now).ends_with("+03:00"));
  // Unsetting TZ and reloading keeps later tests in the same process from inheriting the pinned
  // zone.
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace gatewright::base
