// The main menu, the hub of every section, and the guard that warns before leaving people without
// working access.

#include <fmt/format.h>

#include <algorithm>

#include "ui/app.h"

namespace gatewright::ui {

namespace {

// A section of the menu: where "enter" leads and what prepares that screen from the disk.
struct Section {
  const char* id;
  const char* title;
  const char* desc;
  ui::screen target;
  void (Model::*prepare)();
};

// The menu's items and the dispatch of "enter" are one table, so they cannot drift apart. "quit"
// is handled on its own: it goes through the guard rather than to a screen.
const Section kSections[] = {
    {"users", "Пользователи", "Создать, заблокировать, удалить учётные записи", scrUsers,
     &Model::refreshUsersList},
    {"catalog", "Хосты и сервисы",
     "Общий каталог: адреса и порты, один раз на всех, группы просто выбирают из него",
     scrCatalogHosts, &Model::refreshCatalogHostsList},
    {"groups", "Группы", "Какие сервисы из каталога входят в каждую группу", scrGroups,
     &Model::refreshGroupsList},
    {"export", "Экспорт архивов", "Сгенерировать ключи и .7z архивы для доставки пользователям",
     scrExportSelect, &Model::initExportSelect},
    {"configupdate", "Обновить конфиги",
     "Перевыпустить только config (без ключа) для тех, у кого изменился доступ",
     scrConfigUpdateSelect, &Model::initConfigUpdateSelect},
    {"audit", "Аудит / кто в сети", "Активные сессии и журнал подключений", scrAudit,
     &Model::refreshAudit},
};

constexpr const char* kQuitId = "quit";

void appendNameLines(tui::Text& body, const std::vector<std::string>& names) {
  for (const std::string& name : names) body += "  - " + name + "\n";
  body += "\n";
}

}  // namespace

tui::List newMenuList() {
  std::vector<simpleItem> items;
  for (const Section& section : kSections)
    items.push_back({section.id, section.title, section.desc});
  items.push_back({kQuitId, "Выход", ""});
  return newList(items, "gatewright", 0, 0);
}

tui::Cmd Model::updateMenu(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  // "q" leaves even while a filter is typed: the menu has nothing worth filtering for a "q".
  if (key == "q") return attemptQuit();
  if (key == "enter") {
    std::optional<tui::ListItem> selected = menu().SelectedItem();
    if (!selected) return tui::Cmd::None();
    err.clear();
    status.clear();
    if (selected->id == kQuitId) return attemptQuit();
    for (const Section& section : kSections) {
      if (selected->id != section.id) continue;
      screen = section.target;
      (this->*section.prepare)();
      break;
    }
    return tui::Cmd::None();
  }
  return menu().Update(msg);
}

std::pair<std::vector<std::string>, std::vector<std::string>> Model::quitWarnings() const {
  auto snapshot = readState();
  // An unreadable state warns about nobody; the screens that list entries show the error.
  if (!snapshot) return {};
  return {(*snapshot)->neverExported(), (*snapshot)->stale()};
}

tui::Text Model::viewMenu() const {
  const auto [neverExported, stale] = quitWarnings();
  std::vector<tui::Text> hints;
  if (!neverExported.empty()) {
    hints.push_back(warnStyle.Render(
        tui::Text(fmt::format("Без ключа: {} (см. «Экспорт архивов»)", neverExported.size()))));
  }
  if (!stale.empty()) {
    hints.push_back(warnStyle.Render(
        tui::Text(fmt::format("Устаревший конфиг: {} (см. «Обновить конфиги»)", stale.size()))));
  }
  if (hints.empty()) return borderStyle.Render(menu().View());

  // The list fills the height it was given, so the hints (and the line break before them) are
  // taken from it; otherwise they would push the footer with the error line off the screen.
  tui::List shown = menu();
  const int hintLines = static_cast<int>(hints.size()) + 1;
  if (shown.Height() > 0) shown.SetSize(shown.Width(), std::max(shown.Height() - hintLines, 1));
  tui::Text text = shown.View() + "\n";
  for (const tui::Text& hint : hints) text += hint + "\n";
  return borderStyle.Render(text);
}

tui::Cmd Model::attemptQuit() {
  auto [neverExported, stale] = quitWarnings();
  if (neverExported.empty() && stale.empty()) return tui::Cmd::Quit();
  quitPending = std::move(neverExported);
  quitStale = std::move(stale);
  quitReturnTo = scrMenu;
  screen = scrQuitConfirm;
  return tui::Cmd::None();
}

tui::Cmd Model::updateQuitConfirm(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  if (key == "y" || key == "enter") return tui::Cmd::Quit();
  if (key == "n" || key == "esc") screen = quitReturnTo;
  return tui::Cmd::None();
}

tui::Text Model::viewQuitConfirm() const {
  tui::Text body;
  if (!quitPending.empty()) {
    body += warnStyle.Render(tui::Text("Без выданного ключа (не были в «Экспорт архивов»):"));
    body += "\n";
    appendNameLines(body, quitPending);
  }
  if (!quitStale.empty()) {
    body += warnStyle.Render(
        tui::Text("Доступ изменился, но конфиг у пользователя старый (см. «Обновить конфиги»):"));
    body += "\n";
    appendNameLines(body, quitStale);
  }
  body +=
      "Без этого у части пользователей либо нет доступа вообще, либо их текущий\n"
      "config не соответствует реальным правам (не хватает новых сервисов, или\n"
      "остались лишние, которых уже нет).\n"
      "\n[enter/y] выйти всё равно  [esc/n] вернуться";
  return borderStyle.Render(body);
}

}  // namespace gatewright::ui
