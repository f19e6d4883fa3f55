// The one place that talks to the terminal: ncurses for output, raw bytes from standard input
// decoded by DecodeKeys, and signals turned into loop events through a pipe.

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tui/keys.h"
#include "tui/program.h"
#include "tui/style.h"

namespace gatewright::tui {
namespace {

// How long a lone ESC waits for the rest of an escape sequence before it counts as the esc key.
constexpr int kEscapeDelayMs = 25;

constexpr int kSignals[] = {SIGWINCH, SIGTERM, SIGINT, SIGHUP};

struct Session {
  bool active = false;
  SCREEN* screen = nullptr;
  int pipe_read = -1;
  struct sigaction old_actions[std::size(kSignals)] = {};
  std::terminate_handler old_terminate = nullptr;
  std::string old_ctype;
  int colors = 0;
  bool default_background = true;
  std::map<int, short> pairs;
};

Session g_session;
volatile sig_atomic_t g_pipe_write = -1;

void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  if (g_pipe_write >= 0) {
    // Nothing to do if the pipe is full: the loop is already behind and will wake up anyway.
    [[maybe_unused]] ssize_t ignored = write(g_pipe_write, &byte, 1);
  }
  errno = saved;
}

void RestoreSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &g_session.old_actions[i], nullptr);
  }
}

void ClosePipe() {
  if (g_pipe_write >= 0) close(g_pipe_write);
  g_pipe_write = -1;
  if (g_session.pipe_read >= 0) close(g_session.pipe_read);
  g_session.pipe_read = -1;
}

void Shutdown() {
  if (!g_session.active) return;
  g_session.active = false;
  curs_set(1);
  endwin();
  delscreen(g_session.screen);
  g_session.screen = nullptr;
  std::fflush(stdout);
  RestoreSignals();
  ClosePipe();
  std::set_terminate(g_session.old_terminate);
  setlocale(LC_CTYPE, g_session.old_ctype.c_str());
  g_session.pairs.clear();
}

[[noreturn]] void OnTerminate() {
  std::terminate_handler previous = g_session.old_terminate;
  Shutdown();
  if (previous) previous();
  std::abort();
}

// Views are Russian; a terminal session started without a UTF-8 locale (a bare "C" over SSH)
// would print them as garbage, so fall back to C.UTF-8 for the character type alone. Messages
// keep their language: error texts must stay English.
void EnsureUtf8() {
  const char* current = setlocale(LC_CTYPE, nullptr);
  g_session.old_ctype = current ? current : "C";
  setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
}

short PairFor(int color) {
  auto found = g_session.pairs.find(color);
  if (found != g_session.pairs.end()) return found->second;
  short pair = 0;
  const int wanted = color + 1;
  if (wanted < COLOR_PAIRS && wanted <= SHRT_MAX) {
    pair = static_cast<short>(wanted);
    const short background = g_session.default_background ? -1 : COLOR_BLACK;
    if (init_pair(pair, static_cast<short>(color), background) == ERR) pair = 0;
  }
  g_session.pairs.emplace(color, pair);
  return pair;
}

void SetAttributes(const Attrs& attrs) {
  attr_t flags = A_NORMAL;
  if (attrs.bold) flags |= A_BOLD;
  if (attrs.faint) flags |= A_DIM;
  if (attrs.reverse) flags |= A_REVERSE;
  short pair = 0;
  if (g_session.colors > 0 && attrs.foreground >= 0) {
    TermColor color = FitColor(attrs.foreground, g_session.colors);
    if (color.index >= 0) pair = PairFor(color.index);
    if (color.bright) flags |= A_BOLD;
  }
  attr_set(flags, pair, nullptr);
}

// Tabs as four spaces, other control characters dropped, so that cell counts hold.
std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      out += "    ";
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      out += c;
    }
  }
  return out;
}

void Draw(const Text& view) {
  erase();
  const std::vector<Text> lines = view.Lines();
  const int rows = std::min(LINES, static_cast<int>(lines.size()));
  for (int y = 0; y < rows; ++y) {
    move(y, 0);
    int used = 0;
    for (const Span& span : lines[static_cast<std::size_t>(y)].spans()) {
      if (used >= COLS) break;
      std::string piece = TruncateCells(Printable(span.text), COLS - used, false);
      SetAttributes(span.attrs);
      // Writing the bottom-right cell reports an error although the character shows.
      addnstr(piece.data(), static_cast<int>(piece.size()));
      used += CellWidth(piece);
    }
  }
  attr_set(A_NORMAL, 0, nullptr);
  refresh();
}

WindowSizeMsg ReadSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resize_term(size.ws_row, size.ws_col);
    // The terminal may have scrolled or cut the old picture in ways ncurses cannot know, so the
    // next refresh repaints everything.
    clearok(curscr, TRUE);
  }
  return WindowSizeMsg{COLS, LINES};
}

