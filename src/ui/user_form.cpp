// The new-user form and the group selection shared by creating a user and editing its groups.

#include "ui/app.h"

namespace gatewright::ui {

tui::Cmd Model::updateUserNew(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}

tui::Text Model::viewUserNew() const { return {}; }

void Model::applyUserNewFocus() {}

tui::Cmd Model::updateUserNewGroups(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}

tui::Text Model::viewUserNewGroups() const { return {}; }

}  // namespace gatewright::ui
