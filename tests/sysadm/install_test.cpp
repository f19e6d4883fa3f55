/*
 * Runs the install command end to end as root against a temporary tree. Each InstallTest takes the
 * host lock through HostGuard and saves the real sshd drop-in so that it is put back. It points
 * every configured directory into the tree and fakes systemctl, then feeds RunInstall an answer
 * through an in-memory stream and captures what it prints. The tests compare that output with the
 * expected question, warning and summary texts, and check modes, the saved configuration, the
 * group, the drop-in and the audit unit. AuditUnitTest checks separately how AuditUnit fills in
 * the shipped unit template.
 */
#include "sysadm/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "config/config.h"
#include "host_fixture.h"
#include "support/fake_programs.h"
#include "support/temp_dir.h"
#include "sysadm/users.h"

namespace gatewright::sysadm {
namespace {

const std::string kQuestion =
    "Публичный адрес этого jump-хоста (как к нему подключаются пользователи): ";
const std::string kWarning =
    "ВНИМАНИЕ: /etc/ssh/sshd_config не похож на включающий sshd_config.d/*.conf.\n"
    "Добавьте туда вручную строку: Include /etc/ssh/sshd_config.d/*.conf\n";

// Install end to end in a temporary tree: real group tools and the real "sshd -t" (which reads the
// host's configuration and our drop-in), with systemctl faked.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves host_ empty, which TearDown uses to tell that nothing was changed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // The guard comes first, so the host lock is held before anything on the host is touched.
    host_.emplace();
    // Must happen before any install writes kDropInPath; the backup file lets the next guard
    // restore the drop-in if this test dies.
    host_->SaveDropIn(kDropInPath);
    // sshd refuses to check anything without its privilege separation directory.
    ::mkdir("/run/sshd", 0755);
    // A fixed umask makes the created modes independent of the runner's; the old mask goes back in
    // TearDown.
    oldMask_ = ::umask(022);
    fakes_.emplace();
    fakes_->Add("systemctl");
    cfg_ = config::Default();
    cfg_.StateDir = dir_.Sub("var/lib/state");
    cfg_.ExportDir = dir_.Sub("var/lib/exports");
    cfg_.ScratchDir = dir_.Sub("var/lib/scratch");
    cfg_.AuditLog = dir_.Sub("var/log/gw/audit.jsonl");
    configPath_ = dir_.Sub("etc/gatewright/config.yaml");
    mainConfig_ = dir_.Sub("sshd_config");
    // A main configuration that includes the drop-in directory, so by default no warning is
    // printed.
    testing::WriteText(mainConfig_, "Include /etc/ssh/sshd_config.d/*.conf\n");
  }
  void TearDown() override {
    // Restores only when SetUp got past the root check; otherwise oldMask_ still holds its default
    // and was never saved.
    if (host_) ::umask(oldMask_);
  }

  // Runs install with `input` as standard input; returns standard output.
  std::string install(const config::Config& cfg, const std::string& input, bool expectOk = true) {
    // fmemopen reads straight from the buffer, so a mutable copy must outlive the stream; empty
    // input reads /dev/null instead and is at end at once.
    std::string inputCopy = input;
    std::FILE* in = inputCopy.empty() ? std::fopen("/dev/null", "r")
                                      : ::fmemopen(inputCopy.data(), inputCopy.size(), "r");
    char* buffer = nullptr;
    size_t size = 0;
    // buffer and size are only final after the stream is closed, which is why text is built after
    // fclose.
    std::FILE* out = ::open_memstream(&buffer, &size);
    // Kept in result_ so that failure tests can inspect the error after the call.
    result_ = RunInstall(configPath_, cfg, in, out,
                         {.sshdMainConfig = mainConfig_, .unitDirs = unitDirs_});
    std::fclose(in);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    // Tests that expect a failure pass false and check result_ themselves.
    if (expectOk) {
      EXPECT_TRUE(result_) << result_.error().text();
    }
    return text;
  }

  // Built from cfg_ and configPath_, not from the configuration passed to install, so every call
  // in a test expects the same paths.
  std::string summary() const {
    return "Установка завершена.\n"
           "Конфигурация: " +
           configPath_ +
           "\n"
           "Состояние (git-репозиторий): " +
           cfg_.StateDir +
           "\n"
           "Архивы экспорта: " +
           cfg_.ExportDir +
           "\n"
           "Не забудьте включить фоновый сборщик журнала: systemctl enable --now "
           "gatewright-audit.service\n";
  }

