// Export and configuration update: the selections and the confirmation through Update and View,
// and the runs with the real ssh-keygen and 7z over made-up jump accounts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/process.h"
#include "support/fake_programs.h"
#include "support/temp_dir.h"
#include "sysadm/host_fixture.h"
#include "tui/program.h"
#include "ui_fixture.h"

namespace gatewright::ui {
namespace {

using testing::ReadText;

constexpr const char* kOldKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOLDOLDOLD old@jump";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The text inside the screen's rounded frame: border, padding and the spaces that fill each line
// to the frame's width removed.
std::string Unframed(const std::string& framed) {
  std::string out;
  std::istringstream lines(framed);
  for (std::string line; std::getline(lines, line);) {
    const std::string bar = "│";
    if (!line.starts_with(bar)) continue;
    line = line.substr(bar.size());
    if (line.ends_with(bar)) line.resize(line.size() - bar.size());
    if (line.starts_with("  ")) line.erase(0, 2);
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

// Catalog: host "db" with "pg" in group "dev"; users as each test lists them.
model::State Catalog(std::vector<model::User> users) {
  model::State s;
  s.Hosts.push_back({"db", "10.0.0.5", "", {{"pg", 5432, "PostgreSQL"}}});
  s.Groups.push_back({"dev", "", {{"db", "pg"}}});
  s.Users = std::move(users);
  return s;
}

model::User Member(const std::string& name, const std::string& key = "", bool proxyJump = false) {
  model::User u;
  u.Username = name;
  u.Status = model::kStatusActive;
  u.Groups = {"dev"};
  u.PublicKey = key;
  u.ProxyJump = proxyJump;
  if (!key.empty()) u.Fingerprint = "SHA256:old";
  return u;
}

model::User Locked(model::User u) {
  u.Status = model::kStatusLocked;
  return u;
}

class ExportScreensTest : public UiTest {
 protected:
  int Commits() {
    auto count = base::RunCombined({{"git", "-C", st.Dir, "rev-list", "--count", "--all"}});
    return count.status ? std::stoi(count.output) : 0;
  }
  Model AtExport() {
    Model m = NewModel(100, 40);
    m.screen = scrExportSelect;
    m.initExportSelect();
    return m;
  }
  Model AtConfigUpdate() {
    Model m = NewModel(100, 40);
    m.screen = scrConfigUpdateSelect;
    m.initConfigUpdateSelect();
    return m;
  }
};

constexpr const char* kExportHelp =
    "\n[space] отметить  [a] отметить всех  [enter] сгенерировать (перевыпуск попросит "
    "подтверждение)  [esc] назад";

TEST_F(ExportScreensTest, SelectionOffersActiveUsersAndMarksThem) {
  struct Case {
    const char* name;
    std::vector<model::User> users;
    std::vector<const char*> keys;
    std::string body;  // markup of the selection without heading and help
    std::string err;
  };
  const Case cases[] = {
      {"nobody active: warning only, enter refuses",
       {Locked(Member("vera"))},
       {"a", "enter"},
       "{warn}Нет активных пользователей. Сначала создайте пользователя.{/warn}\n",
       "выберите хотя бы одного пользователя (space)"},
      {"a then space unmarks just that line",
       {Member("anna"), Locked(Member("vera")), Member("boris", kOldKey)},
       {"a", "j", " "},
       "  [x] anna                 ключ не выдан — новый\n"
       "> [ ] boris                {warn}ключ уже выдан — будет ПЕРЕВЫПУЩЕН{/warn}\n",
       ""},
      {"the cursor stays within the list",
       {Member("anna"), Member("boris")},
       {"k", "up", "down", "down", "down", " "},
       "  [ ] anna                 ключ не выдан — новый\n"
       "> [x] boris                ключ не выдан — новый\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveState(Catalog(c.users));
    Model m = AtExport();
    for (const char* key : c.keys) m.Update(tui::Key(key));
    EXPECT_EQ(m.screen, scrExportSelect);
    EXPECT_EQ(m.err, c.err);
    const std::string shown = Unframed(m.viewExportSelect().Markup());
    EXPECT_TRUE(Contains(shown,
                         "Экспорт архивов — выберите пользователей (общий пароль архива на всю "
                         "партию)\n\n" +
                             c.body + kExportHelp))
        << shown;
  }
}

TEST_F(ExportScreensTest, ReissueAsksForTheTokenListingMarkedUsersInStateOrder) {
  SaveState(Catalog({Member("anna"), Member("boris", kOldKey), Member("a-very-long-user-name-x")}));
  const int before = Commits();
  Model m = AtExport();
  // Marked bottom-up: the list still follows the state.
  for (const char* key : {"j", "j", " ", "k", " ", "k", " "}) m.Update(tui::Key(key));
  m.Update(tui::Key("enter"));
  ASSERT_EQ(m.screen, scrConfirmAction);
  EXPECT_EQ(m.pendingConfirm, confirmExportRotate);
  EXPECT_EQ(m.confirmMessage,
            "Будут перевыпущены ключи (старые архивы перестанут работать):\n\n"
            "  anna                 новый ключ\n"
            "  boris                ПЕРЕВЫПУСК\n"
            "  a-very-long-user-name-x новый ключ\n");
  EXPECT_EQ(m.exportChosen, (std::vector<std::string>{"anna", "boris", "a-very-long-user-name-x"}));

  m.Update(tui::Key("esc"));
  EXPECT_EQ(m.screen, scrExportSelect);
  EXPECT_EQ((UserMarks{m.exportOrder, m.exportSel, m.exportCursor}.Chosen()), m.exportChosen);
  EXPECT_EQ(Commits(), before);
}

TEST_F(ExportScreensTest, ConfigUpdateSelectionShowsFreshnessAndOffersOnlyKeyHolders) {
  model::User current = Member("gleb", kOldKey);
  current.ForwardsHash = model::HashForwards({{"db", "10.0.0.5", 5432, "pg", "PostgreSQL"}});
  SaveState(Catalog(
      {Member("anna"), Member("boris", kOldKey), Locked(Member("vera", kOldKey)), current}));
  Model m = AtConfigUpdate();
  EXPECT_EQ(m.configUpdateOrder, (std::vector<std::string>{"boris", "gleb"}));
  EXPECT_TRUE(m.configUpdateSel.empty()) << "stale users are not marked in advance";
  EXPECT_TRUE(Contains(Unframed(m.viewConfigUpdateSelect().Markup()),
                       "> [ ] boris                {warn}конфиг устарел — доступ изменился{/warn}\n"
                       "  [ ] gleb                 {ok}конфиг актуален{/ok}\n"
                       "\n[space] отметить  [a] отметить всех  [enter] сгенерировать  [esc] "
                       "назад"));
  m.Update(tui::Key("enter"));
  EXPECT_EQ(m.err, "выберите хотя бы одного пользователя (space)");

  SaveState(Catalog({Member("anna")}));
  m.initConfigUpdateSelect();
  EXPECT_TRUE(Contains(Unframed(m.viewConfigUpdateSelect().Markup()),
                       "{warn}Нет пользователей с уже выданным ключом.{/warn}\n"));
}

// Runs with the real ssh-keygen and 7z; the accounts exist only in a made-up account database
// whose homes lie in the test's directory, so key files are real files. Needs root for their
// owners.
class IssueRunTest : public ExportScreensTest {
 protected:
  void SetUp() override {
    GW_REQUIRE_ROOT();
    std::vector<sysadm::Account> accounts;
    uid_t uid = 4300;
    for (const char* name : {"anna", "boris", "gleb", "vera"}) {
      accounts.push_back({name, uid, uid, temp.Sub("home/") + name, true});
      ++uid;
    }
    accounts_.emplace(std::move(accounts));
  }

  std::string KeyFile(const std::string& user) const {
    return temp.Sub("home/") + user + "/.ssh/authorized_keys";
  }
  std::string LastCommit() {
    return base::RunCombined({{"git", "-C", st.Dir, "log", "-1", "--format=%s"}}).output;
  }
  model::State Saved() {
    auto loaded = st.Load();
    EXPECT_TRUE(loaded) << loaded.error().text();
    return loaded ? *loaded : model::State{};
  }
  // Entries of an archive opened with `password`; empty when it does not open.
  static std::vector<std::string> Entries(const std::string& archive, const std::string& password) {
    base::Command list;
    list.argv = {"7z", "l", "-ba", "-slt", archive};
    list.input = password + "\n";
    const base::Completed listed = base::RunCombined(list);
    std::vector<std::string> paths;
    if (!listed.status) return paths;
    const std::string text = "\n" + listed.output;
    for (std::size_t at = 0; (at = text.find("\nPath = ", at)) != std::string::npos;) {
      at += 8;
      paths.push_back(text.substr(at, text.find('\n', at) - at));
    }
    return paths;
  }
  // Plays the run that `cmd` starts through, handing `keys` over after its first step.
  static bool Play(Model& m, const tui::Cmd& cmd, std::vector<tui::Msg> keys = {}) {
    return tui::Settle(m, cmd, {}, [&keys] { return std::exchange(keys, {}); });
  }

  std::optional<sysadm::testhost::FakeAccounts> accounts_;
};

const model::Forward kPg{"db", "10.0.0.5", 5432, "pg", "PostgreSQL"};

TEST_F(IssueRunTest, ExportIssuesKeysUserByUserAndReportsEachFailure) {
  // zoe is in the state but has no account: her archive is built, her key cannot be installed.
  SaveState(Catalog({Member("anna"), Member("zoe"), Member("boris", kOldKey, true)}));
  const int before = Commits();
  Model m = AtExport();
  Play(m, m.runExport({"anna", "ghost", "zoe", "boris"}));

  ASSERT_EQ(m.screen, scrExportResult);
  EXPECT_EQ(m.exportPass.size(), 20u);
  ASSERT_EQ(m.exportRes.size(), 2u);
  EXPECT_EQ(m.exportRes[0].Username, "anna");
  EXPECT_EQ(m.exportRes[1].Username, "boris");
  EXPECT_TRUE(m.exportErr.starts_with("ghost: не найден в состоянии\nzoe: authorized_keys: "))
      << m.exportErr;
  EXPECT_TRUE(m.exportErr.ends_with("; архив удалён\n")) << m.exportErr;
  EXPECT_FALSE(std::filesystem::exists(cfg.ExportDir + "/zoe_gatewright.7z"));
  EXPECT_EQ(Commits(), before + 1);
  EXPECT_EQ(LastCommit(), "export: выпущены/обновлены ключи для [anna ghost zoe boris]\n");

  const model::State saved = Saved();
  for (const keymgr::BuildResult& res : m.exportRes) {
    SCOPED_TRACE(res.Username);
    const model::User* u = saved.FindUser(res.Username);
    EXPECT_EQ(u->PublicKey, res.PublicKeyLine);
    EXPECT_EQ(u->Fingerprint, res.Fingerprint);
    EXPECT_EQ(u->ForwardsHash, model::HashForwards({kPg}));
    EXPECT_EQ(ReadText(KeyFile(res.Username)),
              "# gatewright managed key — do not edit by hand, use the TUI\n"
              "restrict,port-forwarding,permitopen=\"10.0.0.5:5432\" " +
                  res.PublicKeyLine + "\n");
    EXPECT_EQ(Entries(res.ArchivePath, m.exportPass),
              (std::vector<std::string>{"INSTRUCTIONS.txt", res.Username + "_jump_key",
                                        res.Username + "_jump_key.pub", "config"}));
    EXPECT_TRUE(Entries(res.ArchivePath, "wrong").empty());
    EXPECT_TRUE(Contains(ReadText(cfg.AuditLog),
                         "\"user\":\"" + res.Username +
                             "\",\"action\":\"admin\",\"detail\":\"key issued/rotated, "
                             "fingerprint=" +
                             res.Fingerprint + "\""));
  }
  EXPECT_EQ(saved.FindUser("zoe")->PublicKey, "");
  EXPECT_TRUE(std::filesystem::is_empty(cfg.ScratchDir));

  const std::string shown = Unframed(m.View().Markup());
  EXPECT_TRUE(Contains(shown, "{title}" + m.exportPass + "{/title}")) << shown;
  EXPECT_TRUE(Contains(shown, "  anna                 -> " + cfg.ExportDir +
                                  "/anna_gatewright.7z  (fingerprint " +
                                  m.exportRes[0].Fingerprint + ")\n"));
  EXPECT_TRUE(Contains(shown, "{err}Ошибки:{/err}\n{err}ghost: не найден в состоянии{/err}\n"))
      << shown;
  m.Update(tui::Key("enter"));
  EXPECT_EQ(m.screen, scrMenu);
}

// The password is in memory only: never in a program's arguments or environment while the run
// goes on, and nowhere on disk in the clear afterwards.
TEST_F(IssueRunTest, BatchPasswordNeverLeavesMemory) {
  testing::FakePrograms spies;
  // Each tool runs for real while its wrapper copies every process's arguments and environment.
  for (const char* tool : {"7z", "ssh-keygen"}) {
    spies.AddScript(tool,
                    "while :; do\n"
                    "  for p in /proc/[0-9]*; do cat $p/cmdline $p/environ; echo; done\n"
                    "done >> " +
                        temp.Sub("procs") +
                        " 2>/dev/null &\n"
                        "spy=$!\n" +
                        base::LookPath(tool) + " \"$@\"\nstatus=$?\nkill $spy\nexit $status");
  }
  SaveState(Catalog({Member("anna"), Member("boris", kOldKey, true)}));
  Model m = AtExport();
  Play(m, m.runExport({"anna", "boris"}));
  Play(m, m.runConfigUpdate({"anna", "boris"}));
  ASSERT_EQ(m.exportRes.size(), 2u) << m.exportErr;
  ASSERT_EQ(m.configUpdateRes.size(), 2u) << m.configUpdateErr;

  const std::string sampled = ReadText(temp.Sub("procs"));
  EXPECT_GT(sampled.size(), 1000u) << "the wrappers sampled nothing";
  const std::string history =
      base::RunCombined({{"git", "-C", st.Dir, "log", "-p", "--all"}}).output;
  std::string scratch;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cfg.ScratchDir)) {
    if (entry.is_regular_file()) scratch += ReadText(entry.path());
  }
  for (const std::string& password : {m.exportPass, m.configUpdatePass}) {
    for (const auto& [where, text] :
         std::vector<std::pair<const char*, std::string>>{{"processes", sampled},
                                                          {"state", ReadText(st.statePath())},
                                                          {"audit log", ReadText(cfg.AuditLog)},
                                                          {"git history", history},
                                                          {"scratch", scratch}}) {
      EXPECT_FALSE(Contains(text, password)) << where;
    }
  }
}

TEST_F(IssueRunTest, RunThatCannotSaveOrHandlesNobodyStillShowsThePassword) {
  struct Case {
    const char* name;
    bool holdLock;
    std::vector<std::string> names;
    std::string err;
  };
  const Case cases[] = {
      {"another session holds the lock",
       true,
       {"anna"},
       "сохранение состояния: state is locked by another gatewright session (lock file: " +
           st.lockPath() + ")\n"},
      {"every user fails",
       false,
       {"ghost", "nobody"},
       "ghost: не найден в состоянии\nnobody: не найден в состоянии\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveState(Catalog({Member("anna")}));
    const int before = Commits();
    std::optional<store::Lock> other;
    if (c.holdLock) other.emplace(*st.Acquire());
    Model m = AtExport();
    Play(m, m.runExport(c.names));
    EXPECT_EQ(m.screen, scrExportResult);
    EXPECT_EQ(m.exportErr, c.err);
    EXPECT_TRUE(m.exportRes.empty());
    EXPECT_TRUE(Contains(m.View().Plain(), m.exportPass)) << "the password still shows";
    EXPECT_EQ(Commits(), before);
    EXPECT_FALSE(std::filesystem::exists(cfg.ExportDir + "/anna_gatewright.7z"));
  }
}

// esc or ctrl+c during a run: the user under way is finished, the rest are left alone, what was
// done is saved in one commit, and the result screen shows the password (ctrl+c does not quit).
TEST_F(IssueRunTest, StoppingSavesExactlyTheFinishedUsers) {
  for (const char* key : {"esc", "ctrl+c"}) {
    SCOPED_TRACE(key);
    SaveState(Catalog({Member("anna"), Member("boris"), Member("gleb")}));
    const int before = Commits();
    Model m = AtExport();
    m.Update(tui::Key("a"));
    const tui::Cmd started = m.Update(tui::Key("enter"));
    EXPECT_EQ(m.busy, "Выпуск ключей: 1 из 3 — anna  [esc] остановить");
    const bool quit = Play(m, started, {tui::Key(key)});
    EXPECT_FALSE(quit);
    ASSERT_EQ(m.screen, scrExportResult);
    ASSERT_EQ(m.exportRes.size(), 1u);
    EXPECT_EQ(m.exportRes[0].Username, "anna");
    EXPECT_EQ(m.exportSkipped, (std::vector<std::string>{"boris", "gleb"}));
    EXPECT_TRUE(Contains(Unframed(m.View().Markup()),
                         "{warn}Остановлено по запросу, не обработаны: [boris gleb]{/warn}\n"));
    EXPECT_EQ(Commits(), before + 1);
    EXPECT_EQ(LastCommit(), "export: выпущены/обновлены ключи для [anna]\n");
    const model::State saved = Saved();
    EXPECT_FALSE(saved.FindUser("anna")->PublicKey.empty());
    EXPECT_TRUE(saved.FindUser("boris")->PublicKey.empty());
    EXPECT_FALSE(std::filesystem::exists(cfg.ExportDir + "/boris_gatewright.7z"));
    EXPECT_FALSE(std::filesystem::exists(KeyFile("boris")));
    EXPECT_TRUE(st.WithLock([] { return base::Ok(); })) << "the lock is released";
    std::filesystem::remove_all(cfg.ExportDir);
  }
}

TEST_F(IssueRunTest, ConfigUpdateRefreshesTheConfigurationOnly) {
  model::User boris = Member("boris", kOldKey);  // stale: no hash recorded yet
  SaveState(Catalog({Member("anna"), boris, Locked(Member("vera", kOldKey, true))}));
  Model m = AtConfigUpdate();
  for (const char* key : {"a", "enter"}) Play(m, m.Update(tui::Key(key)));
  ASSERT_EQ(m.screen, scrConfigUpdateResult);
  ASSERT_EQ(m.configUpdateRes.size(), 1u) << m.configUpdateErr;
  EXPECT_EQ(m.configUpdateErr, "");
  const std::string archive = cfg.ExportDir + "/boris_config_update.7z";
  EXPECT_EQ(m.configUpdateRes[0].ArchivePath, archive);
  EXPECT_EQ(Entries(archive, m.configUpdatePass),
            (std::vector<std::string>{"INSTRUCTIONS.txt", "config"}));
  EXPECT_EQ(LastCommit(), "config-update: обновлены конфиги для [boris]\n");
  model::State saved = Saved();
  boris.ForwardsHash = model::HashForwards({kPg});
  EXPECT_EQ(*saved.FindUser("boris"), boris) << "only the hash changes";
  EXPECT_FALSE(std::filesystem::exists(KeyFile("boris")));
  EXPECT_TRUE(Contains(ReadText(cfg.AuditLog), "config-only update issued (key unchanged)"));
  EXPECT_TRUE(Contains(Unframed(m.View().Plain()),
                       "Готово — ключи НЕ менялись, обновлён только config.\n"));
  m.Update(tui::Key("esc"));
  m.screen = scrConfigUpdateSelect;
  m.initConfigUpdateSelect();
  EXPECT_TRUE(Contains(Unframed(m.viewConfigUpdateSelect().Markup()), "{ok}конфиг актуален{/ok}"));

  // From the users screen: "c" on a user without a key, then on a locked user with one.
  for (const auto& [name, built, err] : std::vector<std::tuple<std::string, bool, std::string>>{
           {"anna", false, "anna: ещё нет ключа, используйте «Экспорт архивов»\n"},
           {"vera", true, ""}}) {
    SCOPED_TRACE(name);
    m.screen = scrUsers;
    m.usersList() = newList({{name, name, ""}}, "Пользователи", 80, 20);
    Play(m, m.Update(tui::Key("c")));
    EXPECT_EQ(m.screen, scrConfigUpdateResult);
    EXPECT_EQ(m.configUpdateRes.size(), built ? 1u : 0u);
    EXPECT_EQ(m.configUpdateErr, err);
  }
}

}  // namespace
}  // namespace gatewright::ui
