// Runs the program loop on a real pseudo-terminal in a child process: what the loop receives is
// reported through a pipe, what it writes to the terminal is collected from the master side.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tui/program.h"

namespace gatewright::tui {
namespace {

// Runs tui::Run in a child process on a pseudo-terminal and watches it from two sides. Recorder
// writes one line per message it receives into an events pipe, and the test reads everything Run
// draws from the master end. SetUp forks the child, TerminalTest's helpers type bytes, resize,
// signal or hang up the terminal, and ExitStatus maps how the child ended to an exit code. A
// second pipe, the gate, lets a test hold background work open until it chooses to release it. The
// alt-screen sequences mark drawing start and, with rfind, restoration at the end.
constexpr char kEnterAltScreen[] = "\x1b[?1049h";
constexpr char kLeaveAltScreen[] = "\x1b[?1049l";

// Reports every message as a line on `fd`; quits on "q" and on "ctrl+c", throws on "!". "w" asks
// for work that reports "work", waits for a byte on `gate` and answers "done".
class Recorder : public Model {
 public:
  // gate is only read by the work requested with "w". The default of -1 suits models that never
  // ask for it.
  explicit Recorder(int fd, int gate = -1) : fd_(fd), gate_(gate) {}
  Cmd Init() override { return Cmd::None(); }
  Cmd Update(const Msg& msg) override {
    std::string line;
    // Keys update last_ before the checks below. Any non-key, non-result message is taken as a
    // window size.
    if (const KeyMsg* key = AsKey(msg)) {
      line = "key:" + key->key;
      last_ = key->key;
    } else if (const std::string* done = DoneAs<std::string>(msg)) {
      busy_ = false;
      Report("result:" + *done);
      return Cmd::None();
    } else {
      const auto& size = std::get<WindowSizeMsg>(msg);
      line = "size:" + std::to_string(size.width) + "x" + std::to_string(size.height);
    }
    Report(line);
    // The throw comes after Report, so the key line is in the events before Run turns the
    // exception into an error.
    if (last_ == "!") throw std::runtime_error("boom");
    // busy_ blocks a second request while work is pending.
    if (last_ == "w" && !busy_) {
      busy_ = true;
      // The work reports "work" first, then blocks reading one byte from the gate. That lets the
      // test look at the screen and type keys while the work is still under way.
      return Cmd::Perform([this]() -> Msg {
        Report("work");
        char byte = 0;
        [[maybe_unused]] ssize_t ignored = read(gate_, &byte, 1);
        return Done(std::string("done"));
      });
    }
    return last_ == "q" || last_ == "ctrl+c" ? Cmd::Quit() : Cmd::None();
  }
  Text View() const override {
    // The busy marker shows whether the frame was drawn after the request and before the work
    // finished.
    return Text("smoke-title\nпоследняя клавиша: ") + last_ + (busy_ ? " выполняется" : "");
  }
  const std::string& last() const { return last_; }
  void Report(std::string line) const {
    line += "\n";
    [[maybe_unused]] ssize_t ignored = write(fd_, line.data(), line.size());
  }

 private:
  int fd_;
  int gate_;
  bool busy_ = false;
  std::string last_;
};

class TerminalTest : public ::testing::Test {
 protected:
  // Two pipes, one for events from child to parent and one for the gate from parent to child, and
  // a child on a new pty sized 80x24.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    ASSERT_GE(pid_, 0);
    // In the child: close the pipe ends it does not use and run the loop. Exit codes are 2 when
    // Run returns an error, 100 plus the signal when one ended it, 3 when ctrl+c was the last key,
    // 0 otherwise.
    if (pid_ == 0) {
      close(fds[0]);
      close(gate[1]);
      setenv("TERM", "xterm-256color", 1);
      Recorder model(fds[1], gate[0]);
      auto result = tui::Run(model);
      if (!result) {
        model.Report("error:" + result.error().text());
        _exit(2);
      }
      if (result->signal != 0) _exit(100 + result->signal);
      _exit(model.last() == "ctrl+c" ? 3 : 0);
    }
    // The parent closes the child's ends, so reading events returns end-of-file once the child
    // exits. ExitStatus relies on that to stop its final read.
    close(fds[1]);
    close(gate[0]);
    events_fd_ = fds[0];
    gate_ = gate[1];
  }

  void TearDown() override {
    // A child that was never reaped is killed and waited for, so no test leaves a process behind.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (events_fd_ >= 0) close(events_fd_);
    if (gate_ >= 0) close(gate_);
  }

  // Collects terminal output and events until `events` holds `needle`; a generous deadline only
  // keeps a broken loop from hanging the suite.
  bool WaitForEvent(const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (events_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Polls both sides for up to 100 ms a round. Terminal output is collected along with events
      // so later screen checks see it.
      pollfd fds[2] = {{master_, POLLIN, 0}, {events_fd_, POLLIN, 0}};
      poll(fds, 2, 100);
      char buffer[4096];
      if (fds[0].revents & POLLIN) {
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) screen_.append(buffer, static_cast<std::size_t>(got));
      }
      if (fds[1].revents & POLLIN) {
        ssize_t got = read(events_fd_, buffer, sizeof buffer);
        if (got > 0) events_.append(buffer, static_cast<std::size_t>(got));
      }
    }
    return true;
  }

