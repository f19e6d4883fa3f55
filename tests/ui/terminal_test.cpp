// The real program in a terminal, as an administrator meets it: run inside a private tmux server,
// driven with send-keys and read back with capture-pane.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "support/temp_dir.h"
#include "tmux.h"
#include "tui/text.h"

namespace gatewright::ui {
namespace {

using testing::TempDir;
using testing::WriteText;

// Neither user has a key. anna is active and boris locked, so the menu counts one keyless user and
// the guard lists only anna.
constexpr const char* kState =
    "users:\n"
    "    - username: anna\n"
    "      status: active\n"
    "      created_at: 2026-07-24T00:00:00Z\n"
    "    - username: boris\n"
    "      status: locked\n"
    "      created_at: 2026-07-24T00:00:00Z\n";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips, rather than fails, when the test is not run as root.
    if (::geteuid() != 0) GTEST_SKIP() << "the interface runs only as root";
    // An empty result from LookPath means tmux was not found.
    ASSERT_FALSE(base::LookPath("tmux").empty()) << "tmux is needed (scripts/setup.sh)";
    stateDir_ = temp_.Sub("state");
    ASSERT_EQ(::mkdir(stateDir_.c_str(), 0750), 0);
    // The state directory and file exist before the program starts.
    WriteText(stateDir_ + "/state.yaml", kState, 0640);
    // Every path the program uses points into the temporary directory.
    WriteText(temp_.Sub("config.yaml"),
              "jump_host: jump.example.org\n"
              "state_dir: " +
                  stateDir_ +
                  "\n"
                  "export_dir: " +
                  temp_.Sub("export") +
                  "\n"
                  "scratch_dir: " +
                  temp_.Sub("scratch") +
                  "\n"
                  "audit_log: " +
                  temp_.Sub("audit.jsonl") + "\n");
  }

  // The program under a shell that records its exit status for WaitForExitStatus.
  std::string Program() const {
    // The shell writes the program's exit status to StatusFile once it ends, and WaitForExitStatus
    // reads it from there.
    return std::string(GW_BINARY) + " -config " + temp_.Sub("config.yaml") + "; echo $? > " +
           StatusFile();
  }
  std::string StatusFile() const { return temp_.Sub("exit-status"); }

  TempDir temp_;
  std::string stateDir_;
};

// Measures in terminal cells with tui::CellWidth, not bytes, because the frame and the Cyrillic
// text take several bytes per cell.
int WidestLine(const std::string& screen) {
  std::istringstream lines(screen);
  int widest = 0;
  for (std::string line; std::getline(lines, line);)
    widest = std::max(widest, tui::CellWidth(line));
  return widest;
}

TEST_F(TerminalTest, MenuQuitGuardAndQuit) {
  Tmux tmux(temp_.Sub("tmux.sock"));
  tmux.Start(Program(), 100, 40);

  ASSERT_TRUE(tmux.WaitForText("Без ключа: 1 (см. «Экспорт архивов»)")) << tmux.Screen();
  std::string menu = tmux.Screen();
  EXPECT_TRUE(Contains(menu, "gatewright"));
  EXPECT_TRUE(Contains(menu, "Выход"));
  EXPECT_FALSE(Contains(menu, "Устаревший конфиг"));
  // alternate_on is 1 while the program draws on the alternate screen. The end of the test expects
  // 0 once the program has restored the normal screen.
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1\n");
  // The stat succeeding shows that the first start made a .git directory inside the state
  // directory.
  struct stat gitDir {};
  EXPECT_EQ(::stat((stateDir_ + "/.git").c_str(), &gitDir), 0)
      << "the first start makes the repository";

  // anna has no key, so "q" opens the guard instead of quitting.
  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitForText("Без выданного ключа (не были в «Экспорт архивов»):"))
      << tmux.Screen();
  std::string warning = tmux.Screen();
  EXPECT_TRUE(Contains(warning, "- anna"));
  EXPECT_FALSE(Contains(warning, "boris"));
  EXPECT_TRUE(Contains(warning, "[enter/y] выйти всё равно  [esc/n] вернуться"));

  // Escape leaves the guard. The menu hint showing again confirms the way back.
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitForText("Без ключа: 1")) << tmux.Screen();

  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitForText("[enter/y]")) << tmux.Screen();
  // y confirms the quit, and the recorded exit status must be 0.
  tmux.Keys("y");
  EXPECT_EQ(tmux.WaitForExitStatus(StatusFile()), "0") << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0\n");
}

TEST_F(TerminalTest, ResizeRedrawsTheListsAtTheNewSize) {
  Tmux tmux(temp_.Sub("tmux.sock"));
  tmux.Start(Program(), 100, 40);
  ASSERT_TRUE(tmux.WaitForText("Выход")) << tmux.Screen();

  // Smaller: the menu pages, starts again with its title, and the frame fits across. A shrinking
  // terminal drops lines at the top, so leftovers of the old picture show if it is not repainted.
  ASSERT_TRUE(tmux.Run({"resize-window", "-t", "gw", "-x", "70", "-y", "20"}).status.has_value());
  // At 70x20 the hint is visible while the quit entry is not, which shows the menu now pages.
  ASSERT_TRUE(tmux.WaitFor([](const std::string& screen) {
    return Contains(screen, "Без ключа: 1") && !Contains(screen, "Выход");
  })) << tmux.Screen();
  const std::string small = tmux.Screen();
  // rfind with position 0 checks that the screen begins with the frame's corner, so nothing from
  // the old picture remains above it.
  EXPECT_EQ(small.rfind("╭", 0), 0u) << small;
  EXPECT_TRUE(Contains(small, "gatewright")) << small;
  EXPECT_LE(WidestLine(small), 70) << small;

  // Larger again: every section fits on one page.
  ASSERT_TRUE(tmux.Run({"resize-window", "-t", "gw", "-x", "100", "-y", "40"}).status.has_value());
  ASSERT_TRUE(tmux.WaitForText("Выход")) << tmux.Screen();
  EXPECT_TRUE(Contains(tmux.Screen(), "Пользователи"));
}

TEST_F(TerminalTest, CtrlCQuitsFromAnotherScreen) {
  Tmux tmux(temp_.Sub("tmux.sock"));
  tmux.Start(Program(), 100, 40);
  ASSERT_TRUE(tmux.WaitForText("Без ключа: 1")) << tmux.Screen();
  // Enter opens the first section. The wait below ends once the menu's hint is gone.
  tmux.Keys("Enter");  // the users section
  ASSERT_TRUE(tmux.WaitFor([](const std::string& screen) {
    return !Contains(screen, "Без ключа");
  })) << tmux.Screen();
  // Ctrl-C from a section screen exits with status 0 and restores the normal screen.
  tmux.Keys("C-c");
  EXPECT_EQ(tmux.WaitForExitStatus(StatusFile()), "0") << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0\n");
}

}  // namespace
}  // namespace gatewright::ui
