#pragma once
// System accounts of the managed users and the jump group they all belong to. This is the one
// place that runs the host's account tools (groupadd, useradd, passwd, usermod, chage, userdel).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace gatewright::sysadm {

// Supplementary group of every managed account; the daemon drop-in matches on it.
inline constexpr const char* kJumpGroup = "ssh-jump-users";

// Login shell of every account created here: the first of /usr/sbin/nologin, /sbin/nologin and
// /bin/false that exists, else /bin/false. Chosen on first use and fixed for the process's life.
const std::string& NologinShell();

// Fails with "this operation requires root; run gatewright with sudo" unless the effective user id
// is 0.
base::Status RequireRoot();

// Creates the jump group with groupadd unless the account database knows it; groupadd's error is
// returned as runCmd formats it. Callers check root first.
base::Status EnsureJumpGroup();

// Whether the account database knows `username`. Never fails: a lookup error counts as absent.
bool UserExists(const std::string& username);

// Creates the account (home directory, no-login shell, jump group) and locks its password. Errors:
// the root error, the name rule, "system user %q already exists", "ensure jump group: %w",
// "useradd %s: %w", "lock password for %s: %w". Nothing is rolled back.
base::Status CreateSystemUser(const std::string& username);

// Locks the password (usermod -L) and expires the account (chage -E 1). Errors: the root error,
// the name rule, "lock account %s: %w", "expire account %s: %w".
base::Status LockSystemUser(const std::string& username);

// Unlocks the password (usermod -U) and removes the expiry (chage -E -1). Errors: the root error,
// the name rule, "unlock account %s: %w", "un-expire account %s: %w".
base::Status UnlockSystemUser(const std::string& username);

// Deletes the account and its home directory (userdel -r). Errors: the root error, the name rule,
// or userdel's failure as runCmd formats it. Call TerminateSessions first: userdel refuses an
// account that still runs processes.
base::Status DeleteSystemUser(const std::string& username);

// Kills (SIGKILL) every process of the account: for a no-login account these are its SSH sessions
// and tunnels, which a lock or a key change alone leaves running, since the daemon checks keys only
// when a connection is made. No process to kill is success. Errors: the root error, the name rule,
// or pkill's failure as runCmd formats it.
base::Status TerminateSessions(const std::string& username);

// Internal to the account operations; declared here for their tests.

// Runs `name` (found through PATH) with `args`, empty standard input. A failed start or a non-zero
// exit gives "%s %v: %w: %s": program, argument list, failure, collected output.
base::Status runCmd(const std::string& name, const std::vector<std::string>& args);

// The first path a stat succeeds on (links followed), else the list's last entry; "" for an empty
// list.
std::string firstExisting(const std::vector<std::string>& paths);

}  // namespace gatewright::sysadm
