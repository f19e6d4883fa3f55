// Access as the real SSH daemon enforces it: a private sshd on loopback that includes our drop-in,
// a throwaway jump account made by our account operations and a key written by our key writer.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "base/process.h"
#include "host_fixture.h"
#include "live_sshd.h"
#include "support/temp_dir.h"
#include "sysadm/authorized_keys.h"
#include "sysadm/sshd_config.h"
#include "sysadm/users.h"

namespace gatewright::sysadm {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kGreeting = "hello from the target\n";

int listenLoopback(int& port) {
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
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool waitUntil(const std::function<bool()>& ready) {
  for (int i = 0; i < 100; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(SSHDLiveTest, KeyOptionsAndDropInConfineTheJumpUser) {
  GW_REQUIRE_ROOT();
  for (const char* tool :
       {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/sftp", "/usr/bin/ssh-keygen"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  }
  testhost::HostGuard host;
  testing::TempDir dir;
  ::mkdir("/run/sshd", 0755);  // privilege separation directory

  const std::string user = host.NewAccountName();
  ASSERT_TRUE(CreateSystemUser(user));
  const std::string key = dir.Sub("client");
  testhost::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", user + "@jump", "-f", key});
  testhost::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir.Sub("hostkey")});

  int sshdPort = 0;
  ::close(listenLoopback(sshdPort));
  testing::WriteText(dir.Sub("50-gatewright.conf"), DropInContent());
  const std::string config = dir.Sub("sshd_config");
  testing::WriteText(config, "Port " + std::to_string(sshdPort) +
                                 "\n"
                                 "ListenAddress 127.0.0.1\n"
                                 "HostKey " +
                                 dir.Sub("hostkey") +
                                 "\n"
                                 "PidFile " +
                                 dir.Sub("sshd.pid") +
                                 "\n"
                                 "UsePAM yes\n"
                                 "PasswordAuthentication no\n"
                                 "KbdInteractiveAuthentication no\n"
                                 "Subsystem sftp internal-sftp\n"
                                 "Include " +
                                 dir.Sub("50-gatewright.conf") + "\n");

  // What the daemon makes of the drop-in for a member of the jump group.
  base::Completed effective =
      base::RunCombined({.argv = {"/usr/sbin/sshd", "-T", "-f", config, "-C",
                                  "user=" + user + ",host=localhost,addr=127.0.0.1"}});
  ASSERT_TRUE(effective.status) << effective.output;
  for (const std::string line : {"permittty no", "x11forwarding no", "allowagentforwarding no",
                                 "allowstreamlocalforwarding no", "allowtcpforwarding local",
                                 "permittunnel no", "loglevel VERBOSE"}) {
    EXPECT_THAT(effective.output, HasSubstr("\n" + line + "\n"));
  }
  EXPECT_THAT(effective.output, HasSubstr("\nforcecommand " + NologinShell() + "\n"));

  auto sshd = base::StartWithPipe({.argv = {"/usr/sbin/sshd", "-D", "-e", "-f", config}});
  ASSERT_TRUE(sshd) << sshd.error().text();
  ASSERT_TRUE(waitUntil([&] { return accepts(sshdPort); })) << "sshd did not start";

  Target permitted, other;
  ASSERT_TRUE(WriteAuthorizedKeys(user, testing::ReadText(key + ".pub"),
                                  {{"target", "127.0.0.1", permitted.port(), "svc", ""}}));

  const std::vector<std::string> ssh = testhost::sshClient(key, sshdPort, user);
  auto sshWith = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = ssh;
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  };
  auto forward = [&](int port) {
    return base::RunCombined(
        {.argv = sshWith({"-W", "127.0.0.1:" + std::to_string(port), "127.0.0.1"})});
  };

  base::Completed allowed = forward(permitted.port());
  EXPECT_TRUE(allowed.status) << allowed.output;
  EXPECT_THAT(allowed.output, HasSubstr(kGreeting));

  base::Completed refused = forward(other.port());
  EXPECT_FALSE(refused.status);
  EXPECT_THAT(refused.output, HasSubstr("administratively prohibited"));
  EXPECT_THAT(refused.output, Not(HasSubstr(kGreeting)));

  // SFTP would let the user rewrite their own authorized_keys; the forced command shuts it out.
  testing::WriteText(dir.Sub("batch"), "ls\n");
  base::Completed sftp =
      base::RunCombined({.argv = {"sftp", "-F", "/dev/null", "-i", key, "-o", "IdentitiesOnly=yes",
                                  "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                                  "UserKnownHostsFile=/dev/null", "-P", std::to_string(sshdPort),
                                  "-b", dir.Sub("batch"), user + "@127.0.0.1"}});
  EXPECT_FALSE(sftp.status) << sftp.output;

  // An open tunnel outlives key changes; TerminateSessions ends it. The sessions above must be
  // gone first, so that the process seen is the tunnel's.
  auto userHasProcesses = [&] {
    return base::RunCombined({.argv = {"pgrep", "-u", user}}).status.has_value();
  };
  ASSERT_TRUE(waitUntil([&] { return !userHasProcesses(); }));
  auto tunnel = base::StartWithPipe({.argv = sshWith({"-N", "127.0.0.1"})});
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  ASSERT_TRUE(waitUntil(userHasProcesses)) << "the tunnel did not come up";
  ASSERT_TRUE(TerminateSessions(user));
  // ssh -N points its own output at /dev/null, so its exit is watched without reaping it.
  auto clientEnded = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(tunnel->pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid != 0;
  };
  ASSERT_TRUE(waitUntil(clientEnded)) << "the tunnel is still open";
  EXPECT_FALSE(tunnel->Wait());
  EXPECT_TRUE(waitUntil([&] { return !userHasProcesses(); }));

  ASSERT_TRUE(DisableAuthorizedKeys(user));
  base::Completed locked = forward(permitted.port());
  EXPECT_FALSE(locked.status);
  EXPECT_THAT(locked.output, HasSubstr("Permission denied"));
}

}  // namespace
}  // namespace gatewright::sysadm
