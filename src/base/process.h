#pragma once
// Running host programs: an argument vector found through PATH, never a shell.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace gatewright::base {

// Where a started program lives with respect to our terminal.
enum class Session {
  kShared,  // our session and process group: the terminal's signals reach it as they reach us
  // A session of its own, without a controlling terminal: hang-up and interrupt from our terminal
  // never reach it, and it cannot open /dev/tty to ask anyone anything.
  kNew,
};

struct Command {
  std::vector<std::string> argv;     // argv[0] is looked up in PATH unless it holds a "/"
  std::optional<std::string> input;  // bytes for standard input; /dev/null when absent
  // "NAME=value" entries added to (or replacing in) our environment.
  std::vector<std::string> extra_env;
  std::string dir;  // working directory; ours when empty
  Session session = Session::kShared;
};

struct Completed {
  std::string output;  // standard output and standard error, interleaved as written
  Status status;       // "exit status N", "signal: killed", or the start failure
  int exit_code = -1;  // the program's exit code; -1 when it did not start or a signal ended it
};

// Runs the command to completion, collecting standard output and error together. Only the exit
// status decides success. A program missing from PATH fails with
// `exec: "NAME": executable file not found in $PATH`.
Completed RunCombined(const Command& command);

// A running program whose standard output is a pipe we read; standard error goes to /dev/null.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // kills and reaps a child that is still running

  int stdout_fd() const { return stdout_fd_; }
  pid_t pid() const { return pid_; }
  // Closes our end of the pipe and waits; the same status texts as RunCombined.
  Status Wait();
  void Kill(int signal);

 private:
  friend Result<Child> StartWithPipe(const Command& command);
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
};

Result<Child> StartWithPipe(const Command& command);

// Finds `name` in PATH the way execvp would; empty when absent.
std::string LookPath(const std::string& name);

// The textual form of a wait status: "exit status 3", "signal: killed"; empty for success.
std::string WaitStatusText(int wait_status);

}  // namespace gatewright::base
