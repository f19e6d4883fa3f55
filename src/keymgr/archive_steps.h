#pragma once
// Steps shared by the two archive builders.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace gatewright::keymgr {

// Wipes the directory when the builder returns, whichever way.
class scratchGuard {
 public:
  explicit scratchGuard(std::string dir) : dir_(std::move(dir)) {}
  ~scratchGuard();
  scratchGuard(const scratchGuard&) = delete;
  scratchGuard& operator=(const scratchGuard&) = delete;

 private:
  std::string dir_;
};

// Refuses a user name that could not be a path component and a password 7z would not take whole
// from its standard input.
base::Status checkArchiveInputs(const std::string& username, std::string_view password);

// Wipes what a crashed run may have left in `dir`, then creates it (and missing parents) 0700.
// Error: "create scratch dir: %w".
base::Status prepareScratch(const std::string& dir);

// Writes "config" and "INSTRUCTIONS.txt" into `dir`, 0600, and returns their paths in that order.
// Errors: "write config: %w", "write instructions: %w".
base::Result<std::vector<std::string>> writeContent(const std::string& dir, std::string_view config,
                                                    std::string_view instructions);

// Creates `outDir` (0750), removes an earlier `archivePath`, and packs `files` with
// `7z a -p -mhe=on -mx=9`, the password going through 7z's standard input so that it never
// appears in the process table, and 7z running without a controlling terminal. Errors:
// "create output dir: %w", "7z: %w: %s".
base::Status packArchive(const std::string& outDir, const std::string& archivePath,
                         std::string_view password, const std::vector<std::string>& files);

}  // namespace gatewright::keymgr
