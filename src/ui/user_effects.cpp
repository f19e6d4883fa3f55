#include "ui/user_effects.h"

#include <algorithm>

#include "sysadm/authorized_keys.h"
#include "sysadm/users.h"

namespace gatewright::ui {

Destinations destinationsOf(const model::State& st, const model::User& u) {
  Destinations out;
  for (const auto& forward : st.AllowedForwards(u)) out.emplace_back(forward.Address, forward.Port);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool lostDestination(const Destinations& before, const Destinations& after) {
  return !std::includes(after.begin(), after.end(), before.begin(), before.end());
}

base::Status lockUserOnHost(const std::string& username) {
  GW_TRY(sysadm::LockSystemUser(username));
  // Ignored on purpose: the account is locked and expired, so the daemon admits nobody whatever
  // the file holds, and the sessions below must end in any case.
  (void)sysadm::DisableAuthorizedKeys(username);
  return sysadm::TerminateSessions(username);
}

base::Status deleteUserOnHost(const std::string& username) {
  GW_TRY(sysadm::TerminateSessions(username));
  return sysadm::DeleteSystemUser(username);
}

base::Status unlockUserOnHost(const std::string& username) {
  return sysadm::UnlockSystemUser(username);
}

base::Status unlockUserInState(model::State& st, const std::string& username) {
  model::User* u = st.FindUser(username);
  if (u == nullptr) return base::Fail("user " + username + " not found in state");
  u->Status = model::kStatusActive;
  u->LockedAt.reset();
  if (u->PublicKey.empty()) return base::Ok();
  return sysadm::WriteAuthorizedKeys(u->Username, u->PublicKey, st.AllowedForwards(*u));
}

base::Status createUserOnHost(const std::string& username) {
  return sysadm::CreateSystemUser(username);
}

base::Result<KeyRewrite> rewriteUserKeys(const model::State& st, const model::User& u,
                                         const Destinations& before) {
  if (u.PublicKey.empty() || u.Status != model::kStatusActive) return KeyRewrite::kSkipped;
  const auto forwards = st.AllowedForwards(u);
  GW_TRY(sysadm::WriteAuthorizedKeys(u.Username, u.PublicKey, forwards));
  Destinations after;
  after.reserve(forwards.size());
  for (const auto& forward : forwards) after.emplace_back(forward.Address, forward.Port);
  std::sort(after.begin(), after.end());
  if (!lostDestination(before, after)) return KeyRewrite::kWritten;
  GW_TRY(sysadm::TerminateSessions(u.Username));
  return KeyRewrite::kSessionsEnded;
}

}  // namespace gatewright::ui
