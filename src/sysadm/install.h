#pragma once
// The install command: one-time (and repeatable) host setup.

#include <cstdio>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "sysadm/sshd_config.h"

namespace gatewright::sysadm {

struct InstallOptions {
  // The daemon's main configuration, looked at for an Include of the drop-in directory.
  std::string sshdMainConfig = kSSHDMainConfig;
};

// Requires root; creates the state, export, scratch, audit log and configuration directories
// (missing ones only, with their modes); asks on `out` for the public jump host address and reads
// the first word of one line from `in` when `cfg` has none; saves `cfg` to `configPath`; ensures
// the jump group; installs the daemon drop-in; warns when the main configuration does not mention
// the drop-in directory; prints the summary on `out`. The first failure is returned as its step
// made it (the root error, the system's mkdir or write text, the group tool's error, the drop-in's
// errors); earlier steps stay done.
base::Status RunInstall(const std::string& configPath, config::Config cfg, std::FILE* in,
                        std::FILE* out, const InstallOptions& options = {});

}  // namespace gatewright::sysadm
