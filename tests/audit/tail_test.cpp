/*
 * Tests the journal collector. TailJournal runs journalctl and turns daemon messages into audit
 * records, CollectJournal reads journal JSON lines from a descriptor, and DecodeJournalEntry
 * parses one line. JournalTest installs a shell-script journalctl that prints a JSON-lines file,
 * or only the entries after a given cursor, and it captures diagnostics in a temporary FILE. Tests
 * build entries with Entry and Json, add them to the file and run the collector, then compare the
 * audit log, the recorded journalctl arguments, the cursor file and the diagnostics text.
 */
#include "audit/tail.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/time.h"
#include "support/fake_programs.h"
#include "support/temp_dir.h"

namespace gatewright::audit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

// The executable that Options accepts as the daemon and the default _EXE of every Entry.
constexpr const char* kSSHD = "/usr/sbin/sshd";
constexpr std::int64_t kMicros = 1784784545123456;  // 2026-07-23T05:29:05.123456Z

// The path climbs from the fixtures directory into the audit data directory; empty lines and lines
// beginning with '#' are dropped.
std::vector<std::string> FixtureMessages() {
  std::vector<std::string> messages;
  std::istringstream in(
      ReadText(std::string(GW_FIXTURES_DIR) + "/../audit/data/sshd-messages.txt"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') messages.push_back(line);
  }
  return messages;
}

// Defaults describe a message from the accepted daemon at kMicros, sent as uid 0 with process name
// sshd. Aggregate order is cursor, message, exe, uid, micros, comm, so tests write out only the
// leading fields they vary.
struct Entry {
  std::string cursor;
  std::string message;
  std::string exe = kSSHD;
  std::string uid = "0";
  std::int64_t micros = kMicros;
  std::string comm = "sshd";
};

// One line as journalctl -o json prints it, with fields the collector does not read around the
// ones it does.
std::string Json(const Entry& e) {
  // ordered_json keeps insertion order, so every line has its fields in the same fixed order.
  nlohmann::ordered_json j;
  j["__CURSOR"] = e.cursor;
  j["__REALTIME_TIMESTAMP"] = std::to_string(e.micros);
  j["__MONOTONIC_TIMESTAMP"] = "123";
  j["_BOOT_ID"] = "0123456789abcdef";
  if (!e.exe.empty()) j["_EXE"] = e.exe;  // journald leaves it out for a sender gone too soon
  j["_COMM"] = e.comm;
  j["_UID"] = e.uid;
  j["MESSAGE"] = e.message;
  // Given as an array, so the collector must step over a value that is not a string.
  j["_CMDLINE"] = nlohmann::json::array({"sshd: x [priv]"});
  return j.dump() + "\n";
}

// Splits microseconds into whole seconds and nanoseconds; for example, 5123456 µs gives 5 s and
// 123456000 ns.
base::Timestamp JournalTime(std::int64_t micros = kMicros) {
  return base::LocalTime(micros / 1000000, static_cast<std::int32_t>(micros % 1000000) * 1000);
}

// Any line that fails to decode marks the test failed, and the remaining lines are still returned.
std::vector<Event> LogEvents(const std::string& path) {
  std::vector<Event> events;
  std::istringstream in(ReadText(path));
  for (std::string line; std::getline(in, line);) {
    auto ev = DecodeEvent(line);
    EXPECT_TRUE(ev) << line;
    if (ev) events.push_back(*ev);
  }
  return events;
}

// A journalctl that prints the entries of a file after the cursor it is given, then exits.
class JournalTest : public ::testing::Test {
 protected:
  // The script takes --after-cursor from its arguments. The cursor s=rejected makes it fail with
  // status 1. With no cursor it prints the whole file; otherwise awk prints only the lines after
  // the one that holds that exact cursor field, and the closing quote in the pattern keeps c1 from
  // matching c10. Its exit status comes from JOURNAL_EXIT, default 0, and exiting at all is what
  // ends each collector run.
  void SetUp() override {
    diagnostics_ = std::tmpfile();
    fakes_.AddScript("journalctl", R"(
after=""
for a in "$@"; do case "$a" in --after-cursor=*) after="${a#--after-cursor=}";; esac; done
if [ "$after" = "s=rejected" ]; then echo "Failed to seek to cursor" >&2; exit 1; fi
if [ -z "$after" ]; then cat ')" + journal_ +
                                       R"('; else
  awk -v c="\"__CURSOR\":\"$after\"" 'found { print } index($0, c) { found = 1 }' ')" +
                                       journal_ + R"('
fi
exit ${JOURNAL_EXIT:-0})");
    // The script cats this file, so it must exist even before any entries are added.
    WriteText(journal_, "");
  }
  void TearDown() override { std::fclose(diagnostics_); }

  void AddEntries(const std::vector<Entry>& entries) {
    std::string text = ReadText(journal_);
    for (const auto& e : entries) text += Json(e);
    WriteText(journal_, text);
  }

  TailOptions Options() const {
    // Managed users are members of group root, only entries from kSSHD count as the daemon's, and
    // diagnostics go to the temporary FILE.
    return {.managedGroup = "root", .daemonExecutables = {kSSHD}, .diagnostics = diagnostics_};
  }

  // Flushes and rewinds the stream that the collector also writes to, then reads it to the end,
  // which leaves the position at the end so later diagnostics are appended after this text.
  std::string Diagnostics() const {
    std::fflush(diagnostics_);
    std::rewind(diagnostics_);
    std::string text;
    for (int c; (c = std::fgetc(diagnostics_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

  TempDir dir_;
  testing::FakePrograms fakes_;
  // Members are initialised in declaration order, so dir_ exists before journal_ and log_ take
  // paths inside it.
  std::string journal_ = dir_.Sub("journal.json");
  std::string log_ = dir_.Sub("audit.jsonl");
  std::FILE* diagnostics_ = nullptr;
};

TEST_F(JournalTest, RecordsWhatTheDaemonSaysAndNothingElse) {
  const std::vector<std::string> real = FixtureMessages();
  ASSERT_EQ(real.size(), 10u);
  const std::string user = "gwsystest22968x0";
  std::vector<Entry> entries;
  int n = 0;
  for (const auto& message : real) {
    Entry e{"c" + std::to_string(n), message};
    // Fixture entry N gets cursor cN and time kMicros + N, so an expected record's time shows
    // which message produced it: kMicros + 5 is the sixth message.
    e.micros = kMicros + n++;
    entries.push_back(e);
  }
  const std::vector<Entry> forged = {
      // Texts that only look right: another program, a password login, a refusal of an
      // unmanaged account, a process-chosen executable path.
      {"f1", "Accepted publickey for alice from 6.6.6.6 port 1 ssh2: ED25519 SHA256:x",
       "/usr/bin/logger"},
      {"f2", "Accepted password for alice from 203.0.113.7 port 50022 ssh2"},
      {"f3",
       "Received request from 203.0.113.7 port 5 to connect to host 10.0.0.1 port 22, but "
       "the request was denied.",
       kSSHD, "65534"},
      {"f4", "Disconnected from user alice 203.0.113.7 port 50022", "/tmp/sshd"},
      {"f5", " Disconnected from user alice 203.0.113.7 port 50022"},
      {"f6", "Disconnected from user alice 203.0.113.7 port 50022 extra"},
  };
  entries.insert(entries.end(), forged.begin(), forged.end());
  // Senders journald no longer saw: taken by the daemon's process name, for the sender's own
  // account (65534 is "nobody") or from root, and for nothing else.
  const std::vector<Entry> unseen = {
      {"n1", "Disconnected from user nobody 203.0.113.8 port 9", "", "65534"},
      {"n2", "Disconnected from user alice 203.0.113.8 port 9", "", "65534"},
      {"n3", "Disconnected from user nobody 203.0.113.8 port 9", "", "65534", kMicros, "bash"},
      {"n4", "pam_unix(sshd:session): session closed for user alice", "", "0"},
  };
  entries.insert(entries.end(), unseen.begin(), unseen.end());
  // Managed here means a member of the group "root", as uid 0 is and 65534 is not. A destination
  // with spaces, as a client may ask for one.
  entries.push_back({"g1",
                     "Received request from 203.0.113.9 port 7 to connect to host a b port "
                     "1 port 443, but the request was denied."});
  AddEntries(entries);

  // The fake journalctl exits 0 after printing the file, which ends this run with success.
  ASSERT_TRUE(TailJournal(log_, Options()));
  // Five fixture messages become records, none of f1..f6 does, and of the unseen senders only n1
  // and n4 do; the entries left at the default time give JournalTime(). A denial is recorded under
  // the account of its uid, and g1's "host a b port 1 port 443" shows the host running up to the
  // last " port ", giving "a b port 1:443".
  EXPECT_THAT(
      LogEvents(log_),
      ElementsAre(Event{JournalTime(kMicros + 1), user, "connect", "", "127.0.0.1"},
                  Event{JournalTime(kMicros + 3), user, "disconnect", "", "127.0.0.1"},
                  Event{JournalTime(kMicros + 4), user, "connect", "", "127.0.0.1"},
                  Event{JournalTime(kMicros + 5), "root", "denied", "127.0.0.1:40875", "127.0.0.1"},
                  Event{JournalTime(kMicros + 9), user, "disconnect", "", ""},
                  Event{JournalTime(), "nobody", "disconnect", "", "203.0.113.8"},
                  Event{JournalTime(), "alice", "disconnect", "", ""},
                  Event{JournalTime(), "root", "denied", "a b port 1:443", "203.0.113.9"}));
  // One journalctl run with no saved cursor: it starts at the end with --lines=0, prints JSON
  // limited to the four fields read, and matches by executable or, after journalctl's "+"
  // separator, by process name.
  EXPECT_THAT(fakes_.CallVectors(), ElementsAre(std::vector<std::string>{
                                        "journalctl", "--follow", "--quiet", "--output=json",
                                        "--output-fields=_EXE,_UID,_COMM,MESSAGE", "--lines=0",
                                        "_EXE=/usr/sbin/sshd", "+", "_COMM=sshd"}));
  EXPECT_EQ(Diagnostics(), "");
}

TEST_F(JournalTest, SkipsOverLongEntriesAndGoesOn) {
  // A complete JSON line whose message alone is kMaxJournalLine bytes, so the whole line is over
  // the limit.
  const std::string huge = Json({"big", std::string(kMaxJournalLine, 'x')});
  // Bytes with no JSON at all, three times the limit long and ended only by the following line
  // feed; this is the second over-long entry.
  const std::string noNewline(3 * kMaxJournalLine, 'y');
  WriteText(journal_,
            huge + noNewline + "\n" +
                Json({"c1", "Accepted publickey for alice from 203.0.113.7 port 2 ssh2"}));
  CollectStats stats;
  // CollectJournal reads any descriptor, here the file itself instead of journalctl's pipe.
  base::UniqueFd fd(::open(journal_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(CollectJournal(fd.get(), log_, Options(), &stats));
  // Both over-long lines are counted and the entry after them still becomes a record, so skipping
  // resumes at the next line feed.
  EXPECT_EQ(stats.overlong, 2u);
  EXPECT_EQ(stats.records, 1u);
  EXPECT_THAT(LogEvents(log_),
              ElementsAre(Event{JournalTime(), "alice", "connect", "", "203.0.113.7"}));
  // The number in parentheses is the running total of skipped entries.
  EXPECT_EQ(Diagnostics(),
            "audit-tail: skipped a journal entry longer than 65536 bytes (1 so far)\n"
            "audit-tail: skipped a journal entry longer than 65536 bytes (2 so far)\n");
}

TEST_F(JournalTest, RestartContinuesAfterTheLastEntryRead) {
  const Entry connect{"c1", "Accepted publickey for alice from 203.0.113.7 port 2 ssh2"};
  AddEntries({connect, {"c2", "Server listening on 0.0.0.0 port 22."}});
  ASSERT_TRUE(TailJournal(log_, Options()));
  // The cursor saved is that of the last entry read, even one that gave no record, followed by a
  // line feed.
  EXPECT_EQ(ReadText(CursorPath(log_)), "c2\n");

  // While the collector was down: a logout, and a login from elsewhere.
  AddEntries({{"c3", "Disconnected from user alice 203.0.113.7 port 2"},
              {"c4", "Accepted publickey for bob from 198.51.100.1 port 9 ssh2"}});
  ASSERT_TRUE(TailJournal(log_, Options()));
  EXPECT_THAT(fakes_.CallVectors().back(), ::testing::Contains("--after-cursor=c2"));
  // The restart passes the saved cursor and drops --lines=0, so only the entries added while down
  // are read and alice's first connect is not logged twice.
  EXPECT_THAT(fakes_.CallVectors().back(), ::testing::Not(::testing::Contains("--lines=0")));
  std::vector<std::string> users;
  for (const auto& ev : LogEvents(log_)) users.push_back(ev.User + " " + ev.Action);
  EXPECT_THAT(users, ElementsAre("alice connect", "alice disconnect", "bob connect"));
  // A longer cursor before a shorter one: the file still reads as the last one.
  AddEntries({{"c5-longer-cursor", "x"}, {"c6", "y"}});
  ASSERT_TRUE(TailJournal(log_, Options()));
  // Only the first line matters: comparing three bytes allows the file to hold anything after c6's
  // line feed, and the next run must still resume after c6.
  EXPECT_EQ(ReadText(CursorPath(log_)).substr(0, 3), "c6\n");
  ASSERT_TRUE(TailJournal(log_, Options()));
  EXPECT_THAT(fakes_.CallVectors().back(), ::testing::Contains("--after-cursor=c6"));

  // A cursor file that holds no cursor is reported and the journal's end is the start.
  WriteText(CursorPath(log_), "not a cursor\n");
  ASSERT_TRUE(TailJournal(log_, Options()));
  // A cursor file that cannot be used falls back to the end of the journal with a diagnostic
  // instead of an error.
  EXPECT_THAT(fakes_.CallVectors().back(), ::testing::Contains("--lines=0"));
  // One journalctl refuses: the collector starts again from the end instead of failing on every
  // restart.
  WriteText(CursorPath(log_), "s=rejected\n");
  ASSERT_TRUE(TailJournal(log_, Options()));
  const auto calls = fakes_.CallVectors();
  EXPECT_THAT(calls[calls.size() - 2], ::testing::Contains("--after-cursor=s=rejected"));
  // A refused cursor makes one TailJournal call run journalctl twice: first with the cursor, then
  // again from the end.
  EXPECT_THAT(calls.back(), ::testing::Contains("--lines=0"));
  EXPECT_EQ(Diagnostics(),
            "audit-tail: " + CursorPath(log_) +
                " does not hold a journal cursor; starting at the end of the journal\n"
                "audit-tail: journalctl refused the saved position (exit status 1); starting at "
                "the end of the journal\n");
}

TEST_F(JournalTest, FailedAppendsAreReportedAndJournalctlsExitReturned) {
  AddEntries({{"c1", "Accepted publickey for alice from 203.0.113.7 port 2 ssh2"},
              {"c2", "Disconnected from user alice 203.0.113.7 port 2"}});
  const std::string missing = dir_.Sub("no-such-dir/audit.jsonl");
  ::setenv("JOURNAL_EXIT", "3", 1);
  // The log's directory is missing, so every Append fails at its lock and the cursor file beside
  // the log cannot be written either; the collector keeps reading and reports each loss.
  auto result = TailJournal(missing, Options());
  ::unsetenv("JOURNAL_EXIT");
  ASSERT_FALSE(result);
  // The returned error is journalctl's exit status, not any of the failed appends.
  EXPECT_EQ(result.error().text(), "exit status 3");
  const std::string cause = "lock audit log: open " + missing + ".lock: no such file or directory";
  // The failed cursor save appears once, between the two lost records.
  EXPECT_EQ(Diagnostics(),
            "audit-tail: connect record for alice lost: " + cause +
                "\n"
                "audit-tail: open " +
                CursorPath(missing) +
                ": no such file or directory; a restart will start at the end of the journal\n"
                "audit-tail: disconnect record for alice lost: " +
                cause + "\n");

  fakes_.Remove("journalctl");
  ::setenv("PATH", fakes_.dir().c_str(), 1);  // restored by the fakes' destructor
  result = TailJournal(log_, Options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "start journalctl: exec: \"journalctl\": executable file not found in $PATH");
}

TEST(JournalEntryTest, DecodesJournalctlsJsonForms) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<JournalEntry> want;  // nullopt: an error
  };
  // JournalEntry fields are cursor, realtime timestamp, executable, uid, process name and message.
  // A lone high surrogate becomes U+FFFD, and a MESSAGE given as a byte array is taken as raw
  // bytes, 255 included. Null values, arrays of strings, a repeated key and nested values all
  // leave their fields empty, while trailing text and 100 levels of nesting are errors.
  const Case cases[] = {
      {"spaced form of older versions",
       R"({ "__CURSOR" : "s=1;i=2", "_EXE" : "/usr/sbin/sshd", "_COMM" : "sshd", "MESSAGE" : "hi" })",
       JournalEntry{"s=1;i=2", {}, "/usr/sbin/sshd", {}, "sshd", "hi"}},
      {"escapes and surrogate pairs",
       R"({"MESSAGE":"a\"b\\c\/\t\u00e9\ud83d\ude00\ud800","_UID":"1001"})",
       JournalEntry{{}, {}, {}, "1001", {}, "a\"b\\c/\t\u00e9\U0001F600\uFFFD"}},
      {"message as bytes", R"({"MESSAGE":[68,105,255],"__REALTIME_TIMESTAMP":"5"})",
       JournalEntry{{}, "5", {}, {}, {}, std::string("Di\xff")}},
      {"null, several values, a repeated key, nested values",
       R"({"MESSAGE":null,"_EXE":["/a","/b"],"_UID":"1","_UID":"2","X":{"y":[1,{"z":true}]}})",
       JournalEntry{}},
      {"broken JSON", R"({"MESSAGE":"open)", std::nullopt},
      {"not an object", R"(["MESSAGE"])", std::nullopt},
      {"text after the object", R"({"MESSAGE":"x"} {})", std::nullopt},
      {"deeply nested", "{\"X\":" + std::string(100, '[') + std::string(100, ']') + "}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeJournalEntry(c.line);
    // Success or failure must match first; values are compared only when both sides decode.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

}  // namespace
}  // namespace gatewright::audit
