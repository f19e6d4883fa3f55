// The services of the selected host: the list, the service form and deleting a service. Not
// built yet: esc leads back to the menu.

#include "ui/app.h"

namespace gatewright::ui {

tui::Cmd Model::updateCatalogServices(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewCatalogServices() const { return {}; }

tui::Cmd Model::updateServiceForm(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewServiceForm() const { return {}; }

void Model::refreshCatalogServicesList() {}

tui::Cmd Model::doDeleteService(const std::string& /*serviceName*/) {
  screen = scrCatalogServices;
  return tui::Cmd::None();
}

}  // namespace gatewright::ui
