// The typed confirmation in front of every destructive action, and the two user actions that
// pass through it: locking and deleting a user.

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/time.h"
#include "ui/app.h"
#include "ui/user_effects.h"

namespace gatewright::ui {

namespace {

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";

// Draws uniform integers below a bound from OpenSSL's random source, a pool of bytes at a time.
class UniformDraws {
 public:
  ~UniformDraws() { OPENSSL_cleanse(pool_.data(), pool_.size()); }

  base::Result<unsigned> Below(unsigned bound) {
    // Bytes at or above the largest multiple of `bound` would favour small values; drawn again.
    const unsigned limit = 256 / bound * bound;
    while (true) {
      if (used_ == pool_.size()) {
        if (RAND_bytes(pool_.data(), static_cast<int>(pool_.size())) != 1) {
          std::array<char, 256> text{};
          ERR_error_string_n(ERR_get_error(), text.data(), text.size());
          return base::Fail("RAND_bytes: " + std::string(text.data()));
        }
        used_ = 0;
      }
      const unsigned byte = pool_[used_++];
      if (byte < limit) return byte % bound;
    }
  }

 private:
  std::array<unsigned char, 32> pool_{};
  std::size_t used_ = pool_.size();
};

std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

base::Result<std::string> generateConfirmToken() {
  UniformDraws draws;
  std::string token;
  for (int i = 0; i < 5; ++i) {
    GW_TRY_ASSIGN(unsigned index, draws.Below(kLetters.size()));
    token += kLetters[index];
  }
  token += '-';
  for (int i = 0; i < 3; ++i) {
    GW_TRY_ASSIGN(unsigned index, draws.Below(kDigits.size()));
    token += kDigits[index];
  }
  return token;
}

void Model::startConfirm(confirmKind kind, const std::string& target, const std::string& message,
                         ui::screen returnTo) {
  // Without a token there is nothing the administrator could type to confirm, so the confirmation
  // does not open at all and the error says why.
  base::Result<std::string> token = newToken();
  if (!token) {
    err = token.error().text();
    return;
  }
  pendingConfirm = kind;
  confirmTarget = target;
  confirmMessage = message;
  confirmReturnTo = returnTo;
  confirmToken = std::move(*token);
  confirmInput = tui::TextInput();
  confirmInput.SetPlaceholder("введите строку выше");
  confirmInput.SetCharLimit(32);
  confirmInput.Focus();
  confirmError.clear();
  screen = scrConfirmAction;
}

tui::Cmd Model::updateConfirmAction(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  if (key == "esc") {
    pendingConfirm = confirmNone;
    screen = confirmReturnTo;
    return tui::Cmd::None();
  }
  if (key == "enter") {
    if (trimSpace(confirmInput.Value()) == confirmToken) return executeConfirmedAction();
    confirmError = "не совпадает со строкой выше — попробуйте ещё раз (или esc для отмены)";
    confirmInput.Reset();
    return tui::Cmd::None();
  }
  return confirmInput.Update(msg);
}

tui::Cmd Model::executeConfirmedAction() {
  const confirmKind kind = pendingConfirm;
  const std::string target = confirmTarget;
  pendingConfirm = confirmNone;
  switch (kind) {
    case confirmLockUser:
      return doLockUser(target);
    case confirmDeleteUser:
      return doDeleteUser(target);
    case confirmDeleteHost:
      return doDeleteHost(target);
    case confirmDeleteService:
      return doDeleteService(target);
    case confirmDeleteGroup:
      return doDeleteGroup(target);
    case confirmExportRotate:
      return runExport(exportChosen);
    case confirmNone:
      break;
  }
  screen = confirmReturnTo;
  return tui::Cmd::None();
}

tui::Text Model::viewConfirmAction() const {
  tui::Text body = warnStyle.Render(tui::Text("ТРЕБУЕТСЯ ПОДТВЕРЖДЕНИЕ"));
  body += "\n\n" + confirmMessage + "\n\n";
  body += "Чтобы подтвердить, наберите ровно эту строку:\n\n";
  body += tui::Text("  ") + titleStyle.Render(tui::Text(confirmToken)) + "\n\n";
  body += confirmInput.View() + "\n";
  if (!confirmError.empty())
    body += tui::Text("\n") + errStyle.Render(tui::Text(confirmError)) + "\n";
  body += "\n[enter] проверить  [esc] отмена, ничего не изменится";
  return borderStyle.Render(body);
}

// The account stays locked if the state change fails: nothing is rolled back, and the audit
// record tells what happened on the host.
tui::Cmd Model::doLockUser(const std::string& username) {
  return runUserAction(
      username, [username] { return lockUserOnHost(username); },
      "заблокирован пользователь " + username,
      [username](model::State& state) {
        model::User* u = state.FindUser(username);
        if (u == nullptr)
          return base::Status(base::Fail("user " + username + " not found in state"));
        u->Status = model::kStatusLocked;
        u->LockedAt = base::Now();
        return base::Ok();
      },
      "locked");
}

tui::Cmd Model::doDeleteUser(const std::string& username) {
  return runUserAction(
      username, [username] { return deleteUserOnHost(username); },
      "удалён пользователь " + username,
      [username](model::State& state) {
        auto found = std::find_if(state.Users.begin(), state.Users.end(),
                                  [&](const model::User& u) { return u.Username == username; });
        if (found != state.Users.end()) state.Users.erase(found);
        return base::Ok();
      },
      "deleted");
}

}  // namespace gatewright::ui
