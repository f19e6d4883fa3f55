// Work that models ask for, run on the loop's one thread between redraws.

#include "tui/program.h"

#include <deque>

namespace gatewright::tui {

bool Settle(Model& model, const Cmd& cmd, const std::function<void()>& redraw) {
  if (cmd.IsQuit()) return true;
  std::deque<Work> queue(cmd.Pending().begin(), cmd.Pending().end());
  while (!queue.empty()) {
    Work work = std::move(queue.front());
    queue.pop_front();
    const Cmd answer = model.Update(work());
    if (answer.IsQuit()) return true;
    queue.insert(queue.end(), answer.Pending().begin(), answer.Pending().end());
    if (redraw) redraw();
  }
  return false;
}

}  // namespace gatewright::tui
