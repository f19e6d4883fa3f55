// Screens whose sections are not built yet. Each shows an empty body and leads back to the menu
// on esc, so the menu can already open every section. A screen's own file replaces its pair here.

#include "ui/app.h"

namespace gatewright::ui {

namespace {

tui::Cmd backToMenu(Model& m, const tui::Msg& msg) {
  if (tui::KeyName(msg) == "esc") {
    m.screen = scrMenu;
    m.err.clear();
    m.status.clear();
  }
  return tui::Cmd::None();
}

}  // namespace

#define GW_PENDING_SCREEN(Name)                                                        \
  tui::Cmd Model::update##Name(const tui::Msg& msg) { return backToMenu(*this, msg); } \
  tui::Text Model::view##Name() const { return {}; }

GW_PENDING_SCREEN(Users)
GW_PENDING_SCREEN(UserNew)
GW_PENDING_SCREEN(UserNewGroups)
GW_PENDING_SCREEN(CatalogHosts)
GW_PENDING_SCREEN(HostForm)
GW_PENDING_SCREEN(CatalogServices)
GW_PENDING_SCREEN(ServiceForm)
GW_PENDING_SCREEN(Groups)
GW_PENDING_SCREEN(GroupForm)
GW_PENDING_SCREEN(GroupHostsPick)
GW_PENDING_SCREEN(ExportSelect)
GW_PENDING_SCREEN(ExportResult)
GW_PENDING_SCREEN(ConfigUpdateSelect)
GW_PENDING_SCREEN(ConfigUpdateResult)
GW_PENDING_SCREEN(Audit)
GW_PENDING_SCREEN(ConfirmAction)

#undef GW_PENDING_SCREEN

void Model::refreshUsersList() {}
void Model::refreshCatalogHostsList() {}
void Model::refreshGroupsList() {}
void Model::initExportSelect() {}
void Model::initConfigUpdateSelect() {}
void Model::refreshAudit() {}

}  // namespace gatewright::ui
