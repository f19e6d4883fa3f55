/*
 * Gives each test a fresh directory under the system temp path, plus helpers that read and write
 * files and fail the current test instead of throwing.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/file.h"

namespace gatewright::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gatewright-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the name of the created directory.
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure instead of throwing, and the result is ignored.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFixture(const std::string& name) { return ReadText(std::string(GW_FIXTURES_DIR) + "/" + name); }

void WriteText(const std::string& path, const std::string& data, unsigned mode) {
  auto written = base::WriteFile(path, data, static_cast<mode_t>(mode));
  if (!written) ADD_FAILURE() << written.error().text();
}

std::string ReadText(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) {
    ADD_FAILURE() << data.error().text();
    return {};
  }
  return *data;
}

}  // namespace gatewright::testing
