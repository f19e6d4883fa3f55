#include "audit/tail.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/file.h"
#include "base/process.h"
#include "base/text.h"
#include "base/time.h"

namespace gatewright::audit {
namespace {

// ---- journalctl's JSON ----------------------------------------------------------------------

// A reader over one JSON text that decodes only what the collector needs and skips the rest.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool Eat(char c) {
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool AtEnd() {
    SkipSpace();
    return pos_ == s_.size();
  }
  char Peek() {
    SkipSpace();
    return pos_ < s_.size() ? s_[pos_] : '\0';
  }

  // A string at the current position; its decoded text goes to `out` unless that is null.
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    const std::size_t start = pos_;
    // Most texts hold no escapes: find the closing quote and take the bytes as they are.
    for (;;) {
      const void* quote = std::memchr(s_.data() + pos_, '"', s_.size() - pos_);
      if (quote == nullptr) return false;
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(quote) - s_.data());
      std::size_t slashes = 0;
      while (end - slashes > start && s_[end - slashes - 1] == '\\') ++slashes;
      pos_ = end + 1;
      if (slashes % 2 == 0) {
        if (out == nullptr) return true;
        std::string_view raw = s_.substr(start, end - start);
        if (raw.find('\\') == std::string_view::npos) {
          out->assign(raw);
          return true;
        }
        return Unescape(raw, *out);
      }
    }
  }

  // Any value, skipped. Depth is bounded so that a hostile line cannot exhaust the stack.
  bool SkipValue(int depth = 0) {
    if (depth > 32) return false;
    const char c = Peek();
    if (c == '"') return String(nullptr);
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      if (Eat(close)) return true;
      do {
        if (c == '{' && (!String(nullptr) || !Eat(':'))) return false;
        if (!SkipValue(depth + 1)) return false;
      } while (Eat(','));
      return Eat(close);
    }
    // A number, true, false or null.
    const std::size_t start = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) ||
                                s_[pos_] == '-' || s_[pos_] == '+' || s_[pos_] == '.')) {
      ++pos_;
    }
    return pos_ > start;
  }

  // A field value as the collector takes it: a string, or an array of byte values (journalctl's
  // form for texts that are not clean UTF-8). Null, several values and anything else give
  // nothing; false only for broken JSON.
  bool FieldValue(std::optional<std::string>& out) {
    out.reset();
    const char c = Peek();
    if (c == '"') {
      std::string text;
      if (!String(&text)) return false;
      out = std::move(text);
      return true;
    }
    if (c != '[') return SkipValue();
    const std::size_t start = pos_;
    ++pos_;
    std::string bytes;
    if (!Eat(']')) {
      do {
        SkipSpace();
        unsigned value = 0;
        auto [end, ec] = std::from_chars(s_.data() + pos_, s_.data() + s_.size(), value);
        if (ec != std::errc() || value > 255) {
          // Not a byte array (a field with several values): skip it whole.
          pos_ = start;
          return SkipValue();
        }
        pos_ = static_cast<std::size_t>(end - s_.data());
        bytes += static_cast<char>(value);
      } while (Eat(','));
      if (!Eat(']')) return false;
    }
    out = std::move(bytes);
    return true;
  }

 private:
  static int Hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = s[i];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  static bool Unescape(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        out += raw[i];
        continue;
      }
      if (++i >= raw.size()) return false;
      switch (raw[i]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          int rune = Hex4(raw, i + 1);
          if (rune < 0) return false;
          i += 4;
          if (rune >= 0xD800 && rune <= 0xDBFF && i + 2 < raw.size() && raw[i + 1] == '\\' &&
              raw[i + 2] == 'u') {
            const int low = Hex4(raw, i + 3);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
          }
          if (rune >= 0xD800 && rune <= 0xDFFF) rune = 0xFFFD;
          base::AppendRune(out, rune);
          break;
        }
        default:
          return false;
      }
    }
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// ---- the daemon's messages ------------------------------------------------------------------

