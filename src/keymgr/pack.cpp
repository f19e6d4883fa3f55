#include "keymgr/pack.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/process.h"
#include "keymgr/archive_steps.h"
#include "keymgr/client_config.h"
#include "keymgr/free_text.h"
#include "keymgr/instructions.h"
#include "keymgr/keygen.h"
#include "keymgr/portalloc.h"

namespace gatewright::keymgr {
namespace {

void shredTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;  // gone or unreadable: nothing to shred
  if (S_ISREG(st.st_mode)) {
    // Only regular files: shred opens its argument, so a link would send it through to the
    // target and a FIFO would block it forever. Its outcome does not matter; the tree is
    // removed below in any case.
    (void)base::RunCombined(argvCommand({"shred", "-u", "-n", "1", path}));
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return;  // walk errors are skipped
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) shredTree(joinPath(path, name));
}

}  // namespace

void Wipe(const std::string& dir) {
  shredTree(dir);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

scratchGuard::~scratchGuard() { Wipe(dir_); }

base::Status checkArchiveInputs(const std::string& username, std::string_view password) {
  GW_TRY(model::ValidUsername(username));
  // An empty line would give an archive encrypted with the empty password, and 7z reads the
  // password only up to the line's end.
  if (password.empty()) return base::Fail("empty archive password");
  for (char c : password) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return base::Fail("archive password holds a control character");
    }
  }
  return base::Ok();
}

base::Status prepareScratch(const std::string& dir) {
  Wipe(dir);
  GW_TRY_WRAP(base::MkdirAll(dir, 0700), "create scratch dir");
  return base::Ok();
}

base::Result<std::vector<std::string>> writeContent(const std::string& dir, std::string_view config,
                                                    std::string_view instructions) {
  std::vector<std::string> paths = {joinPath(dir, "config"), joinPath(dir, "INSTRUCTIONS.txt")};
  GW_TRY_WRAP(base::WriteFile(paths[0], config, 0600), "write config");
  GW_TRY_WRAP(base::WriteFile(paths[1], instructions, 0600), "write instructions");
  return paths;
}

base::Status packArchive(const std::string& outDir, const std::string& archivePath,
                         std::string_view password, const std::vector<std::string>& files) {
  GW_TRY_WRAP(base::MkdirAll(outDir, 0750), "create output dir");
  // 7z would add to an existing archive; a missing one is the usual case.
  (void)::unlink(archivePath.c_str());

  base::Command command;
  command.argv = {"7z", "a", "-p", "-mhe=on", "-mx=9", archivePath};
  command.argv.insert(command.argv.end(), files.begin(), files.end());
  // Fed twice: a 7z that asks once reads the first line, one that asks again to verify the
  // second. In a session of its own 7z has no terminal to open, so a build that reads the password
  // with getpass cannot reach past us to the administrator's screen and wait there.
  command.input = std::string(password) + "\n" + std::string(password) + "\n";
  command.session = base::Session::kNew;
  const base::Completed packed = base::RunCombined(command);
  if (!packed.status) {
    return base::Fail(base::Error::WithCause(
        "7z: " + packed.status.error().text() + ": " + packed.output, packed.status.error()));
  }
  return base::Ok();
}

base::Result<BuildResult> BuildUserArchive(const std::string& scratchDir, const std::string& outDir,
                                           const std::string& jumpHost, std::int64_t jumpPort,
                                           const std::string& username, const std::string& password,
                                           const std::vector<model::Forward>& forwards,
                                           bool proxyJump) {
  GW_TRY(checkArchiveInputs(username, password));
  const std::string scratch = joinPath(scratchDir, username);
  GW_TRY(prepareScratch(scratch));
  const scratchGuard wipe_on_return(scratch);

  base::Result<KeyPair> pair = GeneratePair(scratch, username);
  if (!pair) return base::Fail(pair.error().Wrap("generate keypair"));
  const std::string keyFileName = username + "_jump_key";

  std::string config;
  std::string instructions;
  if (proxyJump) {
    config = RenderClientConfigProxyJump(jumpHost, jumpPort, username, keyFileName, forwards);
    instructions = RenderInstructionsProxyJump(username, keyFileName, forwards);
  } else {
    const std::vector<AllocatedForward> allocated = AllocateLocalPorts(forwards);
    config = RenderClientConfig(jumpHost, jumpPort, username, keyFileName, allocated);
    instructions = RenderInstructions(username, keyFileName, allocated);
  }
  GW_TRY_ASSIGN(std::vector<std::string> content, writeContent(scratch, config, instructions));

  BuildResult result{.Username = username,
                     .ArchivePath = joinPath(outDir, username + "_gatewright.7z"),
                     .Fingerprint = pair->Fingerprint,
                     .PublicKeyLine = pair->PublicKeyLine};
  GW_TRY(
      packArchive(outDir, result.ArchivePath, password,
                  {pair->PrivateKeyPath, pair->PrivateKeyPath + ".pub", content[0], content[1]}));
  return result;
}

}  // namespace gatewright::keymgr
