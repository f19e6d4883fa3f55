// Issuing keys and archives: the selection, the run and its result. Not built yet: esc leads
// back to the menu.

#include "ui/app.h"

namespace gatewright::ui {

tui::Cmd Model::updateExportSelect(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewExportSelect() const { return {}; }

tui::Cmd Model::updateExportResult(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewExportResult() const { return {}; }

void Model::initExportSelect() {}

tui::Cmd Model::runExport(const std::vector<std::string>& /*usernames*/) {
  screen = scrExportSelect;
  return tui::Cmd::None();
}

}  // namespace gatewright::ui
