#pragma once
// The comparison behind both commands: every way in which the host differs from the state, as
// findings in report order, with what a repair needs to know.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "config/config.h"
#include "drift/drift.h"
#include "drift/sessions.h"
#include "model/types.h"
#include "sysadm/account_table.h"
#include "sysadm/authorized_keys.h"

namespace gatewright::drift {

enum class Kind {
  kDropInMissing,
  kDropInDiffers,
  kDropInNotInEffect,
  kJumpGroupMissing,
  kInvalidName,
  kAccountMissing,
  kAccountNotManaged,
  kShell,
  kShouldBeLocked,
  kShouldBeActive,
  kKeyFileUnbuildable,
  kKeyFileUnreadable,
  kKeyFileMissing,
  kKeyFileLink,
  kKeyFileNotRegular,
  kKeyFileOwner,
  kKeyFileMode,
  kKeyFileExtraLines,
  kKeyFileDiffers,
  kUnknownAccount,
  kSessionOfLocked,
  kSessionOfUnknown,
  kSessionsNotChecked,
  kCollectorInactive,
};

struct Finding {
  Kind kind;
  std::string subject;  // the account concerned; empty for the drop-in, the group, the collector
  std::string text;     // the report line
};

struct Inspection {
  std::vector<Finding> Findings;  // drop-in, group, state users in order, other accounts, sessions
  sysadm::AccountTable Accounts;
  std::unordered_map<std::string, std::vector<Session>> Sessions;  // of state users and members
  std::string Probe;  // the jump group member whose daemon settings were looked at; may be empty

  // For information.
  std::size_t Users = 0;
  std::size_t WithoutKey = 0;
  std::size_t StaleConfig = 0;
  std::optional<base::Timestamp> NewestAudit;
  std::string AuditError;
};

// What the comparison reads from the host before it looks at the state: the account files, the
// key file of every account gatewright manages (a supplementary member of the jump group other
// than root; one that cannot be read is kept as its error), what the daemon makes of the drop-in
// for a member of the jump group (its Match block applies to every member alike; the first
// managed account in the passwd file is asked, else the first member), the daemon's session
// processes of every user, and whether the journal collector runs.
struct HostFacts {
  sysadm::AccountTable Accounts;
  std::unordered_map<std::string, base::Result<sysadm::KeyFile>> KeyFiles;  // by account name
  base::Result<std::vector<Session>> Sessions = std::vector<Session>{};
  std::optional<std::string> CollectorProblem;  // as collectorProblem gives it
  std::string Probe;                            // the jump group member the daemon was asked about
  std::optional<Finding> DropInEffect;          // dropInEffect for Probe
};

// Error: "read accounts: %w".
base::Result<HostFacts> ReadHostFacts(const HostLayout& layout);

struct Snapshot {
  model::State State;
  HostFacts Host;
};

// The state from `load` and the host, read at the same time: neither needs the other, and parsing
// a large state takes about as long as reading every key file. Errors: `load`'s, then
// ReadHostFacts'.
base::Result<Snapshot> ReadStateAndHost(const std::function<base::Result<model::State>()>& load,
                                        const HostLayout& layout);

// Compares `st` with the host. Everything that cannot be looked at becomes a finding.
Inspection Inspect(const model::State& st, const config::Config& cfg, const HostLayout& layout,
                   HostFacts host);

// The daemon's settings for `probe` compared with what the drop-in sets: a finding when they
// differ or cannot be read.
std::optional<Finding> dropInEffect(const std::string& probe, const HostLayout& layout);

// The key file path of a home, as findings and actions name it.
std::string keyFilePath(const std::string& homeDir);

}  // namespace gatewright::drift
