// Configuration-only archives for users whose access changed: the selection, the run and its
// result. Not built yet: esc leads back to the menu, and the users screen's single-user update
// does nothing.

#include "ui/app.h"

namespace gatewright::ui {

tui::Cmd Model::updateConfigUpdateSelect(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewConfigUpdateSelect() const { return {}; }

tui::Cmd Model::updateConfigUpdateResult(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewConfigUpdateResult() const { return {}; }

void Model::initConfigUpdateSelect() {}

tui::Cmd Model::runConfigUpdate(const std::vector<std::string>& /*usernames*/) {
  return tui::Cmd::None();
}

}  // namespace gatewright::ui
