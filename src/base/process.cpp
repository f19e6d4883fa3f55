#include "base/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/file.h"

extern char** environ;

namespace gatewright::base {
namespace {

// write() to a child's standard input without SIGPIPE: a child that exits before reading all of
// it (7z refusing its arguments, a fake tool in a test) must cost an EPIPE, not our process.
ssize_t WriteWithoutSigpipe(int fd, std::string_view data) {
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE);
  const ssize_t n = ::write(fd, data.data(), data.size());
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !already_pending) {
    const timespec no_wait{};
    sigtimedwait(&pipe_only, nullptr, &no_wait);  // consume the one we raised
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGSEGV:
      return "segmentation fault";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    default:
      return nullptr;
  }
}

// The environment for the child: ours, with `extra` entries replacing same-named ones.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> overrides;
  for (const auto& entry : extra) {
    overrides[entry.substr(0, entry.find('='))] = entry;
  }
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    if (!overrides.contains(entry.substr(0, entry.find('=')))) env.push_back(std::move(entry));
  }
  for (const auto& entry : extra) env.push_back(entry);
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A process started with its standard streams wired to the given descriptors.
Result<pid_t> Spawn(const Command& command, int stdin_fd, int stdout_fd, int stderr_fd) {
  if (command.argv.empty()) return Fail("exec: no command");
  std::string path = LookPath(command.argv[0]);
  if (path.empty()) {
    return Fail(fmt::format("exec: \"{}\": executable file not found in $PATH", command.argv[0]));
  }
  std::vector<std::string> argv = command.argv;
  std::vector<std::string> env = ChildEnvironment(command.extra_env);
  std::vector<char*> argv_c = CStrings(argv);
  std::vector<char*> env_c = CStrings(env);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    return Fail(Error::FromErrno(rc, "posix_spawn_file_actions_init").Wrap("fork/exec " + path));
  }
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return Fail(Error::FromErrno(rc, "posix_spawnattr_init").Wrap("fork/exec " + path));
  }
  // The first set-up call that fails names itself; the rest are skipped.
  int setup_rc = 0;
  const char* setup_step = nullptr;
  auto setup = [&](const char* step, int rc) {
    if (setup_rc == 0 && rc != 0) {
      setup_rc = rc;
      setup_step = step;
    }
  };
  // dup2 onto 0/1/2 clears close-on-exec for those three; every other descriptor we hold is
  // opened close-on-exec, so the child inherits nothing else.
  setup("posix_spawn_file_actions_adddup2",
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0));
  setup("posix_spawn_file_actions_adddup2",
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1));
  setup("posix_spawn_file_actions_adddup2",
        posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2));
  if (!command.dir.empty()) {
    setup("posix_spawn_file_actions_addchdir_np",
          posix_spawn_file_actions_addchdir_np(&actions, command.dir.c_str()));
  }

  // The interface ignores or catches some signals; the child starts with the defaults.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGWINCH);
  sigaddset(&defaults, SIGTSTP);
  sigset_t empty;
  sigemptyset(&empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (command.session == Session::kNew) flags |= POSIX_SPAWN_SETSID;
  setup("posix_spawnattr_setsigdefault", posix_spawnattr_setsigdefault(&attr, &defaults));
  setup("posix_spawnattr_setsigmask", posix_spawnattr_setsigmask(&attr, &empty));
  setup("posix_spawnattr_setflags", posix_spawnattr_setflags(&attr, flags));

  pid_t pid = -1;
  int rc = setup_rc;
  if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv_c.data(), env_c.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (setup_rc != 0) return Fail(Error::FromErrno(rc, setup_step).Wrap("fork/exec " + path));
  if (rc != 0) return Fail(Error::FromErrno(rc, "fork/exec " + path));
  return pid;
}

Result<UniqueFd> OpenDevNull(int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return Fail(Error::FromErrno(errno, "open /dev/null"));
  return UniqueFd(fd);
}

// Waits for the program to end; `exit_code` (when given) receives its exit code, or -1 when a
// signal ended it.
Status WaitPid(pid_t pid, int* exit_code = nullptr) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Error::FromErrno(errno, "wait"));
  }
  if (exit_code != nullptr) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string text = WaitStatusText(status);
  if (!text.empty()) return Fail(text);
  return Ok();
}

}  // namespace

