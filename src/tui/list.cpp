/*
 * Renders and drives a paged, filterable list of title-and-description items in the terminal UI.
 * SetItems stores the items and their folded filter values, and Refilter rebuilds visible_, the
 * indices of the items that pass the filter; cursor_ indexes visible_, not items_. Update routes
 * keys to UpdateBrowsing or, while the filter prompt has focus, to UpdateFiltering, which moves
 * filter_state_ between unfiltered, filtering and applied. View stacks the title, status, items,
 * pagination and help sections. ItemsArea subtracts every other section's rows from height_ and
 * PerPage divides what remains, so both must count rows exactly as View draws them.
 */
#include "tui/list.h"

#include <algorithm>
#include <utility>

#include "tui/utf8.h"

namespace gatewright::tui {
namespace {

// Left margin of every line; it is subtracted from width_ wherever text is fitted.
constexpr int kIndent = 2;
constexpr int kItemHeight = 2;  // title and description
constexpr int kItemGap = 1;     // empty lines between items

const Attrs kItemTitle{.name = "item-title", .foreground = 252};
const Attrs kItemDesc{.name = "item-desc", .foreground = 244};
const Attrs kSelectedBarTitle{.name = "selected-title", .foreground = 170};
const Attrs kSelectedTitle{.name = "selected-title", .foreground = 212};
const Attrs kSelectedBarDesc{.name = "selected-desc", .foreground = 170};
const Attrs kSelectedDesc{.name = "selected-desc", .foreground = 176};
const Attrs kEmpty{.name = "list-empty", .foreground = 242};
const Attrs kStatus{.name = "list-status", .foreground = 244};
const Attrs kHelp{.name = "list-help", .foreground = 241};
const Attrs kActiveDot{.name = "pagination", .foreground = 252};
const Attrs kInactiveDot{.name = "pagination", .foreground = 238};

const std::string kPad(kIndent, ' ');

// Greedy word wrap that keeps the spacing between words on a line; a word wider than the line is
// cut. `width` of 0 or less means no wrapping.
std::vector<std::string> WrapWords(const std::string& text, int width) {
  // Text that already fits comes back as one line. Otherwise words are added while the line plus
  // separator plus word still fits: "ab cd ef" at width 5 gives "ab cd" and "ef". Spaces before a
  // word that starts a new line are dropped; leading spaces of the first line are dropped only
  // when they would overflow it.
  if (width <= 0 || CellWidth(text) <= width) return {text};
  std::vector<std::string> lines;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t word_start = text.find_first_not_of(' ', pos);
    if (word_start == std::string::npos) break;
    std::size_t word_end = text.find(' ', word_start);
    if (word_end == std::string::npos) word_end = text.size();
    std::string separator = text.substr(pos, word_start - pos);
    std::string word = TruncateCells(text.substr(word_start, word_end - word_start), width, true);
    if (current.empty()) {
      current = separator + word;
      if (CellWidth(current) > width) current = word;
    } else if (CellWidth(current) + CellWidth(separator) + CellWidth(word) <= width) {
      current += separator + word;
    } else {
      lines.push_back(std::move(current));
      current = word;
    }
    pos = word_end;
  }
  // Pushes the last line, or an empty one when the text held only spaces, so at least one line
  // always comes back.
  if (!current.empty() || lines.empty()) lines.push_back(std::move(current));
  return lines;
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

List::List() { filter_input_.SetPrompt("Фильтр: "); }

List::List(std::vector<ListItem> items, int width, int height) : List() {
  width_ = width;
  height_ = height;
  SetItems(std::move(items));
}

// folded_ stays parallel to items_ index by index, so items_ must only change here; Refilter reads
// folded_, and ClampCursor fits the old cursor into the new visible count.
void List::SetItems(std::vector<ListItem> items) {
  items_ = std::move(items);
  folded_.clear();
  folded_.reserve(items_.size());
  for (const ListItem& item : items_) folded_.push_back(internal::FoldCase(item.FilterValue()));
  Refilter();
  ClampCursor();
}

std::vector<ListItem> List::VisibleItems() const {
  std::vector<ListItem> out;
  out.reserve(visible_.size());
  for (int index : visible_) out.push_back(items_[static_cast<std::size_t>(index)]);
  return out;
}

std::optional<ListItem> List::SelectedItem() const {
  // Requires cursor_ to lie within visible_, which ClampCursor and the filter resets maintain.
  if (visible_.empty()) return std::nullopt;
  return items_[static_cast<std::size_t>(visible_[static_cast<std::size_t>(cursor_)])];
}

void List::Select(int index) {
  cursor_ = index;
  ClampCursor();
}

// Only stores the size; PerPage and the views read it on their next call, and the cursor is not
// reclamped.
void List::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
}

void List::SetFilteringEnabled(bool enabled) {
  filtering_enabled_ = enabled;
  // Disabling also clears any filter, so no hidden filter keeps items out of view.
  if (!enabled) ResetFilter();
}

void List::ResetFilter() {
  filter_state_ = FilterState::kUnfiltered;
  filter_input_.Reset();
  filter_input_.Blur();
  Refilter();
  cursor_ = 0;
}

void List::SetFilterText(std::string text) {
  // An empty text, or filtering switched off, clears the filter; otherwise it is applied with the
  // prompt unfocused, the same state as typing it and pressing enter.
  if (text.empty() || !filtering_enabled_) {
    ResetFilter();
    return;
  }
  filter_input_.SetValue(std::move(text));
  filter_input_.Blur();
  filter_state_ = FilterState::kFilterApplied;
  Refilter();
  cursor_ = 0;
}

void List::Refilter() {
  visible_.clear();
  const std::string needle = internal::FoldCase(filter_input_.Value());
  // Every item passes when unfiltered or when the needle is empty; otherwise both sides are folded
  // the same way, so the match is a plain substring test.
  const bool all = filter_state_ == FilterState::kUnfiltered || needle.empty();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (all || Contains(folded_[i], needle)) {
      visible_.push_back(static_cast<int>(i));
    }
  }
}

