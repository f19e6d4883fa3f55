// The groups screens and the service picker, driven by key messages and read back as plain text
// and markup.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "support/temp_dir.h"
#include "ui/catalog_changes.h"

namespace gatewright::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class GroupsTest : public CatalogTest {
 protected:
  // Opens the groups screen from a fresh 80-column model. The height is passed through so the
  // picker tests can shrink the view. EXPECT_EQ is used rather than ASSERT_EQ because gtest's
  // fatal assertions cannot return from a function that returns a value.
  Model OpenGroups(int height = 40) {
    Model m = NewModel(80, height);
    Keys(m, {"down", "down", "enter"});  // the menu's third section
    EXPECT_EQ(m.screen, scrGroups);
    return m;
  }
  // Filters the groups list down to the named group before pressing enter, so the picker opens for
  // that group wherever it sits in the list. This relies on the filter leaving the matching group
  // selected.
  Model OpenPicker(const std::string& group, int height = 40) {
    Model m = OpenGroups(height);
    m.groupsList().SetFilterText(group);
    Keys(m, {"enter"});
    EXPECT_EQ(m.screen, scrGroupHostsPick);
    return m;
  }
  // The picker's lines between its heading and its key help, without the frame.
  static std::vector<std::string> PickerLines(const Model& m) {
    std::vector<std::string> lines;
    for (const tui::Text& line : m.viewGroupHostsPick().Lines()) {
      std::string text = line.Plain();
      // "│  " ... "  │" around every inner line; the frame's own lines hold no "│".
      if (text.rfind("│", 0) != 0) continue;
      text = text.substr(std::string("│  ").size());
      // Trims trailing padding and the right border. On a blank inner line find_last_not_of
      // returns npos, and npos + 1 wraps to 0, which leaves an empty string.
      text = text.substr(0, text.find_last_not_of(" │") + 1);
      // Keeps only rows that begin with the cursor marker or the two-space indent. The position
      // line "  (строки …)" passes this check too, while heading and help text do not.
      if (text.rfind("> ", 0) == 0 || text.rfind("  ", 0) == 0) lines.push_back(text);
    }
    return lines;
  }
};

TEST_F(GroupsTest, ListCountsReferencesAndDistinctHosts) {
  model::State s = Site();
  // ghost holds four references: two to host "gone", which is not in the catalog, and db/pg twice.
  // Its count is expected as 4 services on 2 hosts, so every stored reference counts but hosts are
  // counted distinct (gone, db).
  s.Groups.push_back({"ghost", "", {{"gone", "x"}, {"gone", "y"}, {"db", "pg"}, {"db", "pg"}}});
  SaveState(s);
  Model m = OpenGroups();
  EXPECT_EQ(m.groupsList().Title(),
            "Группы  [n]новая [e]изменить [enter]сервисы группы [d]удалить [esc]назад");
  // Groups appear in stored order, with the pushed ghost last, and a description is appended after
  // "  — ".
  EXPECT_EQ(m.groupsList().Items(),
            (std::vector<tui::ListItem>{{"dba", "dba", "2 сервисов на 1 хостах", "dba"},
                                        {"ops", "ops", "1 сервисов на 1 хостах  — admins", "ops"},
                                        {"ghost", "ghost", "4 сервисов на 2 хостах", "ghost"}}));
  EXPECT_THAT(m.View().Plain(), HasSubstr("1 сервисов на 1 хостах  — admins"));
}

