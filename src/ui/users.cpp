// The users list: every managed user with status, groups and key, and the per-user actions.

#include <fmt/format.h>

#include "base/text.h"
#include "ui/app.h"
#include "ui/user_effects.h"

namespace gatewright::ui {

namespace {

constexpr const char* kUsersTitle =
    "Пользователи  [n]новый [g]группы [c]обновить конфиг [l]заблокировать [u]разблокировать "
    "[d]удалить [esc]назад";

std::string lockMessage(const std::string& user) {
  return fmt::format(
      "Заблокировать пользователя {}?\n\nАккаунт будет немедленно заблокирован (пароль отключён, "
      "срок действия\nистёк, ключ в authorized_keys закомментирован) — доступ пропадёт сразу.\nЭто "
      "обратимо: позже можно разблокировать клавишей [u].",
      base::Quote(user));
}

std::string deleteMessage(const std::string& user) {
  return fmt::format(
      "Удалить пользователя {} НЕОБРАТИМО?\n\nБудет выполнено userdel -r: системный аккаунт и его "
      "домашняя папка\nудаляются безвозвратно.\nЕсли нужно просто временно отключить доступ — "
      "используйте блокировку\n[l] вместо удаления, её можно отменить.",
      base::Quote(user));
}

simpleItem userItem(const model::User& u) {
  const std::string key = u.Fingerprint.empty() ? "ключ не выдан" : u.Fingerprint;
  return {u.Username, u.Username,
          fmt::format("{} | группы: {} | {}", u.Status, base::NameList(u.Groups), key)};
}

}  // namespace

void Model::refreshUsersList() {
  const auto state = loadState();
  std::vector<simpleItem> items;
  items.reserve(state->Users.size());
  for (const model::User& u : state->Users) items.push_back(userItem(u));
  usersList() = newList(items, kUsersTitle, usersList().Width(), usersList().Height());
}

tui::Cmd Model::updateUsers(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  // These keys act in every state of the list, a filter being typed included.
  if (key == "esc") return backToMenu();
  if (key == "n") {
    screen = scrUserNew;
    userNewName = tui::TextInput();
    userNewName.SetPlaceholder("имя пользователя (латиница, как логин Linux)");
    userNewName.Focus();
    userNewComment = tui::TextInput();
    userNewComment.SetPlaceholder("комментарий (например ФИО) — необязательно");
    userNewFocus = 0;
    err.clear();
    status.clear();
    return tui::Cmd::None();
  }
  if (key != "g" && key != "c" && key != "l" && key != "u" && key != "d") {
    return usersList().Update(msg);
  }
  const std::optional<tui::ListItem> selected = usersList().SelectedItem();
  if (!selected) return tui::Cmd::None();
  const std::string user = selected->id;
  if (key == "c") return runConfigUpdate({user});
  if (key == "l") {
    startConfirm(confirmLockUser, user, lockMessage(user), scrUsers);
  } else if (key == "d") {
    startConfirm(confirmDeleteUser, user, deleteMessage(user), scrUsers);
  } else if (key == "g") {
    const auto state = loadState();
    const model::User* u = state->FindUser(user);
    if (u == nullptr) return tui::Cmd::None();
    userNewGroupsSel.clear();
    for (const std::string& group : u->Groups) userNewGroupsSel[group] = true;
    userNewGroupsOrder.clear();
    for (const model::Group& group : state->Groups) userNewGroupsOrder.push_back(group.Name);
    userNewCursor = 0;
    userGroupsEditTarget = user;
    userNewProxyJump = u->ProxyJump;
    err.clear();
    status.clear();
    screen = scrUserNewGroups;
  } else if (key == "u") {
    // The account is unlocked first; the state change then marks the user active and rewrites
    // its key file.
    return runUserAction(
        user, [user] { return unlockUserOnHost(user); }, "разблокирован пользователь " + user,
        [user](model::State& state) { return unlockUserInState(state, user); }, "unlocked");
  }
  return tui::Cmd::None();
}

tui::Cmd Model::runUserAction(const std::string& username, std::function<base::Status()> hostStep,
                              const std::string& commitMsg,
                              std::function<base::Status(model::State&)> change,
                              const std::string& detail) {
  return perform<base::Status>("выполняется…", std::move(hostStep),
                               [username, commitMsg, change = std::move(change), detail](
                                   Model& m, const base::Status& done) {
                                 m.screen = scrUsers;
                                 if (!done) {
                                   m.err = done.error().text();
                                   return tui::Cmd::None();
                                 }
                                 m.mutate(commitMsg, change);
                                 m.logAudit(username, "admin", detail);
                                 m.refreshUsersList();
                                 return tui::Cmd::None();
                               });
}

tui::Text Model::viewUsers() const { return borderStyle.Render(usersList().View()); }

}  // namespace gatewright::ui
