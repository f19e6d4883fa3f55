// The catalog's hosts: the list, the host form and deleting a host after the typed confirmation.

#include <fmt/format.h>

#include <optional>

#include "base/text.h"
#include "sysadm/authorized_keys.h"
#include "ui/app.h"
#include "ui/catalog_changes.h"
#include "ui/forms.h"

namespace gatewright::ui {

namespace {

// The title lists the keys that updateCatalogHosts acts on.
constexpr const char* kHostsTitle =
    "Хосты и сервисы  [n]новый [e]изменить [enter]сервисы [d]удалить [esc]назад";

// The host name serves as both the item's id and its title. The description shows the address and
// the service count, with the host description in parentheses when one is set.
simpleItem hostItem(const model::Host& host) {
  std::string desc = fmt::format("{} — {} сервисов", host.Address, host.Services.size());
  if (!host.Description.empty()) desc += "  (" + host.Description + ")";
  return {host.Name, host.Name, desc};
}

// The key options take the address as written, and a malformed one makes sshd reject the whole
// key line: such an address would lock every user of the host out at the next resync. The form
// therefore holds the address to the key writer's own rule and says, in the form's language, which
// part of it is broken.
std::optional<std::string> addressErr(const std::string& address) {
  // An empty optional means the key writer accepts the address. Each fault then maps to a sentence
  // telling which part is wrong.
  const std::optional<sysadm::AddressFault> fault = sysadm::ForwardAddressFault(address);
  if (!fault) return std::nullopt;
  // This empty text is used only if the fault falls outside the cases listed below.
  const char* what = "";
  switch (*fault) {
    case sysadm::AddressFault::kEmpty:
      what = "адрес не может быть пустым";
      break;
    case sysadm::AddressFault::kTooLong:
      what = "адрес длиннее 1024 байт";
      break;
    case sysadm::AddressFault::kQuoteOrControl:
      what = "адрес не должен содержать кавычек, обратной косой черты и управляющих символов";
      break;
    case sysadm::AddressFault::kWhiteSpace:
      what = "адрес не должен содержать пробелов";
      break;
    case sysadm::AddressFault::kStar:
      what = "адрес не должен содержать «*»";
      break;
    case sysadm::AddressFault::kSlash:
      what = "адрес не должен содержать «/»";
      break;
    case sysadm::AddressFault::kBracketedNotOneIp:
      what = "в квадратных скобках пишется ровно один IPv6-адрес, например [::1]";
      break;
    case sysadm::AddressFault::kStrayBracket:
      what = "квадратные скобки могут окружать только весь IPv6-адрес, например [::1]";
      break;
    case sysadm::AddressFault::kBareIpv6:
      what = "IPv6-адрес пишется в квадратных скобках, например [::1]";
      break;
  }
  return fmt::format("адрес {}: {}", base::Quote(address), what);
}

// The message names the groups that reference the host and the number of users who would lose
// access. Both are counted at the moment d is pressed.
std::string deleteHostMessage(const std::string& name, const std::vector<std::string>& groups,
                              std::size_t users) {
  return fmt::format(
      "Удалить хост {} из каталога?\n\nОн используется в группах: {}.\nЭто затронет "
      "пользователей: {} — они немедленно потеряют доступ ко всем\nсервисам этого хоста.",
      base::Quote(name), base::NameList(groups), users);
}

}  // namespace

// A new list built from freshly loaded state replaces the old one and takes over its width and
// height.
void Model::refreshCatalogHostsList() {
  const auto state = loadState();
  std::vector<simpleItem> items;
  items.reserve(state->Hosts.size());
  for (const model::Host& host : state->Hosts) items.push_back(hostItem(host));
  catalogHostsList() =
      newList(items, kHostsTitle, catalogHostsList().Width(), catalogHostsList().Height());
}

tui::Cmd Model::updateCatalogHosts(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  // These keys act in every state of the list, a filter being typed included.
  if (key == "esc") return backToMenu();
  // Clearing the edit target makes the save below add a new host instead of editing one.
  if (key == "n") {
    hostFormEditTarget.clear();
    openEmptyForm(hostForm, hostFormFocus,
                  {"короткое имя, например db-prod-1 (без пробелов)",
                   "адрес (hostname или IP), как виден с jump-хоста", "описание (необязательно)"});
    err.clear();
    screen = scrHostForm;
    return tui::Cmd::None();
  }
  // Any other key, navigation and filter typing included, goes to the list itself.
  if (key != "e" && key != "enter" && key != "d") return catalogHostsList().Update(msg);
  const std::optional<tui::ListItem> selected = catalogHostsList().SelectedItem();
  // With an empty list, or no item selected, the action keys do nothing.
  if (!selected) return tui::Cmd::None();
  const std::string& name = selected->id;
  if (key == "enter") {
    selectedHost = name;
    screen = scrCatalogServices;
    refreshCatalogServicesList();
  } else if (key == "e") {
    // If the host has vanished from the state since the list was built, e does nothing.
    const auto state = loadState();
    const model::Host* host = state->FindHost(name);
    if (host == nullptr) return tui::Cmd::None();
    // The edit target keeps the old name, so the save can find the host and name it in the commit
    // even when the name field is changed.
    hostFormEditTarget = host->Name;
    openFilledForm(hostForm, hostFormFocus, {host->Name, host->Address, host->Description});
    err.clear();
    screen = scrHostForm;
  } else {
    const auto state = loadState();
    startConfirm(confirmDeleteHost, name,
                 deleteHostMessage(name, state->GroupNamesReferencingHost(name),
                                   state->UsernamesUsingHost(name).size()),
                 scrCatalogHosts);
  }
  return tui::Cmd::None();
}

tui::Text Model::viewCatalogHosts() const { return borderStyle.Render(catalogHostsList().View()); }

tui::Cmd Model::updateHostForm(const tui::Msg& msg) {
  if (std::optional<tui::Cmd> handled =
          formKey(*this, msg, hostForm, hostFormFocus, scrCatalogHosts))
    return *handled;

  // Taken exactly as typed: a stray space is refused by the rules, never trimmed away.
  HostFields fields{hostForm[0].Value(), hostForm[1].Value(), hostForm[2].Value()};
  // The checks run in order: required fields, then the name rule, then the address rule. The first
  // failure sets the error line and keeps the form open.
  if (fields.name.empty() || fields.address.empty()) {
    err = "имя и адрес обязательны";
    return tui::Cmd::None();
  }
  if (!model::ValidName(fields.name)) {
    err = validNameErr("хост", fields.name);
    return tui::Cmd::None();
  }
  if (std::optional<std::string> refused = addressErr(fields.address)) {
    err = *refused;
    return tui::Cmd::None();
  }
  err.clear();
  // The fields and the target are captured by value because the step runs only after the busy
  // redraw, when the form inputs may already have been reset.
  return afterRedraw(*this, [fields, target = hostFormEditTarget](Model& m) {
    if (target.empty()) {
      m.mutate("добавлен хост " + fields.name,
               [&](model::State& state) { return applyAddHost(state, fields); });
    } else {
      // The commit names the host as it was called before, also when it is renamed.
      m.mutate("изменён хост " + target,
               [&](model::State& state) { return applyEditHost(state, target, fields); });
    }
    // After saving, the selected host follows the name as typed, and the list is reloaded so a
    // renamed or added host appears.
    m.selectedHost = fields.name;
    m.screen = scrCatalogHosts;
    m.refreshCatalogHostsList();
    return tui::Cmd::None();
  });
}

tui::Text Model::viewHostForm() const {
  const std::string title = hostFormEditTarget.empty()
                                ? std::string("Новый хост в каталоге")
                                : "Изменить хост " + base::Quote(hostFormEditTarget);
  tui::Text body = title + "\n\nИмя:      ";
  body += hostForm[0].View() + "\nАдрес:    " + hostForm[1].View() +
          "\nОписание: " + hostForm[2].View();
  body += "\n\n[tab] след. поле  [enter] сохранить  [esc] отмена";
  return borderStyle.Render(body);
}

// This is reached from executeConfirmedAction once the token has been typed. The deletion runs
// after the busy redraw and returns to a reloaded host list.
tui::Cmd Model::doDeleteHost(const std::string& hostName) {
  return afterRedraw(*this, [hostName](Model& m) {
    m.mutate("удалён хост " + hostName + " из каталога",
             [&](model::State& state) { return applyDeleteHost(state, hostName); });
    m.screen = scrCatalogHosts;
    m.refreshCatalogHostsList();
    return tui::Cmd::None();
  });
}

}  // namespace gatewright::ui
