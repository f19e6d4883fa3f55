#include "ui/forms.h"

#include <utility>

namespace gatewright::ui {

tui::Cmd afterRedraw(Model& m, std::function<tui::Cmd(Model&)> step) {
  // Nothing runs before the redraw: the whole change is the finishing step, on the model.
  return m.perform<bool>(
      "выполняется…", [] { return true; },
      [step = std::move(step)](Model& model, const bool&) { return step(model); });
}

}  // namespace gatewright::ui