  void Send(const std::string& bytes) {
    // Bytes written to the master arrive in the child as typed input.
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Drains the terminal until the child has gone and returns its exit status.
  int ExitStatus() {
    // Polls waitpid without blocking and drains the terminal between polls. After the child is
    // gone, the remaining events are read up to end-of-file. The result is the exit code, minus
    // the signal number for a killed child, or -1000 on timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        Drain();
        char buffer[4096];
        ssize_t got;
        while ((got = read(events_fd_, buffer, sizeof buffer)) > 0) {
          events_.append(buffer, static_cast<std::size_t>(got));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      Drain();
    }
    return -1000;
  }

  void Drain() {
    if (master_ < 0) return;
    pollfd fd = {master_, POLLIN, 0};
    char buffer[4096];
    // Reads until 50 ms pass with nothing new, or until the master reports end or error.
    while (poll(&fd, 1, 50) > 0) {
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      screen_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int events_fd_ = -1;
  int gate_ = -1;  // a byte written here lets the model's pending work finish
  bool reaped_ = false;
  std::string events_;
  std::string screen_;
};

TEST_F(TerminalTest, KeysReachTheModelAndQuitRestoresTheScreen) {
  // Run sends the starting size before any key.
  ASSERT_TRUE(WaitForEvent("size:80x24\n"));
  // Three keys in one write, one of them in the application cursor form.
  Send("x\x1b[A\x1bOB");
  ASSERT_TRUE(WaitForEvent("key:down\n"));
  // Each write is a separate read in the child, so the letter must be assembled across them.
  Send("\xd0");  // half a letter, completed by the next write
  Send("\xb6");
  ASSERT_TRUE(WaitForEvent("key:ж\n"));
  // A lone esc with nothing after it must still arrive as a key.
  Send("\x1b");
  ASSERT_TRUE(WaitForEvent("key:esc\n"));
  Send("q");
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(events_, "size:80x24\nkey:x\nkey:up\nkey:down\nkey:ж\nkey:esc\nkey:q\n");
  EXPECT_NE(screen_.find(kEnterAltScreen), std::string::npos);
  EXPECT_NE(screen_.find("smoke-title"), std::string::npos);
  EXPECT_NE(screen_.find("последняя клавиша"), std::string::npos);
  // rfind checks that leaving the alt screen appears in the output, as the screen is restored on
  // exit.
  EXPECT_NE(screen_.rfind(kLeaveAltScreen), std::string::npos);
}

TEST_F(TerminalTest, WorkRunsAfterTheRedrawAndKeysTypedMeanwhileFollowIt) {
  ASSERT_TRUE(WaitForEvent("size:80x24\n"));
  Send("w");
  ASSERT_TRUE(WaitForEvent("work\n"));
  Drain();
  // The frame with the busy marker is on the screen before the work is let go.
  EXPECT_NE(screen_.find("выполняется"), std::string::npos) << "drawn before the work ran";
  Send("x");
  // Releasing the gate ends the work. Its result must be delivered before the x typed while it was
  // blocked.
  ASSERT_EQ(write(gate_, "1", 1), 1);
  ASSERT_TRUE(WaitForEvent("key:x\n"));
  Send("q");
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(events_, "size:80x24\nkey:w\nwork\nresult:done\nkey:x\nkey:q\n");
}

TEST_F(TerminalTest, CtrlCArrivesAsAKey) {
  ASSERT_TRUE(WaitForEvent("size:"));
  // ctrl+c comes in as a key, not a signal, so the model quits and exit code 3 shows it was the
  // last key.
  Send("\x03");
  EXPECT_EQ(ExitStatus(), 3);
  EXPECT_NE(events_.find("key:ctrl+c\n"), std::string::npos);
}

TEST_F(TerminalTest, ResizeSendsWindowSize) {
  ASSERT_TRUE(WaitForEvent("size:80x24\n"));
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  // Setting the window size on the master makes Run report the new size to the model.
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  ASSERT_TRUE(WaitForEvent("size:100x30\n"));
  Send("q");
  EXPECT_EQ(ExitStatus(), 0);
}

TEST_F(TerminalTest, SignalsRestoreTheTerminal) {
  ASSERT_TRUE(WaitForEvent("size:"));
  kill(pid_, SIGTERM);
  // Run catches the signal, restores the terminal and reports it, so the child exits with 100 plus
  // the signal.
  EXPECT_EQ(ExitStatus(), 100 + SIGTERM);
  EXPECT_NE(screen_.rfind(kLeaveAltScreen), std::string::npos);
}

TEST_F(TerminalTest, ExceptionInTheModelRestoresTheTerminal) {
  ASSERT_TRUE(WaitForEvent("size:"));
  Send("!");
  EXPECT_EQ(ExitStatus(), 2);
  // The thrown message comes back in Run's error text, after an "interface: " prefix.
  EXPECT_NE(events_.find("error:interface: boom\n"), std::string::npos);
  EXPECT_NE(screen_.rfind(kLeaveAltScreen), std::string::npos);
}

TEST_F(TerminalTest, HangUpEndsTheLoopCleanly) {
  ASSERT_TRUE(WaitForEvent("size:"));
  // Closing the master hangs up the terminal. master_ is cleared so TearDown does not close it
  // twice.
  close(master_);
  master_ = -1;
  EXPECT_EQ(ExitStatus(), 100 + SIGHUP);
}

TEST(Terminal, RunNeedsATerminal) {
  // The test runner's standard input is not a terminal in CI; make sure of it here.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    Recorder model(-1);
    auto result = tui::Run(model);
    // The child exits with 0 only when Run fails with exactly this message.
    _exit(!result && result.error().text() ==
                         "open terminal: standard input and output must be a terminal"
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Called in the parent with no loop running.
  RestoreTerminal();  // harmless when nothing is running
}

}  // namespace
}  // namespace gatewright::tui
