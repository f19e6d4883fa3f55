#pragma once
// A private SSH daemon on loopback that includes our drop-in, TCP targets to forward to, and the
// client command lines the live access tests run. Callers hold a HostGuard: the daemon serves the
// host's real accounts.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "host_fixture.h"
#include "support/temp_dir.h"
#include "sysadm/authorized_keys.h"
#include "sysadm/sshd_config.h"
#include "sysadm/users.h"

namespace gatewright::sysadm::testhost {

inline constexpr const char* kGreeting = "hello from the target\n";

// A listening socket on a free loopback port, written to `port`; -1 on failure.
inline int listenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen on loopback";
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// A loopback port that was free a moment ago.
inline int freePort() {
  int port = 0;
  ::close(listenLoopback(port));
  return port;
}

// A TCP service that greets every connection and closes it.
class Target {
 public:
  Target() : fd_(listenLoopback(port_)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        // A short write only shortens the greeting the test looks for; nothing to handle here.
        [[maybe_unused]] ssize_t n = ::write(conn, kGreeting, std::strlen(kGreeting));
        ::close(conn);
      }
    });
  }
  ~Target() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Polls for up to ten seconds.
inline bool waitUntil(const std::function<bool()>& ready) {
  for (int i = 0; i < 100; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// What a connection to the loopback port reads before the peer closes; nullopt when refused.
inline std::optional<std::string> readFrom(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string got;
  char buffer[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

inline bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Whether the tools a live test needs are installed; the test skips otherwise.
inline bool sshToolsInstalled() {
  for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"}) {
    if (::access(tool, X_OK) != 0) return false;
  }
  return true;
}

// sshd -D on a free loopback port with a fresh host key, PAM, keys only, and our drop-in.
class LiveSSHD {
 public:
  explicit LiveSSHD(const testing::TempDir& dir) : dir_(dir) {
    ::mkdir("/run/sshd", 0755);  // privilege separation directory
    run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir.Sub("hostkey")});
    port_ = freePort();
    testing::WriteText(dir.Sub("50-gatewright.conf"), DropInContent());
    config_ = dir.Sub("sshd_config");
    testing::WriteText(config_, "Port " + std::to_string(port_) +
                                    "\nListenAddress 127.0.0.1\nHostKey " + dir.Sub("hostkey") +
                                    "\nPidFile " + dir.Sub("sshd.pid") +
                                    "\nUsePAM yes\nPasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\n"
                                    "Subsystem sftp internal-sftp\nInclude " +
                                    dir.Sub("50-gatewright.conf") + "\n");
  }

  // Starts the daemon and waits until it accepts connections.
  bool Start() {
    auto started =
        base::StartWithPipe({.argv = {"/usr/sbin/sshd", "-D", "-f", config_, "-E", logPath()}});
    if (!started) {
      ADD_FAILURE() << started.error().text();
      return false;
    }
    child_ = std::move(*started);
    return waitUntil([&] { return accepts(port_); });
  }

  const std::string& config() const { return config_; }
  int port() const { return port_; }
  std::string logPath() const { return dir_.Sub("sshd.log"); }
  // The daemon's log so far; empty before its first line.
  std::string Log() const {
    auto text = base::ReadFile(logPath());
    return text ? *text : std::string();
  }

  // A new jump account with its own client key (KeyOf), allowed to forward to
  // 127.0.0.1:`permittedPort` only.
  std::string AddUser(HostGuard& host, int permittedPort) {
    const std::string user = host.NewAccountName();
    if (auto made = CreateSystemUser(user); !made) ADD_FAILURE() << made.error().text();
    const std::string key = NewClientKey(user);
    auto written = WriteAuthorizedKeys(user, testing::ReadText(key + ".pub"),
                                       {{"target", "127.0.0.1", permittedPort, "svc", ""}});
    if (!written) ADD_FAILURE() << written.error().text();
    return user;
  }
  // The private key NewClientKey made for `user`.
  std::string KeyOf(const std::string& user) const { return dir_.Sub("client-" + user); }

  // A fresh client key pair for `user` in the test directory; returns the private key's path.
  std::string NewClientKey(const std::string& user) {
    const std::string key = KeyOf(user);
    run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", user + "@jump", "-f", key});
    return key;
  }

  // ssh to this daemon as `user` with `key` and nothing from the environment, then `extra`.
  std::vector<std::string> Ssh(const std::string& user, const std::string& key,
                               const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {"ssh",
                                     "-F",
                                     "/dev/null",
                                     "-i",
                                     key,
                                     "-o",
                                     "IdentitiesOnly=yes",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "ConnectTimeout=10",
                                     "-o",
                                     "ExitOnForwardFailure=yes",
                                     "-p",
                                     std::to_string(port_),
                                     "-l",
                                     user};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // One forwarded channel to 127.0.0.1:port (ssh -W): its output and status.
  base::Completed Forward(const std::string& user, const std::string& key, int port) const {
    return base::RunCombined(
        {.argv = Ssh(user, key, {"-W", "127.0.0.1:" + std::to_string(port), "127.0.0.1"})});
  }

 private:
  const testing::TempDir& dir_;
  std::string config_;
  int port_ = 0;
  base::Child child_;
};

// Whether the account runs any process (its sshd session processes, for a no-login account).
inline bool hasProcesses(const std::string& user) {
  return base::RunCombined({.argv = {"pgrep", "-u", user}}).status.has_value();
}

// Whether the child has ended, without reaping it (ssh -N points its output at /dev/null, so
// the pipe never tells).
inline bool childEnded(const base::Child& child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

// What a test against the real daemon holds: the host lock, a scratch directory and the daemon
// (started by the test). Tests bind the parts by name: `auto& [host, dir, sshd] = live;`.
struct LiveHost {
  HostGuard host;
  testing::TempDir dir;
  LiveSSHD sshd{dir};
};

}  // namespace gatewright::sysadm::testhost

// Skips a test that needs root and the OpenSSH tools.
#define GW_REQUIRE_LIVE_SSHD()                                \
  do {                                                        \
    GW_REQUIRE_ROOT();                                        \
    if (!gatewright::sysadm::testhost::sshToolsInstalled()) { \
      GTEST_SKIP() << "the OpenSSH tools are not installed";  \
    }                                                         \
  } while (0)