  // Keeps the permission, setuid, setgid and sticky bits; a failed stat records a failure and
  // yields 0.
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  std::optional<testhost::HostGuard> host_;
  std::optional<testing::FakePrograms> fakes_;
  testing::TempDir dir_;
  config::Config cfg_;
  std::string configPath_, mainConfig_;
  // Safe to call dir_.Sub here because dir_ is declared, and so constructed, before unitDirs_.
  std::vector<std::string> unitDirs_ = {dir_.Sub("etc/systemd/system"),
                                        dir_.Sub("lib/systemd/system")};
  base::Status result_;
  mode_t oldMask_ = 022;
};

TEST_F(InstallTest, FirstRunAsksAndSetsUpEverythingSecondRunChangesNothing) {
  // Only the first word of the first line is kept, without the leading blanks: the saved JumpHost
  // is "jump.example.org".
  EXPECT_EQ(install(cfg_, "   jump.example.org  second-word\nmore\n"), kQuestion + summary());

  const std::pair<std::string, mode_t> dirs[] = {
      {cfg_.StateDir, 0750},          {dir_.Sub("var/lib"), 0750},  // parents get the mode too
      {cfg_.ExportDir, 0750},         {cfg_.ScratchDir, 0700},
      {dir_.Sub("var/log/gw"), 0750}, {dir_.Sub("etc/gatewright"), 0755},
  };
  for (const auto& [path, mode] : dirs) {
    SCOPED_TRACE(path);
    EXPECT_EQ(modeOf(path), mode);
  }
  auto saved = config::Load(configPath_);
  ASSERT_TRUE(saved);
  config::Config want = cfg_;
  want.JumpHost = "jump.example.org";
  EXPECT_EQ(*saved, want);
  EXPECT_EQ(modeOf(configPath_), 0644u);
  EXPECT_TRUE(testhost::groupKnown(kJumpGroup));
  EXPECT_EQ(testing::ReadText(kDropInPath), DropInContent());
  // Exactly one call: a reload of ssh once the drop-in is written.
  EXPECT_EQ(fakes_->Calls(), std::vector<std::string>{"systemctl reload ssh"});
  // The collector's unit, running this very program with this configuration.
  const std::string unitPath = unitDirs_[0] + "/gatewright-audit.service";
  char self[4096];
  // readlink does not add a terminating zero, so the string is built from the returned length.
  const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(selfLength, 0);
  EXPECT_EQ(testing::ReadText(unitPath),
            AuditUnit(std::string(self, selfLength), configPath_, cfg_.AuditLog));
  EXPECT_EQ(modeOf(unitPath), 0644u);
  // Install prepares places only: no log file, no state.
  EXPECT_NE(::access(cfg_.AuditLog.c_str(), F_OK), 0);
  // ls -A prints nothing only for an empty directory, hidden entries included.
  EXPECT_EQ(testhost::run({"ls", "-A", cfg_.StateDir}), "");

  // Again with the saved configuration: no question, same files, existing modes left alone.
  ASSERT_EQ(::chmod(cfg_.ScratchDir.c_str(), 0750), 0);
  // Captured to prove the second run leaves the file byte for byte.
  const std::string configBytes = testing::ReadText(configPath_);
  // The saved configuration already has a JumpHost, so nothing is asked and the input is never
  // read.
  EXPECT_EQ(install(*saved, "ignored.example.org\n"), summary());
  EXPECT_EQ(testing::ReadText(configPath_), configBytes);
  EXPECT_EQ(modeOf(cfg_.ScratchDir), 0750u);
  EXPECT_EQ(testing::ReadText(kDropInPath), DropInContent());
  EXPECT_EQ(fakes_->Calls().size(), 2u);  // reloaded again
}

// A unit in the first directory is kept as it is; one only in the second directory means none is
// written to the first.
TEST_F(InstallTest, LeavesAServiceUnitThatSystemdAlreadyHas) {
  // One the administrator edited, and one a package put in the vendor directory.
  const std::string edited = unitDirs_[0] + "/gatewright-audit.service";
  ASSERT_TRUE(base::MkdirAll(unitDirs_[0], 0755));
  testing::WriteText(edited, "[Service]\nExecStart=/opt/gw audit-tail\n");
  install(cfg_, "jump\n");
  EXPECT_EQ(testing::ReadText(edited), "[Service]\nExecStart=/opt/gw audit-tail\n");

  ::unlink(edited.c_str());
  ASSERT_TRUE(base::MkdirAll(unitDirs_[1], 0755));
  testing::WriteText(unitDirs_[1] + "/gatewright-audit.service", "packaged\n");
  install(cfg_, "jump\n");
  EXPECT_NE(::access(edited.c_str(), F_OK), 0);
}

