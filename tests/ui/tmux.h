#pragma once
// The real program in a terminal, driven as an administrator would: a private tmux server (its
// socket in the test's directory), send-keys in, capture-pane out.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/process.h"

namespace gatewright::ui {

// One tmux server of our own (its socket in the test's directory), killed on every way out.
class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { Run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  base::Completed Run(std::vector<std::string> args) const {
    base::Command command;
    command.argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    // A UTF-8 locale makes tmux keep the Cyrillic text, for the program and for capture-pane.
    command.extra_env = {"LC_ALL=C.UTF-8", "TERM=xterm-256color"};
    return base::RunCombined(command);
  }

  // Starts `program` in a detached window of the given size; the pane stays after the program
  // ends, so its exit status and terminal modes can still be read.
  void Start(const std::string& program, int width, int height) {
    auto started = Run({"new-session", "-d", "-s", "gw", "-x", std::to_string(width), "-y",
                        std::to_string(height), program, ";", "set-option", "-t", "gw",
                        "remain-on-exit", "on"});
    ASSERT_TRUE(started.status.has_value()) << started.output;
  }

  std::string Screen() const { return Run({"capture-pane", "-p", "-t", "gw"}).output; }
  std::string Format(const std::string& format) const {
    return Run({"display-message", "-p", "-t", "gw", format}).output;
  }
  void Keys(const std::string& keys) const { Run({"send-keys", "-t", "gw", keys}); }

  // Waits (up to a generous limit, for slow CI machines) until `done` holds for the screen.
  bool WaitFor(const std::function<bool(const std::string&)>& done) const {
    for (int i = 0; i < 200; ++i) {
      if (done(Screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForText(const std::string& part) const {
    return WaitFor(
        [&](const std::string& screen) { return screen.find(part) != std::string::npos; });
  }
  // The contents of `statusFile` once the program has written its exit status there ("" if it
  // never ends). tmux's own record of the status is not reliable when the pane dies quickly.
  std::string WaitForExitStatus(const std::string& statusFile) const {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(statusFile);
      std::string status;
      if (std::getline(in, status) && !status.empty()) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

 private:
  std::string socket_;
};

}  // namespace gatewright::ui
