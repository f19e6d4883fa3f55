#pragma once
// The configuration-only archive: a fresh client configuration and the update instructions for a
// user whose services changed while the key stays.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/types.h"

namespace gatewright::keymgr {

struct ConfigOnlyResult {
  std::string Username;
  std::string ArchivePath;
};

// Builds <outDir>/<username>_config_update.7z holding "config" (naming the key file
// <username>_jump_key the user already holds) and "INSTRUCTIONS.txt", encrypted (names included)
// with `password`. Works in <scratchDir>/<username>_configonly, wiped before use and on every way
// out; never holds a key. Errors: those of BuildUserArchive except key generation.
base::Result<ConfigOnlyResult> BuildConfigOnlyArchive(
    const std::string& scratchDir, const std::string& outDir, const std::string& jumpHost,
    std::int64_t jumpPort, const std::string& username, const std::string& password,
    const std::vector<model::Forward>& forwards, bool proxyJump);

}  // namespace gatewright::keymgr
