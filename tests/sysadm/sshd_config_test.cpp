#include "sysadm/sshd_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "host_fixture.h"
#include "support/fake_programs.h"
#include "support/temp_dir.h"

namespace gatewright::sysadm {
namespace {

using ::testing::ElementsAre;

TEST(DropInTest, ContentLineByLine) {
  EXPECT_EQ(DropInContent(),
            "# Managed by gatewright. Do not edit by hand — re-run\n"
            "# \"gatewright install\" to regenerate this file.\n"
            "#\n"
            "# Baseline (defense-in-depth) restrictions for all jump/forward-only\n"
            "# accounts. The authoritative per-user host whitelist lives in each\n"
            "# account's authorized_keys \"permitopen=\" options, not here — this block\n"
            "# only backstops that in case a key's options were ever mis-set.\n"
            "Match Group ssh-jump-users\n"
            "    PermitTTY no\n"
            "    X11Forwarding no\n"
            "    AllowAgentForwarding no\n"
            "    AllowStreamLocalForwarding no\n"
            "    AllowTcpForwarding local\n"
            "    PermitTunnel no\n"
            "    AuthorizedKeysFile .ssh/authorized_keys\n"
            "    ForceCommand " +
                NologinShell() +
                "\n"
                "    Match all\n"
                "\n"
                "# VERBOSE logging records the key used at each login and every refused\n"
                "# forward — the audit trail of \"who connected when\" reads those lines,\n"
                "# since plain port-forward sessions don't show up in `who`.\n"
                "LogLevel VERBOSE\n");
}

TEST(DropInTest, IncludedWhenTheMainConfigurationMentionsTheDirectory) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    bool want;
  };
  const Case cases[] = {
      {"Debian's Include", "Include /etc/ssh/sshd_config.d/*.conf\nUsePAM yes\n", true},
      {"a commented-out Include counts", "#Include /etc/ssh/sshd_config.d/*.conf\n", true},
      {"no mention", "Port 22\nUsePAM yes\n", false},
      {"case matters", "Include /etc/ssh/SSHD_CONFIG.D/*.conf\n", false},
      {"unreadable", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Sub(c.name);
    if (c.text != nullptr) testing::WriteText(path, c.text);
    EXPECT_EQ(DropInIncluded(path), c.want);
  }
}

// Writes the real drop-in path (saved and put back by the guard) with sshd and systemctl faked.
TEST(InstallSSHDConfigTest, WritesValidatesAndReloads) {
  GW_REQUIRE_ROOT();
  testhost::HostGuard host;
  host.SaveDropIn(kDropInPath);
  const std::vector<std::string> check = {"sshd", "-t"};
  const std::vector<std::string> reloadSsh = {"systemctl", "reload", "ssh"};
  const std::vector<std::string> reloadSshd = {"systemctl", "reload", "sshd"};
  struct Case {
    const char* name;
    int sshdStatus;
    int sshStatus;
    int sshdServiceStatus;
    std::string error;
    std::vector<std::vector<std::string>> calls;
  };
  const Case cases[] = {
      {"Debian's service name", 0, 0, 0, "", {check, reloadSsh}},
      {"a service called sshd", 0, 1, 0, "", {check, reloadSsh, reloadSshd}},
      {"both reloads fail",
       0,
       1,
       5,
       "config valid but reload failed: exit status 5",
       {check, reloadSsh, reloadSshd}},
      {"invalid configuration is not reloaded",
       255,
       0,
       0,
       "sshd config now invalid, NOT reloaded — fix and rerun: /etc/ssh/sshd_config line 3: Bad "
       "configuration option: Bogus\n",
       {check}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(kDropInPath);
    testing::FakePrograms fakes;
    fakes.Add(
        "sshd", c.sshdStatus,
        c.sshdStatus == 0 ? "" : "/etc/ssh/sshd_config line 3: Bad configuration option: Bogus\n");
    fakes.AddScript("systemctl", "[ \"$2\" = ssh ] && exit " + std::to_string(c.sshStatus) +
                                     "\necho reloading >&2; exit " +
                                     std::to_string(c.sshdServiceStatus));
    auto done = InstallSSHDConfig();
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error().text();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text(), c.error);
    }
    EXPECT_EQ(fakes.CallVectors(), c.calls);
    // The drop-in stays in place whatever happened after it was written.
    EXPECT_EQ(testing::ReadText(kDropInPath), DropInContent());
    struct stat st {};
    ASSERT_EQ(::stat(kDropInPath, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u & ~testhost::currentUmask());
  }

  // A rerun rewrites whatever the file held and keeps its mode.
  testing::WriteText(kDropInPath, "edited by hand\n", 0600);
  ASSERT_EQ(::chmod(kDropInPath, 0600), 0);
  testing::FakePrograms fakes;
  fakes.Add("sshd");
  fakes.Add("systemctl");
  ASSERT_TRUE(InstallSSHDConfig());
  EXPECT_EQ(testing::ReadText(kDropInPath), DropInContent());
  struct stat st {};
  ASSERT_EQ(::stat(kDropInPath, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Without sshd on the search path the message has an empty output part.
  const char* path = std::getenv("PATH");
  const std::string saved = path == nullptr ? "" : path;
  ::setenv("PATH", fakes.dir().c_str(), 1);
  fakes.Remove("sshd");
  auto missing = InstallSSHDConfig();
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "sshd config now invalid, NOT reloaded — fix and rerun: ");
  EXPECT_THAT(fakes.Calls(), ElementsAre("sshd -t", "systemctl reload ssh"));
}

}  // namespace
}  // namespace gatewright::sysadm
