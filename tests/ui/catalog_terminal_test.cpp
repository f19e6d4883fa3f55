// The catalog and groups sections of the real program in a terminal, with a real jump account
// whose key file follows every step.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "base/process.h"
#include "support/temp_dir.h"
#include "sysadm/authorized_keys.h"
#include "sysadm/host_fixture.h"
#include "tmux_session.h"
#include "ui/user_effects.h"

namespace gatewright::ui {
namespace {

using testing::TempDir;
using testing::WriteText;

// The member's public key line, written to the real key file and also recorded in the state file,
// so the host and the state describe the same key.
constexpr const char* kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGw4 member@jump";

TEST(CatalogTerminalTest, HostServicesGroupPickerAndDeletionReachTheKeyFile) {
  GW_REQUIRE_ROOT();
  ASSERT_FALSE(base::LookPath("tmux").empty()) << "tmux is needed (scripts/setup.sh)";
  sysadm::testhost::HostGuard host;
  TempDir temp;

  // The member already names the group "team", which the administrator is about to create.
  const std::string member = host.NewAccountName();
  // A real jump account is created on the host, and its key file is written with no forward
  // options, so the starting options field is just "restrict".
  ASSERT_TRUE(createUserOnHost(member));
  ASSERT_TRUE(sysadm::WriteAuthorizedKeys(member, kKey, {}));
  const passwd* account = ::getpwnam(member.c_str());
  ASSERT_NE(account, nullptr);
  const std::string keyFile = std::string(account->pw_dir) + "/.ssh/authorized_keys";
  auto options = [&] {
    const std::string text = testing::ReadText(keyFile);
    const std::size_t line = text.find('\n') + 1;
    return text.substr(line, text.find(' ', line) - line);
  };
  ASSERT_EQ(options(), "restrict");

  // The state lists the member in group "team", although the catalog has no such group yet. The
  // program must still start and must keep the key at "restrict".
  const std::string stateDir = temp.Sub("state");
  ASSERT_EQ(::mkdir(stateDir.c_str(), 0750), 0);
  WriteText(stateDir + "/state.yaml",
            "users:\n"
            "    - username: " +
                member +
                "\n"
                "      groups: [team]\n"
                "      status: active\n"
                "      fingerprint: SHA256:x\n"
                "      public_key: " +
                kKey +
                "\n"
                "      created_at: 2026-07-24T00:00:00Z\n",
            0640);
  WriteText(temp.Sub("config.yaml"), "jump_host: jump.example.org\nstate_dir: " + stateDir +
                                         "\nexport_dir: " + temp.Sub("export") +
                                         "\nscratch_dir: " + temp.Sub("scratch") +
                                         "\naudit_log: " + temp.Sub("audit.jsonl") + "\n");

  // The real binary runs inside tmux at 110x45. "Выход" on the screen marks that the main menu is
  // up.
  Tmux tmux(temp.Sub("tmux.sock"));
  tmux.Start(std::string(GW_BINARY) + " -config " + temp.Sub("config.yaml"), 110, 45);
  ASSERT_TRUE(tmux.WaitForText("Выход")) << tmux.Screen();

  // Hosts: a new host, then its two services.
  tmux.Keys("Down");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("[n]новый")) << tmux.Screen();
  tmux.Keys("n");
  ASSERT_TRUE(tmux.WaitForText("Новый хост в каталоге")) << tmux.Screen();
  tmux.Keys("db");
  tmux.Keys("Tab");
  tmux.Keys("127.0.0.1");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("добавлен хост db")) << tmux.Screen();
  // Adding a host gives no one access, so the key file must not change.
  EXPECT_EQ(options(), "restrict");

  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("Сервисы хоста \"db\"")) << tmux.Screen();
  // Adds pg on port 5432 and then web on port 8080. Each addition is confirmed by its status line
  // before the next one starts.
  for (const char* service : {"pg", "web"}) {
    tmux.Keys("n");
    ASSERT_TRUE(tmux.WaitForText("Новый сервис на хосте \"db\"")) << tmux.Screen();
    tmux.Keys(service);
    tmux.Keys("Tab");
    tmux.Keys(service == std::string("pg") ? "5432" : "8080");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText(std::string("сохранён сервис ") + service + " хоста db"))
        << tmux.Screen();
  }
  // Both services exist, but no group contains them yet, so the key is still "restrict".
  EXPECT_EQ(options(), "restrict");

  // Groups: the member's group comes into being, then gets pg in the picker.
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitForText("[enter]сервисы")) << tmux.Screen();
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitForText("Выход")) << tmux.Screen();
  tmux.Keys("Down");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("[n]новая")) << tmux.Screen();
  tmux.Keys("n");
  ASSERT_TRUE(tmux.WaitForText("Новая группа")) << tmux.Screen();
  tmux.Keys("team");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("создана группа team")) << tmux.Screen();
  // The new group "team" already matches the member's group name, but it has no services yet, so
  // the options do not change.
  EXPECT_EQ(options(), "restrict");

  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("Какие сервисы каталога входят в группу \"team\"")) << tmux.Screen();
  // In the picker, Down reaches the pg row and Space marks it. With one of db's two services
  // marked, the db row shows "[~]".
  tmux.Keys("Down");
  tmux.Keys("Space");
  ASSERT_TRUE(tmux.WaitForText("[~] db")) << tmux.Screen();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("изменён список сервисов группы team")) << tmux.Screen();
  // Saving the picker rewrites the member's key at once. It now permits forwarding to pg's address
  // and port only.
  EXPECT_EQ(options(), "restrict,port-forwarding,permitopen=\"127.0.0.1:5432\"");

  // Deleting pg through the typed token takes the destination away again.
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitForText("Выход")) << tmux.Screen();
  // Up goes back to the hosts section. The first Enter opens the hosts list and the second opens
  // db's services, where pg is listed.
  tmux.Keys("Up");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("[n]новый")) << tmux.Screen();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("pg (порт 5432)")) << tmux.Screen();
  tmux.Keys("d");
  ASSERT_TRUE(tmux.WaitForText("ТРЕБУЕТСЯ ПОДТВЕРЖДЕНИЕ")) << tmux.Screen();
  const std::string confirm = tmux.Screen();
  // Before deleting, the confirmation screen names the groups that still use pg.
  EXPECT_NE(confirm.find("Он используется в группах: [team]."), std::string::npos) << confirm;
  std::smatch token;
  // The token is found on the screen by its shape, five lowercase letters, a hyphen, then three
  // digits. It is typed back exactly as shown.
  ASSERT_TRUE(std::regex_search(confirm, token, std::regex("[a-z]{5}-[0-9]{3}"))) << confirm;
  tmux.Keys(token.str());
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("удалён сервис pg у хоста db")) << tmux.Screen();
  // With pg gone, "team" has no services, so the key falls back to "restrict".
  EXPECT_EQ(options(), "restrict");
  // Only pg was deleted; web remains on the host.
  EXPECT_NE(tmux.Screen().find("web (порт 8080)"), std::string::npos) << tmux.Screen();
}

}  // namespace
}  // namespace gatewright::ui