std::string WaitStatusText(int wait_status) {
  if (WIFEXITED(wait_status)) {
    int code = WEXITSTATUS(wait_status);
    return code == 0 ? std::string() : fmt::format("exit status {}", code);
  }
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    const char* name = SignalName(sig);
    return name ? fmt::format("signal: {}", name) : fmt::format("signal {}", sig);
  }
  return fmt::format("wait status {}", wait_status);
}

std::string LookPath(const std::string& name) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry means the current directory. Built in one step: GCC 12 at -O2 reports a
    // bogus -Wrestrict overlap for assigning a literal to the substring.
    std::string dir = end > start ? path.substr(start, end - start) : std::string(".");
    std::string candidate = dir + "/" + name;
    if (executable(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

Completed RunCombined(const Command& command) {
  Completed done;
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    done.status = Fail(Error::FromErrno(errno, "pipe"));
    return done;
  }
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);

  UniqueFd in_read, in_write;
  if (command.input) {
    int in_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
      done.status = Fail(Error::FromErrno(errno, "pipe"));
      return done;
    }
    in_read.reset(in_pipe[0]);
    in_write.reset(in_pipe[1]);
  } else {
    auto null = OpenDevNull(O_RDONLY);
    if (!null) {
      done.status = Fail(null.error());
      return done;
    }
    in_read = std::move(*null);
  }

  auto pid = Spawn(command, in_read.get(), out_write.get(), out_write.get());
  in_read.reset();
  out_write.reset();
  if (!pid) {
    done.status = Fail(pid.error());
    return done;
  }

  // Feed the input and drain the output together so neither side can block the other.
  std::string_view pending = command.input ? std::string_view(*command.input) : std::string_view();
  if (in_write.valid()) {
    ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
    if (pending.empty()) in_write.reset();
  }
  char buffer[65536];
  bool reading = true;
  while (reading || in_write.valid()) {
    pollfd fds[2];
    nfds_t count = 0;
    int out_index = -1, in_index = -1;
    if (reading) {
      fds[count] = {out_read.get(), POLLIN, 0};
      out_index = static_cast<int>(count++);
    }
    if (in_write.valid()) {
      fds[count] = {in_write.get(), POLLOUT, 0};
      in_index = static_cast<int>(count++);
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      // Without poll the output can no longer be collected; the program is not left behind.
      done.status = Fail(Error::FromErrno(errno, "poll"));
      ::kill(*pid, SIGKILL);
      (void)WaitPid(*pid);  // its status says nothing more than the poll failure already does
      return done;
    }
    if (in_index >= 0 && fds[in_index].revents != 0) {
      ssize_t n = WriteWithoutSigpipe(in_write.get(), pending);
      if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
      // A child that stops reading (EPIPE) simply gets no more input.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) in_write.reset();
    }
    if (out_index >= 0 && fds[out_index].revents != 0) {
      ssize_t n = ::read(out_read.get(), buffer, sizeof buffer);
      if (n > 0) {
        done.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        reading = false;
      } else if (errno != EINTR && errno != EAGAIN) {
        done.status = Fail(Error::FromErrno(errno, "read output"));
        ::kill(*pid, SIGKILL);
        (void)WaitPid(*pid);  // its status says nothing more than the read failure already does
        return done;
      }
    }
  }
  done.status = WaitPid(*pid, &done.exit_code);
  return done;
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), stdout_fd_(other.stdout_fd_) {
  other.pid_ = -1;
  other.stdout_fd_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    this->~Child();
    pid_ = other.pid_;
    stdout_fd_ = other.stdout_fd_;
    other.pid_ = -1;
    other.stdout_fd_ = -1;
  }
  return *this;
}

Child::~Child() {
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

Status Child::Wait() {
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
  if (pid_ <= 0) return Fail("wait: no child");
  pid_t pid = pid_;
  pid_ = -1;
  return WaitPid(pid);
}

void Child::Kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

Result<Child> StartWithPipe(const Command& command) {
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Fail(Error::FromErrno(errno, "pipe"));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  GW_TRY_ASSIGN(UniqueFd null_in, OpenDevNull(O_RDONLY));
  GW_TRY_ASSIGN(UniqueFd null_err, OpenDevNull(O_WRONLY));
  if (command.input) return Fail("exec: input is not supported with an output pipe");
  GW_TRY_ASSIGN(pid_t pid, Spawn(command, null_in.get(), out_write.get(), null_err.get()));
  Child child;
  child.pid_ = pid;
  child.stdout_fd_ = out_read.release();
  return child;
}

}  // namespace gatewright::base
