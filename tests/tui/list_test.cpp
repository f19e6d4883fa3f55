/*
 * Exercises the List widget through its public calls: construction with items and a size, key
 * updates, filtering, resizing and the rendered Text. Each test builds a list with ScreenList or
 * directly and feeds keys through Update. It then checks the selection, the page, the filter state
 * or the plain and markup forms of View. Keys that List handles return an empty command, so Press
 * checks that for every key. Layout numbers follow from each item taking a title line, a
 * description line and a blank line.
 */
#include "tui/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gatewright::tui {
namespace {

// Three items whose titles and descriptions are Cyrillic. The last one has an empty description,
// which still leaves its line in the view.
std::vector<ListItem> Menu() {
  return {{"users", "Пользователи", "Создать, заблокировать", ""},
          {"catalog", "Хосты и сервисы", "Общий каталог", ""},
          {"quit", "Выход", "", ""}};
}

// Items "item0", "item1", ... with ids "id0", ... and descriptions "d0", ...
std::vector<ListItem> Numbered(int count) {
  std::vector<ListItem> items;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    items.push_back({"id" + n, "item" + n, "d" + n, ""});
  }
  return items;
}

// Configures the list as a screen would. It sets a title, hides the status bar (the "элементов: N"
// line) and disables the quit keys, so q, esc and ctrl+c return no command. Compare the bare List
// used at the end of ViewShowsTitleItemsAndHelp and in QuitKeysAndDisabledFiltering.
List ScreenList(std::vector<ListItem> items, int width, int height) {
  List list(std::move(items), width, height);
  list.SetTitle("gatewright");
  list.SetShowStatusBar(false);
  list.DisableQuitKeybindings();
  return list;
}

void Press(List& list, const std::vector<std::string>& keys) {
  // Every key must be consumed with an empty command. The streamed key name shows which one
  // failed.
  for (const std::string& key : keys) EXPECT_TRUE(list.Update(Key(key)).IsNone()) << key;
}

std::string SelectedId(const List& list) {
  auto item = list.SelectedItem();
  // "(none)" stands in when nothing is selected, so a missing selection still compares as a
  // string.
  return item ? item->id : "(none)";
}

// The line of the view that holds the pagination dots (the third line from the end).
std::string PaginationLine(const List& list) {
  std::vector<Text> lines = list.View().Lines();
  // Relies on the view ending with the pagination line, a blank line and the help line.
  return lines[lines.size() - 3].Plain();
}

TEST(List, ViewShowsTitleItemsAndHelp) {
  // A size of 0 by 0 leaves lines unpadded and uncut. The expected text shows the selected item
  // marked with a bar in place of two leading spaces.
  List list = ScreenList(Menu(), 0, 0);
  Text view = list.View();
  EXPECT_EQ(view.Plain(),
            "   gatewright \n"
            "\n"
            "│ Пользователи\n"
            "│ Создать, заблокировать\n"
            "\n"
            "  Хосты и сервисы\n"
            "  Общий каталог\n"
            "\n"
            "  Выход\n"
            "\n"
            "\n"
            "\n"
            "  ↑/k вверх • ↓/j вниз • / фильтр");
  // The selected item's title and description are wrapped in their own style names, distinct from
  // the item-title of the others.
  EXPECT_NE(view.Markup().find("{selected-title}│ Пользователи{/selected-title}\n"
                               "{selected-desc}│ Создать, заблокировать{/selected-desc}"),
            std::string::npos);
  EXPECT_NE(view.Markup().find("  {item-title}Хосты и сервисы{/item-title}"), std::string::npos);

  List plain(Menu(), 0, 0);
  plain.SetTitle("t");
  EXPECT_NE(plain.View().Plain().find("элементов: 3"), std::string::npos);
  EXPECT_NE(plain.View().Plain().find("q выход"), std::string::npos);
  // With no items, the third line carries the empty message.
  EXPECT_EQ(ScreenList({}, 0, 0).View().Lines()[2].Plain(), "  Нет элементов.");
}

TEST(List, FillsItsHeightAndCutsLongLines) {
  List list = ScreenList(Menu(), 12, 14);
  std::vector<Text> lines = list.View().Lines();
  ASSERT_EQ(lines.size(), 14u);
  // A 12-cell width cuts the description to "│ Создать, " plus an ellipsis. The height is padded
  // to exactly 14 lines.
  EXPECT_EQ(lines[3].Plain(), "│ Создать, …");
  for (const Text& line : lines) EXPECT_LE(line.Width(), 12) << line.Plain();
}

TEST(List, TitleWrapsAtSpacesWhenTooWide) {
  List list = ScreenList(Menu(), 24, 0);
  list.SetTitle("Пользователи  [n]новый [g]группы");
  std::vector<Text> lines = list.View().Lines();
  // At 24 cells the title breaks at the double space, and each line keeps the title's padding.
  EXPECT_EQ(lines[0].Plain(), "   Пользователи ");
  EXPECT_EQ(lines[1].Plain(), "   [n]новый [g]группы ");
  EXPECT_EQ(lines[2].Plain(), "");
}

