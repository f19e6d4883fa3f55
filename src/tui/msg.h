#pragma once
// Messages the program loop delivers to a model, and the commands a model answers with.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace gatewright::tui {

// A key press, named as screens compare it: "enter", "esc", "tab", "shift+tab", "backspace",
// "delete", "up", "down", "left", "right", "home", "end", "pgup", "pgdown", "insert", "f1".."f12",
// "ctrl+c" and the other "ctrl+<letter>", " " for the space bar, the character itself for a
// printable key ("q", "ж", "Ё"), and "alt+" before any of these when it came with Alt (Meta).
// Modified cursor keys read e.g. "ctrl+up", "shift+left". Control bytes that terminals send for
// named keys keep the key's name: BS reads "backspace", LF and CR "enter", HT "tab".
struct KeyMsg {
  std::string key;

  bool operator==(const KeyMsg&) const = default;
};

// The terminal's size in character cells; sent once at start and after every resize.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;

  bool operator==(const WindowSizeMsg&) const = default;
};

using Msg = std::variant<KeyMsg, WindowSizeMsg>;

// The key message inside `msg`, or nullptr when it is another kind of message.
inline const KeyMsg* AsKey(const Msg& msg) { return std::get_if<KeyMsg>(&msg); }
// The key name of `msg`, or "" when it is not a key message.
inline std::string_view KeyName(const Msg& msg) {
  const KeyMsg* key = AsKey(msg);
  return key ? std::string_view(key->key) : std::string_view();
}
inline Msg Key(std::string name) { return KeyMsg{std::move(name)}; }

// What a model asks of the loop after an update. All work happens inside Update, so a command is
// only "nothing" or "quit"; a batch quits when any of its members does.
class Cmd {
 public:
  Cmd() = default;  // none

  static Cmd None() { return Cmd(); }
  static Cmd Quit() { return Cmd(true); }
  static Cmd Batch(std::initializer_list<Cmd> cmds) { return Batch(std::vector<Cmd>(cmds)); }
  static Cmd Batch(const std::vector<Cmd>& cmds) {
    for (const Cmd& cmd : cmds) {
      if (cmd.IsQuit()) return Quit();
    }
    return None();
  }

  bool IsNone() const { return !quit_; }
  bool IsQuit() const { return quit_; }

  bool operator==(const Cmd&) const = default;

 private:
  explicit Cmd(bool quit) : quit_(quit) {}

  bool quit_ = false;
};

}  // namespace gatewright::tui
