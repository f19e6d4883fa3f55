#include "sysadm/sshd_config.h"

#include <string_view>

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

std::vector<std::pair<std::string, std::string>> JumpGroupSettings() {
  return {{"permittty", "no"},
          {"x11forwarding", "no"},
          {"allowagentforwarding", "no"},
          {"allowstreamlocalforwarding", "no"},
          {"allowtcpforwarding", "local"},
          {"permittunnel", "no"},
          {"authorizedkeysfile", ".ssh/authorized_keys"},
          {"forcecommand", NologinShell()}};
}

base::Result<std::map<std::string, std::string>> EffectiveSSHDSettings(
    const std::string& user, const std::string& mainConfigPath) {
  base::Completed done =
      base::RunCombined({.argv = {"sshd", "-T", "-f", mainConfigPath, "-C",
                                  "user=" + user + ",host=localhost,addr=127.0.0.1"}});
  if (!done.status) {
    return base::Fail(base::Error::WithCause(
        "sshd -T: " + done.status.error().text() + ": " + done.output, done.status.error()));
  }
  std::map<std::string, std::string> settings;
  size_t start = 0;
  while (start < done.output.size()) {
    size_t end = done.output.find('\n', start);
    if (end == std::string::npos) end = done.output.size();
    std::string_view line = std::string_view(done.output).substr(start, end - start);
    size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      settings.emplace(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
    }
    start = end + 1;
  }
  return settings;
}

base::Status InstallSSHDConfig(const std::string& path) {
  GW_TRY(RequireRoot());
  GW_TRY_WRAP(base::WriteFile(path, DropInContent(), 0644), "write " + path);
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
