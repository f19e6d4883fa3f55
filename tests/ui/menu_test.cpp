// The main menu and the quit guard, driven by key messages and read back as plain text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tui/text.h"
#include "ui_fixture.h"

namespace gatewright::ui {
namespace {

// The exact marked-up hint lines, wrapped in {warn} tags, so they are matched against
// View().Markup() and not Plain(). The count 1 fits the single keyless or stale user that the
// matching cases set up.
const std::string kNoKeyHint = "{warn}Без ключа: 1 (см. «Экспорт архивов»){/warn}";
const std::string kStaleHint = "{warn}Устаревший конфиг: 1 (см. «Обновить конфиги»){/warn}";

// A substring check lets the hints be tested without pinning the rest of the menu's layout.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class MenuTest : public UiTest {
 protected:
  // Builds on ActiveUser and only changes the status, so a locked user may still hold a key. The
  // "locked users never count" case relies on this to show that locking alone keeps a user out of
  // both counts.
  model::User LockedUser(const std::string& name, const std::string& key = "") {
    model::User u = ActiveUser(name, key);
    u.Status = model::kStatusLocked;
    return u;
  }
  // A user whose key and delivered configuration fit the access the state gives.
  model::User CurrentUser(const std::string& name) {
    model::User u = ActiveUser(name, "ssh-ed25519 AAAA " + name);
    // Records the hash of an empty forward list. The states these tests save hold users only, and
    // this hash is what makes the "everyone current" case show no stale hint.
    u.ForwardsHash = model::HashForwards({});
    return u;
  }
  // A user holding a key whose configuration no longer fits (no hash was ever recorded).
  model::User StaleUser(const std::string& name) { return ActiveUser(name, "ssh-ed25519 AAAA"); }
};

// Pins the order and every field of all seven items, so rewording any title or description breaks
// this test. The last field of each item here equals its title.
TEST_F(MenuTest, ListsTheSevenSectionsInOrder) {
  const std::vector<tui::ListItem> expected = {
      {"users", "Пользователи", "Создать, заблокировать, удалить учётные записи", "Пользователи"},
      {"catalog", "Хосты и сервисы",
       "Общий каталог: адреса и порты, один раз на всех, группы просто выбирают из него",
       "Хосты и сервисы"},
      {"groups", "Группы", "Какие сервисы из каталога входят в каждую группу", "Группы"},
      {"export", "Экспорт архивов", "Сгенерировать ключи и .7z архивы для доставки пользователям",
       "Экспорт архивов"},
      {"configupdate", "Обновить конфиги",
       "Перевыпустить только config (без ключа) для тех, у кого изменился доступ",
       "Обновить конфиги"},
      {"audit", "Аудит / кто в сети", "Активные сессии и журнал подключений", "Аудит / кто в сети"},
      {"quit", "Выход", "", "Выход"},
  };
  Model m = New(cfg, st);
  EXPECT_EQ(m.menu().Items(), expected);
  EXPECT_EQ(m.menu().Title(), "gatewright");
}

TEST_F(MenuTest, HintsCountOnlyActiveUsers) {
  struct Case {
    const char* name;
    std::vector<model::User> users;
    bool noKeyHint, staleHint;
  };
  // Each case mixes in locked users, so a count that included them would change which hint
  // appears. For example, "one without a key" has anna active and keyless, boris locked and gleb
  // current, which gives exactly one keyless user and the count 1 in kNoKeyHint.
  const Case cases[] = {
      {"everyone current", {CurrentUser("anna")}, false, false},
      {"locked users never count",
       {LockedUser("boris"), LockedUser("vera", "ssh-ed25519 B")},
       false,
       false},
      {"one without a key",
       {ActiveUser("anna"), LockedUser("boris"), CurrentUser("gleb")},
       true,
       false},
      {"one stale", {StaleUser("vera"), CurrentUser("gleb")}, false, true},
      {"both", {ActiveUser("anna"), StaleUser("vera")}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::State s;
    s.Users = c.users;
    // The state is saved to disk before the model is built, so the hints come from the file.
    SaveState(s);
    Model m = NewModel();
    const std::string view = m.View().Markup();
    EXPECT_EQ(Contains(view, kNoKeyHint), c.noKeyHint);
    EXPECT_EQ(Contains(view, kStaleHint), c.staleHint);
    // Guards against any extra warning: a {warn} tag may appear only when one of the two hints is
    // expected.
    EXPECT_EQ(Contains(view, "{warn}"), c.noKeyHint || c.staleHint);
  }
}

TEST_F(MenuTest, ScreenFitsTheTerminalWithHintsAndFooter) {
  model::State s;
  s.Users = {ActiveUser("anna"), StaleUser("vera")};
  SaveState(s);
  // Both hints are shown, plus an error footer, at three sizes down to a narrow 60x16, so the
  // crowded layout must still fit.
  const std::pair<int, int> sizes[] = {{80, 24}, {100, 40}, {60, 16}};
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Model m = NewModel(width, height);
    // A long error is set directly. Its footer line may be wider than the terminal, which is why
    // the width loop below stops before the last two pieces.
    m.err = "state is locked by another gatewright session (lock file: /x)";
    const std::vector<tui::Text> lines = m.View().Lines();
    // The view ends with a line feed; the empty piece after it is no screen line.
    EXPECT_LE(static_cast<int>(lines.size()) - 1, height);
    // The framed body fits; the footer's text is as long as the error is.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
      EXPECT_LE(lines[i].Width(), width) << lines[i].Plain();
    }
    // The second-to-last piece is the footer: the error after its fixed label.
    EXPECT_EQ(lines[lines.size() - 2].Plain(), "ошибка: " + m.err);
  }
}

