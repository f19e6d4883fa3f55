#pragma once
// Small shell scripts standing in for host programs, found first through PATH while the object
// lives. Each script may record its arguments and standard input in the log directory.

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace gatewright::keymgr::testing {

class FakeTools {
 public:
  // `keep_path`: whether the real programs stay reachable behind the fakes.
  explicit FakeTools(bool keep_path = true) {
    const char* old = std::getenv("PATH");
    old_path_ = old != nullptr ? old : "/usr/sbin:/usr/bin:/sbin:/bin";
    const std::string path = keep_path ? bin_.path() + ":" + old_path_ : bin_.path();
    ::setenv("PATH", path.c_str(), 1);
  }
  ~FakeTools() { ::setenv("PATH", old_path_.c_str(), 1); }
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // Installs `name` running `body` under /bin/sh; $LOG is the log directory.
  void Add(const std::string& name, const std::string& body) {
    gatewright::testing::WriteText(bin_.Sub(name),
                                   "#!/bin/sh\nLOG='" + log_.path() + "'\n" + body + "\n", 0755);
  }
  // A fake that writes its arguments, one a line, to $LOG/<name>.args, its standard input to
  // $LOG/<name>.stdin, then runs `body`.
  void AddRecording(const std::string& name, const std::string& body = "exit 0") {
    Add(name, "printf '%s\\n' \"$@\" > \"$LOG/" + name + ".args\"\ncat > \"$LOG/" + name +
                  ".stdin\"\n" + body);
  }
  std::string LogPath(const std::string& file) const { return log_.Sub(file); }
  std::string Log(const std::string& file) const {
    return gatewright::testing::ReadText(log_.Sub(file));
  }

 private:
  std::string old_path_;
  gatewright::testing::TempDir bin_;
  gatewright::testing::TempDir log_;
};

}  // namespace gatewright::keymgr::testing