// A cursor over one message, taking it apart the way the anchored patterns read it.
class MessageReader {
 public:
  explicit MessageReader(std::string_view text) : s_(text) {}
  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // \S+
  bool Token(std::string& out) {
    std::size_t end = pos_;
    while (end < s_.size() && !IsSpace(s_[end])) ++end;
    if (end == pos_) return false;
    out.assign(s_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }
  // [0-9]+
  bool Digits(std::string* out = nullptr) {
    std::size_t end = pos_;
    while (end < s_.size() && s_[end] >= '0' && s_[end] <= '9') ++end;
    if (end == pos_) return false;
    if (out != nullptr) out->assign(s_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }
  bool AtEnd() const { return pos_ == s_.size(); }
  std::string_view Rest() const { return s_.substr(pos_); }

 private:
  // The white space of \s: space, tab, line feed, vertical tab, form feed, carriage return.
  static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  std::string_view s_;
  std::size_t pos_ = 0;
};

std::optional<MessageMatch> MatchAccepted(std::string_view message) {
  MessageReader r(message);
  MessageMatch m{"connect"};
  if (!r.Literal("Accepted publickey for ") || !r.Token(m.User) || !r.Literal(" from ") ||
      !r.Token(m.SrcIP) || !r.Literal(" port ") || !r.Digits()) {
    return std::nullopt;
  }
  if (!r.AtEnd() && !r.Literal(" ")) return std::nullopt;
  return m;
}

std::optional<MessageMatch> MatchDisconnected(std::string_view message) {
  MessageReader r(message);
  MessageMatch m{"disconnect"};
  if (!r.Literal("Disconnected from user ") || !r.Token(m.User) || !r.Literal(" ") ||
      !r.Token(m.SrcIP) || !r.Literal(" port ") || !r.Digits() || !r.AtEnd()) {
    return std::nullopt;
  }
  return m;
}

std::optional<MessageMatch> MatchSessionClosed(std::string_view message) {
  MessageReader r(message);
  MessageMatch m{"disconnect"};
  // The PAM service is "sshd"; builds that run sshd-session have been seen to name it so.
  if (!r.Literal("pam_unix(sshd") || !(r.Literal(":") || r.Literal("-session:")) ||
      !r.Literal("session): session closed for user ") || !r.Token(m.User) || !r.AtEnd()) {
    return std::nullopt;
  }
  return m;
}

std::optional<MessageMatch> MatchDenied(std::string_view message) {
  MessageReader r(message);
  MessageMatch m{"denied"};
  if (!r.Literal("Received request from ") || !r.Token(m.SrcIP) || !r.Literal(" port ") ||
      !r.Digits() || !r.Literal(" to connect to host ")) {
    return std::nullopt;
  }
  // The host is the client's own text and may hold anything; the daemon's words follow the
  // last " port ".
  constexpr std::string_view kTail = ", but the request was denied.";
  std::string_view rest = r.Rest();
  if (rest.size() < kTail.size() || rest.substr(rest.size() - kTail.size()) != kTail) {
    return std::nullopt;
  }
  rest.remove_suffix(kTail.size());
  const std::size_t port = rest.rfind(" port ");
  if (port == std::string_view::npos || port == 0) return std::nullopt;
  const std::string_view digits = rest.substr(port + 6);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  m.Detail.assign(rest.substr(0, port));
  m.Detail += ':';
  m.Detail += digits;
  return m;
}

// ---- the cursor file ------------------------------------------------------------------------

bool ValidCursor(std::string_view cursor) {
  return !cursor.empty() && cursor.size() <= 1024 &&
         cursor.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
             "0123456789=;_-") == std::string_view::npos;
}

// The saved position: the cursor of the last entry read, as the first line of the file.
std::optional<std::string> LoadCursor(const std::string& path, std::FILE* diagnostics) {
  auto text = base::ReadFile(path);
  if (!text) {
    if (!text.error().IsNotExist()) {
      std::fprintf(diagnostics, "audit-tail: %s; starting at the end of the journal\n",
                   text.error().text().c_str());
    }
    return std::nullopt;
  }
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  if (line.empty()) return std::nullopt;
  if (!ValidCursor(line)) {
    std::fprintf(diagnostics,
                 "audit-tail: %s does not hold a journal cursor; starting at the end "
                 "of the journal\n",
                 path.c_str());
    return std::nullopt;
  }
  return std::string(line);
}

// Keeps the cursor with one write per save, so that a collector killed at any moment leaves
// either the old or the new cursor: the new text and a line feed, then spaces over whatever is
// left of a longer old one.
class CursorFile {
 public:
  CursorFile(const std::string& path, std::FILE* diagnostics)
      : path_(path), diagnostics_(diagnostics) {}

