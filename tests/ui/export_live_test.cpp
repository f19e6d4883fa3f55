// Delivery end to end: the real program in tmux issues archives for two throwaway jump accounts,
// the archives are opened with the password read off the screen, and the unpacked client
// configurations reach their services through a real sshd on loopback; later a configuration
// update follows a lost service.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "sysadm/host_fixture.h"
#include "sysadm/live_sshd.h"
#include "tmux_session.h"
#include "ui/user_effects.h"

namespace gatewright::ui {
namespace {

using namespace sysadm::testhost;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The password on a result screen: the first word of the line after the heading.
std::string PasswordOnScreen(const std::string& screen, const std::string& heading) {
  std::istringstream lines(screen.substr(screen.find(heading)));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (word != "│") return word;
    }
  }
  return "";
}

// Unpacks `archive` into `dir` with `password`; the client configuration there, made usable from
// this test: the key is where it was unpacked rather than in ~/.ssh, host keys are not checked,
// and nothing is asked. The LocalForward port is moved to `localPort` when that differs.
std::string Unpack(const std::string& archive, const std::string& password, const std::string& dir,
                   int localPort = 20000) {
  base::Completed unpacked =
      base::RunCombined({.argv = {"7z", "x", "-p" + password, "-o" + dir, archive}});
  EXPECT_TRUE(unpacked.status) << unpacked.output;
  std::string config = gatewright::testing::ReadText(dir + "/config");
  config = std::regex_replace(config, std::regex("~/\\.ssh/"), dir + "/");
  config = std::regex_replace(config, std::regex("LocalForward 20000 "),
                              "LocalForward " + std::to_string(localPort) + " ");
  config +=
      "\nHost *\n    StrictHostKeyChecking no\n    UserKnownHostsFile /dev/null\n"
      "    BatchMode yes\n    ConnectTimeout 10\n    ExitOnForwardFailure yes\n";
  const std::string path = dir + "/config.test";
  gatewright::testing::WriteText(path, config, 0600);
  return path;
}

// Port 20000 when it is free; another free port otherwise, since a busy 20000 on the test host
// is not what this test is about.
int LocalForwardPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(20000);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free ? 20000 : freePort();
}

TEST(ExportLiveTest, ArchivesDeliverWorkingAccessAndUpdatesFollowLostServices) {
  GW_REQUIRE_ROOT();
  if (!sshToolsInstalled()) GTEST_SKIP() << "the OpenSSH tools are not installed";
  ASSERT_FALSE(base::LookPath("tmux").empty()) << "tmux is needed (scripts/setup.sh)";
  HostGuard host;
  gatewright::testing::TempDir dir, innerDir;
  LiveSSHD jump(dir);
  ASSERT_TRUE(jump.Start()) << "sshd did not start";
  LiveSSHD inner(innerDir);  // the internal host the ProxyJump user reaches through the jump host
  ASSERT_TRUE(inner.Start()) << "the second sshd did not start";
  Target pg, web;

  const std::string local = host.NewAccountName(), proxy = host.NewAccountName();
  for (const std::string& name : {local, proxy}) ASSERT_TRUE(createUserOnHost(name));

  model::State state;
  state.Hosts = {{"db", "127.0.0.1", "", {{"pg", pg.port(), ""}, {"web", web.port(), ""}}},
                 {"inner", "127.0.0.1", "", {{"ssh", inner.port(), ""}}}};
  state.Groups = {{"dev", "", {{"db", "pg"}, {"db", "web"}}}, {"ops", "", {{"inner", "ssh"}}}};
  model::User user;
  user.Status = model::kStatusActive;
  user.Username = local;
  user.Groups = {"dev"};
  state.Users.push_back(user);
  user.Username = proxy;
  user.Groups = {"ops"};
  user.ProxyJump = true;
  state.Users.push_back(user);
  auto store = store::New(dir.Sub("state"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Save(state, "test"));
  gatewright::testing::WriteText(
      dir.Sub("config.yaml"),
      "jump_host: 127.0.0.1\njump_port: " + std::to_string(jump.port()) +
          "\nstate_dir: " + dir.Sub("state") + "\nexport_dir: " + dir.Sub("export") +
          "\nscratch_dir: " + dir.Sub("scratch") + "\naudit_log: " + dir.Sub("audit.jsonl") + "\n");

  Tmux tmux(dir.Sub("tmux.sock"));
  tmux.Start(std::string(GW_BINARY) + " -config " + dir.Sub("config.yaml"), 160, 45);
  ASSERT_TRUE(tmux.WaitForText("Без ключа: 2")) << tmux.Screen();
  for (const char* key : {"Down", "Down", "Down", "Enter"}) tmux.Keys(key);  // "Экспорт архивов"
  ASSERT_TRUE(tmux.WaitForText("ключ не выдан — новый")) << tmux.Screen();
  tmux.Keys("a");
  tmux.Keys("Enter");
  const std::string heading = "Готово. Пароль архива";
  ASSERT_TRUE(tmux.WaitForText(heading)) << tmux.Screen();
  const std::string password = PasswordOnScreen(tmux.Screen(), heading);
  ASSERT_EQ(password.size(), 20u) << tmux.Screen();

  {
    SCOPED_TRACE("LocalForward");
    const int localPort = LocalForwardPort();
    const std::string config = Unpack(dir.Sub("export/" + local + "_gatewright.7z"), password,
                                      dir.Sub("local"), localPort);
    auto tunnel = base::StartWithPipe({.argv = {"ssh", "-F", config, "-N", "jump"}});
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    EXPECT_TRUE(waitUntil([&] { return readFrom(localPort) == std::string(kGreeting); }))
        << "pg is not reached through 127.0.0.1:" << localPort;
    // A port the key does not permit is refused by the jump host.
    Target other;
    base::Completed refused = base::RunCombined(
        {.argv = {"ssh", "-F", config, "-W", "127.0.0.1:" + std::to_string(other.port()), "jump"}});
    EXPECT_FALSE(refused.status);
    EXPECT_TRUE(Contains(refused.output, "administratively prohibited")) << refused.output;
  }
  {
    SCOPED_TRACE("ProxyJump");
    const std::string config =
        Unpack(dir.Sub("export/" + proxy + "_gatewright.7z"), password, dir.Sub("proxy"));
    // The inner host admits the key and runs the account's no-login shell: reached and
    // authenticated through the jump host.
    ASSERT_TRUE(Contains(gatewright::testing::ReadText(config), "\nHost inner\n"));
    base::Completed reached =
        base::RunCombined({.argv = {"ssh", "-v", "-F", config, "inner", "true"}});
    EXPECT_TRUE(Contains(reached.output,
                         "Authenticating to 127.0.0.1:" + std::to_string(inner.port()) + " as"))
        << reached.output;
    EXPECT_TRUE(Contains(reached.output, "Authenticated to 127.0.0.1 (via proxy)"))
        << reached.output;
  }

  // The group loses web: the menu counts the user as stale until a configuration update.
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("Обновить конфиги")) << tmux.Screen();
  auto issued = store->Load();
  ASSERT_TRUE(issued);
  issued->Groups[0].Services.pop_back();
  ASSERT_TRUE(store->Save(*issued, "group dev loses web"));
  tmux.Keys("Up");  // a redraw reads the state again
  ASSERT_TRUE(tmux.WaitForText("Устаревший конфиг: 1")) << tmux.Screen();
  for (const char* key : {"Down", "Down", "Enter"}) tmux.Keys(key);  // "Обновить конфиги"
  ASSERT_TRUE(tmux.WaitForText("конфиг устарел — доступ изменился")) << tmux.Screen();
  tmux.Keys("Space");
  tmux.Keys("Enter");
  const std::string updated = "Готово — ключи НЕ менялись";
  ASSERT_TRUE(tmux.WaitForText(updated)) << tmux.Screen();
  const std::string updatePassword = PasswordOnScreen(
      tmux.Screen(), "Пароль архива (один на всю партию, покажется только сейчас!)");
  const std::string config = gatewright::testing::ReadText(
      Unpack(dir.Sub("export/" + local + "_config_update.7z"), updatePassword, dir.Sub("update")));
  EXPECT_TRUE(Contains(config, "127.0.0.1:" + std::to_string(pg.port()))) << config;
  EXPECT_FALSE(Contains(config, std::to_string(web.port()))) << config;
  EXPECT_FALSE(Contains(config, "db/web")) << config;
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitForText("Обновить конфиги")) << tmux.Screen();
  EXPECT_FALSE(Contains(tmux.Screen(), "Устаревший конфиг")) << tmux.Screen();
}

