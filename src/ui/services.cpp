// The services of the selected host: the list, the service form and deleting a service after the
// typed confirmation.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "ui/app.h"
#include "ui/catalog_changes.h"
#include "ui/forms.h"

namespace gatewright::ui {

namespace {

// A decimal integer with an optional sign, nothing else around it ("022" is 22, "+22" too).
std::optional<std::int64_t> parsePort(std::string_view text) {
  // A leading sign is taken off first; "-22" parses to -22 here, and the caller's 1 to 65535 range
  // check is what rejects it.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Empty text or a bare "+" or "-" gives no value, so neither is ever read as port 0.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  // Every character must still be a digit, but once the value reaches 1000000 later digits are not
  // added: "99999999" yields 9999999. That is still above 65535, so it is rejected without any
  // risk of overflow.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Anything past six digits is out of range anyway; stopping there keeps the sum small.
    if (value < 1000000) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// `users` is a count of affected users, while `groups` is listed by name.
std::string deleteServiceMessage(const std::string& service, const std::string& host,
                                 const std::vector<std::string>& groups, std::size_t users) {
  return fmt::format(
      "Удалить сервис {} у хоста {}?\n\nОн используется в группах: {}.\nЭто затронет "
      "пользователей: {} — они немедленно потеряют доступ к этому\nсервису.",
      base::Quote(service), base::Quote(host), base::NameList(groups), users);
}

}  // namespace

// Rebuilds the list from freshly loaded state and keeps the old list's width and height. If
// `selectedHost` is no longer in the state, the list is empty but keeps its title.
void Model::refreshCatalogServicesList() {
  const auto state = loadState();
  std::vector<simpleItem> items;
  if (const model::Host* host = state->FindHost(selectedHost)) {
    items.reserve(host->Services.size());
    for (const model::Service& s : host->Services) {
      items.push_back({s.Name, fmt::format("{} (порт {})", s.Name, s.Port), s.Description});
    }
  }
  catalogServicesList() =
      newList(items,
              fmt::format("Сервисы хоста {}  [n]добавить [e]изменить [d]удалить [esc]назад",
                          base::Quote(selectedHost)),
              catalogServicesList().Width(), catalogServicesList().Height());
}

// Key order: esc and n are checked first, then e and d need a selected row, and any other key goes
// to the list.
tui::Cmd Model::updateCatalogServices(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  // These keys act in every state of the list, a filter being typed included; "enter" is the
  // list's own.
  if (key == "esc") {
    screen = scrCatalogHosts;
    refreshCatalogHostsList();
    return tui::Cmd::None();
  }
  if (key == "n") {
    // An empty edit target marks the form as a new service; viewServiceForm picks its title from
    // it.
    serviceFormEditTarget.clear();
    openEmptyForm(serviceForm, serviceFormFocus,
                  {"имя сервиса, например ssh или web-api (без пробелов)",
                   "порт на хосте, например 22 или 7888", "описание (необязательно)"});
    err.clear();
    screen = scrServiceForm;
    return tui::Cmd::None();
  }
  // Keys other than e and d, enter among them, are passed to the list.
  if (key != "e" && key != "d") return catalogServicesList().Update(msg);
  const std::optional<tui::ListItem> selected = catalogServicesList().SelectedItem();
  if (!selected) return tui::Cmd::None();
  const std::string& name = selected->id;
  const auto state = loadState();
  // The service is looked up again in fresh state. If it is gone, nothing opens and the screen
  // stays on the list.
  if (key == "e") {
    const model::Host* host = state->FindHost(selectedHost);
    if (host == nullptr) return tui::Cmd::None();
    for (const model::Service& s : host->Services) {
      if (s.Name != name) continue;
      serviceFormEditTarget = s.Name;
      openFilledForm(serviceForm, serviceFormFocus,
                     {s.Name, std::to_string(s.Port), s.Description});
      err.clear();
      screen = scrServiceForm;
      break;
    }
    return tui::Cmd::None();
  }
  // The affected groups and users are counted when the confirmation opens, and the confirmation
  // returns to this list.
  startConfirm(confirmDeleteService, name,
               deleteServiceMessage(name, selectedHost,
                                    state->GroupNamesReferencingService(selectedHost, name),
                                    state->UsernamesUsingService(selectedHost, name).size()),
               scrCatalogServices);
  return tui::Cmd::None();
}

tui::Text Model::viewCatalogServices() const {
  return borderStyle.Render(catalogServicesList().View());
}

tui::Cmd Model::updateServiceForm(const tui::Msg& msg) {
  // Validation and saving only happen for a message that formKey leaves unhandled.
  if (std::optional<tui::Cmd> handled =
          formKey(*this, msg, serviceForm, serviceFormFocus, scrCatalogServices))
    return *handled;

  const std::string& name = serviceForm[0].Value();
  const std::string& portText = serviceForm[1].Value();
  // The checks run in order: both fields present, a valid name, then a port in range. The first
  // failure sets `err` and leaves the form open.
  if (name.empty() || portText.empty()) {
    err = "имя и порт обязательны";
    return tui::Cmd::None();
  }
  if (!model::ValidName(name)) {
    err = validNameErr("сервис", name);
    return tui::Cmd::None();
  }
  const std::optional<std::int64_t> port = parsePort(portText);
  // "0", "-22" and "70000" are all refused here. "022" is accepted as 22.
  if (!port || *port < 1 || *port > 65535) {
    err = "порт должен быть числом от 1 до 65535";
    return tui::Cmd::None();
  }
  err.clear();
  // The fields, host and edit target are captured by value, so the save uses the values submitted
  // now, not whatever the model holds when the callback runs.
  ServiceFields fields{name, *port, serviceForm[2].Value()};
  return afterRedraw(*this, [fields, host = selectedHost,
                             target = serviceFormEditTarget](Model& m) {
    m.mutate(fmt::format("сохранён сервис {} хоста {}", fields.name, host),
             [&](model::State& state) { return applySaveService(state, host, target, fields); });
    // After the change, the screen returns to the list and the list is rebuilt from the state.
    m.screen = scrCatalogServices;
    m.refreshCatalogServicesList();
    return tui::Cmd::None();
  });
}

tui::Text Model::viewServiceForm() const {
  // The title depends on `serviceFormEditTarget`: empty means a new service, otherwise it names
  // the service being edited.
  const std::string title =
      serviceFormEditTarget.empty()
          ? "Новый сервис на хосте " + base::Quote(selectedHost)
          : fmt::format("Изменить сервис {} на хосте {}", base::Quote(serviceFormEditTarget),
                        base::Quote(selectedHost));
  tui::Text body = title + "\n\nИмя:      ";
  body += serviceForm[0].View() + "\nПорт:     " + serviceForm[1].View() +
          "\nОписание: " + serviceForm[2].View();
  body += "\n\n[tab] след. поле  [enter] сохранить  [esc] отмена";
  return borderStyle.Render(body);
}

tui::Cmd Model::doDeleteService(const std::string& serviceName) {
  // The host is captured at call time, like the service name, so the deletion targets the host
  // that was confirmed.
  return afterRedraw(*this, [serviceName, host = selectedHost](Model& m) {
    m.mutate(fmt::format("удалён сервис {} у хоста {}", serviceName, host),
             [&](model::State& state) { return applyDeleteService(state, host, serviceName); });
    m.screen = scrCatalogServices;
    m.refreshCatalogServicesList();
    return tui::Cmd::None();
  });
}

}  // namespace gatewright::ui
