#pragma once
// Drift between the state and the host, and its repair: the "check" and "reconcile" commands.
// The state file says who may reach what; the host enforces it through accounts, key files and the
// daemon drop-in. "check" compares the two without changing anything; "reconcile" brings the host
// to what the state says.

#include <cstdio>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "sysadm/account_table.h"
#include "sysadm/sshd_config.h"

namespace gatewright::drift {

// Exit status of "check" when it found drift (0: host and state agree; 1: the check could not
// run; 2 is the option parser's).
inline constexpr int kExitDrift = 3;

// Where the host's pieces are; the defaults are the real ones, tests point them at a temporary
// layout.
struct HostLayout {
  sysadm::AccountFiles Accounts;
  std::string DropIn = sysadm::kDropInPath;
  std::string SSHDConfig = sysadm::kSSHDMainConfig;  // the daemon's main configuration, for -T
  std::string CollectorService = "gatewright-audit.service";
  std::string SystemdRunDir = "/run/systemd/system";  // present where systemd runs
};

// Compares the host with the state in `cfg.StateDir` (loaded without the lock, nothing written)
// and prints one line per finding on `out`, then a one-line summary. Returns 0 when they agree and
// kExitDrift when something differs. Errors (the check could not run): the state's load errors,
// "read accounts: %w". The caller checks root.
base::Result<int> Check(const config::Config& cfg, const HostLayout& layout, std::FILE* out);

// Under the store's lock, brings the host to the state: the jump group, the drop-in, missing
// accounts of state users (created in the jump group with the no-login shell and the password
// locked), their shells, lock states and key files, and ends the sessions of users who are locked
// or whose access it reduced. Never deletes an account or a home: accounts the state does not
// know are only reported, as are things it cannot change. Prints one line per action and a
// summary on `out`, and appends one audit record per changed user. Errors: the store's (lock
// held, load), "read accounts: %w", and "reconcile: N item(s) could not be reconciled" after
// every other user was handled, each failure printed on its own line. The caller checks root.
base::Status Reconcile(const config::Config& cfg, const HostLayout& layout, std::FILE* out);

}  // namespace gatewright::drift
