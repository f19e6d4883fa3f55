/*
 * Tests base's process runner. RunCombined runs a Command and returns stdout and stderr merged in
 * order, the exit code, and a status whose error text separates exit, signal, missing program and
 * failed working directory. StartWithPipe streams only stdout through a descriptor. Further tests
 * cover session handling with a pseudo-terminal, large input and output through pipes, and that no
 * descriptor of the test leaks into a child.
 */
#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "base/file.h"
#include "support/temp_dir.h"

namespace gatewright::base {
namespace {

TEST(ProcessTest, CollectsOutputAndStatus) {
  struct Case {
    const char* name;
    Command command;
    std::string output;
    std::string error;  // empty for success
    int exit_code;
  };
  // Command fields are argv, optional input, extra environment and working directory, in that
  // order. exit_code is -1 when the program was killed or never ran. A missing working directory
  // fails before exec, and the error names fork/exec and the program path. cat with no input given
  // ends at once with no output.
  const Case cases[] = {
      {"both streams in order",
       {{"sh", "-c", "echo out; echo err >&2; echo out2"}},
       "out\nerr\nout2\n",
       "",
       0},
      {"exit status", {{"sh", "-c", "echo failing; exit 3"}}, "failing\n", "exit status 3", 3},
      {"killed", {{"sh", "-c", "kill -KILL $$"}}, "", "signal: killed", -1},
      {"missing program",
       {{"no-such-program-gw"}},
       "",
       "exec: \"no-such-program-gw\": executable file not found in $PATH",
       -1},
      {"missing working directory",
       {{"/bin/sh", "-c", "pwd"}, std::nullopt, {}, "/no-such-dir-gw"},
       "",
       "fork/exec /bin/sh: no such file or directory",
       -1},
      {"stdin is /dev/null", {{"cat"}}, "", "", 0},
      {"input bytes", {{"cat"}, std::string("secret\n")}, "secret\n", "", 0},
      {"extra environment",
       {{"sh", "-c", "echo $LC_ALL"}, std::nullopt, {"LC_ALL=C"}},
       "C\n",
       "",
       0},
      {"working directory", {{"pwd"}, std::nullopt, {}, "/"}, "/\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Completed done = RunCombined(c.command);
    EXPECT_EQ(done.output, c.output);
    EXPECT_EQ(done.exit_code, c.exit_code);
    if (c.error.empty()) {
      EXPECT_TRUE(done.status) << done.status.error().text();
    } else {
      ASSERT_FALSE(done.status);
      EXPECT_EQ(done.status.error().text(), c.error);
    }
  }
}

// Run from a session whose controlling terminal is a pseudo-terminal: a program started in a new
// session has a session of its own and cannot open /dev/tty, one started normally shares both.
TEST(ProcessTest, NewSessionLeavesTheTerminalBehind) {
  // O_NOCTTY keeps the master from becoming the test process's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals on this machine";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  // Prints the program's pid and session id, then whether /dev/tty opens.
  const std::string probe =
      "set -- $(cat /proc/$$/stat); echo $1 $6; if (: </dev/tty) 2>/dev/null; then echo tty; "
      "else echo no-tty; fi";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t leader = ::fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    ::close(report[0]);
    // A session leader without a terminal acquires the first one it opens.
    if (::setsid() < 0) ::_exit(2);
    // Opened without O_NOCTTY by a new session leader, the slave becomes that session's
    // controlling terminal.
    const int slave = ::open(terminal.c_str(), O_RDWR);
    if (slave < 0) ::_exit(3);
    std::string lines = std::to_string(::getpid()) + "\n";
    // kShared runs first, so the report reads: leader pid, then pid, session and tty result for
    // the shared run, then the same three for the new run.
    for (Session session : {Session::kShared, Session::kNew}) {
      Command command{{"sh", "-c", probe}};
      command.session = session;
      lines += RunCombined(command).output;
    }
    // Exit codes 2, 3 and 4 tell apart which step failed in the child.
    const bool written = ::write(report[1], lines.data(), lines.size()) == ssize_t(lines.size());
    ::_exit(written ? 0 : 4);
  }
  ::close(report[1]);
  // The parent has closed its write end, so read returns 0 once the child exits and its copy
  // closes.
  std::string lines;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) lines.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(leader, &status, 0), leader);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::istringstream in(lines);
  std::string leader_pid, shared_pid, shared_sid, shared_tty, new_pid, new_sid, new_tty;
  in >> leader_pid >> shared_pid >> shared_sid >> shared_tty >> new_pid >> new_sid >> new_tty;
  // The shared child stays in the leader's session and reaches the terminal; the new child leads
  // its own session (sid equals pid) and has none.
  EXPECT_EQ(shared_sid, leader_pid) << lines;
  EXPECT_EQ(shared_tty, "tty") << lines;
  EXPECT_EQ(new_sid, new_pid) << lines;
  EXPECT_EQ(new_tty, "no-tty") << lines;
}

TEST(ProcessTest, LargeInputAndOutputDoNotDeadlock) {
  // 4 MiB in each direction is more than a pipe buffer holds, so writing all the input before
  // reading any output would block both sides.
  std::string big(4 << 20, 'x');
  Completed done = RunCombined({{"cat"}, big});
  ASSERT_TRUE(done.status);
  EXPECT_EQ(done.output.size(), big.size());
}

TEST(ProcessTest, ChildInheritsNoDescriptorOfOurs) {
  testing::TempDir dir;
  UniqueFd held(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  // The probe looks in the child's /proc fd directory for the number of a descriptor opened with
  // O_CLOEXEC.
  std::string probe =
      "[ -e /proc/$$/fd/" + std::to_string(held.get()) + " ] && echo leaked || echo clean";
  Completed done = RunCombined({{"sh", "-c", probe}});
  ASSERT_TRUE(done.status);
  EXPECT_EQ(done.output, "clean\n");
}

TEST(ProcessTest, PipeStreamsLines) {
  auto child = StartWithPipe({{"sh", "-c", "echo one; echo two >&2; echo three"}});
  ASSERT_TRUE(child) << child.error().text();
  std::string all;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(child->stdout_fd(), buffer, sizeof buffer)) > 0) all.append(buffer, n);
  // "two" went to stderr, which is not in the pipe, so only the stdout lines arrive.
  EXPECT_EQ(all, "one\nthree\n");
  EXPECT_TRUE(child->Wait());
}

}  // namespace
}  // namespace gatewright::base
