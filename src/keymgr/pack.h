#pragma once
// The user archive: a fresh key pair, its client configuration and instructions, packed into an
// encrypted 7z archive; and the wipe of the scratch directory the private key passes through.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/types.h"

namespace gatewright::keymgr {

struct BuildResult {
  std::string Username;
  std::string ArchivePath;
  std::string Fingerprint;
  std::string PublicKeyLine;
};

// Shreds every regular file under `dir` (walked in name order, links not followed) with
// `shred -u -n 1`, then removes the tree. Never fails: a missing shred, walk errors and removal
// errors are ignored, so it is safe on every way out, and on a directory that does not exist.
void Wipe(const std::string& dir);

// Builds <outDir>/<username>_gatewright.7z holding <username>_jump_key, its .pub, "config" and
// "INSTRUCTIONS.txt" for the forwarding mode `proxyJump` selects, encrypted (names included)
// with `password`. The key exists in the clear only in <scratchDir>/<username>, which is wiped
// before use (a crashed run may have left a key there) and on every way out. An earlier archive
// of that name is removed before packing. Errors: the user name rule, "empty archive password",
// "archive password holds a control character", "create scratch dir: %w",
// "generate keypair: %w", "write config: %w", "write instructions: %w", "create output dir: %w",
// "7z: %w: %s" (with the tool's output).
base::Result<BuildResult> BuildUserArchive(const std::string& scratchDir, const std::string& outDir,
                                           const std::string& jumpHost, std::int64_t jumpPort,
                                           const std::string& username, const std::string& password,
                                           const std::vector<model::Forward>& forwards,
                                           bool proxyJump);

}  // namespace gatewright::keymgr
