// Access groups: the list, the group form, the service picker and deleting a group. Not built
// yet: esc leads back to the menu.

#include "ui/app.h"

namespace gatewright::ui {

tui::Cmd Model::updateGroups(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewGroups() const { return {}; }

tui::Cmd Model::updateGroupForm(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewGroupForm() const { return {}; }

tui::Cmd Model::updateGroupHostsPick(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewGroupHostsPick() const { return {}; }

void Model::refreshGroupsList() {}

tui::Cmd Model::doDeleteGroup(const std::string& /*groupName*/) {
  screen = scrGroups;
  return tui::Cmd::None();
}

}  // namespace gatewright::ui
