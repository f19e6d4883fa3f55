/*
 * Derives a user's destinations from its resolved forwards and applies the host side of each
 * per-user action through the sysadm calls. The key rewrite writes the file first and then
 * compares the new destinations with those captured before the change, ending sessions only on a
 * loss. The two rewriteUserKeys overloads differ only in how forwards are resolved: by the state
 * itself or by a resolver shared across users.
 */
#include "ui/user_effects.h"

#include <algorithm>

#include "sysadm/authorized_keys.h"
#include "sysadm/users.h"

namespace gatewright::ui {

namespace {

Destinations destinationsIn(const std::vector<model::Forward>& forwards) {
  Destinations out;
  out.reserve(forwards.size());
  for (const auto& forward : forwards) out.emplace_back(forward.Address, forward.Port);
  // Sorting and dropping duplicates gives the ordered set that std::includes in lostDestination
  // relies on: forwards (b,22), (a,443), (b,22) become [(a,443), (b,22)].
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// `forwards` gives the user's forwards in the changed state; asked only for a user who gets a file.
template <class ForwardsFn>
base::Result<KeyRewrite> rewriteWith(const model::User& u, ForwardsFn forwardsOf,
                                     const Destinations& before) {
  if (u.PublicKey.empty() || u.Status != model::kStatusActive) return KeyRewrite::kSkipped;
  // Resolved only past the skip check, so a skipped user costs no resolution.
  const std::vector<model::Forward> forwards = forwardsOf(u);
  GW_TRY(sysadm::WriteAuthorizedKeys(u.Username, u.PublicKey, forwards));
  if (!lostDestination(before, destinationsIn(forwards))) return KeyRewrite::kWritten;
  // Ending sessions after the write means a reconnect is checked against the new file, not the old
  // one.
  GW_TRY(sysadm::TerminateSessions(u.Username));
  return KeyRewrite::kSessionsEnded;
}

}  // namespace

Destinations destinationsOf(const model::State& st, const model::User& u) {
  return destinationsIn(st.AllowedForwards(u));
}

Destinations destinationsOf(const model::ForwardsResolver& resolve, const model::User& u) {
  return destinationsIn(resolve.Forwards(u));
}

bool lostDestination(const Destinations& before, const Destinations& after) {
  // Both lists are sorted sets. With before [(a,22),(b,80)] and after [(a,22)], includes is false,
  // so this reports a loss. An empty `before` is never a loss.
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
  // A user without a key gets no file at all; only its state record changes.
  if (u->PublicKey.empty()) return base::Ok();
  return sysadm::WriteAuthorizedKeys(u->Username, u->PublicKey, st.AllowedForwards(*u));
}

base::Status createUserOnHost(const std::string& username) {
  return sysadm::CreateSystemUser(username);
}

base::Result<KeyRewrite> rewriteUserKeys(const model::State& st, const model::User& u,
                                         const Destinations& before) {
  return rewriteWith(
      u, [&st](const model::User& user) { return st.AllowedForwards(user); }, before);
}

base::Result<KeyRewrite> rewriteUserKeys(const model::ForwardsResolver& resolve,
                                         const model::User& u, const Destinations& before) {
  return rewriteWith(
      u, [&resolve](const model::User& user) { return resolve.Forwards(user); }, before);
}

}  // namespace gatewright::ui
