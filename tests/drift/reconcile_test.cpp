// Reconcile on a temporary host: what it reports and records, a second run that changes nothing,
// and a clone of the state repository reconciled into another home root giving the same key files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "audit/audit.h"
#include "base/process.h"
#include "layout_fixture.h"
#include "store/store.h"

namespace gatewright::drift {
namespace {

using ::testing::ElementsAre;

// Returns what Reconcile printed; a failed result is recorded as a test failure, but the captured
// text is still returned for comparison.
std::string RunReconcile(const config::Config& cfg, const HostLayout& layout) {
  return Captured([&](std::FILE* f) {
    auto done = Reconcile(cfg, layout, f);
    EXPECT_TRUE(done) << done.error().text();
  });
}

// Reconciles on one host, then on a second host whose state directory is a git clone of the first,
// and expects byte-identical key files even though the homes live under another root.
TEST_F(LayoutTest, CloneReconciledIntoAnotherHomeRootGivesTheSameKeyFiles) {
  auto repo = store::New(cfg_.StateDir);
  ASSERT_TRUE(repo);
  // store::New makes the state directory a repository, which the second host clones below.
  ASSERT_TRUE(repo->Save(st_, "site"));
  ::unlink(Keys("alice").c_str());
  Restore("bob", sysadm::KeyFileForm::kActive);

  EXPECT_EQ(RunReconcile(cfg_, layout_),
            "alice: ключевой файл переписан\n"
            "bob: ключевой файл переписан\n"
            "изменено пользователей: 2, на хосте: 0\n");
  // Check exits 0 after the repair, and a second reconcile has nothing left to do.
  EXPECT_EQ(RunCheck().first, 0);
  EXPECT_EQ(RunReconcile(cfg_, layout_), "изменений нет\n");
  std::vector<std::string> records;
  for (const auto& e : audit::ReadRecent(cfg_.AuditLog, 10).Events) {
    records.push_back(e.User + " " + e.Action + " " + e.Detail);
  }
  // Only the repairing run left records, one per user, each with action admin.
  EXPECT_THAT(records, ElementsAre("alice admin reconciled: key file rewritten",
                                   "bob admin reconciled: key file rewritten"));

  std::map<std::string, std::string> first;
  for (const char* user : {"alice", "bob"}) first[user] = testing::ReadText(Keys(user));
  // Kept before Build points cfg_.StateDir at the second host.
  const std::string firstState = cfg_.StateDir;

  // A second jump host: the same accounts with homes elsewhere, the state cloned with git.
  testing::TempDir other;
  // Build saves state and writes alice's and bob's key files there; both are then removed, so the
  // clone supplies the state and reconcile writes the keys from nothing.
  Build(other.Sub("host"));
  std::filesystem::remove_all(cfg_.StateDir);
  std::filesystem::remove_all(other.Sub("host/home"));
  base::Completed cloned =
      base::RunCombined({.argv = {"git", "clone", "-q", firstState, cfg_.StateDir}});
  ASSERT_TRUE(cloned.status) << cloned.output;

  EXPECT_EQ(RunReconcile(cfg_, layout_),
            "alice: ключевой файл переписан\n"
            "bob: ключевой файл переписан\n"
            "изменено пользователей: 2, на хосте: 0\n");
  for (const char* user : {"alice", "bob"}) {
    SCOPED_TRACE(user);
    // Same bytes under a different home root: the file content depends on the state, not on where
    // the homes are.
    EXPECT_EQ(testing::ReadText(Keys(user)), first[user]);
  }
  // carol has no issued key, so reconcile creates no file for her.
  EXPECT_FALSE(std::filesystem::exists(Keys("carol")));
  EXPECT_EQ(RunCheck().first, 0);
}

// Each key file drift is repaired so that check is clean again; sessions end exactly when the old
// file admitted something the new one does not.
TEST_F(LayoutTest, ReconcileRepairsKeyFilesAndEndsSessionsWhereAccessShrank) {
  const model::Forward pg{"db", "10.0.0.5", 5432, "pg", ""};
  // A destination the state grants to nobody.
  const model::Forward other{"x", "10.9.9.9", 22, "ssh", ""};
  struct Case {
    const char* name;
    std::string user;
    std::function<void()> drift;
    bool sessionsEnd;
  };
  // sessionsEnd is false only where the file admits no more than the state does: an ownership
  // change, a mode change, or fewer destinations.
  const std::vector<Case> cases = {
      {"link in the file's place", "alice",
       [&] {
         testing::WriteText(Home("alice") + "/other", "");
         ::unlink(Keys("alice").c_str());
         // The relative target resolves from .ssh to the empty file in alice's home.
         ASSERT_EQ(::symlink("../other", Keys("alice").c_str()), 0);
       },
       true},
      {"owned by root", "alice", [&] { ASSERT_EQ(::chown(Keys("alice").c_str(), 0, 0), 0); },
       false},
      {"readable by all", "alice", [&] { ASSERT_EQ(::chmod(Keys("alice").c_str(), 0644), 0); },
       false},
      {"key added by hand", "alice",
       [&] {
         testing::WriteText(Keys("alice"),
                            testing::ReadText(Keys("alice")) + "ssh-ed25519 AAAAhand x\n", 0600);
       },
       true},
      {"fewer destinations than now", "alice",
       [&] { Restore("alice", sysadm::KeyFileForm::kActive, std::vector<model::Forward>{pg}); },
       false},
      {"a destination taken away since", "alice",
       [&] {
         // Users[0] is alice; this is her current forwards plus one the state does not grant.
         auto more = st_.AllowedForwards(st_.Users[0]);
         more.push_back(other);
         Restore("alice", sysadm::KeyFileForm::kActive, more);
       },
       true},
      {"locked user's key active", "bob", [&] { Restore("bob", sysadm::KeyFileForm::kActive); },
       true},
      {"key line without an issued key", "carol",
       [&] {
         ::mkdir(Home("carol").c_str(), 0700);
         ::mkdir((Home("carol") + "/.ssh").c_str(), 0700);
         testing::WriteText(Keys("carol"), "ssh-ed25519 AAAAhand x\n", 0600);
       },
       true},
  };
  // Each case starts from a clean host, and recorded calls are cleared after the drift, so only
  // reconcile's calls are counted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    c.drift();
    fakes_.ClearCalls();
    EXPECT_EQ(RunReconcile(cfg_, layout_),
              c.user + ": ключевой файл переписан\n" + "изменено пользователей: 1, на хосте: 0\n");
    EXPECT_EQ(RunCheck().first, 0);
    const std::string pkill = "pkill -KILL -u " + c.user;
    const auto calls = fakes_.Calls();
    // pkill must run exactly once when sessions end, and never otherwise.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), pkill), c.sessionsEnd ? 1 : 0);
  }
}

// mallory is in the jump group but not in the state, and alice, though in the state, is taken out
// of the group; reconcile must report both and touch neither.
TEST_F(LayoutTest, ReconcileLeavesWhatItMustNotChange) {
  // Turns the state directory, already written by Build, into a repository.
  ASSERT_TRUE(store::New(cfg_.StateDir));
  accounts_.push_back({"mallory", 4309, "/bin/bash"});
  Account("alice").member = false;
  WriteAccounts();
  std::string out;
  out = Captured([&](std::FILE* f) {
    auto done = Reconcile(cfg_, layout_, f);
    // ASSERT_FALSE here returns only from the lambda, so the captured output is still compared
    // below.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "reconcile: 1 item(s) could not be reconciled");
  });
  EXPECT_EQ(out,
            "не исправлено: alice: account \"alice\" is not managed by gatewright: it is not a "
            "member of ssh-jump-users\n"
            "оставлено как есть: mallory: учётная запись в группе ssh-jump-users неизвестна "
            "состоянию\n"
            "изменений нет; не исправлено: 1\n");
  // Neither account was touched by any tool.
  for (const auto& call : fakes_.Calls()) {
    // No recorded tool call may mention either name.
    EXPECT_EQ(call.find("alice"), std::string::npos) << call;
    EXPECT_EQ(call.find("mallory"), std::string::npos) << call;
  }
}

}  // namespace
}  // namespace gatewright::drift
