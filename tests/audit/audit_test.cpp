/*
 * Tests the audit record format, appending and reading back, using a five-line fixture and
 * temporary files. EncodeEvent and DecodeEvent are checked line by line against the fixture.
 * Append is checked for byte-exact output, the modes of the log and its lock file, error text that
 * names the failing step, and concurrent writers in forked processes. ReadRecent is checked for
 * which trailing records it keeps when lines are broken, over-long, blank, end in CRLF or span
 * read blocks. The helpers build inputs and expected user lists that these tests share.
 */
#include "audit/audit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/time.h"
#include "support/temp_dir.h"

namespace gatewright::audit {
namespace {

using testing::ReadFixture;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

// Marks the current test failed without aborting it when the text does not parse, and then returns
// a default Timestamp so the caller still gets a value.
base::Timestamp At(const std::string& text) {
  auto t = base::ParseRFC3339(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : base::Timestamp{};
}

// getline splits on '\n', so a final line feed adds no empty element and a last line without one
// is still kept; a '\r' stays on its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fixture's five records, in its order.
std::vector<Event> FixtureEvents() {
  // Each brace gives the Event fields in declaration order: time, user, action, detail and a fifth
  // field, which the connect record fills with an address. The fourth and fifth records exercise
  // markup characters, line and paragraph separators, quotes, control bytes and invalid UTF-8.
  return {
      {At("2026-07-23T08:29:05+03:00"), "alice", "connect", "", "203.0.113.7"},
      {At("2026-07-23T08:29:05.12Z"), "bob", "disconnect", "", ""},
      {At("2026-07-23T08:29:05.000000001+03:00"), "anna", "admin", "created, groups=[devs ops]",
       ""},
      {At("2026-07-23T08:29:05.999999999-05:30"), "<script>&", "admin",
       "a\u2028b\u2029c \"q\" \\ \t\n\x01 \u00e9", ""},
      {At("2026-07-23T08:29:05Z"), "bad\xffutf8", "admin",
       "key issued/rotated, fingerprint=SHA256:x+y/z", ""},
  };
}

TEST(AuditFormat, EncodesAndDecodesTheFixtureLines) {
  const std::vector<std::string> lines = Lines(ReadFixture("audit-events.jsonl"));
  const std::vector<Event> events = FixtureEvents();
  // The count must match first, so a fixture with an extra or missing line fails here instead of
  // misaligning the per-index comparisons below.
  ASSERT_EQ(lines.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(EncodeEvent(events[i]), lines[i]);
    auto decoded = DecodeEvent(lines[i]);
    ASSERT_TRUE(decoded) << decoded.error().text();
    Event expected = events[i];
    // The fifth record's user holds a 0xff byte that is not valid UTF-8, and decoding turns it
    // into U+FFFD, so that field round-trips only in the encode direction.
    if (i == 4) expected.User = "bad\ufffdutf8";
    EXPECT_EQ(*decoded, expected);
  }
}

TEST(AuditFormat, RejectsWhatIsNotARecord) {
  struct Case {
    const char* name;
    const char* line;
  };
  const Case cases[] = {
      {"empty", ""},
      {"broken json", R"({"time":"2026-07-23T08:29:05Z","user":"a")"},
      {"not an object", R"(["a"])"},
      {"time not rfc3339", R"({"time":"yesterday","user":"a","action":"admin"})"},
      {"user not a string", R"({"time":"2026-07-23T08:29:05Z","user":7,"action":"admin"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeEvent(c.line));
  }
  // Unknown keys are ignored and missing ones stay empty.
  auto partial = DecodeEvent(R"({"user":"a","extra":{"x":[1]}})");
  // A record with no time still decodes, so time is optional, while a present but non-RFC 3339
  // time (above) is rejected.
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->User, "a");
  EXPECT_EQ(partial->Action, "");
}

TEST(AuditAppend, WritesOneLinePerRecordWithPrivateModes) {
  TempDir dir;
  const std::string log = dir.Sub("audit.jsonl");
  // A mask of 022 leaves the group read bit alone, so the 0640 and 0600 checked below are the
  // modes Append asks for and not the effect of a stricter mask; the old mask is restored after
  // the appends.
  const mode_t old_mask = ::umask(022);
  for (const Event& ev : FixtureEvents()) {
    auto appended = Append(log, ev);
    EXPECT_TRUE(appended) << appended.error().text();
  }
  ::umask(old_mask);
  // Appending the events one by one must give the fixture file exactly, one line per record, each
  // ending in a line feed.
  EXPECT_EQ(ReadText(log), ReadFixture("audit-events.jsonl"));

  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // Append also creates a sibling file named by adding ".lock" to the log path, readable and
  // writable by the owner only.
  ASSERT_EQ(::stat((log + ".lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AuditAppend, ReportsEachFailingStep) {
  TempDir dir;
  const Event ev{At("2026-07-23T08:29:05Z"), "a", "admin", "", ""};

  // The lock file is opened before the log, so a missing parent directory shows up as a lock error
  // that names the .lock path.
  auto no_dir = Append(dir.Sub("missing/audit.jsonl"), ev);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().text(), "lock audit log: open " + dir.Sub("missing/audit.jsonl.lock") +
                                       ": no such file or directory");

  // The lock can be taken but the log itself is a directory.
  ASSERT_EQ(::mkdir(dir.Sub("log").c_str(), 0755), 0);
  // The lock now opens beside the directory and the failure moves on to opening the log, which the
  // "open audit log" prefix tells apart.
  auto is_dir = Append(dir.Sub("log"), ev);
  ASSERT_FALSE(is_dir);
  EXPECT_EQ(is_dir.error().text(), "open audit log: open " + dir.Sub("log") + ": is a directory");
}

// A log of `count` records whose users are "u1".."u<count>", one per line.
std::string NumberedLog(int count, const std::string& detail = "") {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    // Every record has the same time and action, so only the user number tells records apart; a
    // non-empty detail pads every line to a chosen length.
    text += EncodeEvent({At("2026-07-23T08:29:05Z"), "u" + std::to_string(i), "admin", detail, ""});
    text += '\n';
  }
  return text;
}

std::vector<std::string> Users(const std::vector<Event>& events) {
  std::vector<std::string> users;
  for (const Event& ev : events) users.push_back(ev.User);
  return users;
}

// Inclusive at both ends: Range(76, 100) is the 25 names u76 through u100, and from > to gives an
// empty list.
std::vector<std::string> Range(int from, int to) {
  std::vector<std::string> users;
  for (int i = from; i <= to; ++i) users.push_back("u" + std::to_string(i));
  return users;
}

TEST(AuditReadRecent, KeepsTheLastRecordsThatDecode) {
  const std::string good = NumberedLog(100);
  // The search starts at size() - 2 to step over the log's final line feed, so it finds the line
  // feed before u100 and keeps that last line together with its own line feed.
  const std::string last_line = good.substr(good.rfind('\n', good.size() - 2) + 1);
  // 2 << 20 gives a detail of 2 MiB, so this complete line is one that ReadRecent skips as
  // over-long.
  const std::string over_long =
      R"({"time":"2026-07-23T08:29:05Z","user":"huge","action":"admin","detail":")" +
      std::string(2 << 20, 'x') + "\"}\n";
  // A broken line among the last 25 and an over-long line: each is skipped like any other bad
  // line, and never hides the records written after it.
  std::string damaged = NumberedLog(90);
  // A record cut off in the middle of a key, so it does not decode.
  damaged += "{\"time\":\"2026-07-23T08:29:05Z\",\"us\n";
  damaged += over_long;
  // Appends u91..u100: the bytes of a 100-record log that follow the length of a 90-record log,
  // which works because u1..u90 encode identically in both.
  damaged += NumberedLog(100).substr(NumberedLog(90).size());

  struct Case {
    const char* name;
    std::string log;
    std::size_t n;
    std::vector<std::string> users;
  };
  // n is the most records to return, and users lists them oldest first. In the damaged log the two
  // bad lines follow u90 and the answer is still u76..u100, so bad lines do not count toward n. In
  // the CRLF case the '\r' must be dropped for u100 to decode.
  const Case cases[] = {
      {"last 25 of 100", good, 25, Range(76, 100)},
      {"fewer records than asked", NumberedLog(3), 25, Range(1, 3)},
      {"broken and over-long lines skipped", damaged, 25, Range(76, 100)},
      {"over-long first line", over_long + NumberedLog(2), 25, Range(1, 2)},
      {"no final line feed", good.substr(0, good.size() - 1), 2, Range(99, 100)},
      {"blank lines and CRLF", "\n\n" + last_line.substr(0, last_line.size() - 1) + "\r\n\n", 5,
       Range(100, 100)},
      // Lines of several blocks each, and many lines crossing block boundaries.
      {"lines longer than a block", NumberedLog(5, std::string(150000, 'd')), 4, Range(2, 5)},
      {"many blocks", NumberedLog(6000, "groups=[a b c]"), 5000, Range(1001, 6000)},
      {"empty file", "", 25, {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = dir.Sub("audit.jsonl");
    // The same path is rewritten for every case, so each read sees only that case's log.
    WriteText(log, c.log);
    Recent recent = ReadRecent(log, c.n);
    EXPECT_TRUE(recent.Status) << recent.Status.error().text();
    EXPECT_EQ(Users(recent.Events), c.users);
  }
}

TEST(AuditReadRecent, MissingAndUnreadableLogs) {
  TempDir dir;
  // A log that does not exist yet is not an error: the status is fine and no events come back.
  Recent missing = ReadRecent(dir.Sub("none.jsonl"), 25);
  EXPECT_TRUE(missing.Status);
  EXPECT_TRUE(missing.Events.empty());

  // A directory given as the log is an error, and its text names the read step and the path.
  Recent unreadable = ReadRecent(dir.path(), 25);
  ASSERT_FALSE(unreadable.Status);
  EXPECT_EQ(unreadable.Status.error().text(), "read " + dir.path() + ": is a directory");
}

TEST(AuditAppend, ConcurrentWritersNeverTearOrLoseLines) {
  TempDir dir;
  const std::string log = dir.Sub("audit.jsonl");
  constexpr int kWriters = 4;
  // 4 writers × 200 records: the log must end with exactly 800 lines.
  constexpr int kRecords = 200;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit so that it never returns into the test framework or runs
    // the parent's exit handlers.
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kRecords; ++i) {
        // Sizes up to several pages make a torn or interleaved write likely if the lock or the
        // single write were missing.
        const std::string detail(static_cast<std::size_t>((i * 997) % 6000), 'a' + char(w));
        // Append is evaluated before `&& ok`, so one failure does not skip later appends. Action
        // carries the sequence number i, and the detail is (i × 997) % 6000 copies of the writer's
        // letter; for example, writer 1 at i = 7 writes 979 'b's.
        ok = Append(log, {base::Now(), "w" + std::to_string(w), std::to_string(i), detail, ""}) &&
             ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    pids.push_back(pid);
  }
  // Every child is reaped and must have exited 0, which means all of its appends reported success.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::map<std::string, int> next_seq;
  int lines = 0;
  for (const std::string& line : Lines(ReadText(log))) {
    ++lines;
    auto ev = DecodeEvent(line);
    ASSERT_TRUE(ev) << "torn line of " << line.size() << " bytes";
    // Each writer's records stay in its own order and none is missing.
    EXPECT_EQ(ev->Action, std::to_string(next_seq[ev->User]++));
    // A detail made of one repeated letter shows that no bytes from another writer's record were
    // mixed into it; an empty detail is searched with 'x', which finds nothing.
    EXPECT_EQ(ev->Detail.find_first_not_of(ev->Detail.empty() ? 'x' : ev->Detail[0]),
              std::string::npos);
  }
  EXPECT_EQ(lines, kWriters * kRecords);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next_seq["w" + std::to_string(w)], kRecords);
  // Asking ReadRecent for exactly the record count must return all 800, so it reads every line the
  // writers produced.
  EXPECT_EQ(ReadRecent(log, kWriters * kRecords).Events.size(), std::size_t{kWriters * kRecords});
}

}  // namespace
}  // namespace gatewright::audit
