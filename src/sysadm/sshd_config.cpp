#include "sysadm/sshd_config.h"

#include "base/file.h"
#include "base/process.h"
#include "sysadm/users.h"

namespace gatewright::sysadm {

std::string DropInContent() {
  return "# Managed by gatewright. Do not edit by hand — re-run\n"
         "# \"gatewright install\" to regenerate this file.\n"
         "#\n"
         "# Baseline (defense-in-depth) restrictions for all jump/forward-only\n"
         "# accounts. The authoritative per-user host whitelist lives in each\n"
         "# account's authorized_keys \"permitopen=\" options, not here — this block\n"
         "# only backstops that in case a key's options were ever mis-set.\n"
         "Match Group ssh-jump-users\n"
         "    PermitTTY no\n"
         "    X11Forwarding no\n"
         "    AllowAgentForwarding no\n"
         "    AllowStreamLocalForwarding no\n"
         "    AllowTcpForwarding local\n"
         "    PermitTunnel no\n"
         "    AuthorizedKeysFile .ssh/authorized_keys\n"
         "    ForceCommand " +
         NologinShell() +
         "\n"
         "    Match all\n"
         "\n"
         "# VERBOSE logging records the key used at each login and every refused\n"
         "# forward — the audit trail of \"who connected when\" reads those lines,\n"
         "# since plain port-forward sessions don't show up in `who`.\n"
         "LogLevel VERBOSE\n";
}

base::Status InstallSSHDConfig() {
  GW_TRY(RequireRoot());
  GW_TRY_WRAP(base::WriteFile(kDropInPath, DropInContent(), 0644),
              std::string("write ") + kDropInPath);
  base::Completed check = base::RunCombined({.argv = {"sshd", "-t"}});
  if (!check.status) {
    return base::Fail("sshd config now invalid, NOT reloaded — fix and rerun: " + check.output);
  }
  GW_TRY_WRAP(reloadSSHD(), "config valid but reload failed");
  return base::Ok();
}

base::Status reloadSSHD() {
  // Debian calls the service "ssh", most other systems "sshd".
  if (base::RunCombined({.argv = {"systemctl", "reload", "ssh"}}).status) return base::Ok();
  return base::RunCombined({.argv = {"systemctl", "reload", "sshd"}}).status;
}

bool DropInIncluded(const std::string& mainConfigPath) {
  auto text = base::ReadFile(mainConfigPath);
  return text && text->find("sshd_config.d") != std::string::npos;
}

}  // namespace gatewright::sysadm
