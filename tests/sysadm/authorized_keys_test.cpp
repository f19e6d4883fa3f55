#include "sysadm/authorized_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "base/text.h"
#include "host_fixture.h"
#include "support/temp_dir.h"

namespace gatewright::sysadm {
namespace {

using model::Forward;

constexpr const char* kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGw4 alice@jump";
const std::string kHeader = "# gatewright managed key — do not edit by hand, use the TUI\n";

Forward fwd(std::string address, std::int64_t port) {
  return Forward{"host", std::move(address), port, "svc", ""};
}

TEST(BuildKeyOptionsTest, RendersRestrictAndOnePermitPerForward) {
  struct Case {
    const char* name;
    std::vector<Forward> forwards;
    std::string want;
  };
  const Case cases[] = {
      {"no forwards permit nothing", {}, "restrict"},
      {"one", {fwd("10.0.0.5", 5432)}, "restrict,port-forwarding,permitopen=\"10.0.0.5:5432\""},
      {"order kept, duplicates kept",
       {fwd("db.internal", 22), fwd("[::1]", 8080), fwd("db.internal", 22)},
       "restrict,port-forwarding,permitopen=\"db.internal:22\",permitopen=\"[::1]:8080\","
       "permitopen=\"db.internal:22\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildKeyOptions(c.forwards), c.want);
  }
}

TEST(ValidForwardAddressTest, RefusesWhatSshdReadsDifferently) {
  for (const char* good :
       {"10.0.0.5", "db.internal", "DB-1.example.org", "[::1]", "[fe80::1%eth0]", "сервер.рф"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(ValidForwardAddress(good));
  }
  struct Case {
    std::string address;
    std::string rule;
  };
  const std::string controls =
      "an address may not hold a double quote, a backslash or a control character";
  const std::string space = "an address may not hold white space";
  const std::string ipv6 = "an IPv6 address must be written in square brackets, as [::1]";
  const std::string bracketed = "an address in square brackets is one IPv6 address, as [::1]";
  const Case cases[] = {
      {"", "an address may not be empty"},
      {"a\"b", controls},
      {"a\\b", controls},
      {"db\nssh-ed25519", controls},
      {"a\tb", controls},
      {"a\x7f", controls},
      {"db internal", space},
      {"db\u00a0internal", space},
      {"*", "an address may not hold \"*\""},
      {"10.0.*.1", "an address may not hold \"*\""},
      {"db/24", "an address may not hold \"/\""},
      {"::1", ipv6},
      {"fe80::1", ipv6},
      {"db:22", ipv6},
      {"[::1", bracketed},
      {"[]", bracketed},
      {"[a]b]", bracketed},
      {"a]b", "square brackets may only enclose a whole IPv6 address, as [::1]"},
      {std::string(1025, 'a'), "an address has at most 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto valid = ValidForwardAddress(c.address);
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().text(),
              "invalid forward address " + base::Quote(c.address) + ": " + c.rule);
  }
}

// A throwaway account whose home lies in a private temporary directory, so that each test can
// shape the home as it needs.
class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    host_.emplace();
    user_ = host_->NewAccountName();
    home_ = dir_.Sub("home");
    if (!testhost::groupKnown(kJumpGroup)) testhost::run({"groupadd", kJumpGroup});
    testhost::run({"useradd", "--no-create-home", "--home-dir", home_, "--shell", "/bin/false",
                   "--groups", kJumpGroup, user_});
    const passwd* pw = ::getpwnam(user_.c_str());
    ASSERT_NE(pw, nullptr);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    ASSERT_EQ(::mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home_.c_str(), uid_, gid_), 0);
    victim_ = dir_.Sub("victim");
    testing::WriteText(victim_, "root secret\n", 0600);
  }

  std::string ssh() const { return home_ + "/.ssh"; }
  std::string keys() const { return home_ + "/.ssh/authorized_keys"; }

  struct stat lstatOf(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }
  void expectVictimUntouched() const {
    EXPECT_EQ(testing::ReadText(victim_), "root secret\n");
    struct stat st = lstatOf(victim_);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }

