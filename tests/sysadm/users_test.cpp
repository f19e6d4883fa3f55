/*
 * Tests the account operations and their helpers: first the pure helpers firstExisting and runCmd,
 * then each account operation with every system tool replaced by a recording fake, then the same
 * operations against the real tools on a throwaway account. FakePrograms records each call as an
 * argument vector, so the tests can check exact argv, call order and that nothing runs after a
 * failure or a refusal. FakeAccounts supplies account entries for names the real database lacks,
 * which lets the refusal rules (uid 0, membership of the jump group) be exercised without touching
 * real accounts. Tests that change the host require root.
 */
#include "sysadm/users.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/text.h"
#include "host_fixture.h"
#include "support/fake_programs.h"
#include "support/temp_dir.h"
#include "sysadm/authorized_keys.h"
#include "sysadm/sshd_config.h"

namespace gatewright::sysadm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Calls = std::vector<std::vector<std::string>>;

// The exact text every root-only operation returns to a non-root caller, checked for each
// operation in RootAndNameAreCheckedFirst.
constexpr const char* kRootError = "this operation requires root; run gatewright with sudo";

using testhost::NotRoot;

// The fallback is the last entry when nothing exists, and an empty string for an empty list;
// existence follows symlinks, so a link whose target is missing counts as absent.
TEST(FirstExistingTest, PicksTheFirstPathThatExists) {
  testing::TempDir dir;
  testing::WriteText(dir.Sub("present"), "");
  // The link points at dir/missing, which is never created, so it dangles.
  ASSERT_EQ(::symlink(dir.Sub("missing").c_str(), dir.Sub("dangling").c_str()), 0);
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string want;
  };
  const Case cases[] = {
      {"none exists: the last entry", {dir.Sub("a"), dir.Sub("b"), dir.Sub("c")}, dir.Sub("c")},
      {"only the second", {dir.Sub("a"), dir.Sub("present"), dir.Sub("c")}, dir.Sub("present")},
      {"first wins", {dir.Sub("present"), "/"}, dir.Sub("present")},
      {"a dangling link does not exist", {dir.Sub("dangling"), "/"}, "/"},
      {"empty list", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstExisting(c.paths), c.want);
  }
  // NologinShell uses this search order, so a host with neither nologin path gets /bin/false, the
  // last entry.
  EXPECT_EQ(NologinShell(), firstExisting({"/usr/sbin/nologin", "/sbin/nologin", "/bin/false"}));
}