TEST_F(GroupsTest, FormCreatesRenamesAndRefuses) {
  SaveState(Site());
  Model m = OpenGroups();
  // "/" starts filter typing, yet "n" still opens the form instead of being typed into the filter.
  Keys(m, {"/", "n"});  // "n" opens the form even while a filter is typed
  EXPECT_EQ(m.screen, scrGroupForm);
  EXPECT_THAT(m.View().Plain(), HasSubstr("Новая группа"));
  EXPECT_THAT(m.View().Plain(), HasSubstr("Имя:       > имя группы, например team-billing"));
  EXPECT_THAT(m.View().Plain(), HasSubstr("Описание:  > описание (необязательно)"));

  struct Refusal {
    std::string name, err;
  };
  const Refusal refusals[] = {
      {"", "имя группы не может быть пустым"},
      {"team billing",
       "группа \"team billing\": имя не должно содержать пробелов и спецсимволов (разрешены "
       "латинские буквы, цифры, точка, подчёркивание, дефис)"},
  };
  // The same model is reused. Each refusal keeps the form open and replaces the name, so the cases
  // do not depend on each other.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    m.groupForm[0].SetValue(r.name);
    Keys(m, {"enter"});
    EXPECT_EQ(m.screen, scrGroupForm);
    EXPECT_EQ(m.err, r.err);
  }

  m.groupForm[0].SetValue("billing");
  // Tab moves focus to the description field, which Type then fills.
  Keys(m, {"tab"});
  Type(m, "money");
  Keys(m, {"enter"});
  EXPECT_EQ(m.screen, scrGroups);  // never the picker
  EXPECT_EQ(m.status, "создана группа billing");
  // A new group is stored with no services.
  EXPECT_EQ(OnDisk().Groups.back(), (model::Group{"billing", "money", {}}));

  // A taken name closes the form with the error.
  Keys(m, {"n"});
  m.groupForm[0].SetValue("ops");
  Keys(m, {"enter"});
  EXPECT_EQ(m.screen, scrGroups);
  EXPECT_EQ(m.err, "группа \"ops\" уже существует");

  // Renaming ops follows into every user's list, in place.
  m.groupsList().SetFilterText("ops");
  Keys(m, {"e"});
  EXPECT_THAT(m.View().Plain(), HasSubstr("Изменить группу \"ops\""));
  // The edit form comes filled with the group's stored description.
  EXPECT_EQ(m.groupForm[1].Value(), "admins");
  m.groupForm[0].SetValue("admins");
  Keys(m, {"enter"});
  EXPECT_EQ(m.status, "изменена группа ops");
  const model::State s = OnDisk();
  EXPECT_EQ(s.Groups[1].Name, "admins");
  // The renamed group keeps its position in each user's list: the first user's "dba", "ops"
  // becomes "dba", "admins".
  EXPECT_THAT(s.Users[0].Groups, ElementsAre("dba", "admins"));
  EXPECT_THAT(s.Users[1].Groups, ElementsAre("admins"));
}

TEST_F(GroupsTest, DeleteCountsLockedMembersAndLeavesTheUsers) {
  SaveState(Site());
  Model m = OpenGroups();
  m.status = "старый статус";
  m.groupsList().SetFilterText("ops");
  Keys(m, {"d"});
  EXPECT_EQ(m.pendingConfirm, confirmDeleteGroup);
  // The message counts the two users who hold ops.
  EXPECT_EQ(m.confirmMessage,
            "Удалить группу \"ops\"?\n\nЭто затронет пользователей: 2 — группа будет снята с них, "
            "и они\nнемедленно потеряют доступ ко всем сервисам, которые давала только "
            "эта\nгруппа.");
  // Esc cancels the confirmation and writes nothing.
  Keys(m, {"esc"});
  EXPECT_EQ(m.screen, scrGroups);
  EXPECT_EQ(OnDisk(), Site());

  // The filter still shows only ops, so "d" asks about ops again.
  Keys(m, {"d"});
  Confirm(m);
  EXPECT_EQ(m.screen, scrGroups);
  EXPECT_EQ(m.status, "удалена группа ops");
  EXPECT_THAT(Ids(m.groupsList()), ElementsAre("dba"));
  const model::State s = OnDisk();
  ASSERT_EQ(s.Users.size(), 2u);
  EXPECT_THAT(s.Users[0].Groups, ElementsAre("dba"));
  // The second user held only ops. The user is kept, now with an empty group list.
  EXPECT_TRUE(s.Users[1].Groups.empty());
}

