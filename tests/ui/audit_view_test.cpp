// The audit screen: live sessions from a fake ps, the newest records of a private audit log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "base/time.h"
#include "support/fake_programs.h"
#include "ui_fixture.h"

namespace gatewright::ui {
namespace {

using ::testing::ElementsAre;

// The screen's text inside its frame, without the padding, trailing blanks and blank edge lines.
std::vector<std::string> BodyLines(const tui::Text& view) {
  // Only rows that begin with the frame's bar are kept. The bar is three bytes in UTF-8, and the
  // two spaces of padding after it are dropped as well.
  std::vector<std::string> lines;
  for (const tui::Text& line : view.Lines()) {
    std::string text = line.Plain();
    const std::string bar = "│";
    if (!text.starts_with(bar)) continue;  // the frame's top and bottom, the footer
    text = text.substr(bar.size() + 2);
    if (text.ends_with(bar)) text.resize(text.size() - bar.size());
    // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row becomes
    // empty.
    text.erase(text.find_last_not_of(' ') + 1);
    lines.push_back(text);
  }
  while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Times are shown in the interface's zone; the records carry +03:00 and the test runs in UTC.
class AuditViewTest : public UiTest {
 protected:
  void SetUp() override {
    // The old TZ is kept so that TearDown can restore it, or unset it if there was none.
    const char* tz = std::getenv("TZ");
    oldTZ_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (oldTZ_) {
      ::setenv("TZ", oldTZ_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  void Record(int minute, const std::string& user, const std::string& action,
              const std::string& detail, const std::string& src) {
    // minute 0 gives 08:10:05+03:00, which is shown as 05:10:05 in UTC.
    auto t = base::ParseRFC3339("2026-07-23T08:" + std::to_string(10 + minute) + ":05+03:00");
    ASSERT_TRUE(t);
    ASSERT_TRUE(audit::Append(cfg.AuditLog, {*t, user, action, detail, src}));
  }

  Model OpenAudit() {
    Model m = NewModel(120, 60);
    // From the menu, five downs and enter open the audit screen.
    Keys(m, {"down", "down", "down", "down", "down", "enter"});
    EXPECT_EQ(m.screen, scrAudit);
    return m;
  }

  // Stands in for programs such as ps, so the screen reads output set by the test.
  testing::FakePrograms fakes_;
  std::optional<std::string> oldTZ_;
};

TEST_F(AuditViewTest, ManagedSessionsAndTheNewestRecordsFirst) {
  model::State state;
  model::User locked = ActiveUser("boris");
  locked.Status = model::kStatusLocked;
  state.Users = {ActiveUser("alice"), locked};
  SaveState(state);
  // The root [priv] line and carol, who is not in the state, are left out. Locked boris is listed,
  // and an sshd-session process counts as well.
  fakes_.Add("ps", 0,
             "root       4100    05:02 sshd: alice [priv]\n"
             "alice      4102    05:01 sshd: alice@notty\n"
             "boris      4200 01:02:03 sshd-session: boris@notty\n"
             "carol      4300    00:07 sshd: carol@notty\n");
  // Thirty records cycle through admin, connect and denied. The last, i = 29, is boris denied at
  // 05:39:05.
  for (int i = 0; i < 30; ++i) {
    switch (i % 3) {
      case 0:
        Record(i, "anna", "admin", "created, groups=[devs ops]", "");
        break;
      case 1:
        Record(i, "alice", "connect", "", "203.0.113.7");
        break;
      case 2:
        Record(i, "boris", "denied", "10.0.0.5:22", "203.0.113.9");
        break;
    }
  }

  Model m = OpenAudit();
  const std::vector<std::string> lines = BodyLines(m.View());
  // Four lines for sessions and three for the events heading, then 25 records (not all 30), then a
  // blank line and the key help.
  ASSERT_EQ(lines.size(), 4u + 3u + 25u + 2u) << m.View().Plain();
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 7),
              ElementsAre("Сейчас в сети (сессии с активным sshd-процессом):", "",
                          "  alice            pid=4102     в сети 05:01",
                          "  boris            pid=4200     в сети 01:02:03", "",
                          "Последние события (журнал подключений):", ""));
  EXPECT_THAT(
      std::vector<std::string>(lines.begin() + 7, lines.begin() + 10),
      ElementsAre("  2026-07-23 05:39:05  denied     boris            from 203.0.113.9 "
                  "10.0.0.5:22",
                  "  2026-07-23 05:38:05  connect    alice            from 203.0.113.7",
                  "  2026-07-23 05:37:05  admin      anna             created, groups=[devs "
                  "ops]"));
  // Index 7 + 24 is the 25th newest. The minutes run 39 down to 15, so that row is 05:15:05.
  EXPECT_EQ(lines[31].substr(0, 23), "  2026-07-23 05:15:05  ");  // the 25th newest
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
              ElementsAre("", "[r] обновить  [esc] назад"));
  EXPECT_EQ(m.err, "");
}

TEST_F(AuditViewTest, AnErrorStaysUntilEsc) {
  // ps fails with no output, so there is no one to list and the log is empty.
  fakes_.Add("ps", 1);
  Model m = OpenAudit();
  EXPECT_THAT(BodyLines(m.View()),
              ElementsAre("Сейчас в сети (сессии с активным sshd-процессом):", "", "  (никого)", "",
                          "Последние события (журнал подключений):", "",
                          "  (пока пусто — фоновый сборщик журнала ещё не запущен или не было "
                          "событий)",
                          "", "[r] обновить  [esc] назад"));
  EXPECT_EQ(m.err, "ps: exit status 1");

  // ps works again and the log has a record: the lists follow, the error line does not go.
  fakes_.Add("ps", 0, "");
  Record(0, "alice", "disconnect", "", "");
  Keys(m, {"r"});
  // Row 6 is the first record, just under the events heading.
  EXPECT_EQ(BodyLines(m.View())[6], "  2026-07-23 05:10:05  disconnect alice");
  EXPECT_EQ(m.err, "ps: exit status 1");

  // Both failing: the audit log's error wins.
  fakes_.Add("ps", 1);
  ::unlink(cfg.AuditLog.c_str());
  ASSERT_EQ(::mkdir(cfg.AuditLog.c_str(), 0700), 0);
  Keys(m, {"r"});
  EXPECT_EQ(m.err, "read " + cfg.AuditLog + ": is a directory");
  EXPECT_THAT(m.View().Plain(), ::testing::HasSubstr("ошибка: read " + cfg.AuditLog));

  // esc returns to the menu and clears the error line.
  Keys(m, {"esc"});
  EXPECT_EQ(m.screen, scrMenu);
  EXPECT_EQ(m.err, "");
}

}  // namespace
}  // namespace gatewright::ui