// runCmd's error text is "program [args joined by spaces]: cause: output", and the cause is kept
// as its own error; on success the tool's output is discarded.
TEST(RunCmdTest, FormatsFailuresWithProgramArgumentsAndOutput) {
  testing::FakePrograms fakes;
  fakes.Add("usermod", 6, "usermod: user 'alice' does not exist\n");
  fakes.Add("true-ish", 0, "ignored output\n");
  EXPECT_TRUE(runCmd("true-ish", {"x"}));
  auto failed = runCmd("usermod", {"-L", "alice"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "usermod [-L alice]: exit status 6: usermod: user 'alice' does not exist\n");
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_EQ(failed.error().cause()->text(), "exit status 6");

  // When the program is not found, the cause comes from the executable lookup and the output part
  // is empty, hence the trailing ": "; the argument "a b" appears in the brackets unquoted.
  auto missing = runCmd("gw-no-such-tool", {"a b"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().text(),
      "gw-no-such-tool [a b]: exec: \"gw-no-such-tool\": executable file not found in $PATH: ");
}

// The account operations with every tool faked: argument vectors, order, error texts and what is
// not run after a failure. The jump group exists for these cases; "missing group" is its own test.
TEST(AccountToolsTest, ArgumentVectorsOrderAndErrors) {
  GW_REQUIRE_ROOT();
  testhost::HostGuard host;
  // The group is made here so that CreateSystemUser has no reason to run groupadd, keeping it out
  // of the expected call lists.
  if (!testhost::groupKnown(kJumpGroup)) testhost::run({"groupadd", kJumpGroup});
  const std::string user = "gwfakeuser";  // every tool is a fake
  // CreateSystemUser asks the real account database, which does not know the name.
  auto create = [&] { return CreateSystemUser(user); };
  // The user is given uid 4242 and the true flag that gwfakeother lacks in the refusal test, so
  // the managed-account check passes for every case below.
  testhost::FakeAccounts accounts({{user, 4242, 4242, "/nonexistent", true}});
  const std::vector<std::string> useradd = {
      "useradd",  "--create-home", "--shell", NologinShell(), "--comment", "managed by gatewright",
      "--groups", kJumpGroup,      user};
  // The bracketed form runCmd puts in errors; "managed by gatewright" shows that arguments with
  // spaces are not quoted.
  const std::string useraddList = "useradd [--create-home --shell " + NologinShell() +
                                  " --comment managed by gatewright --groups ssh-jump-users " +
                                  user + "]";
  struct Case {
    const char* name;
    std::function<base::Status()> op;
    // A non-empty name replaces that tool's succeeding fake with one that exits with status and
    // prints "tool said no".
    std::string failingTool;  // empty: every tool succeeds
    int status;
    // Empty means the operation must succeed; otherwise the full error text expected.
    std::string error;
    // Every argv expected, in order; tools after a failing step must be absent.
    Calls calls;
  };
  auto lock = [&] { return LockSystemUser(user); };
  auto unlock = [&] { return UnlockSystemUser(user); };
  auto remove = [&] { return DeleteSystemUser(user); };
  auto terminate = [&] { return TerminateSessions(user); };
  // Most steps wrap the tool's error in a prefix naming the step, such as "lock account" or
  // "un-expire account", while delete and terminate return runCmd's text as is. Lock runs usermod
  // -L then chage -E 1 (expiry on day 1 of the epoch); unlock runs usermod -U then chage -E -1,
  // which clears the expiry. pkill's status 1, no process matched, counts as success.
  const Case cases[] = {
      {"create", create, "", 0, "", {useradd, {"passwd", "-l", user}}},
      {"create: useradd fails",
       create,
       "useradd",
       9,
       "useradd " + user + ": " + useraddList + ": exit status 9: tool said no\n",
       {useradd}},
      {"create: passwd fails",
       create,
       "passwd",
       3,
       "lock password for " + user + ": passwd [-l " + user + "]: exit status 3: tool said no\n",
       {useradd, {"passwd", "-l", user}}},
      {"lock", lock, "", 0, "", {{"usermod", "-L", user}, {"chage", "-E", "1", user}}},
      {"lock: usermod fails",
       lock,
       "usermod",
       6,
       "lock account " + user + ": usermod [-L " + user + "]: exit status 6: tool said no\n",
       {{"usermod", "-L", user}}},
      {"lock: chage fails",
       lock,
       "chage",
       1,
       "expire account " + user + ": chage [-E 1 " + user + "]: exit status 1: tool said no\n",
       {{"usermod", "-L", user}, {"chage", "-E", "1", user}}},
      {"unlock", unlock, "", 0, "", {{"usermod", "-U", user}, {"chage", "-E", "-1", user}}},
      {"unlock: usermod fails",
       unlock,
       "usermod",
       6,
       "unlock account " + user + ": usermod [-U " + user + "]: exit status 6: tool said no\n",
       {{"usermod", "-U", user}}},
      {"unlock: chage fails",
       unlock,
       "chage",
       1,
       "un-expire account " + user + ": chage [-E -1 " + user + "]: exit status 1: tool said no\n",
       {{"usermod", "-U", user}, {"chage", "-E", "-1", user}}},
      {"delete", remove, "", 0, "", {{"userdel", "-r", user}}},
      {"delete: userdel fails, not wrapped",
       remove,
       "userdel",
       6,
       "userdel [-r " + user + "]: exit status 6: tool said no\n",
       {{"userdel", "-r", user}}},
      {"terminate", terminate, "", 0, "", {{"pkill", "-KILL", "-u", user}}},
      {"terminate: no process matched",
       terminate,
       "pkill",
       1,
       "",
       {{"pkill", "-KILL", "-u", user}}},
      {"terminate: pkill fails",
       terminate,
       "pkill",
       2,
       "pkill [-KILL -u " + user + "]: exit status 2: tool said no\n",
       {{"pkill", "-KILL", "-u", user}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakePrograms fakes;
    for (const char* tool :
         {"groupadd", "useradd", "passwd", "usermod", "chage", "userdel", "pkill"}) {
      fakes.Add(tool);
    }
    // Adding a tool again replaces the fake added in the loop above.
    if (!c.failingTool.empty()) fakes.Add(c.failingTool, c.status, "tool said no\n");
    auto done = c.op();
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error().text();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text(), c.error);
    }
    // Compared as whole vectors, so an extra, missing or reordered call fails the case.
    EXPECT_EQ(fakes.CallVectors(), c.calls);
  }
}

// Only accounts in the jump group, and never uid 0, are changed: a wrong name must not lock, delete
// or rewrite the keys of one of the host's own accounts. Nothing runs for a refused account.
TEST(AccountToolsTest, AccountsOutsideTheJumpGroupAreRefused) {
  // Both fake accounts are refused before any tool runs: gwfakeroot for uid 0 even though its flag
  // is set, gwfakeother for lacking membership. The key operations go through the same check.
  GW_REQUIRE_ROOT();
  testing::FakePrograms fakes;
  for (const char* tool : {"usermod", "chage", "userdel", "pkill"}) fakes.Add(tool);
  testhost::FakeAccounts accounts({{"gwfakeroot", 0, 0, "/nonexistent", true},
                                   {"gwfakeother", 4243, 4243, "/nonexistent", false}});
  using NameOp = std::function<base::Status(const std::string&)>;
  const std::pair<const char*, NameOp> ops[] = {
      {"lock", LockSystemUser},
      {"unlock", UnlockSystemUser},
      {"delete", DeleteSystemUser},
      {"terminate", TerminateSessions},
      {"write keys",
       [](const std::string& n) { return WriteAuthorizedKeys(n, "ssh-ed25519 AAAA", {}); }},
      {"disable keys", DisableAuthorizedKeys},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto root = op("gwfakeroot");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().text(),
              "account \"gwfakeroot\" is not managed by gatewright: it has uid 0");
    auto other = op("gwfakeother");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(),
              "account \"gwfakeother\" is not managed by gatewright: it is not a member of "
              "ssh-jump-users");
  }
  // No tool ran for any refused call.
  EXPECT_THAT(fakes.Calls(), IsEmpty());
}