TEST(List, CursorAndPaging) {
  // 11 lines leave 6 for items: two items a page, three pages.
  List list = ScreenList(Numbered(5), 30, 11);
  // Each item takes three lines, so 6 lines hold 2 items, and 5 items need ceil(5/2) = 3 pages.
  // The dots show the current page as filled.
  EXPECT_EQ(list.PerPage(), 2);
  EXPECT_EQ(list.TotalPages(), 3);
  EXPECT_EQ(PaginationLine(list), "  •○○");
  const struct {
    std::vector<std::string> keys;
    std::string selected;
    int page;
  } steps[] = {
      {{"up"}, "id0", 0},           {{"down"}, "id1", 0}, {{"j"}, "id2", 1},
      {{"right"}, "id4", 2},        {{"down"}, "id4", 2}, {{"pgup"}, "id2", 1},
      {{"down", "left"}, "id1", 0}, {{"h"}, "id1", 0},    {{"end"}, "id4", 2},
      {{"home"}, "id0", 0},         {{"G"}, "id4", 2},    {{"g", "l", "pgdown"}, "id4", 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.keys.front());
    Press(list, step.keys);
    EXPECT_EQ(SelectedId(list), step.selected);
    EXPECT_EQ(list.Page(), step.page);
  }
  EXPECT_EQ(PaginationLine(list), "  ○○•");
  std::string view = list.View().Plain();
  EXPECT_NE(view.find("│ item4"), std::string::npos);
  // Only the current page is rendered, so id3 on page 1 is absent.
  EXPECT_EQ(view.find("item3"), std::string::npos);
}

TEST(List, ResizeKeepsTheSelectedItem) {
  List list = ScreenList(Numbered(5), 30, 11);
  // With 2 per page, index 3 is on page 1.
  list.Select(3);
  EXPECT_EQ(list.Page(), 1);
  // After 15 lines give 5 per page, everything fits on one page, the selection is kept and the
  // pagination line is empty.
  list.SetSize(30, 20);  // 15 lines for items: five a page
  EXPECT_EQ(list.TotalPages(), 1);
  EXPECT_EQ(SelectedId(list), "id3");
  EXPECT_EQ(PaginationLine(list), "");
  // A height of 0 sets no limit, so one page.
  list.SetSize(30, 0);
  EXPECT_EQ(list.TotalPages(), 1);
  // Below three lines, one item a page still holds, which puts index 3 on page 3.
  list.SetSize(30, 3);  // too small for anything: one item a page
  EXPECT_EQ(list.PerPage(), 1);
  EXPECT_EQ(list.Page(), 3);
  // Out-of-range indexes clamp to the last item.
  list.Select(99);
  EXPECT_EQ(SelectedId(list), "id4");
}

// The "mail" description repeats the "db-main" title, to show that descriptions are not searched.
std::vector<ListItem> Hosts() {
  return {{"db", "db-main", "база", ""},
          {"web", "Веб-Сервер", "фронт", ""},
          {"ws", "Хост ВЕБ", "запасной", ""},
          {"mail", "mail", "db-main", ""}};
}

TEST(List, FilterMatchesTitlesIgnoringCase) {
  List list = ScreenList(Hosts(), 0, 0);
  Press(list, {"/"});
  EXPECT_TRUE(list.SettingFilter());
  EXPECT_EQ(list.GetFilterState(), FilterState::kFiltering);
  // Matching ignores case in Cyrillic too: "веБ" finds "Веб-Сервер" and "Хост ВЕБ", and the first
  // match becomes selected.
  Press(list, {"в", "е", "Б"});
  EXPECT_EQ(list.FilterValue(), "веБ");
  std::vector<ListItem> shown = list.VisibleItems();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].id, "web");
  EXPECT_EQ(shown[1].id, "ws");
  EXPECT_EQ(SelectedId(list), "web");
  // While typing, the title line is replaced by the filter prompt and value.
  EXPECT_EQ(list.View().Lines()[0].Plain(), "  Фильтр: веБ ");
  EXPECT_EQ(list.View().Plain().find("db-main"), std::string::npos);

  // A cursor key accepts the filter; the selection then moves among the filtered items only.
  Press(list, {"down"});
  EXPECT_EQ(list.GetFilterState(), FilterState::kFilterApplied);
  EXPECT_FALSE(list.SettingFilter());
  Press(list, {"down", "down"});
  EXPECT_EQ(SelectedId(list), "ws");
  // Index is the position among the visible items. With two matches, the extra downs stop at ws,
  // index 1.
  EXPECT_EQ(list.Index(), 1);
  EXPECT_NE(list.View().Plain().find("esc сбросить фильтр"), std::string::npos);

  // Esc on an applied filter clears it and the selection returns to the first item of the full
  // list.
  Press(list, {"esc"});
  EXPECT_EQ(list.GetFilterState(), FilterState::kUnfiltered);
  EXPECT_EQ(list.VisibleItems().size(), 4u);
  EXPECT_EQ(SelectedId(list), "db");
}

