// The catalog's hosts: the list, the host form and deleting a host. Not built yet: esc leads
// back to the menu.

#include "ui/app.h"

namespace gatewright::ui {

tui::Cmd Model::updateCatalogHosts(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewCatalogHosts() const { return {}; }

tui::Cmd Model::updateHostForm(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewHostForm() const { return {}; }

void Model::refreshCatalogHostsList() {}

tui::Cmd Model::doDeleteHost(const std::string& /*hostName*/) {
  screen = scrCatalogHosts;
  return tui::Cmd::None();
}

}  // namespace gatewright::ui