// The same with the real tools: a host account outside the jump group keeps its password, expiry,
// home and key file.
TEST(AccountToolsTest, RealAccountOutsideTheJumpGroupStaysUntouched) {
  GW_REQUIRE_ROOT();
  testhost::HostGuard host;
  if (!testhost::groupKnown(kJumpGroup)) testhost::run({"groupadd", kJumpGroup});
  const std::string user = host.NewAccountName();
  // Created straight with useradd and no --groups, so the account is outside the jump group.
  testhost::run({"useradd", "--create-home", "--shell", "/bin/false", user});
  const std::string keys = "/home/" + user + "/.ssh/authorized_keys";
  testhost::run({"mkdir", "-p", "/home/" + user + "/.ssh"});
  const std::string keyLine = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGw4 own@laptop\n";
  testing::WriteText(keys, keyLine, 0600);
  // The whole shadow line is compared before and after, covering the password lock and expiry
  // fields that lock and unlock would change.
  auto shadowOf = [&] { return testhost::run({"getent", "shadow", user}); };
  const std::string shadowBefore = shadowOf();

  using NameOp = std::function<base::Status(const std::string&)>;
  const std::pair<const char*, NameOp> ops[] = {
      {"lock", LockSystemUser},
      {"unlock", UnlockSystemUser},
      {"terminate", TerminateSessions},
      {"write keys",
       [](const std::string& n) { return WriteAuthorizedKeys(n, "ssh-ed25519 AAAA", {}); }},
      {"disable keys", DisableAuthorizedKeys},
      {"delete", DeleteSystemUser},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto refused = op(user);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "account " + base::Quote(user) +
                                          " is not managed by gatewright: it is not a member of "
                                          "ssh-jump-users");
  }
  // The account, its shadow entry and its key file all survive every refused operation, delete
  // included.
  EXPECT_TRUE(UserExists(user));
  EXPECT_EQ(shadowOf(), shadowBefore);
  EXPECT_EQ(testing::ReadText(keys), keyLine);
}

