// Live sessions and recent audit events. Not built yet: esc leads back to the menu.

#include "ui/app.h"

namespace gatewright::ui {

tui::Cmd Model::updateAudit(const tui::Msg& msg) {
  return tui::KeyName(msg) == "esc" ? backToMenu() : tui::Cmd::None();
}
tui::Text Model::viewAudit() const { return {}; }

void Model::refreshAudit() {}

}  // namespace gatewright::ui