  void Save(std::string_view cursor) {
    if (cursor == saved_ || failed_) return;
    if (!fd_.valid()) {
      fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640));
      if (!fd_.valid()) return Fail(errno, "open");
      struct stat info {};
      if (::fstat(fd_.get(), &info) == 0) length_ = static_cast<std::size_t>(info.st_size);
    }
    buffer_.assign(cursor);
    buffer_ += '\n';
    if (buffer_.size() < length_) buffer_.append(length_ - buffer_.size(), ' ');
    const ssize_t n = ::pwrite(fd_.get(), buffer_.data(), buffer_.size(), 0);
    if (n != static_cast<ssize_t>(buffer_.size())) return Fail(n < 0 ? errno : EIO, "write");
    length_ = buffer_.size();
    saved_.assign(cursor);
  }

 private:
  void Fail(int errnum, const char* op) {
    // Collecting matters more than the position: go on, and say once that a restart will not
    // know where to continue.
    failed_ = true;
    std::fprintf(diagnostics_, "audit-tail: %s; a restart will start at the end of the journal\n",
                 base::Error::FromErrno(errnum, std::string(op) + " " + path_).text().c_str());
    std::fflush(diagnostics_);
  }

  std::string path_;
  std::FILE* diagnostics_;
  base::UniqueFd fd_;
  std::size_t length_ = 0;
  std::string saved_;
  std::string buffer_;
  bool failed_ = false;
};

// Holds back termination signals while a record is appended and the cursor saved, so that a
// service stop never leaves a record whose cursor a restart would read again. A signal that came
// meanwhile is delivered when the guard ends.
class TerminationDeferred {
 public:
  TerminationDeferred() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~TerminationDeferred() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  TerminationDeferred(const TerminationDeferred&) = delete;
  TerminationDeferred& operator=(const TerminationDeferred&) = delete;

 private:
  sigset_t old_;
};

// ---- managed accounts -----------------------------------------------------------------------

struct Account {
  std::string name;
  gid_t gid = 0;
};

// The account of a journal _UID text.
std::optional<Account> LookupUID(std::string_view uidText) {
  unsigned long uid = 0;
  if (!base::ParseDecimal(uidText, uid) || uid > UINT_MAX) return std::nullopt;
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (::getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) ==
         ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return Account{pw.pw_name, pw.pw_gid};
}

