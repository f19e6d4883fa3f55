#pragma once
// The SSH daemon drop-in that confines every member of the jump group to local TCP forwarding and
// makes the daemon log each forwarded channel for the audit trail.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace gatewright::sysadm {

inline constexpr const char* kDropInPath = "/etc/ssh/sshd_config.d/50-gatewright.conf";
inline constexpr const char* kSSHDMainConfig = "/etc/ssh/sshd_config";

// The drop-in's whole text. Besides the forwarding limits, the jump group's block forces the
// no-login shell as the command of every session, since "restrict" in a key does not stop
// subsystems: with sftp enabled a user could otherwise rewrite their own authorized_keys. It also
// names the one key file the daemon reads for the group, so that a key in authorized_keys2, which
// no lock comments out, admits nobody.
std::string DropInContent();

// Writes the drop-in at `path` (0644 when created; the directory must exist), validates the
// daemon's whole configuration with "sshd -t" and reloads the daemon. Errors: the root error,
// "write %s: %w", "sshd config now invalid, NOT reloaded — fix and rerun: %s" (sshd's output; the
// drop-in stays), "config valid but reload failed: %w".
base::Status InstallSSHDConfig(const std::string& path = kDropInPath);

// The settings the daemon reports for a member of the jump group when the drop-in is in effect,
// as "sshd -T" prints them: lower-case keyword and value.
std::vector<std::pair<std::string, std::string>> JumpGroupSettings();

// The daemon's settings for a connection of `user` from 127.0.0.1, from
// "sshd -T -f MAINCONFIG -C user=USER,host=localhost,addr=127.0.0.1": keyword to value (the first
// value of a repeated keyword). Error: "sshd -T: %w: %s" with the daemon's output.
base::Result<std::map<std::string, std::string>> EffectiveSSHDSettings(
    const std::string& user, const std::string& mainConfigPath = kSSHDMainConfig);

// Whether the daemon's main configuration mentions "sshd_config.d" anywhere (a comment counts);
// false when it cannot be read.
bool DropInIncluded(const std::string& mainConfigPath = kSSHDMainConfig);

// Internal; declared for the tests. "systemctl reload ssh", else "systemctl reload sshd"; the
// second run's failure ("exit status 1") is the error. Output is discarded.
base::Status reloadSSHD();

}  // namespace gatewright::sysadm
