#pragma once
// INSTRUCTIONS.txt: the Russian step-by-step texts for a Windows user, and the time stamp that
// generated files carry.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keymgr/portalloc.h"
#include "model/types.h"

namespace gatewright::keymgr {

// The current time as "2026-07-23 08:29 UTC": UTC whatever the host's zone, no seconds.
std::string genTimestamp();
// The same form for a given instant (seconds since the epoch).
std::string formatTimestamp(std::int64_t unix_seconds);

// New key, LocalForward mode: the four files, installing them, `ssh -N jump`, and one entry per
// forward with its local port.
std::string RenderInstructions(std::string_view username, std::string_view keyFileName,
                               const std::vector<AllocatedForward>& forwards);
// New key, ProxyJump mode: the same installation steps, then one `ssh <alias>` entry per forward.
std::string RenderInstructionsProxyJump(std::string_view username, std::string_view keyFileName,
                                        const std::vector<model::Forward>& forwards);
// Configuration update, LocalForward mode: replace the config file; the key stays.
std::string RenderConfigUpdateInstructions(std::string_view username,
                                           const std::vector<AllocatedForward>& forwards);
// Configuration update, ProxyJump mode.
std::string RenderConfigUpdateInstructionsProxyJump(std::string_view username,
                                                    const std::vector<model::Forward>& forwards);

}  // namespace gatewright::keymgr
