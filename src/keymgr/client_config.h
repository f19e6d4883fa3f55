#pragma once
// The OpenSSH client configuration shipped in every archive, in its two forwarding modes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keymgr/portalloc.h"
#include "model/types.h"

namespace gatewright::keymgr {

// One alias per forward, in order: the host name when the host occurs once in the list, else
// "<host>-<service>". Aliases are not checked against other host names.
std::vector<std::string> hostAliases(const std::vector<model::Forward>& forwards);

// The LocalForward-mode file: a `jump` block with one LocalForward line per forward, stamped
// with the current UTC minute.
std::string RenderClientConfig(std::string_view jumpHost, std::int64_t jumpPort,
                               std::string_view username, std::string_view keyFileName,
                               const std::vector<AllocatedForward>& forwards);

// The ProxyJump-mode file: the `jump` block, then one block per forward reached through it.
std::string RenderClientConfigProxyJump(std::string_view jumpHost, std::int64_t jumpPort,
                                        std::string_view username, std::string_view keyFileName,
                                        const std::vector<model::Forward>& forwards);

}  // namespace gatewright::keymgr