TEST_F(MenuTest, QuitsAtOnceWhenNobodyIsLeftWithoutAccess) {
  model::State s;
  s.Users = {CurrentUser("anna"), LockedUser("boris")};
  SaveState(s);
  Model m = NewModel();
  // Only a current user and a locked user exist, so the guard has nobody to list and "q" quits
  // with no prompt.
  EXPECT_TRUE(Keys(m, {"q"}).IsQuit());

  Model viaItem = NewModel();
  // "end" moves to the last item, the quit entry, and enter picks it; this path gets the same
  // treatment as "q".
  EXPECT_TRUE(Keys(viaItem, {"end", "enter"}).IsQuit());

  // Typing "q" into the filter is a quit attempt, not a filter letter.
  Model filtering = NewModel();
  // "/" opens the filter and one letter is typed, putting the menu into filter entry, as asserted
  // next.
  Keys(filtering, {"/", "о"});
  ASSERT_TRUE(filtering.menu().SettingFilter());
  EXPECT_TRUE(Keys(filtering, {"q"}).IsQuit());
}

TEST_F(MenuTest, QuitGuardNamesActiveUsersAndLeadsBackOrOut) {
  model::State s;
  // anna and gleb are active and keyless, vera is stale and boris is locked, so each list gets
  // names and boris lands in neither.
  s.Users = {ActiveUser("anna"), LockedUser("boris"), StaleUser("vera"), ActiveUser("gleb")};
  SaveState(s);
  Model m = NewModel();
  // A status set beforehand must still show under the dialog, as the last line of the expected
  // view checks.
  m.status = "добавлен хост db";

  // The first "q" returns no command. It switches to the confirm screen and records the two name
  // lists instead.
  EXPECT_TRUE(Keys(m, {"q"}).IsNone());
  EXPECT_EQ(m.screen, scrQuitConfirm);
  EXPECT_EQ(m.quitPending, (std::vector<std::string>{"anna", "gleb"}));
  EXPECT_EQ(m.quitStale, (std::vector<std::string>{"vera"}));
  const std::string body =
      "Без выданного ключа (не были в «Экспорт архивов»):\n"
      "  - anna\n"
      "  - gleb\n"
      "\n"
      "Доступ изменился, но конфиг у пользователя старый (см. «Обновить конфиги»):\n"
      "  - vera\n"
      "\n"
      "Без этого у части пользователей либо нет доступа вообще, либо их текущий\n"
      "config не соответствует реальным правам (не хватает новых сервисов, или\n"
      "остались лишние, которых уже нет).\n"
      "\n"
      "[enter/y] выйти всё равно  [esc/n] вернуться";
  // The plain view is the framed body, a blank line, then the status line. Rendering with
  // borderStyle keeps the comparison independent of the frame's characters.
  EXPECT_EQ(m.View().Plain(),
            borderStyle.Render(tui::Text(body)).Plain() + "\n\n" + "добавлен хост db\n");
  const std::string markup = m.View().Markup();
  EXPECT_TRUE(Contains(markup, "{warn}Без выданного ключа (не были в «Экспорт архивов»):{/warn}"));
  EXPECT_TRUE(Contains(
      markup,
      "{warn}Доступ изменился, но конфиг у пользователя старый (см. «Обновить конфиги»):{/warn}"));

  // The names were taken when quitting was attempted; a change on disk does not alter them.
  s.Users = {CurrentUser("anna")};
  SaveState(s);
  // Keys other than the confirm and back keys return no command and leave the dialog open.
  EXPECT_TRUE(Keys(m, {"x", "down"}).IsNone());
  EXPECT_EQ(m.screen, scrQuitConfirm);
  // The border and padding come before each name. gleb still appearing shows that the names
  // recorded at the quit attempt are what gets drawn.
  EXPECT_TRUE(Contains(m.View().Plain(), "│    - gleb "));

  for (const char* back : {"esc", "n"}) {
    SCOPED_TRACE(back);
    // The screen is reset before each key, so each one is tried from the dialog even after the
    // previous key left it.
    m.screen = scrQuitConfirm;
    EXPECT_TRUE(Keys(m, {back}).IsNone());
    EXPECT_EQ(m.screen, scrMenu);
  }
  for (const char* out : {"y", "enter"}) {
    SCOPED_TRACE(out);
    m.screen = scrQuitConfirm;
    EXPECT_TRUE(Keys(m, {out}).IsQuit());
  }
}