base::Status Start() {
  if (g_session.active) return base::Fail("open terminal: the interface is already running");
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    return base::Fail("open terminal: standard input and output must be a terminal");
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return tl::unexpected(base::Error::FromErrno(errno, "pipe").Wrap("open terminal"));
  }
  g_session.pipe_read = fds[0];
  g_pipe_write = fds[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &g_session.old_actions[i]);
  }
  EnsureUtf8();
  g_session.screen = newterm(nullptr, stdout, stdin);
  if (g_session.screen == nullptr) {
    setlocale(LC_CTYPE, g_session.old_ctype.c_str());
    RestoreSignals();
    ClosePipe();
    const char* term = std::getenv("TERM");
    return base::Fail(std::string("open terminal: unknown terminal type ") +
                      (term ? term : "(TERM not set)"));
  }
  g_session.active = true;
  g_session.old_terminate = std::set_terminate(OnTerminate);
  // ISIG off: ctrl+c must reach the model as a key, not as SIGINT.
  raw();
  noecho();
  nonl();
  // Input is read by us, not by curses; its typeahead check would only cut redraws short.
  typeahead(-1);
  leaveok(stdscr, TRUE);
  curs_set(0);
  g_session.colors = 0;
  if (has_colors() && start_color() == OK) {
    g_session.default_background = use_default_colors() == OK;
    g_session.colors = COLORS;
  }
  return base::Ok();
}

base::Result<RunResult> Loop(Model& model) {
  const auto redraw = [&model] { Draw(model.View()); };
  const Cmd init = model.Init();
  if (init.IsQuit()) return RunResult{};
  const Cmd sized = model.Update(ReadSize());
  if (sized.IsQuit()) return RunResult{};
  redraw();
  std::string pending;
  char buffer[4096];
  // Keys typed while work runs, read between two pieces of it without waiting. A lone ESC gets
  // its usual short delay here too, so that stopping a long run with esc is seen before the run
  // goes on. Read failures are left to the loop, which meets them again at its next poll.
  const auto arrived = [&pending, &buffer]() {
    std::vector<Msg> msgs;
    for (int wait = 0;; wait = kEscapeDelayMs) {
      pollfd fd = {STDIN_FILENO, POLLIN, 0};
      if (poll(&fd, 1, wait) <= 0 || !(fd.revents & POLLIN)) break;
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      DecodedKeys decoded = DecodeKeys(pending, false);
      for (std::string& key : decoded.keys) msgs.push_back(KeyMsg{std::move(key)});
      pending.erase(0, decoded.consumed);
      if (pending.empty()) break;
    }
    if (!pending.empty()) {
      DecodedKeys decoded = DecodeKeys(pending, true);
      for (std::string& key : decoded.keys) msgs.push_back(KeyMsg{std::move(key)});
      pending.clear();
    }
    return msgs;
  };
  if (Settle(model, Cmd::Batch({init, sized}), redraw, arrived)) return RunResult{};
  while (true) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_session.pipe_read, POLLIN, 0}};
    const int ready = poll(fds, 2, pending.empty() ? -1 : kEscapeDelayMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(base::Error::FromErrno(errno, "poll").Wrap("read terminal"));
    }
    std::vector<Msg> msgs;
    if (fds[1].revents & POLLIN) {
      unsigned char signo = 0;
      while (read(g_session.pipe_read, &signo, 1) == 1) {
        if (signo == SIGWINCH) {
          msgs.push_back(ReadSize());
        } else {
          return RunResult{signo};
        }
      }
    }
    if (ready == 0 && !pending.empty()) {
      DecodedKeys decoded = DecodeKeys(pending, true);
      for (std::string& key : decoded.keys) msgs.push_back(KeyMsg{std::move(key)});
      pending.clear();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno == EIO)) return RunResult{SIGHUP};
      if (got < 0 && errno != EINTR && errno != EAGAIN) {
        return tl::unexpected(base::Error::FromErrno(errno, "read").Wrap("read terminal"));
      }
      if (got > 0) {
        pending.append(buffer, static_cast<std::size_t>(got));
        DecodedKeys decoded = DecodeKeys(pending, false);
        for (std::string& key : decoded.keys) msgs.push_back(KeyMsg{std::move(key)});
        pending.erase(0, decoded.consumed);
      }
    }
    std::vector<Cmd> answers;
    for (const Msg& msg : msgs) {
      Cmd answer = model.Update(msg);
      if (answer.IsQuit()) return RunResult{};
      answers.push_back(std::move(answer));
    }
    if (msgs.empty()) continue;
    // The screen shows the answers first; their work runs after. Keys typed meanwhile are read
    // between its pieces and delivered in order.
    redraw();
    if (Settle(model, Cmd::Batch(answers), redraw, arrived)) return RunResult{};
  }
}

}  // namespace

base::Result<RunResult> Run(Model& model) {
  if (auto started = Start(); !started) return tl::unexpected(started.error());
  base::Result<RunResult> result;
  try {
    result = Loop(model);
  } catch (const std::exception& e) {
    result = base::Fail(std::string("interface: ") + e.what());
  } catch (...) {
    result = base::Fail("interface: unknown exception");
  }
  Shutdown();
  return result;
}

void RestoreTerminal() { Shutdown(); }

}  // namespace gatewright::tui
