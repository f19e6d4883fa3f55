#pragma once
// Timestamps that keep their zone offset, written in RFC 3339 with up to nine fraction digits.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace gatewright::base {

struct Timestamp {
  std::int64_t unix_seconds = 0;
  std::int32_t nanos = 0;           // 0..999,999,999
  std::int32_t offset_seconds = 0;  // east of UTC; 0 is written as "Z"

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  // Orders by instant, ignoring the offset.
  bool Before(const Timestamp& other) const;
};

// The current time of the host's clock, in the host's local zone.
Timestamp Now();
// Builds a timestamp from an instant, taking the offset the host's local zone has at that instant.
Timestamp LocalTime(std::int64_t unix_seconds, std::int32_t nanos);

// "2026-07-23T08:29:05.123456789+03:00": fraction without trailing zeros, "Z" for offset 0.
std::string FormatRFC3339Nano(const Timestamp& t);
// Any RFC 3339 date-time: "T" or "t" (or a space) between date and time, any number of fraction
// digits (more than nine are truncated), "Z"/"z" or "±hh:mm".
Result<Timestamp> ParseRFC3339(std::string_view text);

// Wall-clock parts of the timestamp in its own offset.
struct CivilTime {
  int year, month, day, hour, minute, second;
};
CivilTime Civil(const Timestamp& t);

}  // namespace gatewright::base
