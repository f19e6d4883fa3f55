// Access groups: the list, the group form, deleting a group after the typed confirmation, and the
// service picker that shows the whole catalog as hosts with their services to tick.

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "base/text.h"
#include "ui/app.h"
#include "ui/catalog_changes.h"
#include "ui/forms.h"

namespace gatewright::ui {

namespace {

constexpr const char* kGroupsTitle =
    "Группы  [n]новая [e]изменить [enter]сервисы группы [d]удалить [esc]назад";

simpleItem groupItem(const model::Group& group) {
  std::unordered_set<std::string> hosts;
  for (const model::ServiceRef& ref : group.Services) hosts.insert(ref.Host);
  std::string desc = fmt::format("{} сервисов на {} хостах", group.Services.size(), hosts.size());
  if (!group.Description.empty()) desc += "  — " + group.Description;
  return {group.Name, group.Name, desc};
}

std::string deleteGroupMessage(const std::string& name, std::size_t users) {
  return fmt::format(
      "Удалить группу {}?\n\nЭто затронет пользователей: {} — группа будет снята с них, и "
      "они\nнемедленно потеряют доступ ко всем сервисам, которые давала только эта\nгруппа.",
      base::Quote(name), users);
}

// Lines the picker's screen takes besides its rows: the frame (border and padding, four), the
// heading and the empty line after it, the empty line and the key help at the end, and the
// footer below the frame (an empty line and the error or status line).
constexpr int kPickChromeLines = 10;

// Rows [first, last) of the picker that fit `height` lines with the cursor among them, kept near
// the middle; all rows when they fit or the height is unknown.
std::pair<int, int> visibleRows(int rows, int cursor, int height) {
  if (height <= 0 || rows + kPickChromeLines <= height) return {0, rows};
  // One line goes to the position line under the rows.
  const int fit = std::max(height - kPickChromeLines - 1, 1);
  const int first = std::clamp(cursor - fit / 2, 0, std::max(rows - fit, 0));
  return {first, std::min(first + fit, rows)};
}

}  // namespace

void Model::refreshGroupsList() {
  const auto state = loadState();
  std::vector<simpleItem> items;
  items.reserve(state->Groups.size());
  for (const model::Group& group : state->Groups) items.push_back(groupItem(group));
  groupsList() = newList(items, kGroupsTitle, groupsList().Width(), groupsList().Height());
}

tui::Cmd Model::updateGroups(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  // These keys act in every state of the list, a filter being typed included.
  if (key == "esc") return backToMenu();
  if (key == "n") {
    groupFormEditTarget.clear();
    openEmptyForm(groupForm, groupFormFocus,
                  {"имя группы, например team-billing", "описание (необязательно)"});
    err.clear();
    screen = scrGroupForm;
    return tui::Cmd::None();
  }
  if (key != "e" && key != "enter" && key != "d") return groupsList().Update(msg);
  const std::optional<tui::ListItem> selected = groupsList().SelectedItem();
  if (!selected) return tui::Cmd::None();
  const std::string& name = selected->id;
  const auto state = loadState();
  if (key == "e") {
    const model::Group* group = state->FindGroup(name);
    if (group == nullptr) return tui::Cmd::None();
    groupFormEditTarget = group->Name;
    openFilledForm(groupForm, groupFormFocus, {group->Name, group->Description});
    err.clear();
    screen = scrGroupForm;
  } else if (key == "d") {
    startConfirm(confirmDeleteGroup, name,
                 deleteGroupMessage(name, state->UsernamesInGroup(name).size()), scrGroups);
  } else {
    selectedGroup = name;
    groupPickSel.clear();
    groupPickOpened.clear();
    if (const model::Group* group = state->FindGroup(name)) {
      // References to entries the catalog lacks are kept too: they have no row, yet stay ticked.
      for (const model::ServiceRef& ref : group->Services) {
        std::string pick = pickKey(ref.Host, ref.Service);
        groupPickSel[pick] = true;
        groupPickOpened.insert(std::move(pick));
      }
    }
    groupPickRows.clear();
    groupPickServices.clear();
    for (const model::Host& host : state->Hosts) {
      groupPickRows.push_back({true, host.Name, ""});
      std::vector<std::string>& services = groupPickServices[host.Name];
      services.clear();
      for (const model::Service& service : host.Services) {
        groupPickRows.push_back({false, host.Name, service.Name});
        services.push_back(service.Name);
      }
    }
    groupPickCursor = 0;
    screen = scrGroupHostsPick;
  }
  return tui::Cmd::None();
}

tui::Text Model::viewGroups() const { return borderStyle.Render(groupsList().View()); }

tui::Cmd Model::updateGroupForm(const tui::Msg& msg) {
  if (std::optional<tui::Cmd> handled = formKey(*this, msg, groupForm, groupFormFocus, scrGroups))
    return *handled;

  const std::string name = groupForm[0].Value();
  const std::string description = groupForm[1].Value();
  if (name.empty()) {
    err = "имя группы не может быть пустым";
    return tui::Cmd::None();
  }
  if (!model::ValidName(name)) {
    err = validNameErr("группа", name);
    return tui::Cmd::None();
  }
  err.clear();
  return afterRedraw(*this, [name, description, target = groupFormEditTarget](Model& m) {
    if (target.empty()) {
      m.mutate("создана группа " + name,
               [&](model::State& state) { return applyCreateGroup(state, name, description); });
    } else {
      // The commit names the group as it was called before, also when it is renamed.
      m.mutate("изменена группа " + target, [&](model::State& state) {
        return applyEditGroup(state, target, name, description);
      });
    }
    m.screen = scrGroups;
    m.refreshGroupsList();
    return tui::Cmd::None();
  });
}

tui::Text Model::viewGroupForm() const {
  const std::string title = groupFormEditTarget.empty()
                                ? std::string("Новая группа")
                                : "Изменить группу " + base::Quote(groupFormEditTarget);
  tui::Text body = title + "\n\nИмя:       ";
  body += groupForm[0].View() + "\nОписание:  " + groupForm[1].View();
  body += "\n\n[tab] след. поле  [enter] сохранить  [esc] отмена";
  return borderStyle.Render(body);
}

tui::Cmd Model::updateGroupHostsPick(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  const int rows = static_cast<int>(groupPickRows.size());
  if (key == " " && rows > 0) {
    const pickRow& row = groupPickRows[static_cast<std::size_t>(groupPickCursor)];
    if (!row.isHeader) {
      bool& ticked = groupPickSel[pickKey(row.host, row.service)];
      ticked = !ticked;
    } else {
      const std::vector<std::string>& services = groupPickServices[row.host];
      const bool all = std::all_of(services.begin(), services.end(), [&](const std::string& s) {
        auto found = groupPickSel.find(pickKey(row.host, s));
        return found != groupPickSel.end() && found->second;
      });
      for (const std::string& s : services) groupPickSel[pickKey(row.host, s)] = !all;
    }
  } else if (key == "down" || key == "j") {
    if (groupPickCursor < rows - 1) ++groupPickCursor;
  } else if (key == "up" || key == "k") {
    if (groupPickCursor > 0) --groupPickCursor;
  } else if (key == "esc") {
    screen = scrGroups;
    refreshGroupsList();
  } else if (key == "enter") {
    // What the administrator changed, not the whole selection: the save applies it to the
    // references stored by then, so that what another administrator added meanwhile stays.
    PickEdits edits;
    for (const auto& [pick, ticked] : groupPickSel) {
      if (ticked && groupPickOpened.count(pick) == 0) edits.ticked.insert(pick);
      if (!ticked && groupPickOpened.count(pick) != 0) edits.unticked.insert(pick);
    }
    return afterRedraw(*this, [edits, group = selectedGroup](Model& m) {
      m.mutate("изменён список сервисов группы " + group,
               [&](model::State& state) { return applyGroupPick(state, group, edits); });
      m.screen = scrGroups;
      m.refreshGroupsList();
      return tui::Cmd::None();
    });
  }
  return tui::Cmd::None();
}

tui::Text Model::viewGroupHostsPick() const {
  auto ticked = [this](const std::string& host, const std::string& service) {
    auto found = groupPickSel.find(pickKey(host, service));
    return found != groupPickSel.end() && found->second;
  };
  tui::Text body =
      fmt::format("Какие сервисы каталога входят в группу {}\n\n", base::Quote(selectedGroup));
  if (groupPickRows.empty()) {
    body += warnStyle.Render(
        tui::Text("В каталоге ещё нет хостов — сначала добавьте их в разделе «Хосты и сервисы»."));
    body += "\n";
  }
  const int rows = static_cast<int>(groupPickRows.size());
  const auto [first, last] = visibleRows(rows, groupPickCursor, height);
  std::string lines;
  for (int i = first; i < last; ++i) {
    const pickRow& row = groupPickRows[static_cast<std::size_t>(i)];
    const char* prefix = i == groupPickCursor ? "> " : "  ";
    if (row.isHeader) {
      std::size_t count = 0, selected = 0;
      if (auto services = groupPickServices.find(row.host); services != groupPickServices.end()) {
        count = services->second.size();
        for (const std::string& s : services->second) selected += ticked(row.host, s) ? 1 : 0;
      }
      const char* mark = count > 0 && selected == count ? "[x]" : selected == 0 ? "[ ]" : "[~]";
      lines += fmt::format("{}{} {}\n", prefix, mark, row.host);
    } else {
      lines += fmt::format("{}  {} {}\n", prefix, ticked(row.host, row.service) ? "[x]" : "[ ]",
                           row.service);
    }
  }
  if (last - first < rows) lines += fmt::format("  (строки {}–{} из {})\n", first + 1, last, rows);
  body += lines;
  body += "\n[space] отметить (на хосте — все его сервисы)  [enter] сохранить  [esc] назад";
  return borderStyle.Render(body);
}

tui::Cmd Model::doDeleteGroup(const std::string& groupName) {
  return afterRedraw(*this, [groupName](Model& m) {
    m.mutate("удалена группа " + groupName,
             [&](model::State& state) { return applyDeleteGroup(state, groupName); });
    m.screen = scrGroups;
    m.refreshGroupsList();
    return tui::Cmd::None();
  });
}

}  // namespace gatewright::ui
