#pragma once
// A titled list view, after the bubbles list model: items of two lines (title, description) with
// one empty line between them, the selected item marked, paging with dots ("•○○"), a help line,
// and filtering started with "/" that matches the items' filter values case-insensitively.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "tui/style.h"
#include "tui/text.h"
#include "tui/text_input.h"

namespace gatewright::tui {

struct ListItem {
  std::string id;  // the caller's key for the item; the list only carries it
  std::string title;
  std::string description;
  std::string filter_value;  // what filtering matches; when empty, the title

  const std::string& FilterValue() const { return filter_value.empty() ? title : filter_value; }
  bool operator==(const ListItem&) const = default;
};

enum class FilterState {
  kUnfiltered,     // all items show
  kFiltering,      // the filter is being typed; the shown items follow every keystroke
  kFilterApplied,  // the filter was accepted with enter (or a cursor key); its items show
};

class List {
 public:
  // An empty list of size 0 by 0.
  List();
  // `items` in `width` columns by `height` lines (see SetSize).
  List(std::vector<ListItem> items, int width, int height);

  // Replaces the items; the filter stays and is applied to the new items, the cursor is kept
  // within range.
  void SetItems(std::vector<ListItem> items);
  const std::vector<ListItem>& Items() const { return items_; }
  // The items that show: the filtered ones while a filter is typed or applied, else all of them.
  std::vector<ListItem> VisibleItems() const;

  // The item under the cursor among the visible items; none when no item shows.
  std::optional<ListItem> SelectedItem() const;
  // Cursor position among the visible items (0 when there are none).
  int Index() const { return cursor_; }
  // Moves the cursor to `index` among the visible items (clamped) and to the page holding it.
  void Select(int index);

  // The view fills `width` columns and `height` lines. A height of 0 or less means "unsized": all
  // items show on one page and nothing is added to fill the height. A width of 0 or less means no
  // line is cut. Longer lines are cut with "…", except the title, which wraps at spaces.
  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }

  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& Title() const { return title_; }
  // Default: Style::Named("list-title").Bold().Padding(0, 1).
  void SetTitleStyle(Style style) { title_style_ = std::move(style); }
  const Style& TitleStyle() const { return title_style_; }

  // Shown by default: title, help line, pagination. The status bar (item count, or the applied
  // filter and its match count) is shown by default too.
  void SetShowTitle(bool show) { show_title_ = show; }
  void SetShowStatusBar(bool show) { show_status_bar_ = show; }
  void SetShowHelp(bool show) { show_help_ = show; }
  void SetShowPagination(bool show) { show_pagination_ = show; }
  bool ShowStatusBar() const { return show_status_bar_; }
  // When disabled, "/" is an ordinary key and no filter is ever set.
  void SetFilteringEnabled(bool enabled);
  bool FilteringEnabled() const { return filtering_enabled_; }
  // Turns off the list's own quit keys ("q", and "esc" when no filter is set, and "ctrl+c"),
  // so that the list never ends the program by itself.
  void DisableQuitKeybindings() { quit_keys_ = false; }
  bool QuitKeybindingsEnabled() const { return quit_keys_; }

  FilterState GetFilterState() const { return filter_state_; }
  // True while the user types a filter: callers should not treat keys as commands then.
  bool SettingFilter() const { return filter_state_ == FilterState::kFiltering; }
  // True while a filter is typed or applied.
  bool IsFiltered() const { return filter_state_ != FilterState::kUnfiltered; }
  // The filter text typed so far ("" when none).
  const std::string& FilterValue() const { return filter_input_.Value(); }
  // Drops the filter: all items show again and the cursor returns to the first item.
  void ResetFilter();
  // Sets the filter text and applies it (even when nothing matches); "" resets the filter.
  void SetFilterText(std::string text);

  // Pages of the visible items; the current page holds the cursor.
  int Page() const { return cursor_ / PerPage(); }
  int TotalPages() const;
  int PerPage() const;

  // Handles a key message (other messages are ignored):
  // - browsing: "up"/"k", "down"/"j" move the cursor (onto the neighbouring page at a page's
  //   edge, never wrapping); "left"/"h"/"pgup"/"b"/"u" and "right"/"l"/"pgdown"/"f"/"d" turn
  //   pages; "home"/"g" and "end"/"G" go to the first and last item; "/" starts a filter; "esc"
  //   drops an applied filter; the quit keys (unless disabled) return the quit command.
  // - typing a filter: text keys edit the filter, and the shown items follow at once with the
  //   cursor on the first match; "enter", "tab", "shift+tab", "up", "down" accept it (an empty
  //   filter, or one matching nothing, is dropped instead); "esc" cancels it.
  // Returns the quit command for a quit key, else no command.
  Cmd Update(const Msg& msg);

  // Title bar (the filter input while typing), an empty line, [status bar and an empty line,]
  // the items of the current page, the pagination line, an empty line and the help line. Item
  // lines are indented two cells; the selected item's two lines begin with "│ " instead and are
  // named "selected-title" / "selected-desc" ("item-title" / "item-desc" otherwise).
  Text View() const;

 private:
  void Refilter();
  void ClampCursor();
  std::vector<Text> TitleLines() const;
  int ItemsArea() const;
  Text ItemsView() const;
  Text HelpView() const;
  Text PaginationView() const;
  Text StatusView() const;
  Cmd UpdateBrowsing(const std::string& key);
  void UpdateFiltering(const std::string& key, const Msg& msg);

  std::vector<ListItem> items_;
  std::vector<std::string> folded_;  // each item's filter value in lower case, for matching
  std::vector<int> visible_;         // indexes into items_ of the shown items, in order
  int cursor_ = 0;                   // among visible_
  int width_ = 0;
  int height_ = 0;
  std::string title_;
  Style title_style_ = Style::Named("list-title").Bold().Padding(0, 1);
  bool show_title_ = true;
  bool show_status_bar_ = true;
  bool show_help_ = true;
  bool show_pagination_ = true;
  bool filtering_enabled_ = true;
  bool quit_keys_ = true;
  FilterState filter_state_ = FilterState::kUnfiltered;
  TextInput filter_input_;
};

}  // namespace gatewright::tui