TEST(List, FilterMatchesTheFilterValueOnly) {
  std::vector<ListItem> items = Hosts();
  items[1].filter_value = "alpha";
  List list = ScreenList(items, 40, 0);
  // When filter_value is set, it is what gets matched, case-insensitively, in place of the title.
  list.SetFilterText("ALPHA");
  ASSERT_EQ(list.VisibleItems().size(), 1u);
  EXPECT_EQ(SelectedId(list), "web");
  // "main" matches the db-main title but not mail, whose description alone contains it.
  list.SetFilterText("main");  // "mail" has it in its description alone
  ASSERT_EQ(list.VisibleItems().size(), 1u);
  EXPECT_EQ(SelectedId(list), "db");
}

TEST(List, FilterEndings) {
  const struct {
    const char* name;
    std::vector<std::string> keys;
    FilterState state;
    size_t shown;
  } cases[] = {
      {"enter applies a match", {"/", "m", "a", "i", "enter"}, FilterState::kFilterApplied, 2},
      {"esc cancels while typing", {"/", "m", "esc"}, FilterState::kUnfiltered, 4},
      {"an empty filter is dropped", {"/", "tab"}, FilterState::kUnfiltered, 4},
      {"a filter matching nothing is dropped",
       {"/", "z", "z", "enter"},
       FilterState::kUnfiltered,
       4},
      {"letters that move the cursor are typed", {"/", "j", "k", "q"}, FilterState::kFiltering, 0},
      {"backspace edits the filter", {"/", "z", "backspace"}, FilterState::kFiltering, 4},
      {"slash reopens an applied filter",
       {"/", "m", "enter", "/", "a", "i", "l"},
       FilterState::kFiltering,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    List list = ScreenList(Hosts(), 40, 0);
    Press(list, c.keys);
    EXPECT_EQ(list.GetFilterState(), c.state);
    EXPECT_EQ(list.VisibleItems().size(), c.shown);
  }
}

TEST(List, NoSelectionWhenNothingShows) {
  List list = ScreenList(Hosts(), 40, 0);
  // A filter matching nothing leaves no selection and a blank third line, not the empty message of
  // an empty list.
  Press(list, {"/", "q"});
  EXPECT_FALSE(list.SelectedItem().has_value());
  EXPECT_EQ(list.View().Lines()[2].Plain(), "");
  EXPECT_FALSE(ScreenList({}, 0, 0).SelectedItem().has_value());
}

TEST(List, SetItemsKeepsFilterAndClampsCursor) {
  List list = ScreenList(Numbered(5), 0, 0);
  list.Select(4);
  // Shrinking the items clamps the cursor from index 4 to 2.
  list.SetItems(Numbered(3));
  EXPECT_EQ(SelectedId(list), "id2");
  list.SetFilterText("item1");
  // The applied filter is kept and matched against the new items, so only item1 shows.
  list.SetItems(Numbered(4));
  EXPECT_EQ(list.GetFilterState(), FilterState::kFilterApplied);
  ASSERT_EQ(list.VisibleItems().size(), 1u);
  EXPECT_EQ(SelectedId(list), "id1");
  list.ResetFilter();
  EXPECT_EQ(list.VisibleItems().size(), 4u);
}

TEST(List, QuitKeysAndDisabledFiltering) {
  List own(Menu(), 0, 0);
  // A bare List keeps its quit keys: q, esc and ctrl+c each return a quit command.
  EXPECT_TRUE(own.Update(Key("q")).IsQuit());
  EXPECT_TRUE(own.Update(Key("esc")).IsQuit());
  EXPECT_TRUE(own.Update(Key("ctrl+c")).IsQuit());
  own.SetFilterText("Вых");
  // With a filter applied, esc clears the filter and does not quit.
  EXPECT_TRUE(own.Update(Key("esc")).IsNone());  // drops the filter first
  EXPECT_FALSE(own.IsFiltered());

  List list = ScreenList(Menu(), 0, 0);
  Press(list, {"q", "esc", "ctrl+c"});
  list.SetFilteringEnabled(false);
  // With filtering disabled, slash does nothing and the help line loses its filter hint.
  Press(list, {"/"});
  EXPECT_FALSE(list.IsFiltered());
  EXPECT_EQ(list.View().Plain().find("/ фильтр"), std::string::npos);
  // A window-size message is consumed with an empty command.
  EXPECT_TRUE(list.Update(WindowSizeMsg{10, 10}).IsNone());
}

}  // namespace
}  // namespace gatewright::tui
