// Access as the real SSH daemon enforces it: a private sshd on loopback that includes our drop-in,
// a throwaway jump account made by our account operations and a key written by our key writer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using namespace testhost;

TEST(SSHDLiveTest, KeyOptionsAndDropInConfineTheJumpUser) {
  GW_REQUIRE_ROOT();
  if (!sshToolsInstalled() || ::access("/usr/bin/sftp", X_OK) != 0) {
    GTEST_SKIP() << "the OpenSSH tools are not installed";
  }
  HostGuard host;
  testing::TempDir dir;
  LiveSSHD sshd(dir);
  const std::string user = host.NewAccountName();
  ASSERT_TRUE(CreateSystemUser(user));
  const std::string key = sshd.NewClientKey(user);

  // What the daemon makes of the drop-in for a member of the jump group.
  base::Completed effective =
      base::RunCombined({.argv = {"/usr/sbin/sshd", "-T", "-f", sshd.config(), "-C",
                                  "user=" + user + ",host=localhost,addr=127.0.0.1"}});
  ASSERT_TRUE(effective.status) << effective.output;
  for (const std::string line :
       {"permittty no", "x11forwarding no", "allowagentforwarding no",
        "allowstreamlocalforwarding no", "allowtcpforwarding local", "permittunnel no",
        "authorizedkeysfile .ssh/authorized_keys", "loglevel VERBOSE"}) {
    EXPECT_THAT(effective.output, HasSubstr("\n" + line + "\n"));
  }
  EXPECT_THAT(effective.output, HasSubstr("\nforcecommand " + NologinShell() + "\n"));

  ASSERT_TRUE(sshd.Start()) << "sshd did not start";
  Target permitted, other;
  ASSERT_TRUE(WriteAuthorizedKeys(user, testing::ReadText(key + ".pub"),
                                  {{"target", "127.0.0.1", permitted.port(), "svc", ""}}));

  base::Completed allowed = sshd.Forward(user, key, permitted.port());
  EXPECT_TRUE(allowed.status) << allowed.output;
  EXPECT_THAT(allowed.output, HasSubstr(kGreeting));

  base::Completed refused = sshd.Forward(user, key, other.port());
  EXPECT_FALSE(refused.status);
  EXPECT_THAT(refused.output, HasSubstr("administratively prohibited"));
  EXPECT_THAT(refused.output, Not(HasSubstr(kGreeting)));

  // SFTP would let the user rewrite their own authorized_keys; the forced command shuts it out.
  testing::WriteText(dir.Sub("batch"), "ls\n");
  base::Completed sftp =
      base::RunCombined({.argv = {"sftp", "-F", "/dev/null", "-i", key, "-o", "IdentitiesOnly=yes",
                                  "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                                  "UserKnownHostsFile=/dev/null", "-P", std::to_string(sshd.port()),
                                  "-b", dir.Sub("batch"), user + "@127.0.0.1"}});
  EXPECT_FALSE(sftp.status) << sftp.output;

  // An open tunnel outlives key changes; TerminateSessions ends it. The sessions above must be
  // gone first, so that the process seen is the tunnel's.
  ASSERT_TRUE(waitUntil([&] { return !hasProcesses(user); }));
  auto tunnel = base::StartWithPipe({.argv = sshd.Ssh(user, key, {"-N", "127.0.0.1"})});
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  ASSERT_TRUE(waitUntil([&] { return hasProcesses(user); })) << "the tunnel did not come up";
  ASSERT_TRUE(TerminateSessions(user));
  ASSERT_TRUE(waitUntil([&] { return childEnded(*tunnel); })) << "the tunnel is still open";
  EXPECT_FALSE(tunnel->Wait());
  EXPECT_TRUE(waitUntil([&] { return !hasProcesses(user); }));

  // A disabled file admits no key: neither the managed one, nor one the user's side added by hand
  // after the lock, nor one in authorized_keys2, which the drop-in keeps sshd from reading.
  ASSERT_TRUE(DisableAuthorizedKeys(user));
  const std::string home = "/home/" + user;  // useradd's default for the created account
  const std::string keys = home + "/.ssh/authorized_keys";
  const std::string pub = testing::ReadText(key + ".pub");
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"the managed key, locked", [] {}},
      {"a bare key added to the file before the lock",
       [&] {
         testing::WriteText(keys, pub, 0600);
         ASSERT_TRUE(DisableAuthorizedKeys(user));
       }},
      {"the key in authorized_keys2",
       [&] { testing::WriteText(home + "/.ssh/authorized_keys2", pub, 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    run({"chown", "-R", user, home + "/.ssh"});
    base::Completed locked = sshd.Forward(user, key, permitted.port());
    EXPECT_FALSE(locked.status);
    EXPECT_THAT(locked.output, HasSubstr("Permission denied"));
  }
}

}  // namespace
}  // namespace gatewright::sysadm
