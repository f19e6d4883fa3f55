// Work that models ask for, run on the loop's one thread between redraws.

#include "tui/program.h"

#include <deque>

namespace gatewright::tui {

bool Settle(Model& model, const Cmd& cmd, const std::function<void()>& redraw,
            const std::function<std::vector<Msg>()>& arrived) {
  // A quit command runs none of its work.
  if (cmd.IsQuit()) return true;
  std::deque<Work> queue(cmd.Pending().begin(), cmd.Pending().end());
  const auto deliver = [&](const Msg& msg) {
    const Cmd answer = model.Update(msg);
    if (answer.IsQuit()) return true;
    // The answer's work goes behind what is queued, so the work runs breadth-first in the order it
    // was asked for.
    queue.insert(queue.end(), answer.Pending().begin(), answer.Pending().end());
    return false;
  };
  bool first = true;
  while (!queue.empty()) {
    // Input is collected only before the second and later pieces, so the first piece runs without
    // polling.
    if (!first && arrived) {
      for (const Msg& msg : arrived()) {
        if (deliver(msg)) return true;
      }
    }
    first = false;
    Work work = std::move(queue.front());
    queue.pop_front();
    if (deliver(work())) return true;
    // Redrawing after each piece lets the screen show each step's result before the next one runs.
    if (redraw) redraw();
  }
  return false;
}

}  // namespace gatewright::tui