TEST_F(GroupsTest, PickerMarksHostsAndTicksServices) {
  model::State s = Site();
  s.Hosts.push_back({"mq", "10.0.0.8", "", {{"amqp", 5672, ""}}});
  // ops ticks db/web only. gone/x refers to a host the catalog lacks, so it gets no row.
  s.Groups[1].Services = {{"db", "web"}, {"gone", "x"}};
  SaveState(s);
  Model m = OpenGroups();
  m.status = "старый статус";
  m.groupsList().SetFilterText("ops");
  Keys(m, {"enter"});
  ASSERT_EQ(m.screen, scrGroupHostsPick);
  EXPECT_EQ(m.status, "старый статус");  // opening keeps the footer
  EXPECT_THAT(m.View().Plain(), HasSubstr("Какие сервисы каталога входят в группу \"ops\""));
  EXPECT_THAT(m.View().Plain(),
              HasSubstr("[space] отметить (на хосте — все его сервисы)  [enter] сохранить  [esc] "
                        "назад"));
  // Row order is db(0), pg(1), web(2), cache(3), mq(4), amqp(5). A host shows [~] when only some
  // of its services are ticked, [x] when all are, and [ ] otherwise. A host with no services, like
  // cache, stays [ ].
  EXPECT_THAT(PickerLines(m), ElementsAre("> [~] db", "    [ ] pg", "    [x] web", "  [ ] cache",
                                          "  [ ] mq", "    [ ] amqp"));

  struct Step {
    std::vector<const char*> keys;
    std::vector<std::string> lines;
  };
  const Step steps[] = {
      {{" "}, {"> [x] db", "    [x] pg", "    [x] web", "  [ ] cache", "  [ ] mq", "    [ ] amqp"}},
      {{" "}, {"> [ ] db", "    [ ] pg", "    [ ] web", "  [ ] cache", "  [ ] mq", "    [ ] amqp"}},
      // A host without services changes nothing.
      {{"j", "j", "j", " "},
       {"  [ ] db", "    [ ] pg", "    [ ] web", "> [ ] cache", "  [ ] mq", "    [ ] amqp"}},
      // The cursor stops on the last row, and on the first.
      {{"down", "down", "down", "down", " "},
       {"  [ ] db", "    [ ] pg", "    [ ] web", "  [ ] cache", "  [x] mq", ">   [x] amqp"}},
      {{"k", "up", "up", "up", "up", "up", "up", "down", " "},
       {"  [~] db", ">   [x] pg", "    [ ] web", "  [ ] cache", "  [x] mq", "    [x] amqp"}},
  };
  for (const Step& step : steps) {
    // Every picker key returns no command, because ticks stay in the model until enter.
    for (const char* key : step.keys) EXPECT_TRUE(m.Update(tui::Key(key)).IsNone());
    EXPECT_EQ(PickerLines(m), step.lines);
  }

  // Saved in catalog order, then the reference the catalog lacks, kept ticked without a row.
  Keys(m, {"enter"});
  EXPECT_EQ(m.screen, scrGroups);
  EXPECT_EQ(m.status, "изменён список сервисов группы ops");
  // Ticked rows are saved in catalog order (db/pg before mq/amqp), followed by gone/x.
  EXPECT_EQ(OnDisk().Groups[1].Services,
            (std::vector<model::ServiceRef>{{"db", "pg"}, {"mq", "amqp"}, {"gone", "x"}}));
}

TEST_F(GroupsTest, PickerEscDropsTheSelection) {
  SaveState(Site());
  Model m = OpenPicker("dba");
  // dba has both db services ticked, so space unticks them all. Esc then discards that change.
  Keys(m, {" ", "esc"});
  EXPECT_EQ(m.screen, scrGroups);
  EXPECT_EQ(OnDisk(), Site());
  Keys(m, {"enter"});
  // Reopening the picker shows the stored ticks, not the discarded toggle.
  EXPECT_EQ(PickerLines(m)[0], "> [x] db");
}

TEST_F(GroupsTest, PickerOnAnEmptyCatalogWarnsAndSavesWhatWasStored) {
  model::State s;
  // An empty catalog, and a group holding gone/x twice plus old/y.
  s.Groups = {{"ops", "", {{"gone", "x"}, {"gone", "x"}, {"old", "y"}}}};
  SaveState(s);
  Model m = OpenPicker("ops");
  // With no rows, space toggles nothing and the cursor cannot leave 0.
  for (const char* key : {" ", "up", "down"}) EXPECT_TRUE(m.Update(tui::Key(key)).IsNone());
  EXPECT_EQ(m.groupPickCursor, 0);
  const std::string markup = m.View().Markup();
  EXPECT_THAT(markup, HasSubstr("{warn}В каталоге ещё нет хостов — сначала добавьте их в разделе "
                                "«Хосты и сервисы».{/warn}"));
  EXPECT_TRUE(PickerLines(m).empty());
  Keys(m, {"enter"});
  // A doubled reference is saved once.
  EXPECT_EQ(OnDisk().Groups[0].Services,
            (std::vector<model::ServiceRef>{{"gone", "x"}, {"old", "y"}}));
}

