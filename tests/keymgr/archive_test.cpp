/*
 * Exercises the two archive builders: BuildUserArchive packs a fresh key pair, an ssh config and
 * instructions into a password-protected 7z, and BuildConfigOnlyArchive packs only the config and
 * update instructions. Tests with the real ssh-keygen and 7z list and unpack the archives, compare
 * their contents with stored data, and check that an empty or wrong password reveals neither
 * content nor entry names. Tests with FakeTools fakes record what 7z receives on its arguments and
 * standard input, run a build under a pseudo-terminal, and make each step fail in turn to check
 * the error text and that no scratch directory is left.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/process.h"
#include "fake_tools.h"
#include "keymgr/config_only.h"
#include "keymgr/free_text.h"
#include "keymgr/pack.h"
#include "support/temp_dir.h"
#include "test_data.h"

namespace gatewright::keymgr {
namespace {

using gatewright::testing::ReadText;
using gatewright::testing::TempDir;
using gatewright::testing::WriteText;
using testing::FakeTools;
using testing::pinTimestamp;
using testing::readData;
using testing::sampleForwards;

// One password serves every build and every later list or extract call.
constexpr const char* kPassword = "Pw1qN3vNs8SePs1PlMi4";

// Uses lstat, so a dangling symbolic link still counts as present.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs 7z with the given arguments and returns its combined output and exit status.
base::Completed run7z(std::vector<std::string> args) {
  args.insert(args.begin(), "7z");
  return base::RunCombined(argvCommand(std::move(args)));
}

// Paths of the archive's entries as 7z lists them (7z keeps them in name order).
std::vector<std::string> entries(const std::string& archive, const std::string& password) {
  // -slt prints one "Path = " line per entry and -ba leaves out the headers, so every match is an
  // entry path.
  const base::Completed listed = run7z({"l", "-ba", "-slt", "-p" + password, archive});
  EXPECT_TRUE(listed.status) << listed.output;
  std::vector<std::string> paths;
  // The leading newline lets a Path line at the very start match the same newline-prefixed pattern
  // as the rest.
  const std::string text = "\n" + listed.output;
  std::size_t at = 0;
  while ((at = text.find("\nPath = ", at)) != std::string::npos) {
    // 8 is the length of the newline plus "Path = ", which leaves the position at the first
    // character of the path.
    at += 8;
    paths.push_back(text.substr(at, text.find('\n', at) - at));
  }
  return paths;
}

// Unpacks into `into` with kPassword and returns that directory.
std::string extract(const std::string& archive, const std::string& into) {
  const base::Completed done = run7z({"x", "-p" + std::string(kPassword), "-o" + into, archive});
  EXPECT_TRUE(done.status) << done.output;
  return into;
}

// Without the password neither the content nor the names come out.
void expectSealed(const std::string& archive) {
  // Both an empty and a wrong password must make the listing fail, and since the headers are
  // encrypted, no entry name may appear in 7z's output either.
  for (const char* password : {"", "wrong"}) {
    SCOPED_TRACE(password);
    const base::Completed listed = run7z({"l", "-slt", std::string("-p") + password, archive});
    EXPECT_FALSE(listed.status);
    EXPECT_EQ(listed.output.find("jump_key"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("Path = config"), std::string::npos) << listed.output;
  }
}

// Runs once per forwarding mode; each mode has its own expected config and instructions file in
// the test data.
TEST(BuildUserArchive, RealToolsPackKeyConfigAndInstructions) {
  for (const bool proxy : {false, true}) {
    SCOPED_TRACE(proxy ? "ProxyJump" : "LocalForward");
    TempDir root;
    const std::string scratch = root.Sub("scratch");
    const std::string out = root.Sub("exports");
    // A crashed run left a key behind, and an earlier archive holds a file the new one must not.
    std::filesystem::create_directories(scratch + "/ivan");
    WriteText(scratch + "/ivan/ivan_jump_key", "stale key", 0600);
    std::filesystem::create_directories(out);
    WriteText(root.Sub("stale.txt"), "old");
    ASSERT_TRUE(run7z({"a", "-p" + std::string(kPassword), out + "/ivan_gatewright.7z",
                       root.Sub("stale.txt")})
                    .status);

    base::Result<BuildResult> built = BuildUserArchive(scratch, out, "jump.example.org", 2222,
                                                       "ivan", kPassword, sampleForwards(), proxy);
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_EQ(built->Username, "ivan");
    EXPECT_EQ(built->ArchivePath, out + "/ivan_gatewright.7z");
    // The per-user scratch directory is removed after a successful build.
    EXPECT_FALSE(exists(scratch + "/ivan"));

    // Exactly four entries and no stale.txt show that the archive was written anew rather than
    // added to.
    EXPECT_EQ(entries(built->ArchivePath, kPassword),
              (std::vector<std::string>{"INSTRUCTIONS.txt", "config", "ivan_jump_key",
                                        "ivan_jump_key.pub"}));
    expectSealed(built->ArchivePath);

    const std::string files = extract(built->ArchivePath, root.Sub("unpacked"));
    const char* mode = proxy ? "proxy" : "local";
    EXPECT_EQ(pinTimestamp(ReadText(files + "/config")),
              readData(std::string("config-") + mode + ".txt"));
    EXPECT_EQ(ReadText(files + "/INSTRUCTIONS.txt"),
              readData(std::string("instructions-") + mode + ".txt"));
    // The .pub entry is the returned key line plus a newline.
    EXPECT_EQ(ReadText(files + "/ivan_jump_key.pub"), built->PublicKeyLine + "\n");
    // ssh-keygen -y with an empty passphrase derives the public key from the private one, which
    // shows that the packed private key is unencrypted and matches the returned key line.
    const base::Completed derived = base::RunCombined(
        argvCommand({"ssh-keygen", "-y", "-P", "", "-f", files + "/ivan_jump_key"}));
    EXPECT_EQ(derived.output, built->PublicKeyLine + "\n");
    const base::Completed listed =
        base::RunCombined(argvCommand({"ssh-keygen", "-lf", files + "/ivan_jump_key.pub"}));
    // -lf prints size, fingerprint, comment and type, so the returned fingerprint must sit right
    // before the ivan@jump comment.
    EXPECT_NE(listed.output.find(" " + built->Fingerprint + " ivan@jump"), std::string::npos)
        << listed.output;
  }
}

// The config-only archive carries no key files, and its scratch directory is ivan_configonly.
TEST(BuildConfigOnlyArchive, RealToolsPackConfigAndUpdateInstructionsOnly) {
  for (const bool proxy : {false, true}) {
    SCOPED_TRACE(proxy ? "ProxyJump" : "LocalForward");
    TempDir root;
    const std::string scratch = root.Sub("scratch");
    const std::string out = root.Sub("exports");
    base::Result<ConfigOnlyResult> built = BuildConfigOnlyArchive(
        scratch, out, "jump.example.org", 2222, "ivan", kPassword, sampleForwards(), proxy);
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_EQ(built->Username, "ivan");
    EXPECT_EQ(built->ArchivePath, out + "/ivan_config_update.7z");
    EXPECT_FALSE(exists(scratch + "/ivan_configonly"));

    EXPECT_EQ(entries(built->ArchivePath, kPassword),
              (std::vector<std::string>{"INSTRUCTIONS.txt", "config"}));
    expectSealed(built->ArchivePath);
    const std::string files = extract(built->ArchivePath, root.Sub("unpacked"));
    const char* mode = proxy ? "proxy" : "local";
    EXPECT_EQ(pinTimestamp(ReadText(files + "/config")),
              readData(std::string("config-") + mode + ".txt"));
    EXPECT_EQ(ReadText(files + "/INSTRUCTIONS.txt"),
              readData(std::string("update-") + mode + ".txt"));
  }
}

// A recording 7z captures its arguments and standard input, so no real archive is made.
TEST(Archives, PasswordGoesTo7zThroughStandardInputOnly) {
  TempDir root;
  FakeTools fakes;
  fakes.AddRecording("7z");
  const std::string scratch = root.Sub("scratch");
  const std::string out = root.Sub("out");

  ASSERT_TRUE(BuildUserArchive(scratch, out, "jump", 22, "ivan", kPassword, {}, false));
  const std::string key = scratch + "/ivan/ivan_jump_key";
  // Once for the question, once for a 7z that asks again to verify.
  const std::string twice = std::string(kPassword) + "\n" + kPassword + "\n";
  // A bare -p makes 7z ask for the password instead of taking it on the command line, and -mhe=on
  // encrypts the entry names; the files follow the archive path in a fixed order: key, public key,
  // config, instructions.
  EXPECT_EQ(fakes.Log("7z.args"), "a\n-p\n-mhe=on\n-mx=9\n" + out + "/ivan_gatewright.7z\n" + key +
                                      "\n" + key + ".pub\n" + scratch + "/ivan/config\n" + scratch +
                                      "/ivan/INSTRUCTIONS.txt\n");
  EXPECT_EQ(fakes.Log("7z.stdin"), twice);

  // The log is checked again after this build and must show only this build's arguments.
  ASSERT_TRUE(BuildConfigOnlyArchive(scratch, out, "jump", 22, "ivan", kPassword, {}, true));
  const std::string dir = scratch + "/ivan_configonly";
  EXPECT_EQ(fakes.Log("7z.args"), "a\n-p\n-mhe=on\n-mx=9\n" + out + "/ivan_config_update.7z\n" +
                                      dir + "/config\n" + dir + "/INSTRUCTIONS.txt\n");
  EXPECT_EQ(fakes.Log("7z.stdin"), twice);
}

// Started from a process whose controlling terminal is a pseudo-terminal, as under the interface,
// 7z gets no terminal to ask on (a build that reads the password with getpass would open it and
// wait there) and the archive opens with the password it was fed.
TEST(Archives, SevenZipNeverReachesTheCallersTerminal) {
  // The fake 7z tries to open /dev/tty in a subshell and writes a tty log entry only if that
  // worked, then runs the real 7z.
  TempDir root;
  FakeTools fakes;
  fakes.Add("7z", "if (: </dev/tty) 2>/dev/null; then echo yes > \"$LOG/tty\"; fi\nexec " +
                      base::LookPath("7z") + " \"$@\"");
  const std::string out = root.Sub("out");

  int master = -1;
  // forkpty gives the child a new session whose controlling terminal is the pseudo-terminal, and
  // keeps the master side here.
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  // The child only builds and leaves through _exit, so the parent's test state is not torn down
  // from the child.
  if (child == 0) {
    auto built = BuildConfigOnlyArchive(root.Sub("scratch"), out, "jump", 22, "ivan", kPassword,
                                        sampleForwards(), false);
    ::_exit(built ? 0 : 1);
  }
  // Drain the terminal so the child never blocks on it; give up after a minute.
  int status = 0;
  // Checks the child without blocking and reads the master in between, until the child ends or a
  // minute passes.
  pid_t ended = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    char buffer[256];
    // Once the child's side is closed the master reads EIO at once; wait a little then.
    if (::poll(&p, 1, 100) <= 0 || ::read(master, buffer, sizeof buffer) <= 0) ::usleep(10000);
  }
  // A child still running at the deadline means the build hung; it is killed and reaped before the
  // failure is recorded.
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ADD_FAILURE() << "the build hung on the terminal";
  }
  ::close(master);
  // The build must have exited 0, no tty entry may exist, and the archive must list with the
  // password that was fed.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(exists(fakes.LogPath("tty"))) << "7z could open the terminal";
  EXPECT_EQ(entries(out + "/ivan_config_update.7z", kPassword),
            (std::vector<std::string>{"INSTRUCTIONS.txt", "config"}));
}

// A fake ssh-keygen that writes a plausible pair, then runs `extra` ($d is the key's directory).
std::string fakeKeygen(const std::string& extra) {
  // -lf prints a fixed fingerprint line; any other call takes its last argument as the key path,
  // writes a private and a public file there, then runs `extra`.
  return "[ \"$1\" = -lf ] && { echo '256 SHA256:fake ivan@jump (ED25519)'; exit 0; }\n"
         "for a; do f=$a; done; d=$(dirname \"$f\")\n"
         "echo key > \"$f\"; echo 'ssh-ed25519 AAAA ivan@jump' > \"$f.pub\"\n" +
         extra;
}

// Each case makes one step fail, or in the last two succeed, and every case must leave no scratch
// directory behind.
TEST(Archives, EveryFailureLeavesNoScratchDirectory) {
  enum class Kind { kUser, kConfigOnly };
  struct Case {
    const char* name;
    Kind kind;
    std::string keygen;    // body of the fake ssh-keygen
    std::string sevenzip;  // body of the fake 7z
    const char* username;
    const char* password;
    const char* scratch;  // below ROOT
    const char* out;
    std::string want;  // ROOT stands for the temporary root
  };
  const std::string ok_keygen = fakeKeygen("");
  const std::string ok_7z = "exit 0";
  // A directory that the fake ssh-keygen creates where a file is to be written makes that write
  // fail with "is a directory".
  const std::vector<Case> cases = {
      {"user name that is no plain login", Kind::kUser, ok_keygen, ok_7z, "../etc", kPassword,
       "scratch", "out", model::ValidUsername("../etc").error().text()},
      {"empty password", Kind::kConfigOnly, ok_keygen, ok_7z, "ivan", "", "scratch", "out",
       "empty archive password"},
      {"password with a line break", Kind::kUser, ok_keygen, ok_7z, "ivan", "abc\ndef", "scratch",
       "out", "archive password holds a control character"},
      {"scratch directory", Kind::kUser, ok_keygen, ok_7z, "ivan", kPassword, "file/scratch", "out",
       "create scratch dir: mkdir ROOT/file: not a directory"},
      {"key generation", Kind::kUser, "echo 'no entropy'; exit 1", ok_7z, "ivan", kPassword,
       "scratch", "out", "generate keypair: ssh-keygen: exit status 1: no entropy\n"},
      {"writing the config", Kind::kUser, fakeKeygen("mkdir \"$d/config\""), ok_7z, "ivan",
       kPassword, "scratch", "out", "write config: open ROOT/scratch/ivan/config: is a directory"},
      {"writing the instructions", Kind::kUser, fakeKeygen("mkdir \"$d/INSTRUCTIONS.txt\""), ok_7z,
       "ivan", kPassword, "scratch", "out",
       "write instructions: open ROOT/scratch/ivan/INSTRUCTIONS.txt: is a directory"},
      {"output directory", Kind::kUser, ok_keygen, ok_7z, "ivan", kPassword, "scratch", "file/out",
       "create output dir: mkdir ROOT/file: not a directory"},
      {"packing", Kind::kUser, ok_keygen, "echo 'Cannot open file'; exit 2", "ivan", kPassword,
       "scratch", "out", "7z: exit status 2: Cannot open file\n"},
      {"packing, config only", Kind::kConfigOnly, ok_keygen, "echo 'Cannot open file'; exit 2",
       "ivan", kPassword, "scratch", "out", "7z: exit status 2: Cannot open file\n"},
      {"output directory, config only", Kind::kConfigOnly, ok_keygen, ok_7z, "ivan", kPassword,
       "scratch", "file/out", "create output dir: mkdir ROOT/file: not a directory"},
      {"success", Kind::kUser, ok_keygen, ok_7z, "ivan", kPassword, "scratch", "out", ""},
      {"success, config only", Kind::kConfigOnly, ok_keygen, ok_7z, "ivan", kPassword, "scratch",
       "out", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    FakeTools fakes;
    fakes.Add("ssh-keygen", c.keygen);
    fakes.Add("7z", c.sevenzip);
    // A regular file named file makes any mkdir beneath it fail with "not a directory".
    WriteText(root.Sub("file"), "in the way");
    const std::string scratch = root.Sub(c.scratch);
    const std::string out = root.Sub(c.out);
    // An earlier archive of the same name is gone once packing starts, whatever comes of it.
    const bool config_only = c.kind == Kind::kConfigOnly;
    const std::string archive =
        out + "/" + c.username + (config_only ? "_config_update.7z" : "_gatewright.7z");
    // When the output directory already exists, an earlier archive is planted there to see what
    // packing does to it.
    if (exists(out)) WriteText(archive, "earlier");

    base::Status status;
    if (config_only) {
      auto built = BuildConfigOnlyArchive(scratch, out, "jump", 22, c.username, c.password,
                                          sampleForwards(), false);
      if (!built) status = base::Fail(built.error());
    } else {
      auto built = BuildUserArchive(scratch, out, "jump", 22, c.username, c.password,
                                    sampleForwards(), true);
      if (!built) status = base::Fail(built.error());
    }

    std::string want = c.want;
    // Replaces every ROOT with the temporary root's path, so expected messages can name real
    // paths.
    for (std::size_t at; (at = want.find("ROOT")) != std::string::npos;) {
      want.replace(at, 4, root.path());
    }
    // An empty want means the build is expected to succeed.
    if (want.empty()) {
      EXPECT_TRUE(status) << status.error().text();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text(), want);
    }
    // The builder's own subdirectory is the user name, with _configonly appended for the
    // config-only build.
    const std::string own = scratch + "/" + c.username + (config_only ? "_configonly" : "");
    EXPECT_FALSE(exists(own));
    // When 7z itself failed, the earlier archive must not be left in place either.
    if (want.starts_with("7z:")) {
      EXPECT_FALSE(exists(archive));
    }
  }
}

}  // namespace
}  // namespace gatewright::keymgr
