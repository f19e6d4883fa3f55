#pragma once
// The audit log: one JSON object per line, appended under a companion lock file by the journal
// collector and by every interface process, and read back from its end by the audit screen.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace gatewright::audit {

struct Event {
  base::Timestamp Time;
  std::string User;
  std::string Action;  // "connect", "disconnect" or "admin"
  std::string Detail;  // left out of the line when empty
  std::string SrcIP;   // left out of the line when empty
  friend bool operator==(const Event&, const Event&) = default;
};

// The log line of `ev` without its line feed: keys time, user, action, detail, src_ip; "<", ">",
// "&", U+2028 and U+2029 escaped; each invalid UTF-8 byte written as \ufffd. Never fails.
std::string EncodeEvent(const Event& ev);
// Decodes one log line; fails on anything but a JSON object whose known keys have the right types
// and whose "time", when present, is an RFC 3339 text. Unknown keys are ignored.
base::Result<Event> DecodeEvent(std::string_view line);

// Appends `ev` as one line to the log at `path`, holding the exclusive lock on `path`.lock for
// the whole open-write-close and waiting for it as long as needed. Errors: "lock audit log: %w",
// "open audit log: %w", and the write error unwrapped.
base::Status Append(const std::string& path, const Event& ev);

struct Recent {
  std::vector<Event> Events;  // oldest first
  base::Status Status;        // a read failure; Events may still hold the records found before it
};

// The last `n` records of the log that decode, oldest first, read backwards from the end of the
// file without a lock, so the cost depends on `n` and not on the size of the log. Lines that do
// not decode, and lines longer than 1 MiB, are skipped. A missing log gives no records and no
// error; failing to open or read it gives that error unwrapped.
Recent ReadRecent(const std::string& path, std::size_t n);

}  // namespace gatewright::audit
