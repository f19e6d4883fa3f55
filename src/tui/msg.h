#pragma once
// Messages the program loop delivers to a model, and the commands a model answers with.

#include <any>
#include <functional>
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

// The result of a piece of work the model asked for (Cmd::Perform), delivered to Update once the
// work has run. The model decides the type; read it back with DoneAs.
struct DoneMsg {
  std::any result;
};

using Msg = std::variant<KeyMsg, WindowSizeMsg, DoneMsg>;

// The key message inside `msg`, or nullptr when it is another kind of message.
inline const KeyMsg* AsKey(const Msg& msg) { return std::get_if<KeyMsg>(&msg); }
// The key name of `msg`, or "" when it is not a key message.
inline std::string_view KeyName(const Msg& msg) {
  const KeyMsg* key = AsKey(msg);
  return key ? std::string_view(key->key) : std::string_view();
}
inline Msg Key(std::string name) { return KeyMsg{std::move(name)}; }

// A DoneMsg carrying `result`.
template <class T>
Msg Done(T result) {
  return DoneMsg{std::any(std::move(result))};
}
// The result of type T inside `msg`, or nullptr when `msg` is not a DoneMsg holding a T.
template <class T>
const T* DoneAs(const Msg& msg) {
  const DoneMsg* done = std::get_if<DoneMsg>(&msg);
  return done ? std::any_cast<T>(&done->result) : nullptr;
}

// Work for the loop: a function that does its IO and returns the message that reports the result.
using Work = std::function<Msg()>;

// What a model asks of the loop after an update: nothing, quit, or work to run. The loop draws
// the view first, then runs the work and delivers its message to Update, one piece at a time on
// the one thread; so a screen can show "working" before a long step, and a run over many entries
// can be a chain of steps, each answering with the next. A batch quits when any member does;
// otherwise it runs every member's work in order.
class Cmd {
 public:
  Cmd() = default;  // none

  static Cmd None() { return Cmd(); }
  static Cmd Quit() {
    Cmd cmd;
    cmd.quit_ = true;
    return cmd;
  }
  static Cmd Perform(Work work) {
    Cmd cmd;
    cmd.work_.push_back(std::move(work));
    return cmd;
  }
  static Cmd Batch(std::initializer_list<Cmd> cmds) { return Batch(std::vector<Cmd>(cmds)); }
  static Cmd Batch(const std::vector<Cmd>& cmds) {
    Cmd all;
    for (const Cmd& cmd : cmds) {
      if (cmd.IsQuit()) return Quit();
      all.work_.insert(all.work_.end(), cmd.work_.begin(), cmd.work_.end());
    }
    return all;
  }

  bool IsNone() const { return !quit_ && work_.empty(); }
  bool IsQuit() const { return quit_; }
  // The work to run, in order; empty for none and for quit.
  const std::vector<Work>& Pending() const { return work_; }

 private:
  bool quit_ = false;
  std::vector<Work> work_;
};

}  // namespace gatewright::tui