TEST_F(MenuTest, QuitGuardShowsOnlyTheGroupsThatHaveNames) {
  model::State s;
  s.Users = {StaleUser("vera")};
  SaveState(s);
  Model m = NewModel();
  // Only the stale vera exists, so the keyless heading must be absent while the stale list shows.
  Keys(m, {"q"});
  const std::string plain = m.View().Plain();
  EXPECT_FALSE(Contains(plain, "Без выданного ключа"));
  EXPECT_TRUE(Contains(plain, "(см. «Обновить конфиги»):"));
  EXPECT_TRUE(Contains(plain, "│    - vera "));
}

TEST_F(MenuTest, EnterOpensTheSectionClearsTheFooterAndEscLeadsBack) {
  struct Case {
    int downs;
    ui::screen target;
  };
  // downs counts "down" presses from the first item and follows the menu's order. The quit entry
  // is left out because the quit tests above cover it.
  const Case cases[] = {{0, scrUsers},        {1, scrCatalogHosts},       {2, scrGroups},
                        {3, scrExportSelect}, {4, scrConfigUpdateSelect}, {5, scrAudit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Model m = NewModel();
    // Update is called directly and its returned command is ignored; only the cursor move matters.
    for (int i = 0; i < c.downs; ++i) m.Update(tui::Key("down"));
    // Old footer text is set after moving, so the checks below show that opening a section clears
    // both fields.
    m.err = "старая ошибка";
    m.status = "старый статус";
    EXPECT_TRUE(Keys(m, {"enter"}).IsNone());
    EXPECT_EQ(m.screen, c.target);
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.status, "");
    // Esc from each section screen leads back to the menu.
    Keys(m, {"esc"});
    EXPECT_EQ(m.screen, scrMenu);
  }
}

TEST_F(MenuTest, EnterPicksAmongFilteredItemsAndDoesNothingWhenNoneMatch) {
  Model m = NewModel();
  // Enter is pressed while still typing the filter and opens the groups section from the filtered
  // list.
  Keys(m, {"/", "г", "р", "у", "enter"});
  EXPECT_EQ(m.screen, scrGroups);

  Model none = NewModel();
  none.status = "старый статус";
  // A filter matching nothing makes enter do nothing: no command, the same screen, and the status
  // is kept, unlike opening a section, which clears it.
  EXPECT_TRUE(Keys(none, {"/", "ж", "ж", "enter"}).IsNone());
  EXPECT_EQ(none.screen, scrMenu);
  EXPECT_EQ(none.status, "старый статус");
}

TEST_F(MenuTest, CountersFollowAnotherProcessesChanges) {
  model::State s;
  s.Users = {ActiveUser("anna")};
  SaveState(s);
  Model m = NewModel();
  // The same model is viewed after each save. The counts change with the file, so each view reads
  // the current state and not the one read at start.
  EXPECT_TRUE(Contains(m.View().Markup(), kNoKeyHint));

  s.Users.push_back(ActiveUser("boris"));
  SaveState(s);
  EXPECT_TRUE(Contains(m.View().Markup(), "{warn}Без ключа: 2 (см. «Экспорт архивов»){/warn}"));

  s.Users = {CurrentUser("anna"), CurrentUser("boris")};
  SaveState(s);
  EXPECT_FALSE(Contains(m.View().Markup(), "{warn}"));
}

TEST_F(MenuTest, UnreadableStateHidesCountersAndDoesNotHoldUpQuitting) {
  // A YAML file with an unclosed list, so the state cannot be decoded.
  testing::WriteText(st.statePath(), "users: [unclosed\n", 0640);
  Model m = NewModel();
  const std::string view = m.View().Markup();
  EXPECT_FALSE(Contains(view, "{warn}"));
  EXPECT_FALSE(Contains(view, "ошибка"));  // a view never changes the model
  EXPECT_EQ(m.err, "");
  // With no readable state the guard has no names, so "q" quits at once.
  EXPECT_TRUE(Keys(m, {"q"}).IsQuit());
}

}  // namespace
}  // namespace gatewright::ui
