#pragma once
// What the catalog and groups screens share: their forms of a few text inputs, and running a
// change after the screen has said it is busy.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tui/text_input.h"
#include "ui/app.h"

namespace gatewright::ui {

// Fresh inputs for a new entry: empty, with these placeholders; the first one focused.
template <std::size_t N>
void openEmptyForm(std::array<tui::TextInput, N>& inputs, int& focus,
                   const std::array<const char*, N>& placeholders) {
  for (std::size_t i = 0; i < N; ++i) {
    inputs[i] = tui::TextInput();
    inputs[i].SetPlaceholder(placeholders[i]);
  }
  focus = 0;
  inputs[0].Focus();
}

// Fresh inputs holding an entry's values, without placeholders (a cleared field stays blank); the
// first one focused.
template <std::size_t N>
void openFilledForm(std::array<tui::TextInput, N>& inputs, int& focus,
                    const std::array<std::string, N>& values) {
  for (std::size_t i = 0; i < N; ++i) {
    inputs[i] = tui::TextInput();
    inputs[i].SetValue(values[i]);
  }
  focus = 0;
  inputs[0].Focus();
}

// "tab" and "down": the next input, from the last back to the first.
template <std::size_t N>
void focusNextInput(std::array<tui::TextInput, N>& inputs, int& focus) {
  inputs[static_cast<std::size_t>(focus)].Blur();
  focus = (focus + 1) % static_cast<int>(N);
  inputs[static_cast<std::size_t>(focus)].Focus();
}

// The keys every form shares: "esc" goes back to `back` without saving, "tab" and "down" move the
// focus, anything else but "enter" goes to the focused input. Nothing for "enter": saving is the
// form's own.
template <std::size_t N>
std::optional<tui::Cmd> formKey(Model& m, const tui::Msg& msg,
                                std::array<tui::TextInput, N>& inputs, int& focus,
                                ui::screen back) {
  const std::string_view key = tui::KeyName(msg);
  if (key == "enter") return std::nullopt;
  if (key == "esc") {
    m.screen = back;
    return tui::Cmd::None();
  }
  if (key == "tab" || key == "down") {
    focusNextInput(inputs, focus);
    return tui::Cmd::None();
  }
  return inputs[static_cast<std::size_t>(focus)].Update(msg);
}

// Runs `step` (a transaction, then the screen it leads to) once the screen has been redrawn with
// "выполняется…": a change may rewrite thousands of key files, and the administrator should see
// that the key was taken.
tui::Cmd afterRedraw(Model& m, std::function<tui::Cmd(Model&)> step);

}  // namespace gatewright::ui
