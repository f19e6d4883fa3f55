#pragma once
// A private temporary directory removed with everything in it when the test ends.

#include <string>

namespace gatewright::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reads a file of tests/fixtures.
std::string ReadFixture(const std::string& name);
// Writes `data` to `path`, failing the test on error.
void WriteText(const std::string& path, const std::string& data, unsigned mode = 0644);
std::string ReadText(const std::string& path);

}  // namespace gatewright::testing
