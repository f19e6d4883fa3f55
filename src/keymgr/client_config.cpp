/*
 * Renders the ssh client configuration. Both modes begin with the same jump block. LocalForward
 * mode appends LocalForward lines inside that block, while ProxyJump mode adds one Host block per
 * forward, named by hostAliases. Every value taken from the state passes through oneLine.
 */
#include "keymgr/client_config.h"

#include <fmt/format.h>

#include <iterator>
#include <map>

#include "keymgr/free_text.h"
#include "keymgr/instructions.h"

namespace gatewright::keymgr {
namespace {

// The block is left open: LocalForward mode appends its lines to it directly, and ProxyJump mode
// closes it with a blank line.
void appendJumpBlock(std::string& out, std::string_view jumpHost, std::int64_t jumpPort,
                     std::string_view username, std::string_view keyFileName) {
  auto to = std::back_inserter(out);
  fmt::format_to(to, "# gatewright client config for {}\n", oneLine(username));
  fmt::format_to(to, "# Generated {}. Regenerated whenever your allowed services change.\n\n",
                 genTimestamp());
  out += "Host jump\n";
  fmt::format_to(to, "    HostName {}\n", oneLine(jumpHost));
  fmt::format_to(to, "    Port {}\n", jumpPort);
  fmt::format_to(to, "    User {}\n", oneLine(username));
  fmt::format_to(to, "    IdentityFile ~/.ssh/{}\n", oneLine(keyFileName));
  out += "    IdentitiesOnly yes\n";
}

}  // namespace

std::vector<std::string> hostAliases(const std::vector<model::Forward>& forwards) {
  // The map's keys are views into the strings of `forwards`, which outlive the map.
  std::map<std::string_view, int> per_host;
  for (const model::Forward& f : forwards) ++per_host[f.HostName];
  std::vector<std::string> aliases;
  aliases.reserve(forwards.size());
  for (const model::Forward& f : forwards) {
    // Example: db/pg, db/redis and web/http give the aliases "db-pg", "db-redis" and "web".
    aliases.push_back(per_host[f.HostName] == 1 ? f.HostName : f.HostName + "-" + f.ServiceName);
  }
  return aliases;
}

std::string RenderClientConfig(std::string_view jumpHost, std::int64_t jumpPort,
                               std::string_view username, std::string_view keyFileName,
                               const std::vector<AllocatedForward>& forwards) {
  std::string out;
  appendJumpBlock(out, jumpHost, jumpPort, username, keyFileName);
  auto to = std::back_inserter(out);
  for (const AllocatedForward& f : forwards) {
    fmt::format_to(to, "    LocalForward {} {}:{}  # {}/{}", f.LocalPort, oneLine(f.Address),
                   f.Port, oneLine(f.HostName), oneLine(f.ServiceName));
    if (!f.Description.empty()) out += ": " + oneLine(f.Description);
    out += '\n';
  }
  return out;
}

std::string RenderClientConfigProxyJump(std::string_view jumpHost, std::int64_t jumpPort,
                                        std::string_view username, std::string_view keyFileName,
                                        const std::vector<model::Forward>& forwards) {
  std::string out;
  appendJumpBlock(out, jumpHost, jumpPort, username, keyFileName);
  out += '\n';
  const std::vector<std::string> aliases = hostAliases(forwards);
  auto to = std::back_inserter(out);
  // aliases[i] belongs to forwards[i], because hostAliases yields one alias per forward, in order.
  for (std::size_t i = 0; i < forwards.size(); ++i) {
    const model::Forward& f = forwards[i];
    fmt::format_to(to, "Host {}\n", oneLine(aliases[i]));
    fmt::format_to(to, "    HostName {}\n", oneLine(f.Address));
    fmt::format_to(to, "    Port {}\n", f.Port);
    fmt::format_to(to, "    User {}\n", oneLine(username));
    out += "    ProxyJump jump\n";
    fmt::format_to(to, "    IdentityFile ~/.ssh/{}\n", oneLine(keyFileName));
    out += "    IdentitiesOnly yes\n\n";
  }
  return out;
}

}  // namespace gatewright::keymgr