void List::ClampCursor() {
  // With no visible items the upper bound is 0, so cursor_ becomes 0.
  cursor_ = std::clamp(cursor_, 0, std::max(0, static_cast<int>(visible_.size()) - 1));
}

int List::PerPage() const {
  // Without a height, everything fits on one page. Otherwise each item costs kItemHeight +
  // kItemGap rows and the last needs no gap: 11 rows give (11 + 1) / 3 = 4 items, and never fewer
  // than 1.
  if (height_ <= 0) return std::max(1, static_cast<int>(visible_.size()));
  return std::max(1, (ItemsArea() + kItemGap) / (kItemHeight + kItemGap));
}

int List::TotalPages() const {
  const int count = static_cast<int>(visible_.size());
  const int per_page = PerPage();
  // Ceiling division: 10 items at 4 per page give (10 + 3) / 4 = 3 pages; an empty list still
  // reports one page.
  return std::max(1, (count + per_page - 1) / per_page);
}

std::vector<Text> List::TitleLines() const {
  std::vector<Text> lines;
  // While filtering, the prompt replaces the title.
  if (filter_state_ == FilterState::kFiltering) {
    lines.push_back(Text(kPad) + filter_input_.View());
  } else if (show_title_) {
    // Room inside the indent and the style's padding on both sides; 0, when there is no width,
    // turns wrapping off.
    const int room = width_ > 0 ? width_ - kIndent - 2 * title_style_.PaddingColumns() : 0;
    for (const std::string& line : WrapWords(title_, room)) {
      lines.push_back(Text(kPad) + title_style_.Render(Text(line)));
    }
  }
  return lines;
}

int List::ItemsArea() const {
  int used = 0;
  const std::size_t title_lines = TitleLines().size();
  // Counts rows as View lays them out: title lines plus a blank, status plus a blank, one
  // pagination row, a blank plus help. The result can be zero or negative on a small screen, and
  // PerPage still shows one item.
  if (title_lines > 0) used += static_cast<int>(title_lines) + 1;
  if (show_status_bar_) used += 2;
  if (show_pagination_) used += 1;
  if (show_help_) used += 2;
  return height_ - used;
}

