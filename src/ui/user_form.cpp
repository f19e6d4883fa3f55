// The new-user form and the group selection shared by creating a user and editing its groups.

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "sysadm/users.h"
#include "ui/app.h"
#include "ui/user_effects.h"

namespace gatewright::ui {

namespace {

constexpr const char* kCheckedMark = "[x]";
constexpr const char* kUncheckedMark = "[ ]";

// The ticked groups, in the state's order of groups.
std::vector<std::string> selectedGroups(const Model& m) {
  // Walks the order list rather than the map: the map may hold unticked entries set to false, and
  // its own order is not the state's.
  std::vector<std::string> groups;
  for (const std::string& name : m.userNewGroupsOrder) {
    auto found = m.userNewGroupsSel.find(name);
    if (found != m.userNewGroupsSel.end() && found->second) groups.push_back(name);
  }
  return groups;
}

tui::Cmd backToUsers(Model& m) {
  m.screen = scrUsers;
  // Rebuilt here so the list shows the change just made.
  m.refreshUsersList();
  return tui::Cmd::None();
}

// Saves the edited groups and mode. An active user's key file is rewritten from the new groups
// inside the change; when that took a destination away, its live tunnels are ended too, since
// the daemon checks a key only when a connection is made.
tui::Cmd saveGroups(Model& m, const std::vector<std::string>& groups) {
  // Copied because userGroupsEditTarget is cleared below while this name is still needed.
  const std::string user = m.userGroupsEditTarget;
  const bool proxyJump = m.userNewProxyJump;
  // Stays kSkipped when the change function fails before the rewrite, so the audit detail then
  // carries no session note.
  KeyRewrite rewrite = KeyRewrite::kSkipped;
  m.mutate("изменены группы пользователя " + user, [&](model::State& st) -> base::Status {
    model::User* u = st.FindUser(user);
    if (u == nullptr) return base::Fail("user " + user + " not found in state");
    // Taken before Groups is assigned, so it is the access the user had, which rewriteUserKeys
    // compares with the new one.
    const Destinations before = destinationsOf(st, *u);
    u->Groups = groups;
    u->ProxyJump = proxyJump;
    GW_TRY_ASSIGN(rewrite, rewriteUserKeys(st, *u, before));
    return base::Ok();
  });
  std::string detail = "groups changed to " + base::NameList(groups);
  if (rewrite == KeyRewrite::kSessionsEnded) detail += "; sessions ended";
  m.logAudit(user, "admin", detail);
  m.userGroupsEditTarget.clear();
  // The success message is set only when err stayed empty after the change.
  if (m.err.empty()) {
    m.status =
        "готово. Если менялся режим ProxyJump/LocalForward или доступ — выдайте пользователю новый "
        "конфиг в «Обновить конфиги».";
  }
  return backToUsers(m);
}

tui::Cmd finishCreate(Model& m, const model::User& record, const base::Status& created) {
  // A failed account creation adds no state record; its error text is shown on the users list.
  if (!created) {
    m.err = created.error().text();
    return backToUsers(m);
  }
  m.mutate("создан пользователь " + record.Username, [&record](model::State& st) {
    st.Users.push_back(record);
    return base::Ok();
  });
  m.logAudit(record.Username, "admin", "created, groups=" + base::NameList(record.Groups));
  m.status = fmt::format(
      "пользователь {} создан. Ключ ещё не выдан — сгенерируйте его в разделе «Экспорт архивов».",
      record.Username);
  return backToUsers(m);
}

// Creates the account on the host after the redraw, then the user record.
tui::Cmd createUser(Model& m, const std::vector<std::string>& groups) {
  // The record is filled from the form now and captured by value, so CreatedAt is the moment enter
  // was pressed and later edits to the form do not change it.
  model::User record;
  record.Username = m.userNewName.Value();
  record.Groups = groups;
  record.Status = model::kStatusActive;
  record.Comment = m.userNewComment.Value();
  record.ProxyJump = m.userNewProxyJump;
  record.CreatedAt = base::Now();
  const std::string name = record.Username;
  // The host account is created by the deferred work after the redraw showing the busy text;
  // finishCreate then runs with its status.
  return m.perform<base::Status>(
      "выполняется…", [name] { return createUserOnHost(name); },
      [record](Model& model, const base::Status& created) {
        return finishCreate(model, record, created);
      });
}

}  // namespace

tui::Cmd Model::updateUserNew(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  if (key == "esc") {
    screen = scrUsers;
    return tui::Cmd::None();
  }
  if (key == "tab" || key == "down") {
    // (0+1)%2 = 1 and (1+1)%2 = 0, so tab and down both flip between the two fields: 0 is the
    // name, 1 the comment.
    userNewFocus = (userNewFocus + 1) % 2;
    applyUserNewFocus();
    return tui::Cmd::None();
  }
  if (key == "enter") {
    // Taken as typed: whether a name suits the host is the account tools' decision.
    const std::string name = userNewName.Value();
    if (name.empty()) {
      err = "имя пользователя не может быть пустым";
      return tui::Cmd::None();
    }
    // Checked in order: an empty name, an existing system account, then a user already in the
    // state. The first hit sets err and keeps the form open.
    if (sysadm::UserExists(name)) {
      err = fmt::format("системный пользователь {} уже существует", base::Quote(name));
      return tui::Cmd::None();
    }
    const auto state = loadState();
    if (state->FindUser(name) != nullptr) {
      err = fmt::format("пользователь {} уже есть в состоянии tool'а", base::Quote(name));
      return tui::Cmd::None();
    }
    err.clear();
    // The group screen starts with nothing ticked and ProxyJump off, with rows in the order of the
    // state's groups.
    userNewGroupsSel.clear();
    userNewGroupsOrder.clear();
    for (const model::Group& group : state->Groups) userNewGroupsOrder.push_back(group.Name);
    userNewCursor = 0;
    userNewProxyJump = false;
    screen = scrUserNewGroups;
    return tui::Cmd::None();
  }
  // Any other message goes to the field that has focus.
  return userNewFocus == 1 ? userNewComment.Update(msg) : userNewName.Update(msg);
}

void Model::applyUserNewFocus() {
  if (userNewFocus == 1) {
    userNewName.Blur();
    userNewComment.Focus();
  } else {
    userNewName.Focus();
    userNewComment.Blur();
  }
}

tui::Text Model::viewUserNew() const {
  tui::Text body("Новый пользователь\n\nИмя:       ");
  body += userNewName.View() + "\nКомментарий: " + userNewComment.View();
  body += "\n\n[tab] переключить поле  [enter] далее: выбор групп  [esc] отмена";
  return borderStyle.Render(body);
}

tui::Cmd Model::updateUserNewGroups(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  // Rows 0 to size-1 are groups and row size is the ProxyJump toggle. With 3 groups, rows 0-2 tick
  // groups, row 3 flips the mode, and the cursor never goes past 3.
  const int modeRow = static_cast<int>(userNewGroupsOrder.size());
  if (key == " ") {
    if (userNewCursor >= modeRow) {
      userNewProxyJump = !userNewProxyJump;
    } else {
      // operator[] adds an unticked entry the first time a group is toggled, so the first space
      // ticks it.
      bool& ticked = userNewGroupsSel[userNewGroupsOrder[static_cast<std::size_t>(userNewCursor)]];
      ticked = !ticked;
    }
  } else if (key == "j" || key == "down") {
    if (userNewCursor < modeRow) ++userNewCursor;
  } else if (key == "k" || key == "up") {
    if (userNewCursor > 0) --userNewCursor;
  } else if (key == "esc") {
    // While editing an existing user, esc discards the edit and returns to the list. When
    // creating, it goes back to the name form with its text kept.
    if (!userGroupsEditTarget.empty()) {
      userGroupsEditTarget.clear();
      screen = scrUsers;
    } else {
      screen = scrUserNew;
    }
  } else if (key == "enter") {
    const std::vector<std::string> groups = selectedGroups(*this);
    // userGroupsEditTarget decides the mode: when set, the edit is saved; when empty, a new user
    // is created.
    if (!userGroupsEditTarget.empty()) return saveGroups(*this, groups);
    return createUser(*this, groups);
  }
  return tui::Cmd::None();
}

tui::Text Model::viewUserNewGroups() const {
  const bool editing = !userGroupsEditTarget.empty();
  tui::Text body(editing ? "Группы доступа пользователя " + userGroupsEditTarget
                         : std::string("Группы доступа для нового пользователя"));
  body += " (эффективный доступ = объединение сервисов всех отмеченных групп)\n\n";
  if (userNewGroupsOrder.empty()) {
    body += warnStyle.Render(tui::Text(
        "Группы ещё не созданы — сначала создайте хотя бы одну в разделе «Группы и хосты»."));
    body += "\n";
  }
  const auto cursor = [this](int row) { return row == userNewCursor ? "> " : "  "; };
  for (std::size_t row = 0; row < userNewGroupsOrder.size(); ++row) {
    const std::string& name = userNewGroupsOrder[row];
    auto found = userNewGroupsSel.find(name);
    const bool ticked = found != userNewGroupsSel.end() && found->second;
    body += fmt::format("{}{} {}\n", cursor(static_cast<int>(row)),
                        ticked ? kCheckedMark : kUncheckedMark, name);
  }
  body += fmt::format(
      "\n{}{} ProxyJump вместо LocalForward (отдельная команда ssh на каждый сервис, без локальных "
      "портов)\n",
      cursor(static_cast<int>(userNewGroupsOrder.size())),
      userNewProxyJump ? kCheckedMark : kUncheckedMark);
  body += fmt::format("\n[space] отметить  [enter] {}  [esc] назад",
                      editing ? "сохранить" : "создать пользователя");
  return borderStyle.Render(body);
}

}  // namespace gatewright::ui