TEST(AuditUnitTest, RunsTheGivenProgramWithTheConfigurationAndOpensTheLogDirectory) {
  const std::string_view shipped = AuditUnitTemplate();
  // Both keys must exist, or replaceLine would get npos from find and its +1 would wrap to the
  // start of the text.
  ASSERT_NE(shipped.find("\nExecStart="), std::string_view::npos);
  ASSERT_NE(shipped.find("\nReadWritePaths="), std::string_view::npos);
  struct Case {
    std::string executable, configPath, auditLog, execStart, readWritePaths;
  };
  // ReadWritePaths is the audit log's directory. In the second case the paths with spaces are
  // quoted, % and $ are doubled, and quotes and backslashes get a backslash.
  const Case cases[] = {
      {"/usr/local/sbin/gatewright", "/etc/gatewright/config.yaml",
       "/var/lib/gatewright/audit/audit.jsonl",
       "/usr/local/sbin/gatewright -config /etc/gatewright/config.yaml audit-tail",
       "/var/lib/gatewright/audit"},
      {"/opt/my tools/gatewright", "/etc/gw 100%/c$x.yaml", "/srv/\"a\\b\"/audit.jsonl",
       "\"/opt/my tools/gatewright\" -config \"/etc/gw 100%%/c$$x.yaml\" audit-tail",
       "\"/srv/\\\"a\\\\b\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    std::string want(shipped);
    auto replaceLine = [&](const std::string& key, const std::string& value) {
      // The +1 skips the line feed, so [start, end) is the whole "Key=..." line, which is
      // replaced.
      const std::size_t start = want.find("\n" + key + "=") + 1;
      const std::size_t end = want.find('\n', start);
      want.replace(start, end - start, key + "=" + value);
    };
    replaceLine("ExecStart", c.execStart);
    replaceLine("ReadWritePaths", c.readWritePaths);
    EXPECT_EQ(AuditUnit(c.executable, c.configPath, c.auditLog), want);
  }
}

TEST_F(InstallTest, EmptyAnswerAndMainConfigurationWithoutDropIns) {
  testing::WriteText(mainConfig_, "Port 22\nUsePAM yes\n");
  // The main configuration lacks the Include, so the warning sits between the question and the
  // summary.
  EXPECT_EQ(install(cfg_, "\n"), kQuestion + kWarning + summary());
  auto saved = config::Load(configPath_);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->JumpHost, "");

  ::unlink(mainConfig_.c_str());  // unreadable counts as not included; end of input as no answer
  EXPECT_EQ(install(cfg_, ""), kQuestion + kWarning + summary());
}

TEST_F(InstallTest, StopsAtTheFirstFailure) {
  {
    // Only the effective uid changes, and the block ends before the checks below, so the later
    // installs run as root again.
    testhost::NotRoot user;
    ASSERT_TRUE(user.ok());
    // Nothing is printed: the root check fails before the question.
    EXPECT_EQ(install(cfg_, "jump\n", false), "");
    ASSERT_FALSE(result_);
  }
  EXPECT_EQ(result_.error().text(), "this operation requires root; run gatewright with sudo");
  EXPECT_NE(::access(cfg_.StateDir.c_str(), F_OK), 0);

  // A directory that cannot be made: the system's text, nothing after it.
  testing::WriteText(dir_.Sub("file"), "");
  config::Config blocked = cfg_;
  // Its parent is a regular file, so making the export directory fails after the state directory
  // was made.
  blocked.ExportDir = dir_.Sub("file/exports");
  EXPECT_EQ(install(blocked, "jump\n", false), "");
  ASSERT_FALSE(result_);
  EXPECT_EQ(result_.error().text(), "mkdir " + dir_.Sub("file") + ": not a directory");
  EXPECT_EQ(modeOf(cfg_.StateDir), 0750u);  // earlier directories stay
  EXPECT_NE(::access(configPath_.c_str(), F_OK), 0);

  // A reload failure after the configuration, the group and the drop-in are in place.
  fakes_->Add("systemctl", 1);
  // Only the question is printed: the failed reload stops install before the summary, yet the
  // configuration and the drop-in are already written.
  EXPECT_EQ(install(cfg_, "jump\n", false), kQuestion);
  ASSERT_FALSE(result_);
  EXPECT_EQ(result_.error().text(), "config valid but reload failed: exit status 1");
  EXPECT_TRUE(config::Load(configPath_));
  EXPECT_EQ(testing::ReadText(kDropInPath), DropInContent());
}

}  // namespace
}  // namespace gatewright::sysadm