  std::optional<testhost::HostGuard> host_;
  testing::TempDir dir_;
  std::string user_, home_, victim_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(KeyFileTest, WritesTheManagedFileAndGivesItToTheUser) {
  ASSERT_TRUE(WriteAuthorizedKeys(user_, std::string("  ") + kKey + "\n",
                                  {fwd("10.0.0.5", 5432), fwd("db.internal", 22)}));
  EXPECT_EQ(
      testing::ReadText(keys()),
      kHeader +
          "restrict,port-forwarding,permitopen=\"10.0.0.5:5432\",permitopen=\"db.internal:22\" " +
          kKey + "\n");
  for (const auto& [path, mode] : {std::pair{ssh(), 0700u}, std::pair{keys(), 0600u}}) {
    SCOPED_TRACE(path);
    struct stat st = lstatOf(path);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, uid_);
    EXPECT_EQ(st.st_gid, gid_);
  }

  // A rewrite replaces other keys, keeps the modes the user chose, and reaches only one level of
  // .ssh; no temporary file stays behind.
  ASSERT_EQ(::chmod(ssh().c_str(), 0750), 0);
  ASSERT_EQ(::chmod(keys().c_str(), 0640), 0);
  testing::WriteText(keys(), "ssh-rsa AAAAB3other other@laptop\n", 0640);
  ASSERT_EQ(::mkdir((ssh() + "/sub").c_str(), 0700), 0);
  testing::WriteText(ssh() + "/sub/inner", "x");
  ASSERT_TRUE(WriteAuthorizedKeys(user_, kKey, {}));
  EXPECT_EQ(testing::ReadText(keys()), kHeader + "restrict " + kKey + "\n");
  EXPECT_EQ(lstatOf(ssh()).st_mode & 07777, 0750u);
  EXPECT_EQ(lstatOf(keys()).st_mode & 07777, 0640u);
  EXPECT_EQ(lstatOf(keys()).st_uid, uid_);
  EXPECT_EQ(lstatOf(ssh() + "/sub").st_uid, uid_);
  EXPECT_EQ(lstatOf(ssh() + "/sub/inner").st_uid, 0u);
  EXPECT_EQ(testhost::run({"ls", "-A", ssh()}), "authorized_keys\nsub\n");
}

TEST_F(KeyFileTest, RefusedInputsWriteNothing) {
  struct Case {
    const char* name;
    std::string user;
    std::string key;
    std::vector<Forward> forwards;
    std::string error;
  };
  const Case cases[] = {
      {"unknown account",
       "gwsys-nobody",
       kKey,
       {},
       "lookup user gwsys-nobody: unknown user gwsys-nobody"},
      {"wildcard host",
       user_,
       kKey,
       {fwd("10.0.0.5", 22), fwd("*", 22)},
       "invalid forward address \"*\": an address may not hold \"*\""},
      {"bare IPv6",
       user_,
       kKey,
       {fwd("::1", 22)},
       "invalid forward address \"::1\": an IPv6 address must be written in square brackets, as "
       "[::1]"},
      {"port out of range",
       user_,
       kKey,
       {fwd("db", 0)},
       "invalid forward port 0 for address \"db\": a port is between 1 and 65535"},
      {"a second key line smuggled in",
       user_,
       std::string(kKey) + "\nssh-ed25519 AAAAevil",
       {},
       "public key for " + user_ + " spans several lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = WriteAuthorizedKeys(c.user, c.key, c.forwards);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
    EXPECT_NE(::access(ssh().c_str(), F_OK), 0) << ".ssh was created";
  }
}

// Links planted by the user in their own home must never make root write, read or give away a
// file elsewhere.
TEST_F(KeyFileTest, LinksInTheHomeAreRefused) {
  const std::string victimDir = dir_.Sub("victimdir");
  ASSERT_EQ(::mkdir(victimDir.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string writeError;    // empty: the write succeeds
    std::string disableError;  // empty: disabling succeeds
  };
  const std::string refusing = " is a symbolic link; refusing to follow it";
  const Case cases[] = {
      {".ssh is a link", [&] { ASSERT_EQ(::symlink(victimDir.c_str(), ssh().c_str()), 0); },
       "create .ssh dir: " + ssh() + refusing, "read authorized_keys: " + ssh() + refusing},
      {"authorized_keys is a link",
       [&] {
         ASSERT_EQ(::mkdir(ssh().c_str(), 0700), 0);
         ASSERT_EQ(::symlink(victim_.c_str(), keys().c_str()), 0);
       },
       "write authorized_keys: " + keys() + refusing, "read authorized_keys: " + keys() + refusing},
      {"the home is a link",
       [&] {
         ASSERT_EQ(::rename(home_.c_str(), dir_.Sub("realhome").c_str()), 0);
         ASSERT_EQ(::symlink(victimDir.c_str(), home_.c_str()), 0);
       },
       "create .ssh dir: " + home_ + refusing, "read authorized_keys: " + home_ + refusing},
      {"a hard link to a file of root inside .ssh",
       [&] {
         ASSERT_EQ(::mkdir(ssh().c_str(), 0700), 0);
         ASSERT_EQ(::link(victim_.c_str(), (ssh() + "/id_backup").c_str()), 0);
       },
       "chown .ssh dir: chown " + ssh() +
           "/id_backup: refusing to give away a file with 2 hard links",
       ""},
      {"another link inside .ssh is given away itself, not its target",
       [&] {
         ASSERT_EQ(::mkdir(ssh().c_str(), 0700), 0);
         ASSERT_EQ(::symlink(victim_.c_str(), (ssh() + "/known_hosts").c_str()), 0);
       },
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testhost::run({"rm", "-rf", home_, dir_.Sub("realhome")});
    ASSERT_EQ(::mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home_.c_str(), uid_, gid_), 0);
    c.plant();
    auto written = WriteAuthorizedKeys(user_, kKey, {fwd("db", 22)});
    if (c.writeError.empty()) {
      EXPECT_TRUE(written) << written.error().text();
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().text(), c.writeError);
    }
    expectVictimUntouched();
    EXPECT_EQ(testhost::run({"ls", "-A", victimDir}), "");
    testing::WriteText(victim_, "restrict root secret\n", 0600);
    auto disabled = DisableAuthorizedKeys(user_);
    if (c.disableError.empty()) {
      EXPECT_TRUE(disabled) << disabled.error().text();
    } else {
      ASSERT_FALSE(disabled);
      EXPECT_EQ(disabled.error().text(), c.disableError);
    }
    EXPECT_EQ(testing::ReadText(victim_), "restrict root secret\n");
    testing::WriteText(victim_, "root secret\n", 0600);
    // A planted home link goes before the next case resets the home.
    if (S_ISLNK(lstatOf(home_).st_mode)) ::unlink(home_.c_str());
  }
}

// Telling a file from what would be written must never take a different file for it.
TEST(IsKeyFileContentTest, AgreesWithTheBuiltFile) {
  const std::string options = "restrict,port-forwarding,permitopen=\"db:22\"";
  const std::string written = kHeader + options + " " + kKey + "\n";
  struct Case {
    const char* name;
    std::string content;
    std::string key;
  };
  const Case cases[] = {
      {"as written", written, kKey},
      {"key given with blanks around it", written, std::string("  ") + kKey + "\n"},
      {"no final line feed", written.substr(0, written.size() - 1), kKey},
      {"a second line", written + "ssh-ed25519 AAAA other\n", kKey},
      {"blank line after", written + "\n", kKey},
      {"other options", kHeader + "restrict " + kKey + "\n", kKey},
      {"another key", written, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGw5 alice@jump"},
      {"header missing", options + " " + kKey + "\n", kKey},
      {"key spanning lines", kHeader + options + " ssh-ed25519 A\nB\n", "ssh-ed25519 A\nB"},
      {"empty file", "", kKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = KeyFileContent("alice", c.key, options);
    EXPECT_EQ(IsKeyFileContent(c.content, c.key, options), built && *built == c.content);
  }
  EXPECT_TRUE(IsKeyFileContent(written, kKey, options));
}

// The reader opens a plain path in one call and walks the home otherwise; either way it follows
// links above the home but none in the home, .ssh or the file.
TEST(ReadKeyFileTest, TellsWhatIsThere) {
  testing::TempDir dir;
  const std::string real = dir.Sub("real"), home = dir.Sub("real/anna");
  const std::string ssh = home + "/.ssh", keys = ssh + "/authorized_keys";
  using Type = KeyFile::Type;
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string homeDir;  // as the account names it
    Type type;
    std::string content;
    std::string error;  // empty: read
  };
  auto sshDir = [&] { ASSERT_EQ(::mkdir(ssh.c_str(), 0700), 0); };
  auto keyFile = [&] {
    sshDir();
    testing::WriteText(keys, "restrict k\n", 0600);
  };
  // Where the links lead there is a key file to be taken by mistake.
  const std::string victim = dir.Sub("victim"), victimSsh = victim + "/.ssh";
  ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(victimSsh.c_str(), 0700), 0);
  testing::WriteText(victimSsh + "/authorized_keys", "ssh-ed25519 planted\n", 0600);
  testing::WriteText(victim + "/authorized_keys", "ssh-ed25519 planted\n", 0600);
  const std::string refusing = " is a symbolic link; refusing to follow it";
  const Case cases[] = {
      {"a plain file", keyFile, home, Type::kRegular, "restrict k\n", ""},
      {"a link above the home is followed",
       [&] {
         keyFile();
         ASSERT_EQ(::symlink(real.c_str(), dir.Sub("homes").c_str()), 0);
       },
       dir.Sub("homes/anna"), Type::kRegular, "restrict k\n", ""},
      {"no home", [&] { ASSERT_EQ(::rmdir(home.c_str()), 0); }, home, Type::kMissing, "", ""},
      {"no .ssh", [] {}, home, Type::kMissing, "", ""},
      {"no file", sshDir, home, Type::kMissing, "", ""},
      {"the file is a link",
       [&] {
         sshDir();
         ASSERT_EQ(::symlink((victimSsh + "/authorized_keys").c_str(), keys.c_str()), 0);
       },
       home, Type::kLink, "", ""},
      {"the file is a pipe",
       [&] {
         sshDir();
         ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0);
       },
       home, Type::kOther, "", ""},
      {"the file is a directory",
       [&] {
         sshDir();
         ASSERT_EQ(::mkdir(keys.c_str(), 0700), 0);
       },
       home, Type::kOther, "", ""},
      {".ssh is a link", [&] { ASSERT_EQ(::symlink(victimSsh.c_str(), ssh.c_str()), 0); }, home,
       Type::kMissing, "", ssh + refusing},
      {"the home is a link",
       [&] {
         ASSERT_EQ(::rmdir(home.c_str()), 0);
         ASSERT_EQ(::symlink(victim.c_str(), home.c_str()), 0);
       },
       home, Type::kMissing, "", home + refusing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(("rm -rf " + real + " " + dir.Sub("homes")).c_str()), 0);
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    c.plant();
    auto read = ReadKeyFile(c.homeDir);
    if (!c.error.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->type, c.type);
    EXPECT_EQ(read->content, c.content);
    if (c.type == Type::kRegular) {
      EXPECT_EQ(read->mode, 0600u);
      EXPECT_EQ(read->uid, ::geteuid());
    }
  }
}

TEST_F(KeyFileTest, DisableCommentsOutEveryKeyLine) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string line = std::string("restrict,port-forwarding,permitopen=\"db:22\" ") + kKey;
  const Case cases[] = {
      {"managed file", kHeader + line + "\n", kHeader + "# LOCKED: " + line + "\n"},
      {"twice is once", kHeader + "# LOCKED: " + line + "\n", kHeader + "# LOCKED: " + line + "\n"},
      {"keys without options and indented keys too; blank and comment lines stay",
       "\n" + std::string(kKey) + "\n  restrict indented\nrestrict\n  # note\n \t\n",
       "\n# LOCKED: " + std::string(kKey) +
           "\n# LOCKED:   restrict indented\n# LOCKED: restrict\n" + "  # note\n \t\n"},
      {"no final line feed", "restrict x", "# LOCKED: restrict x"},
      {"empty file", "", ""},
  };
  ASSERT_EQ(::mkdir(ssh().c_str(), 0750), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteText(keys(), c.before, 0644);
    ASSERT_EQ(::chmod(keys().c_str(), 0644), 0);
    ASSERT_EQ(::chown(keys().c_str(), uid_, gid_), 0);
    ASSERT_TRUE(DisableAuthorizedKeys(user_));
    EXPECT_EQ(testing::ReadText(keys()), c.after);
    struct stat st = lstatOf(keys());
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, uid_);
  }
  // The directory is not given away by a lock.
  EXPECT_EQ(lstatOf(ssh()).st_uid, 0u);

  // Unlocking rewrites the whole file: the same as a fresh write, without the prefix.
  ASSERT_TRUE(WriteAuthorizedKeys(user_, kKey, {fwd("db", 22)}));
  EXPECT_EQ(testing::ReadText(keys()), kHeader + line + "\n");
}

TEST_F(KeyFileTest, DisableWithoutAKeyFileCreatesNothing) {
  ASSERT_TRUE(DisableAuthorizedKeys(user_));
  EXPECT_NE(::access(ssh().c_str(), F_OK), 0);
  ASSERT_EQ(::rmdir(home_.c_str()), 0);
  EXPECT_TRUE(DisableAuthorizedKeys(user_));
  EXPECT_NE(::access(home_.c_str(), F_OK), 0);
  auto unknown = DisableAuthorizedKeys("gwsys-nobody");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "lookup user gwsys-nobody: unknown user gwsys-nobody");
}

}  // namespace
}  // namespace gatewright::sysadm