// esc and ctrl+c typed in the terminal while a configuration update goes on stop it after the user
// under way; what was done is committed and the result screen follows for both.
TEST(ExportLiveTest, KeysTypedDuringARunStopIt) {
  GW_REQUIRE_ROOT();
  ASSERT_FALSE(base::LookPath("tmux").empty()) << "tmux is needed (scripts/setup.sh)";
  for (const char* key : {"Escape", "C-c"}) {
    SCOPED_TRACE(key);
    gatewright::testing::TempDir dir;
    model::State state;
    for (int i = 0; i < 40; ++i) {
      model::User user;
      user.Username = fmt::format("u{:02}", i);
      user.Status = model::kStatusActive;
      user.PublicKey = "ssh-ed25519 AAAA";
      state.Users.push_back(user);
    }
    auto store = store::New(dir.Sub("state"));
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Save(state, "test"));
    gatewright::testing::WriteText(dir.Sub("config.yaml"),
                                   "jump_host: jump.example.org\nstate_dir: " + dir.Sub("state") +
                                       "\nexport_dir: " + dir.Sub("export") +
                                       "\nscratch_dir: " + dir.Sub("scratch") +
                                       "\naudit_log: " + dir.Sub("audit.jsonl") + "\n");
    Tmux tmux(dir.Sub("tmux.sock"));
    tmux.Start(std::string(GW_BINARY) + " -config " + dir.Sub("config.yaml") + "; echo $? > " +
                   dir.Sub("exit-status"),
               160, 50);
    ASSERT_TRUE(tmux.WaitForText("Устаревший конфиг: 40")) << tmux.Screen();
    for (const char* k : {"Down", "Down", "Down", "Down", "Enter", "a", "Enter"}) tmux.Keys(k);
    ASSERT_TRUE(tmux.WaitForText("Обновление конфигов: ")) << tmux.Screen();
    tmux.Keys(key);
    ASSERT_TRUE(tmux.WaitForText("Остановлено по запросу, не обработаны: [")) << tmux.Screen();
    EXPECT_TRUE(Contains(tmux.Screen(), "Готово — ключи НЕ менялись"));
    tmux.Keys("C-c");
    EXPECT_EQ(tmux.WaitForExitStatus(dir.Sub("exit-status")), "0") << tmux.Screen();
    const std::string log =
        base::RunCombined({.argv = {"git", "-C", dir.Sub("state"), "log", "--format=%s"}}).output;
    EXPECT_TRUE(log.starts_with("config-update: обновлены конфиги для [u00")) << log;
    EXPECT_FALSE(Contains(log, "u39]")) << "the run went on to the end";
  }
}

}  // namespace
}  // namespace gatewright::ui
