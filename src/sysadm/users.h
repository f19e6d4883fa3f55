#pragma once
// System accounts of the managed users and the jump group they all belong to. This is the one
// place that runs the host's account tools (groupadd, useradd, passwd, usermod, chage, userdel).

#include <sys/types.h>

#include <functional>
#include <optional>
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

// The account fields the operations here need, from the account database.
struct Account {
  std::string Username;
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::string HomeDir;
  bool JumpGroupMember = false;  // listed as a supplementary member of the jump group
};

// Refuses an account this tool does not manage: uid 0, or not a supplementary member of the jump
// group. Every operation below on an existing account calls it before it runs a tool or touches a
// file, so a mistyped or hostile name can never lock, delete or rewrite the keys of an account of
// the host. An account the database does not know passes: the operation then fails its own way.
// Errors: "lookup user %s: %w", "account %q is not managed by gatewright: it has uid 0",
// "account %q is not managed by gatewright: it is not a member of ssh-jump-users".
base::Status RequireManagedAccount(const std::string& username);

// Fails with "this operation requires root; run gatewright with sudo" unless the effective user id
// is 0.
base::Status RequireRoot();

// Creates the jump group with groupadd unless the account database knows it; groupadd's error is
// returned as runCmd formats it. Callers check root first.
base::Status EnsureJumpGroup();

// Whether the account database knows `username`. Never fails: a lookup error counts as absent.
bool UserExists(const std::string& username);

// Creates the account (home directory, no-login shell, jump group) and locks its password. Errors:
// the root error, the name rule (model::ValidUsername), "system user %q already exists", "ensure
// jump group: %w", "useradd %s: %w", "lock password for %s: %w". Nothing is rolled back.
base::Status CreateSystemUser(const std::string& username);

// Locks the password (usermod -L) and expires the account (chage -E 1). Errors: the root error,
// the name rule, RequireManagedAccount's, "lock account %s: %w", "expire account %s: %w".
base::Status LockSystemUser(const std::string& username);

// Unlocks the password (usermod -U) and removes the expiry (chage -E -1). Errors: the root error,
// the name rule, RequireManagedAccount's, "unlock account %s: %w", "un-expire account %s: %w".
base::Status UnlockSystemUser(const std::string& username);

// Gives the account the no-login shell (usermod -s). Errors: the root error, the name rule,
// RequireManagedAccount's, "set shell of %s: %w".
base::Status SetNologinShell(const std::string& username);

// Deletes the account and its home directory (userdel -r). Errors: the root error, the name rule,
// RequireManagedAccount's, or userdel's failure as runCmd formats it. Call TerminateSessions first:
// userdel refuses an account that still runs processes.
base::Status DeleteSystemUser(const std::string& username);

// Kills (SIGKILL) every process of the account: for a no-login account these are its SSH sessions
// and tunnels, which a lock or a key change alone leaves running, since the daemon checks keys only
// when a connection is made. Returns once no process of the account is left, so that userdel can
// follow. No process to kill, or no such account, is success (nothing runs for an unknown
// account). Errors: the root error, the name rule, RequireManagedAccount's, pkill's failure as
// runCmd formats it, "sessions of %s still running 5 seconds after pkill".
base::Status TerminateSessions(const std::string& username);

// Internal to the account operations; declared here for their tests.

// The account called `username`, or nullopt when the database does not know it. Errors:
// "lookup user %s: %w" when the database cannot be read.
base::Result<std::optional<Account>> findAccount(const std::string& username);

// Replaces the account database for findAccount, for tests and benchmarks that need more accounts
// than a host should be given; an empty function restores the database. Not for production use.
// RequireManagedAccount's check of an account already found.
base::Status requireManaged(const Account& account);

using AccountSource = std::function<std::optional<Account>(const std::string& username)>;
void SetAccountSourceForTesting(AccountSource source);

// Runs `name` (found through PATH) with `args`, empty standard input. A failed start or a non-zero
// exit gives "%s %v: %w: %s": program, argument list, failure, collected output.
base::Status runCmd(const std::string& name, const std::vector<std::string>& args);

// The first path a stat succeeds on (links followed), else the list's last entry; "" for an empty
// list.
std::string firstExisting(const std::vector<std::string>& paths);

}  // namespace gatewright::sysadm
