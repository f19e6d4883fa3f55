// The real program in a terminal, as an administrator meets it: run inside a private tmux server,
// driven with send-keys and read back with capture-pane.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audit/audit.h"
#include "audit/sessions.h"
#include "base/process.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "sysadm/host_fixture.h"
#include "sysadm/live_sshd.h"
#include "tmux_session.h"
#include "tui/text.h"

namespace gatewright::ui {
namespace {

using testing::TempDir;
using testing::WriteText;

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
    if (::geteuid() != 0) GTEST_SKIP() << "the interface runs only as root";
    ASSERT_FALSE(base::LookPath("tmux").empty()) << "tmux is needed (scripts/setup.sh)";
    stateDir_ = temp_.Sub("state");
    ASSERT_EQ(::mkdir(stateDir_.c_str(), 0750), 0);
    WriteText(stateDir_ + "/state.yaml", kState, 0640);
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
    return std::string(GW_BINARY) + " -config " + temp_.Sub("config.yaml") + "; echo $? > " +
           StatusFile();
  }
  std::string StatusFile() const { return temp_.Sub("exit-status"); }

  TempDir temp_;
  std::string stateDir_;
};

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
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1\n");
  struct stat gitDir {};
  EXPECT_EQ(::stat((stateDir_ + "/.git").c_str(), &gitDir), 0)
      << "the first start makes the repository";

  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitForText("Без выданного ключа (не были в «Экспорт архивов»):"))
      << tmux.Screen();
  std::string warning = tmux.Screen();
  EXPECT_TRUE(Contains(warning, "- anna"));
  EXPECT_FALSE(Contains(warning, "boris"));
  EXPECT_TRUE(Contains(warning, "[enter/y] выйти всё равно  [esc/n] вернуться"));

  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitForText("Без ключа: 1")) << tmux.Screen();

  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitForText("[enter/y]")) << tmux.Screen();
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
  ASSERT_TRUE(tmux.WaitFor([](const std::string& screen) {
    return Contains(screen, "Без ключа: 1") && !Contains(screen, "Выход");
  })) << tmux.Screen();
  const std::string small = tmux.Screen();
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
  tmux.Keys("Enter");  // the users section
  ASSERT_TRUE(tmux.WaitFor([](const std::string& screen) {
    return !Contains(screen, "Без ключа");
  })) << tmux.Screen();
  tmux.Keys("C-c");
  EXPECT_EQ(tmux.WaitForExitStatus(StatusFile()), "0") << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0\n");
}

TEST_F(TerminalTest, AuditScreenShowsTheLiveSessionOfAManagedUser) {
  if (!sysadm::testhost::sshToolsInstalled()) GTEST_SKIP() << "OpenSSH is not installed";
  sysadm::testhost::HostGuard host;
  sysadm::testhost::LiveSSHD sshd(temp_);
  ASSERT_TRUE(sshd.Start()) << sshd.Log();
  const std::string user = sshd.AddUser(host, sysadm::testhost::freePort());
  WriteText(stateDir_ + "/state.yaml",
            std::string(kState) + "    - username: " + user +
                "\n      status: active\n      created_at: 2026-07-24T00:00:00Z\n",
            0640);
  auto tunnel =
      base::StartWithPipe({.argv = sshd.Ssh(user, sshd.KeyOf(user), {"-N", "127.0.0.1"})});
  ASSERT_TRUE(tunnel);
  ASSERT_TRUE(sysadm::testhost::waitUntil([&] {
    auto sessions = audit::ListOnline({{user, true}});
    return sessions && !sessions->empty();
  })) << sshd.Log();

  Tmux tmux(temp_.Sub("tmux.sock"));
  tmux.Start(Program(), 100, 40);
  ASSERT_TRUE(tmux.WaitForText("Выход")) << tmux.Screen();
  for (int i = 0; i < 5; ++i) tmux.Keys("Down");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("Сейчас в сети")) << tmux.Screen();
  const std::string screen = tmux.Screen();
  // The name is padded to 16 characters before the process id.
  const std::string name = user + std::string(user.size() < 16 ? 16 - user.size() : 0, ' ');
  EXPECT_TRUE(Contains(screen, "  " + name + " pid=")) << screen;
  EXPECT_TRUE(Contains(screen, "[r] обновить  [esc] назад")) << screen;

  tunnel->Kill(SIGTERM);
  (void)tunnel->Wait();  // ended on purpose
  ASSERT_TRUE(sysadm::testhost::waitUntil([&] {
    auto sessions = audit::ListOnline({{user, true}});
    return sessions && sessions->empty();
  }));
  tmux.Keys("r");
  ASSERT_TRUE(tmux.WaitForText("(никого)")) << tmux.Screen();
  tmux.Keys("C-c");
  EXPECT_EQ(tmux.WaitForExitStatus(StatusFile()), "0") << tmux.Screen();
}

// Two groups, "a" before "b", over one host.
constexpr const char* kGroupsState =
    "hosts:\n"
    "    - name: db\n"
    "      address: 10.0.0.5\n"
    "      services:\n"
    "        - name: ssh\n"
    "          port: 22\n"
    "groups:\n"
    "    - name: a\n"
    "      services:\n"
    "        - host: db\n"
    "          service: ssh\n"
    "    - name: b\n"
    "      services: []\n"
    "users: []\n";

