// The frame around every screen: window sizes, ctrl+c, dispatch, the footer, display loads, the
// change transaction and audit entries.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "audit/audit.h"
#include "base/process.h"
#include "support/temp_dir.h"
#include "ui_fixture.h"

namespace gatewright::ui {
namespace {

using testing::ReadText;
using testing::WriteText;

// Returns pointers to the model's five lists so each sizing and style check runs once per list;
// the pointers are valid only while m lives.
std::array<const tui::List*, 5> AllLists(const Model& m) {
  return {&m.menu(), &m.usersList(), &m.catalogHostsList(), &m.catalogServicesList(),
          &m.groupsList()};
}

TEST_F(UiTest, NewModelStartsOnTheMenuWithEmptyListsAndLoadsNothing) {
  Model m = New(cfg, st);
  EXPECT_EQ(m.screen, scrMenu);
  EXPECT_EQ(m.usersList().Title(), "Пользователи");
  EXPECT_EQ(m.catalogHostsList().Title(), "Хосты и сервисы");
  EXPECT_EQ(m.catalogServicesList().Title(), "Сервисы");
  EXPECT_EQ(m.groupsList().Title(), "Группы");
  for (const tui::List* list : AllLists(m)) {
    // Before any WindowSizeMsg arrives, every list is 0 by 0.
    EXPECT_EQ(list->Width(), 0);
    EXPECT_EQ(list->Height(), 0);
    EXPECT_FALSE(list->ShowStatusBar());
    EXPECT_FALSE(list->QuitKeybindingsEnabled());
    EXPECT_EQ(list->TitleStyle().name(), "list-title");
  }
  // Init returns no command, so nothing is loaded at start.
  EXPECT_TRUE(m.Init().IsNone());
}

TEST_F(UiTest, WindowSizeResizesEveryListWhateverScreenShows) {
  Model m = New(cfg, st);
  // A confirm screen is chosen because it would take ordinary keys; window sizes must still reach
  // the lists, and the screen must stay the same.
  m.screen = scrConfirmAction;  // a screen that would swallow keys
  EXPECT_TRUE(m.Update(tui::WindowSizeMsg{100, 40}).IsNone());
  EXPECT_EQ(m.screen, scrConfirmAction);
  EXPECT_EQ(m.width, 100);
  EXPECT_EQ(m.height, 40);
  for (const tui::List* list : AllLists(m)) {
    // A 100 by 40 window gives lists of 94 by 32, so the frame takes 6 columns and 8 rows.
    EXPECT_EQ(list->Width(), 94);
    EXPECT_EQ(list->Height(), 32);
  }
  // Smaller than the frame: lists keep one cell rather than becoming unsized.
  m.Update(tui::WindowSizeMsg{3, 5});
  for (const tui::List* list : AllLists(m)) {
    EXPECT_EQ(list->Width(), 1);
    EXPECT_EQ(list->Height(), 1);
  }
}

TEST_F(UiTest, CtrlCQuitsFromEveryScreenEvenWhileTyping) {
  // Every screen value from scrMenu through scrConfirmAction is tried, each with the confirm field
  // focused, so that ctrl+c is checked while text input holds the keys.
  for (int value = scrMenu; value <= scrConfirmAction; ++value) {
    SCOPED_TRACE(value);
    Model m = NewModel();
    m.screen = static_cast<ui::screen>(value);
    m.confirmInput.Focus();
    EXPECT_TRUE(m.Update(tui::Key("ctrl+c")).IsQuit());
  }
  Model m = NewModel();
  // "/" opens the menu's filter and "а" is typed into it, so the filter is taking keystrokes when
  // ctrl+c arrives.
  Keys(m, {"/", "а"});  // typing a filter into the menu
  ASSERT_TRUE(m.menu().SettingFilter());
  EXPECT_TRUE(m.Update(tui::Key("ctrl+c")).IsQuit());
}

TEST_F(UiTest, PerformShowsItsNoteUntilTheWorkIsDoneThenFinishesOnTheModel) {
  Model m = NewModel();
  m.screen = static_cast<ui::screen>(99);  // no screen, no body: the view is the footer alone
  m.err = "старая ошибка";
  int ran = 0;
  // perform takes a note, the work, and a finish step that receives the work's result.
  tui::Cmd cmd = m.perform<int>(
      "выполняется…", [&ran] { return ++ran; },
      [](Model& model, const int& result) {
        model.status = "шаг " + std::to_string(result);
        return tui::Cmd::None();
      });
  // The work does not run when perform is called. Until the command settles, the footer shows the
  // busy note in warn style, even though err is set.
  EXPECT_EQ(ran, 0) << "the work waits for the redraw";
  EXPECT_EQ(m.View().Markup(), "\n\n{warn}выполняется…{/warn}\n");
  EXPECT_FALSE(tui::Settle(m, cmd));
  // Settling runs the work once, clears busy, and lets the finish step write "шаг 1" from the
  // result 1.
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(m.busy, "");
  EXPECT_EQ(m.status, "шаг 1");
}

TEST_F(UiTest, ScreenOutsideTheTableIgnoresMessagesAndShowsNoBody) {
  Model m = NewModel();
  m.screen = static_cast<ui::screen>(99);
  EXPECT_TRUE(m.Update(tui::Key("esc")).IsNone());
  EXPECT_TRUE(m.Update(tui::Key("q")).IsNone());
  EXPECT_EQ(m.screen, 99);
  // With no body and an empty footer, the view is just three newlines.
  EXPECT_EQ(m.View().Plain(), "\n\n\n");
}

TEST_F(UiTest, FooterShowsTheErrorElseTheStatus) {
  struct Case {
    const char* name;
    std::string err, status, footer;
  };
  // The footer takes err before status and prefixes it with "ошибка: ".
  const Case cases[] = {
      {"neither", "", "", ""},
      {"status only", "", "добавлен хост db", "{ok}добавлен хост db{/ok}"},
      {"error hides status", "git add: exit status 1", "добавлен хост db",
       "{err}ошибка: git add: exit status 1{/err}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = NewModel();
    m.screen = static_cast<ui::screen>(99);  // no screen, no body
    m.err = c.err;
    m.status = c.status;
    // The view for screen 99 is two newlines, the footer, and a final newline.
    EXPECT_EQ(m.View().Markup(), "\n\n" + c.footer + "\n");
  }
}

TEST_F(UiTest, LoadStateFailureGoesToTheErrorLineWithAnEmptyState) {
  model::State s;
  s.Users.push_back(ActiveUser("anna"));
  SaveState(s);
  Model m = NewModel();
  m.err = "earlier";
  // On success loadState returns what is on disk and does not touch err.
  EXPECT_EQ(*m.loadState(), s);
  EXPECT_EQ(m.err, "earlier");  // success leaves the error line alone

  // Unreadable state gives an empty State, and err starts with "parse state: ". rfind with
  // position 0 tests only that prefix.
  WriteText(st.statePath(), "users: [unclosed\n", 0640);
  auto loaded = m.loadState();
  EXPECT_EQ(*loaded, model::State{});
  EXPECT_EQ(m.err.rfind("parse state: ", 0), 0u) << m.err;
}

TEST_F(UiTest, MutateSavesCommitsAndShowsTheCommitMessage) {
  Model m = NewModel();
  m.err = "старая ошибка";
  // mutate loads the state, applies the function, saves, and commits with the message. On success
  // it clears err and puts the message in status.
  m.mutate("добавлен пользователь anna", [](model::State& s) {
    s.Users.push_back(ActiveUser("anna"));
    return base::Ok();
  });
  EXPECT_EQ(m.err, "");
  EXPECT_EQ(m.status, "добавлен пользователь anna");
  auto onDisk = st.Load();
  ASSERT_TRUE(onDisk.has_value());
  ASSERT_EQ(onDisk->Users.size(), 1u);
  EXPECT_EQ(onDisk->Users[0].Username, "anna");
  auto log = base::RunCombined({{"git", "-C", st.Dir, "log", "-1", "--format=%s"}});
  EXPECT_EQ(log.output, "добавлен пользователь anna\n");
}

TEST_F(UiTest, MutateFailuresSaveNothingAndKeepTheStatusBehindTheError) {
  model::State s;
  s.Users.push_back(ActiveUser("anna"));
  SaveState(s);
  const std::string before = ReadText(st.statePath());

  Model m = NewModel();
  m.screen = static_cast<ui::screen>(99);  // no screen, no body: the view is the footer alone
  m.status = "предыдущее";
  // The function empties its copy and then fails, so nothing is saved. err takes the message, and
  // status is kept but hidden behind it in the footer.
  m.mutate("изменение", [](model::State& loaded) {
    loaded.Users.clear();
    return base::Status(base::Fail("user boris not found in state"));
  });
  EXPECT_EQ(m.err, "user boris not found in state");
  EXPECT_EQ(m.status, "предыдущее");
  EXPECT_EQ(m.View().Markup(), "\n\n{err}ошибка: user boris not found in state{/err}\n");
  EXPECT_EQ(ReadText(st.statePath()), before);

  // Another administrator holds the lock: the change is not even attempted.
  bool called = false;
  // While WithLock holds the store lock, mutate cannot take it: the function is never called and
  // err names the lock file.
  auto held = st.WithLock([&]() -> base::Status {
    m.mutate("изменение", [&](model::State&) {
      called = true;
      return base::Ok();
    });
    return base::Ok();
  });
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(called);
  EXPECT_EQ(m.err,
            "state is locked by another gatewright session (lock file: " + st.Dir + "/state.lock)");
  EXPECT_EQ(ReadText(st.statePath()), before);
}

// What the store repaired after an interrupted transaction follows the status or the error.
TEST_F(UiTest, MutateShowsWhatTheStoreRepaired) {
  model::State s;
  s.Users.push_back(ActiveUser("anna"));
  SaveState(s);
  Model m = NewModel();

  // A save interrupted after writing the file, before its commit.
  s.Users.push_back(ActiveUser("boris"));
  // Writing the file without committing leaves the interrupted transaction that mutate repairs.
  // The repair note is appended to err even when the function fails.
  WriteText(st.statePath(), model::EncodeState(s), 0640);
  m.mutate("изменение",
           [](model::State&) { return base::Status(base::Fail("user vera not found in state")); });
  EXPECT_EQ(m.err, "user vera not found in state (recovered an interrupted change)");

  // A git killed while it held the index.
  WriteText(st.Dir + "/.git/index.lock", "");
  m.mutate("добавлен пользователь vera", [](model::State& loaded) {
    loaded.Users.push_back(ActiveUser("vera"));
    return base::Ok();
  });
  EXPECT_EQ(m.err, "");
  EXPECT_EQ(m.status, "добавлен пользователь vera (removed stale git lock .git/index.lock)");
}

TEST_F(UiTest, MutateReadsTheFileNotTheDisplayCache) {
  model::State s;
  s.Users.push_back(ActiveUser("anna"));
  SaveState(s);
  Model m = NewModel();
  // Rendering the menu caches the state for display.
  m.View();  // the menu caches the state for display

  // Another process adds a user; the change here must build on that, not on the cached state.
  s.Users.push_back(ActiveUser("boris"));
  SaveState(s);
  m.mutate("добавлен пользователь vera", [](model::State& loaded) {
    loaded.Users.push_back(ActiveUser("vera"));
    return base::Ok();
  });
  auto onDisk = st.Load();
  ASSERT_TRUE(onDisk.has_value());
  ASSERT_EQ(onDisk->Users.size(), 3u);
  // anna, boris, vera: boris at index 1 shows that mutate started from the file, not from the
  // cache.
  EXPECT_EQ(onDisk->Users[1].Username, "boris");
}

TEST_F(UiTest, LogAuditAppendsAnAdminEventAndIgnoresAnUnwritableLog) {
  Model m = NewModel();
  m.logAudit("anna", "admin", "locked");
  auto recent = audit::ReadRecent(cfg.AuditLog, 5);
  ASSERT_EQ(recent.Events.size(), 1u);
  EXPECT_EQ(recent.Events[0].User, "anna");
  EXPECT_EQ(recent.Events[0].Action, "admin");
  EXPECT_EQ(recent.Events[0].Detail, "locked");
  // An admin entry written by logAudit carries no source IP.
  EXPECT_EQ(recent.Events[0].SrcIP, "");

  // The directory does not exist, so the write fails, yet err and status stay as they were.
  m.cfg.AuditLog = temp.Sub("missing-dir/audit.jsonl");
  m.err = "";
  m.status = "заблокирован пользователь anna";
  m.logAudit("anna", "admin", "locked");
  EXPECT_EQ(m.err, "");
  EXPECT_EQ(m.status, "заблокирован пользователь anna");
}

TEST(ValidNameErrTest, QuotesTheNameAfterTheKind) {
  const std::string rule =
      ": имя не должно содержать пробелов и спецсимволов (разрешены латинские буквы, цифры, "
      "точка, подчёркивание, дефис)";
  EXPECT_EQ(validNameErr("хост", "db 1"), "хост \"db 1\"" + rule);
  EXPECT_EQ(validNameErr("группа", "a\"b\\c\n"), "группа \"a\\\"b\\\\c\\n\"" + rule);
  // A Cyrillic name is rejected too, because the rule allows only Latin letters.
  EXPECT_EQ(validNameErr("сервис", "сервис"), "сервис \"сервис\"" + rule);
}

}  // namespace
}  // namespace gatewright::ui
