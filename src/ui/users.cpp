// The users list: every managed user with status, groups and key, and the per-user actions.

#include "ui/app.h"

namespace gatewright::ui {

tui::Cmd Model::updateUsers(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}

tui::Text Model::viewUsers() const { return {}; }

void Model::refreshUsersList() {}

}  // namespace gatewright::ui
