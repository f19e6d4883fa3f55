#pragma once
// The install command: one-time (and repeatable) host setup.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "sysadm/sshd_config.h"

namespace gatewright::sysadm {

struct InstallOptions {
  // The daemon's main configuration, looked at for an Include of the drop-in directory.
  std::string sshdMainConfig = kSSHDMainConfig;
  // Where systemd looks for system units. The collector's unit is written into the first one when
  // none of them has it yet.
  std::vector<std::string> unitDirs = {"/etc/systemd/system", "/run/systemd/system",
                                       "/usr/local/lib/systemd/system", "/lib/systemd/system",
                                       "/usr/lib/systemd/system"};
  // The program the unit runs; empty for this process's own executable.
  std::string executable;
};

// The collector's unit name, and its text as shipped in packaging/.
inline constexpr const char* kAuditUnitName = "gatewright-audit.service";
std::string_view AuditUnitTemplate();

// The unit text for this host: ExecStart runs `executable` with `configPath` (made absolute) and
// "audit-tail"; ReadWritePaths opens the audit log's directory. Paths are quoted for systemd.
std::string AuditUnit(const std::string& executable, const std::string& configPath,
                      const std::string& auditLog);

// Requires root; creates the state, export, scratch, audit log and configuration directories
// (missing ones only, with their modes); asks on `out` for the public jump host address and reads
// the first word of one line from `in` when `cfg` has none; saves `cfg` to `configPath`; ensures
// the jump group; installs the daemon drop-in; places the collector's unit (AuditUnit) unless
// systemd already has one; warns when the main configuration does not mention the drop-in
// directory; prints the summary on `out`. The first failure is returned as its step
// made it (the root error, the system's mkdir or write text, the group tool's error, the drop-in's
// errors, "install service unit: %w"); earlier steps stay done.
base::Status RunInstall(const std::string& configPath, config::Config cfg, std::FILE* in,
                        std::FILE* out, const InstallOptions& options = {});

}  // namespace gatewright::sysadm
