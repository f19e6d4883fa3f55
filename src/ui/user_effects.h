#pragma once
// Host effects of the per-user actions: account tools, key file and live sessions, run in the
// order each action needs. The users screens call these and show the outcome; none of them
// touches the state file.
//
// sshd checks a key only when a connection is made: a tunnel opened before a lock or a loss of
// access stays open until its sessions are ended, which is why several effects end them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/types.h"

namespace gatewright::ui {

// What sshd enforces of a user's access: the address and port pairs its key permits, sorted, each
// once. Host and service names do not matter to the daemon, so a rename loses nothing.
using Destinations = std::vector<std::pair<std::string, std::int64_t>>;

// The destinations of `u` as `st` resolves them now (AllowedForwards), whatever its status.
Destinations destinationsOf(const model::State& st, const model::User& u);
// The same through a resolver built once for many users.
Destinations destinationsOf(const model::ForwardsResolver& resolve, const model::User& u);

// Whether a destination of `before` is missing from `after`.
bool lostDestination(const Destinations& before, const Destinations& after);

// Locks the account (password locked, expired), comments out its key file, then ends its live
// sessions. A failure of the key file is ignored on purpose: the expired account admits nobody and
// the sessions must still end. Errors: those of sysadm's LockSystemUser and TerminateSessions,
// unchanged; the first one ends the action.
base::Status lockUserOnHost(const std::string& username);

// Ends the user's live sessions, then deletes the account and its home (userdel -r refuses an
// account that still runs processes). Errors: those of TerminateSessions and DeleteSystemUser,
// unchanged.
base::Status deleteUserOnHost(const std::string& username);

// Unlocks the account (password and expiry). The key file is rewritten afterwards, inside the
// state change, by unlockUserInState. Errors: UnlockSystemUser's, unchanged.
base::Status unlockUserOnHost(const std::string& username);

// The unlock's state change, for mutate: the first user called `username` becomes "active" and
// loses LockedAt; when it holds a key, its key file is rewritten from its current forwards, which
// also replaces the locked form. Errors: "user %s not found in state", or WriteAuthorizedKeys's.
base::Status unlockUserInState(model::State& st, const std::string& username);

// Creates the account: home directory, no-login shell, jump group, password locked. Errors:
// CreateSystemUser's, unchanged.
base::Status createUserOnHost(const std::string& username);

// What rewriteUserKeys did.
enum class KeyRewrite {
  kSkipped,        // no key issued, or the user is not active: the file stays as it is
  kWritten,        // rewritten; no destination was lost, sessions stay up
  kSessionsEnded,  // rewritten, and the live sessions ended since a destination was lost
};

// Rewrites the key file of `u` from its forwards in `st` when `u` holds a key and is "active"
// (a locked user's file stays disabled). `before` holds the destinations `u` had before the change
// (destinationsOf on the state before it); when one of them is gone, the user's live sessions are
// ended after the file is written, while a change that only adds destinations leaves them alone.
// Errors: WriteAuthorizedKeys's or TerminateSessions's, unchanged.
base::Result<KeyRewrite> rewriteUserKeys(const model::State& st, const model::User& u,
                                         const Destinations& before);
// The same through a resolver built once for many users (on the changed state).
base::Result<KeyRewrite> rewriteUserKeys(const model::ForwardsResolver& resolve,
                                         const model::User& u, const Destinations& before);

}  // namespace gatewright::ui