TEST_F(GroupsTest, PickerSaveKeepsWhatAnotherAdministratorChangedMeanwhile) {
  model::State s = Site();
  s.Hosts.push_back({"mq", "10.0.0.8", "", {{"amqp", 5672, ""}, {"mqtt", 1883, ""}}});
  SaveState(s);
  Model m = OpenPicker("ops");  // ops: db/web
  // With mqtt added, the rows are db(0), pg(1), web(2), cache(3), mq(4), amqp(5), mqtt(6). The
  // cursor is set directly to toggle pg on, web off and amqp on.
  m.groupPickCursor = 1;        // db/pg
  Keys(m, {" "});
  m.groupPickCursor = 2;  // db/web
  Keys(m, {" "});
  m.groupPickCursor = 5;  // mq/amqp
  Keys(m, {" "});

  // Meanwhile: mq/mqtt added to ops, amqp deleted from the catalog, a reference to a missing
  // service stored.
  s.Groups[1].Services = {{"gone", "x"}, {"mq", "mqtt"}, {"db", "web"}};
  s.Hosts[2].Services.erase(s.Hosts[2].Services.begin());
  SaveState(s);

  Keys(m, {"enter"});
  EXPECT_EQ(m.err, "");
  // pg ticked here, web unticked here, mqtt kept, the tick on vanished amqp dropped.
  EXPECT_EQ(OnDisk().Groups[1].Services,
            (std::vector<model::ServiceRef>{{"db", "pg"}, {"mq", "mqtt"}, {"gone", "x"}}));
}

TEST_F(GroupsTest, PickerOfAGroupDeletedMeanwhile) {
  SaveState(Site());
  Model m = OpenPicker("ops");
  model::State s = Site();
  s.DeleteGroup("ops");
  SaveState(s);
  Keys(m, {" ", "enter"});
  EXPECT_EQ(m.screen, scrGroups);
  // The error comes from the store, and the state written behind the picker is left as it is.
  EXPECT_EQ(m.err, "group ops not found");
  EXPECT_EQ(OnDisk(), s);
}

TEST_F(GroupsTest, PickerShowsTheRowsAroundTheCursorWhenTheyDoNotFit) {
  model::State s;
  // Ten hosts, each with one ssh service, give 20 rows.
  for (int h = 0; h < 10; ++h) {
    s.Hosts.push_back(
        {"h" + std::to_string(h), "10.0.0." + std::to_string(h), "", {{"ssh", 22, ""}}});
  }
  s.Groups = {{"all", "", {}}};
  SaveState(s);
  // With height 16 the picker shows five rows and a position line. The range in that line is
  // 1-based.
  Model m = OpenPicker("all", 16);  // room for five rows and the position line
  EXPECT_THAT(PickerLines(m), ElementsAre("> [ ] h0", "    [ ] ssh", "  [ ] h1", "    [ ] ssh",
                                          "  [ ] h2", "  (строки 1–5 из 20)"));
  for (int i = 0; i < 10; ++i) m.Update(tui::Key("down"));
  EXPECT_THAT(PickerLines(m), ElementsAre("  [ ] h4", "    [ ] ssh", "> [ ] h5", "    [ ] ssh",
                                          "  [ ] h6", "  (строки 9–13 из 20)"));
  for (int i = 0; i < 20; ++i) m.Update(tui::Key("down"));
  EXPECT_THAT(PickerLines(m), ElementsAre("    [ ] ssh", "  [ ] h8", "    [ ] ssh", "  [ ] h9",
                                          ">   [ ] ssh", "  (строки 16–20 из 20)"));
  const std::vector<tui::Text> lines = m.View().Lines();
  // The whole view stays within the height, with at most one line beyond it.
  EXPECT_LE(static_cast<int>(lines.size()) - 1, 16);
}

TEST_F(GroupsTest, PickedReferencesFollowTheCatalogThenThePreviousOrder) {
  model::State s;
  // Catalog order is b/y, b/x, a/z. The current list mixes references outside the catalog with a
  // doubled a/z.
  s.Hosts = {{"b", "", "", {{"y", 1, ""}, {"x", 2, ""}}}, {"a", "", "", {{"z", 3, ""}}}};
  const std::vector<model::ServiceRef> current = {
      {"gone", "2"}, {"a", "z"}, {"gone", "1"}, {"b", "x"}, {"a", "z"}};
  // Ticking b/y gives all three catalog services in catalog order, then the outside references in
  // their previous order. The doubled a/z appears once.
  EXPECT_EQ(pickedRefs(s, current, {{"b/y"}, {}}),
            (std::vector<model::ServiceRef>{
                {"b", "y"}, {"b", "x"}, {"a", "z"}, {"gone", "2"}, {"gone", "1"}}));
  // Unticking a/z and gone/2 leaves b/x from the catalog and gone/1 from the rest.
  EXPECT_EQ(pickedRefs(s, current, {{}, {"a/z", "gone/2"}}),
            (std::vector<model::ServiceRef>{{"b", "x"}, {"gone", "1"}}));
}

}  // namespace
}  // namespace gatewright::ui
