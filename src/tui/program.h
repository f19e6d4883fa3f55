#pragma once
// The program loop: one model, one thread. The loop delivers one message at a time to Update and
// draws View between messages, in the terminal's alternate screen, until a command quits.

#include <functional>
#include <vector>

#include "base/error.h"
#include "tui/msg.h"
#include "tui/text.h"

namespace gatewright::tui {

// The application model. Update may change the model; View must not.
class Model {
 public:
  virtual ~Model() = default;
  // Called once before the first message.
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  // The whole screen; lines wider or more than the terminal holds are cut off.
  virtual Text View() const = 0;
};

struct RunResult {
  // 0 when the model quit; otherwise the signal that ended the loop: SIGHUP (the administrator's
  // connection dropped, or the terminal went away), SIGTERM or SIGINT. The terminal has been
  // restored either way; the caller should simply exit.
  int signal = 0;
};

// Takes over the terminal on standard input and output (raw mode, alternate screen, hidden
// cursor), sends Init, a WindowSizeMsg and then every key to `model`, and restores the terminal on
// every way out. "ctrl+c" arrives as a key, not as SIGINT. Errors: "open terminal: ..." when
// standard input or output is not a usable terminal, "read terminal: ..." on input failures, and
// "interface: <what>" when the model threw an exception.
base::Result<RunResult> Run(Model& model);

// Runs the work `cmd` carries, one piece at a time in order: each piece's message goes to
// `model.Update`, the work of the answer queues behind what is already waiting, and `redraw` (when
// given) runs after each delivery. Before each further piece, the messages `arrived` (when given)
// hands over, such as keys typed meanwhile, go to `model.Update` first, so a model can stop a
// long chain between two steps. Stops at the first command that quits and returns true then.
// Run uses it after every redraw; tests use it to play a command through without a terminal.
bool Settle(Model& model, const Cmd& cmd, const std::function<void()>& redraw = {},
            const std::function<std::vector<Msg>()>& arrived = {});

// Puts the terminal back into the state Run found it in (normal screen, cooked mode, visible
// cursor). Does nothing when Run is not active, so fatal-error paths may always call it before
// printing.
void RestoreTerminal();

}  // namespace gatewright::tui
