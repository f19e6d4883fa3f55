#pragma once
// A private sshd on a loopback port with its log in a file, and throwaway jump accounts that log in
// to it with their own keys. For tests that need the real daemon's sessions and messages; the
// caller holds a HostGuard, which removes the accounts.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
#include "sysadm/users.h"

namespace gatewright::sysadm::testhost {

// A free loopback port: bound and released again.
inline int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

inline bool waitFor(const std::function<bool()>& ready, int tenthsOfSeconds = 100) {
  for (int i = 0; i < tenthsOfSeconds; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

inline bool liveSSHDAvailable() {
  for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"}) {
    if (::access(tool, X_OK) != 0) return false;
  }
  return true;
}

// The client's argument vector for a loopback daemon on `port`: only `key`, no agent, no
// configuration or known hosts of the machine, no questions.
inline std::vector<std::string> sshClient(const std::string& key, int port,
                                          const std::string& login) {
  return {"ssh",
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
          "-p",
          std::to_string(port),
          "-l",
          login};
}

class LiveSSHD {
 public:
  // Starts the daemon; check started() before use.
  explicit LiveSSHD(const testing::TempDir& dir) : dir_(dir) {
    ::mkdir("/run/sshd", 0755);  // privilege separation directory
    run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_.Sub("hostkey")});
    port_ = freeLoopbackPort();
    testing::WriteText(dir_.Sub("sshd_config"),
                       "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                           dir_.Sub("hostkey") + "\nPidFile " + dir_.Sub("sshd.pid") +
                           "\nUsePAM yes\n"
                           "PasswordAuthentication no\n"
                           "KbdInteractiveAuthentication no\n");
    auto started = base::StartWithPipe(
        {.argv = {"/usr/sbin/sshd", "-D", "-f", dir_.Sub("sshd_config"), "-E", logPath()}});
    if (!started) {
      ADD_FAILURE() << started.error().text();
      return;
    }
    daemon_ = std::move(*started);
    started_ = waitFor([&] { return Log().find("Server listening") != std::string::npos; });
    if (!started_) ADD_FAILURE() << "sshd did not start: " << Log();
  }

  bool started() const { return started_; }
  int port() const { return port_; }
  std::string logPath() const { return dir_.Sub("sshd.log"); }
  // The daemon's log so far; empty before its first line.
  std::string Log() const {
    auto text = base::ReadFile(logPath());
    return text ? *text : std::string();
  }

  // A new jump account whose key may forward to 127.0.0.1:`permittedPort` only.
  std::string AddUser(HostGuard& host, int permittedPort) {
    const std::string user = host.NewAccountName();
    if (auto made = CreateSystemUser(user); !made) ADD_FAILURE() << made.error().text();
    run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", user, "-f", keyPath(user)});
    auto written = WriteAuthorizedKeys(user, testing::ReadText(keyPath(user) + ".pub"),
                                       {{"target", "127.0.0.1", permittedPort, "svc", ""}});
    if (!written) ADD_FAILURE() << written.error().text();
    return user;
  }

  // ssh as `loginName` with the key of `keyUser` and the given further arguments.
  std::vector<std::string> ssh(const std::string& loginName, const std::string& keyUser,
                               const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = sshClient(keyPath(keyUser), port_, loginName);
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

 private:
  std::string keyPath(const std::string& user) const { return dir_.Sub("key-" + user); }

  const testing::TempDir& dir_;
  int port_ = 0;
  bool started_ = false;
  base::Child daemon_;  // killed when the test ends
};

}  // namespace gatewright::sysadm::testhost
