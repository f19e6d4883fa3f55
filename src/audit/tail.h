#pragma once
// The journal collector: follows the SSH daemon's entries in the systemd journal and turns logins,
// logouts and refused forwards into audit records.
//
// Entries are read as journalctl's JSON lines and chosen by fields that journald itself sets and
// no process can choose (_EXE, _UID); the message texts are matched from their first character,
// because sshd writes text chosen by the remote client (user names, requested hosts) into them.
// An entry whose sender journald could no longer see (no _EXE) counts only under the daemon's
// process name and only for the sender's own account, or when root sent it.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit.h"
#include "base/error.h"

namespace gatewright::audit {

// One journal entry: the fields the collector looks at, decoded from journalctl's JSON form.
// A field journalctl printed as null (longer than its limit), as several values, or not at all
// is absent.
struct JournalEntry {
  std::optional<std::string> Cursor;    // __CURSOR
  std::optional<std::string> Realtime;  // __REALTIME_TIMESTAMP: microseconds since the epoch
  std::optional<std::string> Exe;       // _EXE: the sending process's executable
  std::optional<std::string> UID;       // _UID: its user id
  std::optional<std::string> Comm;      // _COMM: its process name
  std::optional<std::string> Message;   // MESSAGE, also when sent as an array of bytes
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// Decodes one line of `journalctl -o json`. Fails on anything but one JSON object.
base::Result<JournalEntry> DecodeJournalEntry(std::string_view line);

// What one daemon message means for the audit log.
struct MessageMatch {
  std::string Action;  // "connect", "disconnect" or "denied"
  std::string User;    // empty for "denied": the user is the entry's _UID
  std::string SrcIP;
  std::string Detail;  // "denied": the refused destination, host:port
  friend bool operator==(const MessageMatch&, const MessageMatch&) = default;
};

// Matches a message of the daemon against the four recognised forms, each from its first
// character (as extended regular expressions):
//   connect     ^Accepted publickey for (\S+) from (\S+) port [0-9]+( |$)
//   disconnect  ^Disconnected from user (\S+) (\S+) port [0-9]+$
//   disconnect  ^pam_unix\(sshd(-session)?:session\): session closed for user (\S+)$
//   denied      ^Received request from (\S+) port [0-9]+ to connect to host (.+) port ([0-9]+),
//               but the request was denied\.$
std::optional<MessageMatch> MatchMessage(std::string_view message);

// The daemon's executables as journald names them in _EXE: sshd and, where it exists, the
// per-connection sshd-session, at their resolved paths. Never empty.
std::vector<std::string> DaemonExecutables();

// The cursor file of the audit log at `logPath`: `logPath` + ".cursor".
std::string CursorPath(const std::string& logPath);

// The journalctl argument vector (program name first): follow, JSON with the fields the collector
// reads, only entries of the daemon's executables or process names; after `cursor` when it is
// set, else from the end of the journal.
std::vector<std::string> JournalctlArgs(const std::vector<std::string>& daemonExecutables,
                                        const std::optional<std::string>& cursor);

struct TailOptions {
  // Refused forwards are recorded for members of this group only (the managed accounts).
  std::string managedGroup;
  // Entries from other executables are ignored.
  std::vector<std::string> daemonExecutables = DaemonExecutables();
  // Where skipped entries and lost records are reported.
  std::FILE* diagnostics = stderr;
};

// Counts of one run, for tests and benchmarks.
struct CollectStats {
  std::uint64_t entries = 0;      // complete lines read
  std::uint64_t records = 0;      // records appended
  std::uint64_t overlong = 0;     // lines skipped for their length
  std::uint64_t lostRecords = 0;  // appends that failed
};

// Longest journal line the collector reads; longer ones are skipped and counted.
inline constexpr std::size_t kMaxJournalLine = 64 << 10;

// Reads journal JSON lines from `fd` (journalctl's pipe, or a file) until its end, appending one
// record per recognised entry to the log at `logPath` and keeping the cursor of the last entry
// read in CursorPath(logPath). Over-long lines and failed appends are reported on
// `options.diagnostics` and the reading goes on. Error: the read error, unwrapped.
base::Status CollectJournal(int fd, const std::string& logPath, const TailOptions& options,
                            CollectStats* stats = nullptr);

// Runs journalctl (JournalctlArgs, continuing after the saved cursor) and collects its output
// until it ends; returns its exit result ("exit status N"), nothing for a normal exit. A
// journalctl that fails before printing anything after being given a saved cursor is run once
// more from the end of the journal (said on `options.diagnostics`). Errors: "start journalctl:
// %w", and the read error.
base::Status TailJournal(const std::string& logPath, const TailOptions& options);

}  // namespace gatewright::audit
