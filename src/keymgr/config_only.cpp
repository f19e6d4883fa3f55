/*
 * Builds the configuration-only archive. It checks the inputs, prepares a per-user scratch
 * directory, renders the config and the instructions in the chosen mode, writes them, and packs
 * them under the password. In LocalForward mode the ports are allocated once, so both files show
 * the same local ports.
 */
#include "keymgr/config_only.h"

#include "keymgr/archive_steps.h"
#include "keymgr/client_config.h"
#include "keymgr/free_text.h"
#include "keymgr/instructions.h"
#include "keymgr/portalloc.h"

namespace gatewright::keymgr {

base::Result<ConfigOnlyResult> BuildConfigOnlyArchive(
    const std::string& scratchDir, const std::string& outDir, const std::string& jumpHost,
    std::int64_t jumpPort, const std::string& username, const std::string& password,
    const std::vector<model::Forward>& forwards, bool proxyJump) {
  GW_TRY(checkArchiveInputs(username, password));
  const std::string scratch = joinPath(scratchDir, username + "_configonly");
  GW_TRY(prepareScratch(scratch));
  // The guard is created only after prepareScratch succeeds. From here on, every early return
  // through GW_TRY wipes the scratch directory.
  const scratchGuard wipe_on_return(scratch);

  // This name must match the key file the user already holds, because no key is shipped in this
  // archive.
  const std::string keyFileName = username + "_jump_key";
  std::string config;
  std::string instructions;
  if (proxyJump) {
    config = RenderClientConfigProxyJump(jumpHost, jumpPort, username, keyFileName, forwards);
    instructions = RenderConfigUpdateInstructionsProxyJump(username, forwards);
  } else {
    // Allocated once and shared, so the config and the instructions agree on the ports.
    const std::vector<AllocatedForward> allocated = AllocateLocalPorts(forwards);
    config = RenderClientConfig(jumpHost, jumpPort, username, keyFileName, allocated);
    instructions = RenderConfigUpdateInstructions(username, allocated);
  }
  GW_TRY_ASSIGN(std::vector<std::string> content, writeContent(scratch, config, instructions));

  ConfigOnlyResult result{.Username = username,
                          .ArchivePath = joinPath(outDir, username + "_config_update.7z")};
  GW_TRY(packArchive(outDir, result.ArchivePath, password, content));
  return result;
}

}  // namespace gatewright::keymgr