// Whether the account belongs to `group`, as its primary group or a supplementary one.
bool MemberOf(const Account& account, const std::string& group) {
  if (group.empty()) return false;
  std::vector<char> buffer(16384);
  struct group gr {};
  struct group* found = nullptr;
  while (::getgrnam_r(group.c_str(), &gr, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return false;
  if (gr.gr_gid == account.gid) return true;
  for (char** member = gr.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (account.name == *member) return true;
  }
  return false;
}

// The process names (_COMM, at most 15 characters) of the daemon's executables.
std::vector<std::string> ProcessNames(const std::vector<std::string>& executables) {
  std::vector<std::string> names;
  for (const auto& exe : executables) {
    std::string name = exe.substr(exe.rfind('/') + 1).substr(0, 15);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// ---- collecting -----------------------------------------------------------------------------

base::Timestamp EntryTime(const JournalEntry& entry) {
  if (entry.Realtime) {
    std::int64_t micros = 0;
    const std::string& text = *entry.Realtime;
    if (base::ParseDecimal(text, micros) && micros >= 0) {
      return base::LocalTime(micros / 1000000, static_cast<std::int32_t>(micros % 1000000) * 1000);
    }
  }
  return base::Now();
}

class Collector {
 public:
  Collector(const std::string& logPath, const TailOptions& options, CollectStats& stats)
      : logPath_(logPath),
        options_(options),
        stats_(stats),
        processNames_(ProcessNames(options.daemonExecutables)),
        cursor_(CursorPath(logPath), options.diagnostics) {}

  void Line(std::string_view line) {
    ++stats_.entries;
    auto entry = DecodeJournalEntry(line);
    if (!entry) return;  // not an entry: nothing to record, nothing to resume from
    if (entry->Cursor) lastCursor_ = std::move(*entry->Cursor);
    if (!entry->Message || !entry->UID) return;
    // journald names the sender's executable only if the process still exists when it looks,
    // and the line a session's own process writes just before it exits ("Disconnected from user
    // ...") comes without one. Such entries are taken by the process name, which any process may
    // choose, so they may speak only for the sender's own account (below).
    const bool byExecutable = entry->Exe && Contains(options_.daemonExecutables, *entry->Exe);
    const bool byName = !entry->Exe && entry->Comm && Contains(processNames_, *entry->Comm);
    if (!byExecutable && !byName) return;
    auto match = MatchMessage(*entry->Message);
    if (!match) return;
    Event ev{EntryTime(*entry), std::move(match->User), std::move(match->Action),
             std::move(match->Detail), std::move(match->SrcIP)};
    std::optional<Account> sender;
    if (ev.Action == "denied") {
      // The refusal is logged by the connection's own process, which runs as the user.
      sender = LookupUID(*entry->UID);
      if (!sender || !MemberOf(*sender, options_.managedGroup)) return;
      ev.User = sender->name;
    }
    // Root could write the audit log itself; anyone else speaks only for their own account.
    if (byName && *entry->UID != "0") {
      if (!sender) sender = LookupUID(*entry->UID);
      if (!sender || sender->name != ev.User) return;
    }
    TerminationDeferred deferred;
    if (auto appended = Append(logPath_, ev); appended) {
      ++stats_.records;
    } else {
      ++stats_.lostRecords;
      std::fprintf(options_.diagnostics, "audit-tail: %s record for %s lost: %s\n",
                   ev.Action.c_str(), ev.User.c_str(), appended.error().text().c_str());
      std::fflush(options_.diagnostics);
    }
    SavePosition();
  }

  void Overlong() {
    ++stats_.entries;
    ++stats_.overlong;
    std::fprintf(options_.diagnostics,
                 "audit-tail: skipped a journal entry longer than %zu bytes (%llu so far)\n",
                 kMaxJournalLine, static_cast<unsigned long long>(stats_.overlong));
    std::fflush(options_.diagnostics);
  }

  // Called whenever the input is drained: the entries read so far need not be read again.
  void SavePosition() {
    if (!lastCursor_.empty()) cursor_.Save(lastCursor_);
  }

 private:
  const std::string& logPath_;
  const TailOptions& options_;
  CollectStats& stats_;
  const std::vector<std::string> processNames_;
  CursorFile cursor_;
  std::string lastCursor_;
};

}  // namespace

base::Result<JournalEntry> DecodeJournalEntry(std::string_view line) {
  JsonReader r(line);
  JournalEntry entry;
  if (!r.Eat('{')) return base::Fail("journal entry: not a JSON object");
  if (!r.Eat('}')) {
    std::string key;
    do {
      if (!r.String(&key) || !r.Eat(':')) return base::Fail("journal entry: broken JSON");
      std::optional<std::string>* field = nullptr;
      if (key == "__CURSOR") {
        field = &entry.Cursor;
      } else if (key == "__REALTIME_TIMESTAMP") {
        field = &entry.Realtime;
      } else if (key == "_EXE") {
        field = &entry.Exe;
      } else if (key == "_UID") {
        field = &entry.UID;
      } else if (key == "_COMM") {
        field = &entry.Comm;
      } else if (key == "MESSAGE") {
        field = &entry.Message;
      }
      if (field == nullptr) {
        if (!r.SkipValue()) return base::Fail("journal entry: broken JSON");
        continue;
      }
      // A key given twice is as doubtful as a field with several values: it counts as absent.
      const bool repeated = field->has_value();
      if (!r.FieldValue(*field)) return base::Fail("journal entry: broken JSON");
      if (repeated) field->reset();
    } while (r.Eat(','));
    if (!r.Eat('}')) return base::Fail("journal entry: broken JSON");
  }
  if (!r.AtEnd()) return base::Fail("journal entry: text after the object");
  return entry;
}

std::optional<MessageMatch> MatchMessage(std::string_view message) {
  // The first character tells the candidates apart at no cost for the many other messages.
  switch (message.empty() ? '\0' : message.front()) {
    case 'A':
      return MatchAccepted(message);
    case 'D':
      return MatchDisconnected(message);
    case 'p':
      return MatchSessionClosed(message);
    case 'R':
      return MatchDenied(message);
    default:
      return std::nullopt;
  }
}

std::vector<std::string> DaemonExecutables() {
  // sshd, and the per-connection program of OpenSSH 9.8 and later where distributions put it.
  static constexpr const char* kCandidates[] = {
      "/usr/sbin/sshd",
      "/usr/lib/openssh/sshd-session",
      "/usr/libexec/openssh/sshd-session",
      "/usr/libexec/sshd-session",
      "/usr/local/sbin/sshd",
      "/usr/local/libexec/sshd-session",
  };
  std::vector<std::string> found;
  for (const char* candidate : kCandidates) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(candidate, nullptr),
                                                         &std::free);
    if (resolved == nullptr) continue;
    std::string path = resolved.get();
    if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
  }
  // With no daemon installed, still name one, so that journalctl never shows every entry.
  if (found.empty()) found.emplace_back(kCandidates[0]);
  return found;
}

std::string CursorPath(const std::string& logPath) { return logPath + ".cursor"; }

std::vector<std::string> JournalctlArgs(const std::vector<std::string>& daemonExecutables,
                                        const std::optional<std::string>& cursor) {
  std::vector<std::string> args = {"journalctl", "--follow", "--quiet", "--output=json",
                                   "--output-fields=_EXE,_UID,_COMM,MESSAGE"};
  if (cursor) {
    args.push_back("--after-cursor=" + *cursor);
  } else {
    args.push_back("--lines=0");
  }
  // Entries of the daemon's executables, or ("+") of its process names: those whose executable
  // journald could not see.
  for (const auto& exe : daemonExecutables) args.push_back("_EXE=" + exe);
  args.push_back("+");
  for (const auto& name : ProcessNames(daemonExecutables)) args.push_back("_COMM=" + name);
  return args;
}

base::Status CollectJournal(int fd, const std::string& logPath, const TailOptions& options,
                            CollectStats* stats) {
  CollectStats local;
  Collector collector(logPath, options, stats != nullptr ? *stats : local);
  // One buffer for the whole run: a line up to the limit plus room to read ahead.
  constexpr std::size_t kReadSize = 256 << 10;
  std::vector<char> buffer(kMaxJournalLine + kReadSize);
  std::size_t begin = 0, end = 0;
  bool skipping = false;  // inside an over-long line, until its line feed
  for (;;) {
    if (begin == end) {
      begin = end = 0;
    } else if (buffer.size() - end < kReadSize) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    collector.SavePosition();
    ssize_t n = ::read(fd, buffer.data() + end, buffer.size() - end);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Error::FromErrno(errno, "read journal"));
    }
    if (n == 0) break;
    const std::size_t scanFrom = end;
    end += static_cast<std::size_t>(n);
    std::size_t scan = scanFrom;
    for (;;) {
      const void* found = std::memchr(buffer.data() + scan, '\n', end - scan);
      if (found == nullptr) break;
      const std::size_t newline =
          static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
      if (skipping) {
        skipping = false;
      } else if (newline - begin > kMaxJournalLine) {
        collector.Overlong();
      } else {
        collector.Line(std::string_view(buffer.data() + begin, newline - begin));
      }
      begin = scan = newline + 1;
    }
    if (end - begin > kMaxJournalLine) {
      // No line feed within the limit: drop what we hold and the rest of the line as it comes.
      if (!skipping) collector.Overlong();
      skipping = true;
      begin = end = 0;
    }
  }
  // A last line without its line feed is still an entry.
  if (!skipping && end > begin) {
    collector.Line(std::string_view(buffer.data() + begin, end - begin));
  }
  collector.SavePosition();
  return base::Ok();
}

base::Status TailJournal(const std::string& logPath, const TailOptions& options) {
  auto cursor = LoadCursor(CursorPath(logPath), options.diagnostics);
  for (;;) {
    auto child =
        base::StartWithPipe({.argv = JournalctlArgs(options.daemonExecutables, cursor)});
    if (!child) return base::Fail(child.error().Wrap("start journalctl"));
    CollectStats stats;
    auto collected = CollectJournal(child->stdout_fd(), logPath, options, &stats);
    if (!collected) {
      // journalctl would go on writing into a pipe nobody reads: stop it before waiting.
      child->Kill(SIGTERM);
      (void)child->Wait();  // the read error is the one worth reporting
      return collected;
    }
    auto ended = child->Wait();
    // journalctl refuses a position it cannot seek to and would refuse it again on every restart:
    // start once more from the end of the journal, whose first entry then replaces the cursor.
    if (!ended && cursor && stats.entries == 0) {
      std::fprintf(options.diagnostics,
                   "audit-tail: journalctl refused the saved position (%s); starting at the end "
                   "of the journal\n",
                   ended.error().text().c_str());
      std::fflush(options.diagnostics);
      cursor.reset();
      continue;
    }
    return ended;
  }
}

}  // namespace gatewright::audit
