// The new-user form and the group selection, for creating a user and editing its groups.

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_dir.h"
#include "sysadm/authorized_keys.h"
#include "users_fixture.h"

namespace gatewright::ui {
namespace {

using testing::ReadText;

// The users screen, then the form with `name` typed into it.
Model OnForm(Model m, const std::string& name) {
  // enter opens the menu's first section (the users list), and n opens the form. SetValue fills
  // the name without any key messages.
  m.Update(tui::Key("enter"));
  m.Update(tui::Key("n"));
  m.userNewName.SetValue(name);
  return m;
}

// The name checks run synchronously on enter, returning no command. On success the error stays
// empty and the screen moves on to the group selection.
TEST_F(UsersTest, FormChecksTheNameOnEnter) {
  struct Case {
    const char* name;
    std::string typed;
    std::string err;
  };
  // "root" is taken from the host's accounts and "anna" from the saved state. A leading space is
  // not trimmed, and " zed" passes both checks.
  const Case cases[] = {
      {"empty", "", "имя пользователя не может быть пустым"},
      {"known to the host", "root", "системный пользователь \"root\" уже существует"},
      {"known to the state", "anna", "пользователь \"anna\" уже есть в состоянии tool'а"},
      {"untrimmed name goes on as typed", " zed", ""},
  };
  SaveState(AnnaAndBoris());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = OnForm(NewModel(), c.typed);
    EXPECT_TRUE(m.Update(tui::Key("enter")).IsNone());
    EXPECT_EQ(m.err, c.err);
    EXPECT_EQ(m.screen, c.err.empty() ? scrUserNewGroups : scrUserNew);
  }
  // A new user's groups are offered in the state's group order. An empty edit target marks
  // creation rather than an edit, and LocalForward mode is the default.
  Model m = OnForm(NewModel(), "zed");
  Keys(m, {"enter"});
  EXPECT_EQ(m.userNewGroupsOrder, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(m.userGroupsEditTarget.empty());
  EXPECT_FALSE(m.userNewProxyJump);
}

TEST_F(UsersTest, FormFieldsTakeTheKeysByFocusAndEscKeepsThem) {
  Model m = OnForm(NewModel(), "");
  // The keys go to the focused field. "i" and "v" go to the name, tab moves to the comment for
  // "И", down returns focus to the name, and "a" gives "iva".
  Keys(m, {"i", "v", "tab", "И", "down", "a"});
  EXPECT_EQ(m.userNewName.Value(), "iva");
  EXPECT_EQ(m.userNewComment.Value(), "И");
  EXPECT_TRUE(m.userNewName.Focused());
  EXPECT_FALSE(m.userNewComment.Focused());
  const std::string form = m.View().Plain();
  // The labels are padded so both fields line up. "> " marks the input.
  EXPECT_NE(form.find("Имя:       > iva "), std::string::npos) << form;
  EXPECT_NE(form.find("Комментарий: > И"), std::string::npos) << form;
  EXPECT_NE(form.find("[tab] переключить поле  [enter] далее: выбор групп  [esc] отмена"),
            std::string::npos);

  // esc leaves the form without clearing the error or the typed name, unlike opening a form from
  // the list.
  m.err = "ошибка формы";
  Keys(m, {"esc"});
  EXPECT_EQ(m.screen, scrUsers);
  EXPECT_EQ(m.err, "ошибка формы");
  EXPECT_EQ(m.userNewName.Value(), "iva");
}

TEST_F(UsersTest, GroupSelectionKeysAndView) {
  // Two groups give rows a (0) and b (1), plus the mode row (2).
  SaveState(TwoGroups());
  Model m = OnForm(NewModel(), "zed");
  Keys(m, {"enter"});
  struct Case {
    const char* key;
    int cursor;
  };
  // j and down stop at the mode row (2), k and up at the first row.
  const Case moves[] = {{"j", 1}, {"down", 2}, {"j", 2}, {"k", 1}, {"up", 0}, {"k", 0}};
  for (const Case& c : moves) {
    SCOPED_TRACE(c.key);
    // Cursor moves only change the model; they return no command.
    EXPECT_TRUE(m.Update(tui::Key(c.key)).IsNone());
    EXPECT_EQ(m.userNewCursor, c.cursor);
  }
  // From row 0: down to b and tick it, then down to the mode row and tick ProxyJump. The selection
  // map then holds only b.
  Keys(m, {"down", " ", "down", " "});
  EXPECT_EQ(m.userNewGroupsSel, (std::map<std::string, bool>{{"b", true}}));
  EXPECT_TRUE(m.userNewProxyJump);
  // The cursor row is prefixed "> "; the other rows get two spaces.
  EXPECT_EQ(Unframed(m.View().Plain()),
            "Группы доступа для нового пользователя (эффективный доступ = объединение сервисов "
            "всех отмеченных групп)\n"
            "\n"
            "  [ ] a\n"
            "  [x] b\n"
            "\n"
            "> [x] ProxyJump вместо LocalForward (отдельная команда ssh на каждый сервис, без "
            "локальных портов)\n"
            "\n"
            "[space] отметить  [enter] создать пользователя  [esc] назад\n");

  // esc goes back to the form with its text, and on again keeps nothing of the ticks.
  Keys(m, {"esc"});
  EXPECT_EQ(m.screen, scrUserNew);
  EXPECT_EQ(m.userNewName.Value(), "zed");
}

TEST_F(UsersTest, WithoutGroupsOnlyTheModeRowShowsUnderAWarning) {
  // No state is saved, so there are no groups and the mode row is the only row. j and k both leave
  // the cursor at 0.
  Model m = OnForm(NewModel(120, 40), "zed");
  Keys(m, {"enter", "j", "k"});
  EXPECT_EQ(m.userNewCursor, 0);
  Keys(m, {" "});
  EXPECT_TRUE(m.userNewProxyJump);
  // Markup keeps style tags such as {warn}, which Plain drops.
  const std::string markup = m.View().Markup();
  EXPECT_NE(markup.find("{warn}Группы ещё не созданы — сначала создайте хотя бы одну в разделе "
                        "«Группы и хосты».{/warn}"),
            std::string::npos)
      << markup;
  EXPECT_NE(markup.find("> [x] ProxyJump"), std::string::npos);
}

TEST_F(UsersTest, CreatingStoresGroupsInStateOrderAndRecordsIt) {
  SaveState(TwoGroups());
  Model m = OnForm(NewModel(120, 40), "new.user");
  m.userNewComment.SetValue("Иван Петров");
  // b is ticked before a, yet the stored list below is a, b: the state's group order wins over
  // tick order.
  Keys(m, {"enter", "down", " ", "up", " "});  // b first, then a
  // Creating returns a command. The busy text is set, and no tool runs until Settle executes the
  // command.
  tui::Cmd cmd = m.Update(tui::Key("enter"));
  EXPECT_EQ(m.busy, "выполняется…");
  EXPECT_TRUE(fakes.Calls().empty());
  tui::Settle(m, cmd);

  ASSERT_FALSE(fakes.CallVectors().empty());
  // Only the last tool call is checked: the new account ends with its password locked.
  EXPECT_EQ(fakes.CallVectors().back(), (std::vector<std::string>{"passwd", "-l", "new.user"}));
  const model::State s = OnDisk();
  ASSERT_EQ(s.Users.size(), 1u);
  const model::User& u = s.Users[0];
  EXPECT_EQ(u.Username, "new.user");
  EXPECT_EQ(u.Groups, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(u.Status, model::kStatusActive);
  EXPECT_EQ(u.Comment, "Иван Петров");
  EXPECT_FALSE(u.ProxyJump);
  EXPECT_TRUE(u.PublicKey.empty());
  EXPECT_FALSE(u.LockedAt.has_value());
  // No key is issued at creation, so no authorized_keys file is written.
  EXPECT_FALSE(HasKeyFile("new.user"));
  EXPECT_EQ(LastCommit(), "создан пользователь new.user\n");
  // Audit lines read "<user> <action> <detail>", with the groups shown as [a b].
  EXPECT_EQ(AuditDetails(), (std::vector<std::string>{"new.user admin created, groups=[a b]"}));
  EXPECT_EQ(m.screen, scrUsers);
  EXPECT_EQ(m.status,
            "пользователь new.user создан. Ключ ещё не выдан — сгенерируйте его в разделе "
            "«Экспорт архивов».");
  EXPECT_NE(m.View().Plain().find("active | группы: [a b] | ключ не выдан"), std::string::npos);
}

TEST_F(UsersTest, FailedAccountCreationSavesAndRecordsNothing) {
  SaveState(TwoGroups());
  // useradd fails with status 9. The user is returned to the list with the tool's text in the
  // error, and nothing is saved or audited.
  fakes.Add("useradd", 9, "useradd: bad name\n");
  Model m = OnForm(NewModel(), "new.user");
  Keys(m, {"enter", "enter"});
  EXPECT_EQ(m.screen, scrUsers);
  EXPECT_NE(m.err.find("useradd: bad name"), std::string::npos) << m.err;
  EXPECT_TRUE(OnDisk().Users.empty());
  EXPECT_TRUE(AuditEvents().empty());
}

TEST_F(UsersTest, SavingGroupsRewritesAnActiveUsersKeyAndEndsSessionsOnlyOnALoss) {
  struct Case {
    const char* name;
    std::vector<const char*> keys;  // on the group selection, before enter
    std::string groups;
    std::string audit;
    bool pkill;
  };
  const Case cases[] = {
      {"a destination lost",
       {"down", " "},
       "[a]",
       "vera admin groups changed to [a]; sessions ended",
       true},
      {"only the mode changed",
       {"down", "down", " "},
       "[a b]",
       "vera admin groups changed to [a b]",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveState(VeraAndBorisInBothGroups());
    // Writing a key file with no forwards lets each case see the rewrite the save produced.
    ASSERT_TRUE(sysadm::WriteAuthorizedKeys("vera", kUserKey, {}));
    ::unlink(cfg.AuditLog.c_str());
    fakes.ClearCalls();
    Model m = NewModel(120, 40);
    Keys(m, {"enter", "g"});
    // These moves and ticks return no command, so they skip Settle.
    for (const char* key : c.keys) m.Update(tui::Key(key));
    Keys(m, {"enter"});
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.status,
              "готово. Если менялся режим ProxyJump/LocalForward или доступ — выдайте "
              "пользователю новый конфиг в «Обновить конфиги».");
    EXPECT_EQ(base::NameList(OnDisk().Users[0].Groups), c.groups);
    EXPECT_NE(ReadText(KeyFile("vera")).find("permitopen=\"10.0.0.1:22\""), std::string::npos);
    EXPECT_EQ(ReadText(KeyFile("vera")).find("10.0.0.2") != std::string::npos, !c.pkill);
    EXPECT_EQ(AuditDetails(), (std::vector<std::string>{c.audit}));
    // pkill is the only tool a groups save can run.
    EXPECT_EQ(fakes.Calls().size(), c.pkill ? 1u : 0u);
    EXPECT_EQ(LastCommit(), "изменены группы пользователя vera\n");
    EXPECT_TRUE(m.userGroupsEditTarget.empty());
    EXPECT_EQ(m.screen, scrUsers);
  }
}

TEST_F(UsersTest, SavingALockedUsersGroupsLeavesItsKeyFileUntouched) {
  SaveState(VeraAndBorisInBothGroups());
  Model m = NewModel();
  // down selects boris, g opens his groups, and space unticks a at cursor 0. Because he is locked,
  // no key file is written and no tool runs, yet the change is saved and audited.
  Keys(m, {"enter", "down", "g", " ", "enter"});  // boris loses a
  EXPECT_EQ(m.err, "");
  EXPECT_EQ(OnDisk().Users[1].Groups, (std::vector<std::string>{"b"}));
  EXPECT_FALSE(HasKeyFile("boris"));
  EXPECT_TRUE(fakes.Calls().empty());
  EXPECT_EQ(AuditDetails(), (std::vector<std::string>{"boris admin groups changed to [b]"}));
}

TEST_F(UsersTest, SavingGroupsFailsWhenTheKeyFileCannotBeWrittenOrTheUserIsGone) {
  model::State s = VeraAndBorisInBothGroups();
  // ghost has no fake account, so the key file rewrite fails at the user lookup.
  s.Users[0].Username = "ghost";  // no account: its key file cannot be written
  SaveState(s);
  Model m = NewModel();
  // The edit opens on ghost (first row), and space unticks a.
  Keys(m, {"enter", "g", " "});
  model::State gone = s;
  gone.Users.erase(gone.Users.begin() + 1);
  Keys(m, {"enter"});
  EXPECT_EQ(m.err.rfind("lookup user ghost", 0), 0u) << m.err;
  // The state on disk is unchanged, though the audit below still lists ghost's attempted change.
  EXPECT_EQ(OnDisk(), s);

  // boris is opened for editing before another administrator saves a state without him. The save
  // then finds no such user, and that administrator's commit remains the latest.
  Keys(m, {"down", "g"});
  SaveState(gone, "another administrator");
  Keys(m, {"enter"});
  EXPECT_EQ(m.err, "user boris not found in state");
  EXPECT_EQ(AuditDetails(), (std::vector<std::string>{"ghost admin groups changed to [b]",
                                                      "boris admin groups changed to [a b]"}));
  EXPECT_EQ(LastCommit(), "another administrator\n");
}

TEST_F(UsersTest, LeavingAnEditThenCreatingShowsTheCreationScreen) {
  SaveState(AnnaAndBoris());
  Model m = NewModel(120, 40);
  // g on anna opens the editor with the edit title and a save footer.
  Keys(m, {"enter", "g"});
  EXPECT_NE(m.View().Plain().find("Группы доступа пользователя anna"), std::string::npos);
  EXPECT_NE(m.View().Plain().find("[enter] сохранить"), std::string::npos);
  Keys(m, {"esc"});
  EXPECT_EQ(m.screen, scrUsers);
  m.Update(tui::Key("n"));
  m.userNewName.SetValue("zed");
  // After leaving the edit, the creation path shows the new-user title and footer, so the edit
  // target no longer applies.
  Keys(m, {"enter"});
  EXPECT_NE(m.View().Plain().find("Группы доступа для нового пользователя"), std::string::npos);
  EXPECT_NE(m.View().Plain().find("[enter] создать пользователя"), std::string::npos);
}

}  // namespace
}  // namespace gatewright::ui