// A real account through the whole users section: created, its groups edited, locked and
// unlocked, deleted; each change one commit and one audit record.
TEST_F(TerminalTest, UserLifecycleOnTheHost) {
  sysadm::testhost::HostGuard guard;
  const std::string name = guard.NewAccountName();
  WriteText(stateDir_ + "/state.yaml", kGroupsState, 0640);
  Tmux tmux(temp_.Sub("tmux.sock"));
  tmux.Start(Program(), 120, 45);
  ASSERT_TRUE(tmux.WaitForText("Выход")) << tmux.Screen();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("[n]новый")) << tmux.Screen();

  // Created with b ticked before a: stored in the state's order.
  tmux.Keys("n");
  ASSERT_TRUE(tmux.WaitForText("Новый пользователь")) << tmux.Screen();
  tmux.Type(name);
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("Группы доступа для нового пользователя")) << tmux.Screen();
  tmux.Keys("j");
  tmux.Keys("Space");
  tmux.Keys("k");
  tmux.Keys("Space");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("active | группы: [a b] | ключ не выдан")) << tmux.Screen();
  EXPECT_TRUE(Contains(tmux.Screen(), "пользователь " + name + " создан.")) << tmux.Screen();
  auto store = store::New(stateDir_);
  ASSERT_TRUE(store.has_value());
  auto state = store->Load();
  ASSERT_TRUE(state.has_value());
  ASSERT_EQ(state->Users.size(), 1u);
  EXPECT_EQ(state->Users[0].Groups, (std::vector<std::string>{"a", "b"}));
  const auto passwdStatus = [&name] { return base::RunCombined({{"passwd", "-S", name}}).output; };
  // The eighth field of the shadow entry: the day the account expired, empty when it does not.
  const auto expiry = [&name] {
    std::string entry = base::RunCombined({{"getent", "shadow", name}}).output;
    for (int field = 0; field < 7; ++field) entry.erase(0, entry.find(':') + 1);
    return entry.substr(0, entry.find(':'));
  };
  EXPECT_TRUE(Contains(passwdStatus(), name + " L ")) << passwdStatus();
  EXPECT_EQ(expiry(), "");

  tmux.Keys("g");
  ASSERT_TRUE(tmux.WaitForText("Группы доступа пользователя " + name)) << tmux.Screen();
  tmux.Keys("Space");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("active | группы: [b] | ключ не выдан")) << tmux.Screen();

  // Locked after typing the token shown.
  const auto confirm = [&tmux] {
    ASSERT_TRUE(tmux.WaitForText("ТРЕБУЕТСЯ ПОДТВЕРЖДЕНИЕ")) << tmux.Screen();
    std::smatch token;
    const std::string screen = tmux.Screen();
    ASSERT_TRUE(std::regex_search(screen, token, std::regex("[a-z]{5}-[0-9]{3}"))) << screen;
    tmux.Type(token.str());
    tmux.Keys("Enter");
  };
  tmux.Keys("l");
  confirm();
  ASSERT_TRUE(tmux.WaitForText("locked | группы: [b]")) << tmux.Screen();
  EXPECT_TRUE(Contains(tmux.Screen(), "заблокирован пользователь " + name)) << tmux.Screen();
  EXPECT_TRUE(Contains(passwdStatus(), name + " L ")) << passwdStatus();
  EXPECT_EQ(expiry(), "1");

  tmux.Keys("u");
  ASSERT_TRUE(tmux.WaitForText("active | группы: [b]")) << tmux.Screen();
  EXPECT_TRUE(Contains(tmux.Screen(), "разблокирован пользователь " + name)) << tmux.Screen();
  EXPECT_EQ(expiry(), "");

  tmux.Keys("d");
  confirm();
  ASSERT_TRUE(tmux.WaitForText("удалён пользователь " + name)) << tmux.Screen();
  EXPECT_FALSE(Contains(tmux.Screen(), "группы: [b]")) << tmux.Screen();
  EXPECT_FALSE(base::RunCombined({{"id", name}}).status.has_value()) << "the account is gone";

  const std::string log =
      base::RunCombined({{"git", "-C", stateDir_, "log", "--format=%s"}}).output;
  EXPECT_EQ(log, "удалён пользователь " + name + "\nразблокирован пользователь " + name +
                     "\nзаблокирован пользователь " + name + "\nизменены группы пользователя " +
                     name + "\nсоздан пользователь " + name +
                     // The seeded state.yaml was never committed; the first change commits it
                     // on its own before its own change.
                     "\nrecovered an interrupted change\n")
      << log;
  std::vector<std::string> details;
  for (const audit::Event& e : audit::ReadRecent(temp_.Sub("audit.jsonl"), 10).Events) {
    EXPECT_EQ(e.User, name);
    details.push_back(e.Action + " " + e.Detail);
  }
  EXPECT_EQ(details,
            (std::vector<std::string>{"admin created, groups=[a b]", "admin groups changed to [b]",
                                      "admin locked", "admin unlocked", "admin deleted"}));
}

}  // namespace
}  // namespace gatewright::ui