Text List::StatusView() const {
  std::string status;
  // The match count appears only with a non-empty filter in use; otherwise the total of all items,
  // not the visible count.
  if (IsFiltered() && !filter_input_.Value().empty()) {
    status = "«" + filter_input_.Value() + "» найдено: " + std::to_string(visible_.size());
  } else {
    status = "элементов: " + std::to_string(items_.size());
  }
  if (width_ > 0) status = TruncateCells(status, width_ - kIndent, true);
  return Text(kPad) + Text::Styled(std::move(status), kStatus);
}

Text List::ItemsView() const {
  const int text_width = width_ > 0 ? width_ - kIndent : 0;
  auto fit = [&](const std::string& s) {
    return text_width > 0 ? TruncateCells(s, text_width, true) : s;
  };
  std::vector<Text> lines;
  if (visible_.empty()) {
    // An empty list says so, except while a filter is being typed.
    if (filter_state_ != FilterState::kFiltering) {
      lines.push_back(Text(kPad) + Text::Styled(fit("Нет элементов."), kEmpty));
    }
  } else {
    const int per_page = PerPage();
    // Both i and cursor_ index visible_, so the comparison below finds the selected row.
    const int first = Page() * per_page;
    const int last = std::min(static_cast<int>(visible_.size()), first + per_page);
    for (int i = first; i < last; ++i) {
      const ListItem& item =
          items_[static_cast<std::size_t>(visible_[static_cast<std::size_t>(i)])];
      if (i > first) {
        for (int gap = 0; gap < kItemGap; ++gap) lines.emplace_back();
      }
      // The selected item's bar takes the place of the indent; "│ " is two cells, so its text
      // lines up with the other items.
      if (i == cursor_) {
        lines.push_back(Text::Styled("│ ", kSelectedBarTitle) +
                        Text::Styled(fit(item.title), kSelectedTitle));
        // An empty description still draws the bar, and an empty Text below does the same for
        // other items, so every item stays two rows high.
        lines.push_back(item.description.empty()
                            ? Text::Styled("│", kSelectedBarDesc)
                            : Text::Styled("│ ", kSelectedBarDesc) +
                                  Text::Styled(fit(item.description), kSelectedDesc));
      } else {
        lines.push_back(Text(kPad) + Text::Styled(fit(item.title), kItemTitle));
        lines.push_back(item.description.empty()
                            ? Text()
                            : Text(kPad) + Text::Styled(fit(item.description), kItemDesc));
      }
    }
  }
  // Pads to the full items area so pagination and help stay on fixed rows; lines beyond the area
  // are not cut.
  if (height_ > 0) {
    const int area = ItemsArea();
    while (static_cast<int>(lines.size()) < area) lines.emplace_back();
  }
  return Text::JoinLines(lines);
}

Text List::PaginationView() const {
  const int total = TotalPages();
  if (total < 2) return Text();
  const int page = Page();
  // When the dots would not fit the width, a "page/total" counter replaces them, e.g. "3/40".
  if (width_ > 0 && total > width_ - kIndent) {
    return Text(kPad) +
           Text::Styled(std::to_string(page + 1) + "/" + std::to_string(total), kActiveDot);
  }
  Text dots(kPad);
  for (int i = 0; i < total; ++i) {
    dots += i == page ? Text::Styled("•", kActiveDot) : Text::Styled("○", kInactiveDot);
  }
  return dots;
}

Text List::HelpView() const {
  std::vector<std::string> parts;
  if (filter_state_ == FilterState::kFiltering) {
    parts = {"enter применить", "esc отмена"};
  } else {
    parts = {"↑/k вверх", "↓/j вниз"};
    // Each hint appears only when its key does something in the current state, matching the checks
    // in UpdateBrowsing.
    if (TotalPages() > 1) parts.push_back("←/→ страницы");
    if (filtering_enabled_) parts.push_back("/ фильтр");
    if (filter_state_ == FilterState::kFilterApplied) parts.push_back("esc сбросить фильтр");
    if (quit_keys_) parts.push_back("q выход");
  }
  std::string help;
  // Joins the hints with " • ", with no separator before the first.
  for (const std::string& part : parts) help += (help.empty() ? "" : " • ") + part;
  if (width_ > 0) help = TruncateCells(help, width_ - kIndent, true);
  return Text(kPad) + Text::Styled(std::move(help), kHelp);
}

