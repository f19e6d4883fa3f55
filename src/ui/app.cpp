#include "ui/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/text.h"
#include "base/time.h"

namespace gatewright::ui {

const tui::Style titleStyle = tui::Style::Named("title").Bold().Foreground("5").Padding(0, 1);
const tui::Style errStyle = tui::Style::Named("err").Foreground("1");
const tui::Style okStyle = tui::Style::Named("ok").Foreground("2");
const tui::Style warnStyle = tui::Style::Named("warn").Foreground("3");
const tui::Style borderStyle = tui::Style().RoundedBorder().BorderForeground("8").Padding(1, 2);
const tui::Style listTitleStyle =
    tui::Style::Named("list-title").Bold().Foreground("6").Padding(0, 1);

namespace {

using UpdateFn = tui::Cmd (Model::*)(const tui::Msg&);
using ViewFn = tui::Text (Model::*)() const;

struct ScreenFns {
  UpdateFn update;
  ViewFn view;
};

// The functions of each screen. A switch without a default: a screen constant missing here fails
// the build (-Wswitch under -Werror), so the enumeration and the dispatch cannot drift apart.
std::optional<ScreenFns> screenFns(ui::screen value) {
  switch (value) {
    case scrMenu:
      return ScreenFns{&Model::updateMenu, &Model::viewMenu};
    case scrUsers:
      return ScreenFns{&Model::updateUsers, &Model::viewUsers};
    case scrUserNew:
      return ScreenFns{&Model::updateUserNew, &Model::viewUserNew};
    case scrUserNewGroups:
      return ScreenFns{&Model::updateUserNewGroups, &Model::viewUserNewGroups};
    case scrCatalogHosts:
      return ScreenFns{&Model::updateCatalogHosts, &Model::viewCatalogHosts};
    case scrHostForm:
      return ScreenFns{&Model::updateHostForm, &Model::viewHostForm};
    case scrCatalogServices:
      return ScreenFns{&Model::updateCatalogServices, &Model::viewCatalogServices};
    case scrServiceForm:
      return ScreenFns{&Model::updateServiceForm, &Model::viewServiceForm};
    case scrGroups:
      return ScreenFns{&Model::updateGroups, &Model::viewGroups};
    case scrGroupForm:
      return ScreenFns{&Model::updateGroupForm, &Model::viewGroupForm};
    case scrGroupHostsPick:
      return ScreenFns{&Model::updateGroupHostsPick, &Model::viewGroupHostsPick};
    case scrExportSelect:
      return ScreenFns{&Model::updateExportSelect, &Model::viewExportSelect};
    case scrExportResult:
      return ScreenFns{&Model::updateExportResult, &Model::viewExportResult};
    case scrConfigUpdateSelect:
      return ScreenFns{&Model::updateConfigUpdateSelect, &Model::viewConfigUpdateSelect};
    case scrConfigUpdateResult:
      return ScreenFns{&Model::updateConfigUpdateResult, &Model::viewConfigUpdateResult};
    case scrAudit:
      return ScreenFns{&Model::updateAudit, &Model::viewAudit};
    case scrQuitConfirm:
      return ScreenFns{&Model::updateQuitConfirm, &Model::viewQuitConfirm};
    case scrConfirmAction:
      return ScreenFns{&Model::updateConfirmAction, &Model::viewConfirmAction};
  }
  return std::nullopt;  // a value outside the enumeration
}

// Room the frame of a screen takes around its list: borderStyle's border and padding across, and
// above and below also the footer (an empty line and the error or status line) with some air.
constexpr int kFrameColumns = 6;
constexpr int kFrameLines = 8;

// A terminal smaller than the frame still gets lists of one cell and one line: the list view
// treats sizes below one as "unsized" and would then draw every item at once.
int listExtent(int cells) { return std::max(cells, 1); }

}  // namespace

tui::List newList(const std::vector<simpleItem>& items, const std::string& title, int w, int h) {
  std::vector<tui::ListItem> listItems;
  listItems.reserve(items.size());
  std::transform(items.begin(), items.end(), std::back_inserter(listItems),
                 [](const simpleItem& item) { return item.toListItem(); });
  tui::List list(std::move(listItems), w, h);
  list.SetTitle(title);
  list.SetTitleStyle(listTitleStyle);
  list.SetShowStatusBar(false);
  list.DisableQuitKeybindings();
  return list;
}

std::string validNameErr(const std::string& kind, const std::string& name) {
  return fmt::format(
      "{} {}: имя не должно содержать пробелов и спецсимволов (разрешены латинские буквы, цифры, "
      "точка, подчёркивание, дефис)",
      kind, base::Quote(name));
}

Model::Model(config::Config config, store::Store store)
    : cfg(std::move(config)), st(std::move(store)) {
  store::Store loader = st;
  cache_ = std::make_shared<StateCache>(st.statePath(), [loader] { return loader.Load(); });
}

Model New(const config::Config& cfg, const store::Store& st) {
  Model m(cfg, st);
  m.screen = scrMenu;
  m.menu() = newMenuList();
  m.usersList() = newList({}, "Пользователи", 0, 0);
  m.catalogHostsList() = newList({}, "Хосты и сервисы", 0, 0);
  m.catalogServicesList() = newList({}, "Сервисы", 0, 0);
  m.groupsList() = newList({}, "Группы", 0, 0);
  return m;
}

tui::Cmd Model::Init() { return tui::Cmd::None(); }

tui::Cmd Model::Update(const tui::Msg& msg) {
  if (const auto* size = std::get_if<tui::WindowSizeMsg>(&msg)) {
    width = size->width;
    height = size->height;
    const int w = listExtent(width - kFrameColumns);
    const int h = listExtent(height - kFrameLines);
    for (tui::List& list : lists) list.SetSize(w, h);
    return tui::Cmd::None();
  }
  // A run stops after the user under way and saves what was done before anything else happens.
  if (issuing && tui::AsKey(msg)) return keyDuringIssueRun(*this, msg);
  if (tui::KeyName(msg) == "ctrl+c") return tui::Cmd::Quit();
  // Finished work belongs to whoever started it, whatever screen shows by now.
  if (const performed* done = tui::DoneAs<performed>(msg)) {
    busy.clear();
    return done->finish(*this);
  }
  const std::optional<ScreenFns> fns = screenFns(screen);
  if (!fns) return tui::Cmd::None();
  return (this->*fns->update)(msg);
}

tui::Cmd Model::backToMenu() {
  screen = scrMenu;
  err.clear();
  status.clear();
  return tui::Cmd::None();
}

tui::Text Model::View() const {
  tui::Text body;
  if (const std::optional<ScreenFns> fns = screenFns(screen)) body = (this->*fns->view)();
  tui::Text footer;
  if (!busy.empty()) {
    footer = warnStyle.Render(tui::Text(busy));
  } else if (!err.empty()) {
    footer = errStyle.Render(tui::Text("ошибка: " + err));
  } else if (!status.empty()) {
    footer = okStyle.Render(tui::Text(status));
  }
  return body + "\n\n" + footer + "\n";
}

base::Result<std::shared_ptr<const StateSnapshot>> Model::readState() const {
  return cache_->Get();
}

std::shared_ptr<const model::State> Model::loadState() {
  auto snapshot = readState();
  if (!snapshot) {
    err = snapshot.error().text();
    return std::make_shared<const model::State>();
  }
  // Shares ownership with the snapshot, so the state outlives a later reload of the cache.
  return std::shared_ptr<const model::State>(*snapshot, &(*snapshot)->state());
}

void Model::mutate(const std::string& commitMsg,
                   const std::function<base::Status(model::State&)>& fn) {
  const store::Store& store = st;
  std::string repaired;  // what the store repaired after an interrupted transaction, if anything
  base::Status done = store.WithLock(
      [&]() -> base::Status {
        // Always the file itself, never the display cache: the change must start from what is
        // on disk now that the lock is ours.
        GW_TRY_ASSIGN(model::State state, store.Load());
        GW_TRY(fn(state));
        return store.Save(state, commitMsg);
      },
      &repaired);
  const std::string note = repaired.empty() ? "" : " (" + repaired + ")";
  if (!done) {
    err = done.error().text() + note;
    return;
  }
  err.clear();
  status = commitMsg + note;
}

void Model::logAudit(const std::string& user, const std::string& action,
                     const std::string& detail) {
  audit::Event event;
  event.Time = base::Now();
  event.User = user;
  event.Action = action;
  event.Detail = detail;
  // Deliberately ignored: an unwritable audit log must not stop or even disturb administration.
  (void)audit::Append(cfg.AuditLog, event);
}

base::Status Run(Model& model) {
  auto ran = tui::Run(model);
  if (!ran) return tl::unexpected(ran.error());
  // A hangup or terminate signal ended the loop; the terminal is restored and there is nothing
  // to save, so that is an ordinary end too.
  return base::Ok();
}

}  // namespace gatewright::ui
