// The users list and its keys, unlocking included, driven by key messages.

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sysadm/authorized_keys.h"
#include "users_fixture.h"

namespace gatewright::ui {
namespace {

using testing::ReadText;

Model OnUsers(Model m) {
  // The helper's EXPECT fails the calling test if enter does not land on the users list.
  m.Update(tui::Key("enter"));  // "Пользователи" is the menu's first section
  EXPECT_EQ(m.screen, scrUsers);
  return m;
}

TEST_F(UsersTest, ListShowsEveryUserInStateOrderWithStatusGroupsAndKey) {
  SaveState(AnnaAndBoris());
  Model m = OnUsers(NewModel(120, 40));
  const std::string plain = m.View().Plain();
  EXPECT_NE(plain.find("Пользователи  [n]новый [g]группы [c]обновить конфиг [l]заблокировать "
                       "[u]разблокировать [d]удалить [esc]назад"),
            std::string::npos)
      << plain;
  // A row reads status | groups | key. anna has no key, so she shows "ключ не выдан"; boris shows
  // his fingerprint. anna comes first, as in the state.
  const std::size_t anna = plain.find("active | группы: [a b] | ключ не выдан");
  const std::size_t boris = plain.find("locked | группы: [] | SHA256:boris");
  ASSERT_NE(anna, std::string::npos) << plain;
  ASSERT_NE(boris, std::string::npos) << plain;
  EXPECT_LT(anna, boris);
  EXPECT_EQ(plain.rfind("╭", 0), 0u) << "framed";
  EXPECT_NE(m.View().Markup().find("{list-title}"), std::string::npos);
  // A 120-column window gives the list a width of 114.
  EXPECT_EQ(m.usersList().Width(), 114) << "the list keeps the size the window gave";
}

TEST_F(UsersTest, UnreadableStateShowsAnEmptyListAndTheError) {
  // Unparsable state yields an empty list, with the load error shown rather than a crash.
  testing::WriteText(st.statePath(), "users: [unclosed\n", 0640);
  Model m = OnUsers(NewModel());
  EXPECT_TRUE(m.usersList().Items().empty());
  EXPECT_EQ(m.err.rfind("parse state: ", 0), 0u) << m.err;
}

TEST_F(UsersTest, KeysOfTheUsersScreen) {
  struct Case {
    const char* name;
    bool empty;  // no users at all
    std::vector<const char*> keys;
    ui::screen screen;
    std::string target;  // the confirmation's target or the edited user
  };
  // In "l acts while a filter is typed", "b" and "o" form the filter and "l" still acts on the one
  // match, boris. The "zz" filter leaves nobody selected, so g does nothing. On an empty list,
  // only n and esc change the screen.
  const Case cases[] = {
      {"l asks to confirm the lock", false, {"l"}, scrConfirmAction, "anna"},
      {"d asks to confirm the deletion", false, {"down", "d"}, scrConfirmAction, "boris"},
      {"g edits the groups", false, {"down", "g"}, scrUserNewGroups, "boris"},
      {"n opens the form", false, {"n"}, scrUserNew, ""},
      {"esc goes back", false, {"esc"}, scrMenu, ""},
      {"l acts while a filter is typed", false, {"/", "b", "o", "l"}, scrConfirmAction, "boris"},
      {"esc leaves while a filter is typed", false, {"/", "b", "esc"}, scrMenu, ""},
      {"a filter matching nobody selects nobody", false, {"/", "z", "z", "g"}, scrUsers, ""},
      {"g on an empty list", true, {"g"}, scrUsers, ""},
      {"l on an empty list", true, {"l"}, scrUsers, ""},
      {"d on an empty list", true, {"d"}, scrUsers, ""},
      {"u on an empty list", true, {"u"}, scrUsers, ""},
      {"c on an empty list", true, {"c"}, scrUsers, ""},
      {"n on an empty list", true, {"n"}, scrUserNew, ""},
      {"esc on an empty list", true, {"esc"}, scrMenu, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TwoGroups has groups but no users, which makes the list empty.
    SaveState(c.empty ? TwoGroups() : AnnaAndBoris());
    Model m = OnUsers(NewModel());
    // The old error and status are pre-set to show which keys clear the footer.
    m.err = "старая ошибка";
    m.status = "старый статус";
    for (const char* key : c.keys) {
      // Every key here only changes the model: no command and, below, no tool call.
      EXPECT_TRUE(m.Update(tui::Key(key)).IsNone()) << key;
    }
    EXPECT_EQ(m.screen, c.screen);
    if (c.screen == scrConfirmAction) {
      EXPECT_EQ(m.confirmTarget, c.target);
      EXPECT_EQ(m.confirmReturnTo, scrUsers);
      // The kind of confirmation follows the last key: l locks, and any other leading here
      // deletes.
      EXPECT_EQ(m.pendingConfirm,
                c.keys.back() == std::string("l") ? confirmLockUser : confirmDeleteUser);
    }
    if (c.screen == scrUserNewGroups) {
      EXPECT_EQ(m.userGroupsEditTarget, c.target);
    }
    // Leaving or opening a form clears the footer; starting a confirmation leaves it.
    const bool cleared =
        c.screen == scrMenu || c.screen == scrUserNew || c.screen == scrUserNewGroups;
    EXPECT_EQ(m.err, cleared ? "" : "старая ошибка");
    EXPECT_TRUE(fakes.Calls().empty());
  }
}

TEST_F(UsersTest, ConfirmationMessagesNameTheUserQuoted) {
  model::State s;
  // The name contains a quote, and both messages escape it with a backslash inside the quotes.
  s.Users.push_back(ActiveUser("a\"b"));
  SaveState(s);
  Model m = OnUsers(NewModel());
  Keys(m, {"l"});
  EXPECT_EQ(m.confirmMessage,
            "Заблокировать пользователя \"a\\\"b\"?\n\nАккаунт будет немедленно заблокирован "
            "(пароль отключён, срок действия\nистёк, ключ в authorized_keys закомментирован) — "
            "доступ пропадёт сразу.\nЭто обратимо: позже можно разблокировать клавишей [u].");
  Keys(m, {"esc", "d"});
  EXPECT_EQ(m.confirmMessage,
            "Удалить пользователя \"a\\\"b\" НЕОБРАТИМО?\n\nБудет выполнено userdel -r: системный "
            "аккаунт и его домашняя папка\nудаляются безвозвратно.\nЕсли нужно просто временно "
            "отключить доступ — используйте блокировку\n[l] вместо удаления, её можно отменить.");
}

TEST_F(UsersTest, GroupEditorStartsFromTheUsersGroupsInStateOrder) {
  model::State s = TwoGroups();
  model::User vera = ActiveUser("vera");
  vera.Groups = {"b", "gone"};
  vera.ProxyJump = true;
  s.Users.push_back(vera);
  SaveState(s);
  Model m = OnUsers(NewModel());
  Keys(m, {"g"});
  // The rows come from the state's groups. The selection keeps the user's stored names, including
  // "gone", which no longer exists. The cursor starts at 0, and the ProxyJump flag is copied from
  // the user.
  EXPECT_EQ(m.userNewGroupsOrder, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.userNewGroupsSel, (std::map<std::string, bool>{{"b", true}, {"gone", true}}));
  EXPECT_EQ(m.userNewCursor, 0);
  EXPECT_TRUE(m.userNewProxyJump);
}

TEST_F(UsersTest, UnlockShowsProgressThenUnlocksRewritesTheKeyAndRecordsIt) {
  SaveState(AnnaAndBoris());
  Model m = OnUsers(NewModel());
  m.Update(tui::Key("down"));
  // down selects boris. u returns a command and sets the busy text, and the tools run only in
  // Settle.
  tui::Cmd cmd = m.Update(tui::Key("u"));
  EXPECT_EQ(m.busy, "выполняется…");
  EXPECT_TRUE(fakes.Calls().empty()) << "the account tools wait for the redraw";
  tui::Settle(m, cmd);

  EXPECT_EQ(fakes.CallVectors(),
            (Calls{{"usermod", "-U", "boris"}, {"chage", "-E", "-1", "boris"}}));
  const model::User& boris = OnDisk().Users[1];
  EXPECT_EQ(boris.Status, model::kStatusActive);
  EXPECT_FALSE(boris.LockedAt.has_value());
  // boris has no groups, so his rebuilt file is plain "restrict" before the key.
  EXPECT_NE(ReadText(KeyFile("boris")).find("restrict " + std::string(kUserKey)),
            std::string::npos);
  // The status line and the commit message share the same text.
  EXPECT_EQ(m.status, "разблокирован пользователь boris");
  EXPECT_EQ(m.busy, "");
  EXPECT_EQ(LastCommit(), "разблокирован пользователь boris\n");
  EXPECT_EQ(AuditDetails(), (std::vector<std::string>{"boris admin unlocked"}));
  EXPECT_NE(m.View().Plain().find("active | группы: [] | SHA256:boris"), std::string::npos);

  // Unlocking an active user without a key runs again, writes no key file, records again.
  fakes.ClearCalls();
  // anna is already active, but unlocking her still runs both tools and adds a second audit entry.
  // She has no key, so no file is written.
  Keys(m, {"up", "u"});
  EXPECT_EQ(fakes.Calls().size(), 2u);
  EXPECT_FALSE(HasKeyFile("anna"));
  EXPECT_EQ(AuditDetails().size(), 2u);
}

TEST_F(UsersTest, FailedUnlockOnTheHostChangesNothingElse) {
  SaveState(AnnaAndBoris());
  Model m = OnUsers(NewModel());
  fakes.Add("usermod", 6, "usermod: no\n");
  Keys(m, {"down", "u"});
  // Host errors carry the "unlock account <user>:" prefix. The state keeps boris locked, and
  // nothing is audited.
  EXPECT_EQ(m.err, "unlock account boris: usermod [-U boris]: exit status 6: usermod: no\n");
  EXPECT_EQ(m.screen, scrUsers);
  EXPECT_EQ(OnDisk().Users[1].Status, model::kStatusLocked);
  EXPECT_TRUE(AuditEvents().empty());
}

TEST_F(UsersTest, UnlockOfAUserMissingFromTheStateStillRecordsIt) {
  SaveState(AnnaAndBoris());
  Model m = OnUsers(NewModel());
  model::State changed = AnnaAndBoris();
  changed.Users.pop_back();
  // Another administrator drops boris after the list was loaded. The host unlock still goes ahead
  // and is audited, but the state update fails and adds no commit.
  SaveState(changed, "another administrator");
  Keys(m, {"down", "u"});
  EXPECT_EQ(m.err, "user boris not found in state");
  EXPECT_EQ(LastCommit(), "another administrator\n");
  EXPECT_EQ(AuditDetails(), (std::vector<std::string>{"boris admin unlocked"}));
}

}  // namespace
}  // namespace gatewright::ui