TEST(AccountToolsTest, MissingJumpGroupIsCreatedBeforeTheAccount) {
  GW_REQUIRE_ROOT();
  testhost::HostGuard host;
  // Only runs on a host without the group, since the fake groupadd cannot create it.
  if (testhost::groupKnown(kJumpGroup)) GTEST_SKIP() << "the jump group exists on this host";
  testing::FakePrograms fakes;
  for (const char* tool : {"useradd", "passwd"}) fakes.Add(tool);
  fakes.Add("groupadd");
  ASSERT_TRUE(CreateSystemUser("gwfakeuser"));
  const auto calls = fakes.Calls();
  // groupadd, useradd and passwd, in that order.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "groupadd ssh-jump-users");
  EXPECT_THAT(calls[1], ::testing::StartsWith("useradd "));

  // The group still does not exist after the faked groupadd, so the second attempt runs groupadd
  // again and its calls are checked on their own.
  fakes.ClearCalls();
  fakes.Add("groupadd", 10, "groupadd: cannot lock /etc/group\n");
  auto failed = CreateSystemUser("gwfakeuser");
  ASSERT_FALSE(failed);
  // A groupadd failure is prefixed "ensure jump group" and stops the operation before useradd.
  EXPECT_EQ(failed.error().text(),
            "ensure jump group: groupadd [ssh-jump-users]: exit status 10: groupadd: cannot lock "
            "/etc/group\n");
  EXPECT_THAT(fakes.Calls(), ElementsAre("groupadd ssh-jump-users"));
}

TEST(AccountToolsTest, ExistingAccountIsRefusedBeforeAnyTool) {
  GW_REQUIRE_ROOT();
  testing::FakePrograms fakes;
  for (const char* tool : {"groupadd", "useradd", "passwd"}) fakes.Add(tool);
  // Existence is checked against the account database before any tool runs; root is present on
  // every host.
  auto done = CreateSystemUser("root");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "system user \"root\" already exists");
  EXPECT_THAT(fakes.Calls(), IsEmpty());
  EXPECT_TRUE(UserExists("root"));
  EXPECT_FALSE(UserExists("gw-no-such-account"));
}

// Every operation that takes a user name refuses a bad one, and needs root, before it runs or
// touches anything.
TEST(AccountToolsTest, RootAndNameAreCheckedFirst) {
  GW_REQUIRE_ROOT();
  testing::FakePrograms fakes;
  for (const char* tool : {"groupadd", "useradd", "passwd", "usermod", "chage", "userdel", "pkill",
                           "sshd", "systemctl"}) {
    fakes.Add(tool);
  }
  using NameOp = std::function<base::Status(const std::string&)>;
  const std::pair<const char*, NameOp> ops[] = {
      {"create", CreateSystemUser},
      {"lock", LockSystemUser},
      {"unlock", UnlockSystemUser},
      {"delete", DeleteSystemUser},
      {"terminate", TerminateSessions},
      {"write keys",
       [](const std::string& n) { return WriteAuthorizedKeys(n, "ssh-ed25519 AAAA", {}); }},
      {"disable keys", DisableAuthorizedKeys},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    // Names with path separators, a bare ".." and a leading dash are refused before reaching a
    // tool or a path.
    for (const char* bad : {"../../etc", "a/b", "..", "-r"}) {
      auto refused = op(bad);
      ASSERT_FALSE(refused);
      EXPECT_THAT(refused.error().text(), ::testing::StartsWith("invalid user name "));
    }
  }
  {
    // Within this scope the operations see a non-root caller, so each valid name must still be
    // refused for lack of root.
    NotRoot user;
    ASSERT_TRUE(user.ok());
    for (const auto& [name, op] : ops) {
      if (std::string(name).ends_with("keys")) continue;  // key files rely on the caller's check
      SCOPED_TRACE(name);
      auto refused = op("alice");
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().text(), kRootError);
    }
    EXPECT_EQ(InstallSSHDConfig().error().text(), kRootError);
    EXPECT_EQ(RequireRoot().error().text(), kRootError);
  }
  // Back as root the check passes, and none of the refusals above ran a single tool.
  EXPECT_TRUE(RequireRoot());
  EXPECT_THAT(fakes.Calls(), IsEmpty());
}

