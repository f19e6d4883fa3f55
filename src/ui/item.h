#pragma once
// Records shown in the interface's lists: the item of every list view and the row of the group
// service picker.

#include <string>

#include "tui/list.h"

namespace gatewright::ui {

// One entry of a list view. `id` is what the screen acts on (a menu entry's key, or a user, host,
// service or group name); filtering matches the title only.
struct simpleItem {
  std::string id;
  std::string title;
  std::string desc;

  const std::string& Title() const { return title; }
  const std::string& Description() const { return desc; }
  const std::string& FilterValue() const { return title; }

  // The list view's form of this item.
  tui::ListItem toListItem() const;

  friend bool operator==(const simpleItem&, const simpleItem&) = default;
};

// One row of the group service picker: a host heading (`isHeader`, `service` empty) or one service
// of that host.
struct pickRow {
  bool isHeader = false;
  std::string host;
  std::string service;

  friend bool operator==(const pickRow&, const pickRow&) = default;
};

}  // namespace gatewright::ui