Text List::View() const {
  // The blank lines added here are the ones ItemsArea counts; adding or removing a section means
  // changing both.
  std::vector<Text> sections;
  std::vector<Text> title = TitleLines();
  if (!title.empty()) {
    sections.insert(sections.end(), title.begin(), title.end());
    sections.emplace_back();
  }
  if (show_status_bar_) {
    sections.push_back(StatusView());
    sections.emplace_back();
  }
  sections.push_back(ItemsView());
  if (show_pagination_) sections.push_back(PaginationView());
  if (show_help_) {
    sections.emplace_back();
    sections.push_back(HelpView());
  }
  return Text::JoinLines(sections);
}

Cmd List::Update(const Msg& msg) {
  const KeyMsg* key_msg = AsKey(msg);
  if (key_msg == nullptr) return Cmd::None();
  const std::string& key = key_msg->key;
  // ctrl+c quits even while the filter prompt has focus, but only when quit keys are on.
  if (quit_keys_ && key == "ctrl+c") return Cmd::Quit();
  if (filter_state_ == FilterState::kFiltering) {
    UpdateFiltering(key, msg);
    return Cmd::None();
  }
  return UpdateBrowsing(key);
}

Cmd List::UpdateBrowsing(const std::string& key) {
  const int last = std::max(0, static_cast<int>(visible_.size()) - 1);
  const int per_page = PerPage();
  if (key == "up" || key == "k") {
    cursor_ = std::max(0, cursor_ - 1);
  } else if (key == "down" || key == "j") {
    cursor_ = std::min(last, cursor_ + 1);
  } else if (key == "left" || key == "h" || key == "pgup" || key == "b" || key == "u") {
    // Moves cursor_ back by a whole page; on the first page nothing happens.
    if (Page() > 0) cursor_ -= per_page;
  } else if (key == "right" || key == "l" || key == "pgdown" || key == "f" || key == "d") {
    // Forward paging is clamped to the last visible item, so a short last page still lands on a
    // real row.
    if (Page() < TotalPages() - 1) cursor_ = std::min(last, cursor_ + per_page);
  } else if (key == "home" || key == "g") {
    cursor_ = 0;
  } else if (key == "end" || key == "G") {
    cursor_ = last;
  } else if (key == "/" && filtering_enabled_) {
    // Entering filter mode refilters at once with the current text and moves the cursor to the top
    // of the matches.
    filter_state_ = FilterState::kFiltering;
    filter_input_.Focus();
    filter_input_.CursorEnd();
    Refilter();
    cursor_ = 0;
  } else if (key == "esc" && filter_state_ == FilterState::kFilterApplied) {
    ResetFilter();
  } else if (quit_keys_ && (key == "q" || key == "esc")) {
    return Cmd::Quit();
  }
  return Cmd::None();
}

void List::UpdateFiltering(const std::string& key, const Msg& msg) {
  if (key == "esc") {
    ResetFilter();
    return;
  }
  // Keys that leave the prompt. With no matches or no text the filter is dropped rather than
  // applied, so the list never sits on an empty applied filter.
  if (key == "enter" || key == "tab" || key == "shift+tab" || key == "up" || key == "down") {
    if (visible_.empty() || filter_input_.Value().empty()) {
      ResetFilter();
      return;
    }
    filter_input_.Blur();
    filter_state_ = FilterState::kFilterApplied;
    return;
  }
  // Other keys go to the text input; the list refilters and returns to the top only when the text
  // actually changed, so moving within the prompt keeps the selection.
  const std::string before = filter_input_.Value();
  filter_input_.Update(msg);
  if (filter_input_.Value() != before) {
    Refilter();
    cursor_ = 0;
  }
}

}  // namespace gatewright::tui