// The real account tools on a throwaway account: what each operation leaves in the account
// database.
TEST(AccountLifecycleTest, RealToolsCreateLockUnlockDelete) {
  GW_REQUIRE_ROOT();
  testhost::HostGuard host;
  const std::string user = host.NewAccountName();

  ASSERT_TRUE(CreateSystemUser(user));
  ASSERT_TRUE(UserExists(user));
  const passwd* pw = ::getpwnam(user.c_str());
  ASSERT_NE(pw, nullptr);
  const std::string home = pw->pw_dir;
  const uid_t uid = pw->pw_uid;
  // The shell chosen by NologinShell, the fixed comment, a home owned by the new uid and
  // membership of the jump group are what CreateSystemUser sets up.
  EXPECT_EQ(std::string(pw->pw_shell), NologinShell());
  EXPECT_EQ(std::string(pw->pw_gecos), "managed by gatewright");
  struct stat st {};
  ASSERT_EQ(::stat(home.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  const group* jump = ::getgrnam(kJumpGroup);
  ASSERT_NE(jump, nullptr);
  bool member = false;
  for (char** m = jump->gr_mem; *m != nullptr; ++m) member |= user == *m;
  EXPECT_TRUE(member);
  auto shadowOf = [&] {
    const spwd* sp = ::getspnam(user.c_str());
    // "?" and -2 mark a missing shadow entry so it cannot match either expected expiry value, 1 or
    // -1.
    return sp == nullptr ? std::pair<std::string, long>{"?", -2}
                         : std::pair<std::string, long>{sp->sp_pwdp, sp->sp_expire};
  };
  // passwd -l leaves a "!" prefix on the password field, and no expiry is set (-1).
  EXPECT_EQ(shadowOf().first.substr(0, 1), "!");
  EXPECT_EQ(shadowOf().second, -1);

  auto again = CreateSystemUser(user);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "system user " + base::Quote(user) + " already exists");

  ASSERT_TRUE(LockSystemUser(user));
  EXPECT_EQ(shadowOf().first.substr(0, 1), "!");
  // chage -E 1 stores day 1 in the expiry field.
  EXPECT_EQ(shadowOf().second, 1);

  // usermod -U on an account that never had a password warns and keeps it locked, with status 0;
  // key authentication does not need one.
  ASSERT_TRUE(UnlockSystemUser(user));
  EXPECT_EQ(shadowOf().second, -1);

  EXPECT_TRUE(TerminateSessions(user));  // nothing runs: success
  ASSERT_TRUE(DeleteSystemUser(user));
  EXPECT_FALSE(UserExists(user));
  // userdel -r removes the home directory too.
  EXPECT_NE(::stat(home.c_str(), &st), 0);

  auto gone = DeleteSystemUser(user);
  ASSERT_FALSE(gone);
  // A second delete gets userdel's own exit status 6 and message, unwrapped.
  EXPECT_EQ(gone.error().text(), "userdel [-r " + user + "]: exit status 6: userdel: user '" +
                                     user + "' does not exist\n");
}

}  // namespace
}  // namespace gatewright::sysadm
