// The users list: every managed user with status, groups and key, and the per-user actions.

#include "ui/app.h"

namespace gatewright::ui {

tui::Cmd Model::updateUsers(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  // A configuration-only archive for the highlighted user, straight to its result.
  if (key == "c") {
    std::optional<tui::ListItem> selected = usersList().SelectedItem();
    if (!selected) return tui::Cmd::None();
    return runConfigUpdate({selected->id});
  }
  return key == "esc" ? backToMenu() : tui::Cmd::None();
}

tui::Text Model::viewUsers() const { return {}; }

void Model::refreshUsersList() {}

}  // namespace gatewright::ui
