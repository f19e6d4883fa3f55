#include "store/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "support/temp_dir.h"

namespace gatewright::store {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every test sees a git without global or system configuration, as on a fresh CI machine where
// no committer identity was ever set.
class NoGitConfig : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
};
const auto* const kNoGitConfig = ::testing::AddGlobalTestEnvironment(new NoGitConfig);

std::string ReadLinkOf(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Output of git in `dir`, failing the test when git fails.
std::string Git(const std::string& dir, std::vector<std::string> args) {
  base::Command git;
  git.argv = {"git"};
  git.argv.insert(git.argv.end(), args.begin(), args.end());
  git.dir = dir;
  git.extra_env = {"LC_ALL=C"};
  base::Completed done = base::RunCombined(git);
  EXPECT_TRUE(done.status) << done.output;
  return done.output;
}

int CommitCount(const std::string& dir) {
  return std::stoi(Git(dir, {"rev-list", "--count", "HEAD"}));
}

// A small state that differs for every `version`.
model::State StateVersion(int version) {
  model::State st;
  st.Hosts.push_back({"db", "10.0.0.5", "", {{"pg", 5432, "PostgreSQL"}}});
  st.Groups.push_back({"devs", "", {{"db", "pg"}}});
  model::User u;
  u.Username = "user" + std::to_string(version);
  u.Groups = {"devs"};
  u.Status = "active";
  u.Comment = "Иван";
  u.CreatedAt = {1784784545 + version, 123456789, 3 * 3600};
  st.Users.push_back(u);
  return st;
}

Store MustNew(const std::string& dir) {
  auto made = New(dir);
  EXPECT_TRUE(made) << made.error().text();
  return made ? *made : Store{dir};
}

TEST(StoreNew, CreatesDirectoryAndRepositoryOnFirstStart) {
  TempDir tmp;
  const std::string dir = tmp.Sub("var/state");
  const mode_t old_mask = ::umask(022);
  Store store = MustNew(dir);
  ::umask(old_mask);

  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  EXPECT_EQ(Git(dir, {"config", "user.name"}), "gatewright\n");
  EXPECT_NE(Git(dir, {"config", "user.email"}), "");

  auto loaded = store.Load();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, model::State{});
  EXPECT_NE(::access((dir + "/state.yaml").c_str(), F_OK), 0);
}

TEST(StoreNew, LeavesAnExistingGitEntryAlone) {
  TempDir tmp;
  // Any kind of entry counts; a plain file proves git init was not run over it.
  WriteText(tmp.Sub(".git"), "gitdir: elsewhere\n");
  EXPECT_TRUE(New(tmp.path()));
  EXPECT_EQ(ReadText(tmp.Sub(".git")), "gitdir: elsewhere\n");
}

TEST(StoreSave, CommitsEachChangeAndNothingForAnUnchangedState) {
  TempDir tmp;
  Store store = MustNew(tmp.path());
  const model::State first = StateVersion(1);

  const mode_t old_mask = ::umask(022);
  auto saved = store.Save(first, "добавлен пользователь user1");
  ::umask(old_mask);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(ReadText(tmp.Sub("state.yaml")), model::EncodeState(first));
  struct stat info {};
  ASSERT_EQ(::stat(tmp.Sub("state.yaml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(Git(tmp.path(), {"log", "-1", "--format=%s %an"}),
            "добавлен пользователь user1 gatewright\n");
  EXPECT_EQ(Git(tmp.path(), {"ls-files"}), "state.yaml\n");

  auto loaded = store.Load();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, first);

  auto unchanged = store.Save(first, "again");
  EXPECT_TRUE(unchanged) << unchanged.error().text();
  EXPECT_EQ(CommitCount(tmp.path()), 1);

  ASSERT_TRUE(store.Save(StateVersion(2), "second"));
  EXPECT_EQ(CommitCount(tmp.path()), 2);
  EXPECT_EQ(Git(tmp.path(), {"status", "--porcelain", "--", "state.yaml"}), "");
}

// Debian's git speaks Russian under LANGUAGE=ru even with LC_ALL=C.UTF-8; the store must still
// recognise its refusal to make an empty commit.
TEST(StoreSave, UnchangedSaveSucceedsUnderARussianLocale) {
  TempDir tmp;
  Store store = MustNew(tmp.path());
  ASSERT_TRUE(store.Save(StateVersion(1), "first"));

  // A git that records the locale it was started with before running the real one.
  const std::string real_git = base::LookPath("git");
  ASSERT_FALSE(real_git.empty());
  ASSERT_EQ(::mkdir(tmp.Sub("bin").c_str(), 0755), 0);
  WriteText(tmp.Sub("bin/git"),
            "#!/bin/sh\necho \"LC_ALL=$LC_ALL\" >>" + tmp.Sub("git-env") + "\nexec " + real_git +
                " \"$@\"\n",
            0755);

  ScopedEnv path("PATH", tmp.Sub("bin") + ":" + std::getenv("PATH"));
  ScopedEnv language("LANGUAGE", "ru");
  ScopedEnv lang("LANG", "ru_RU.UTF-8");
  ScopedEnv lc_all("LC_ALL", "C.UTF-8");

  auto unchanged = store.Save(StateVersion(1), "same again");
  EXPECT_TRUE(unchanged) << unchanged.error().text();
  // Whether or not this machine has git's Russian messages, both runs were in the C locale.
  EXPECT_EQ(ReadText(tmp.Sub("git-env")), "LC_ALL=C\nLC_ALL=C\n");
  EXPECT_EQ(CommitCount(tmp.path()), 1);
}

TEST(StoreErrors, EachStepNamesItsFailure) {
  TempDir tmp;
  const std::string dir = tmp.Sub("state");
  Store store = MustNew(dir);
  const model::State st = StateVersion(1);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<base::Status()> act;
    std::string text;  // the expected error text, or its beginning when `prefix`
    bool prefix;
    std::function<void()> undo;
  };
  const std::string tmpfile = dir + "/state.yaml.tmp";
  const std::string state = dir + "/state.yaml";
  const std::string index_lock = dir + "/.git/index.lock";
  const Case cases[] = {
      {"state dir under a file", [&] { WriteText(tmp.Sub("file"), ""); },
       [&] { return New(tmp.Sub("file/state")).map([](Store) {}); },
       "create state dir: mkdir " + tmp.Sub("file") + ": not a directory", false, [] {}},
      {"state file unreadable", [&] { ::mkdir(state.c_str(), 0755); },
       [&] { return store.Load().map([](model::State) {}); }, "read state: ", true,
       [&] { ::rmdir(state.c_str()); }},
      {"temporary file not writable", [&] { ::mkdir(tmpfile.c_str(), 0755); },
       [&] { return store.Save(st, "m"); }, "write state: open " + tmpfile + ": is a directory",
       false, [&] { ::rmdir(tmpfile.c_str()); }},
      {"state file is a directory",
       [&] {
         ::mkdir(state.c_str(), 0755);
         WriteText(state + "/keep", "");
       },
       [&] { return store.Save(st, "m"); },
       "write state: link " + state + " " + state + ".prev: operation not permitted", false,
       [&] {
         ::unlink((state + "/keep").c_str());
         ::rmdir(state.c_str());
       }},
      {"git add fails", [&] { WriteText(index_lock, ""); }, [&] { return store.Save(st, "m"); },
       "git add: exit status 128: fatal: Unable to create '" + index_lock + "': File exists.", true,
       [&] { ::unlink(index_lock.c_str()); }},
      {"lock file cannot be created", [] {},
       [&] { return Store{tmp.Sub("missing")}.WithLock([] { return base::Ok(); }); },
       "acquire lock: open " + tmp.Sub("missing/state.lock") + ": no such file or directory", false,
       [] {}},
      {"fn's error returned unchanged", [] {},
       [&] { return store.WithLock([] { return base::Fail("host db not found"); }); },
       "host db not found", false, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    base::Status result = c.act();
    c.undo();
    ASSERT_FALSE(result);
    if (c.prefix) {
      EXPECT_EQ(result.error().text().substr(0, c.text.size()), c.text) << result.error().text();
    } else {
      EXPECT_EQ(result.error().text(), c.text);
    }
  }
}

TEST(StoreErrors, GitMissingFromPath) {
  TempDir tmp;
  ScopedEnv path("PATH", tmp.path());
  auto made = New(tmp.Sub("state"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "git init: exec: \"git\": executable file not found in $PATH: ");
}

// Nor committed: a save never leaves a partial file, so a corrupt one is no interrupted change.
TEST(StoreErrors, CorruptStateIsNeverOverwrittenByLoading) {
  TempDir tmp;
  Store store = MustNew(tmp.path());
  ASSERT_TRUE(store.Save(StateVersion(0), "v0"));
  const std::string corrupt = "hosts: [\n  - name: db\nusers: {{{\n";
  WriteText(tmp.Sub("state.yaml"), corrupt);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto loaded = store.Load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text().rfind("parse state: ", 0), 0u) << loaded.error().text();
  }
  auto changed = store.WithLock([&]() -> base::Status {
    GW_TRY(store.Load());
    return store.Save(StateVersion(1), "v1");
  });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text().rfind("parse state: ", 0), 0u) << changed.error().text();
  EXPECT_EQ(ReadText(tmp.Sub("state.yaml")), corrupt);
  EXPECT_EQ(CommitCount(tmp.path()), 1);
}

TEST(isNothingToCommit, MatchesGitsEmptyCommitRefusal) {
  struct Case {
    const char* name;
    base::Status err;
    bool want;
  };
  const Case cases[] = {
      {"no error", base::Ok(), false},
      {"clean tree",
       base::Fail("exit status 1: On branch master\nnothing to commit, working tree clean\n"),
       true},
      {"nothing staged", base::Fail("exit status 1: nothing added to commit but untracked"), true},
      {"case differs", base::Fail("exit status 1: Nothing to commit"), false},
      {"other failure", base::Fail("exit status 128: fatal: unable to auto-detect email"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isNothingToCommit(c.err), c.want);
  }
}

std::string LockedMessage(const std::string& dir) {
  return "state is locked by another gatewright session (lock file: " + dir + "/state.lock)";
}

TEST(StoreLock, SecondHolderFailsAtOnceInTheSameProcess) {
  TempDir tmp;
  Store store = MustNew(tmp.path());
  bool inner_ran = false;
  auto outer = store.WithLock([&]() -> base::Status {
    auto inner = store.WithLock([&] {
      inner_ran = true;
      return base::Ok();
    });
    EXPECT_FALSE(inner_ran);
    if (inner) return base::Fail("inner took the lock");
    EXPECT_EQ(inner.error().text(), LockedMessage(tmp.path()));
    return base::Ok();
  });
  EXPECT_TRUE(outer) << outer.error().text();
  // Released on the way out.
  EXPECT_TRUE(store.WithLock([] { return base::Ok(); }));
}

// A hold taken with Acquire outlives the call and moves with its owner; it ends on Release.
TEST(StoreLock, AcquiredHoldLastsUntilReleased) {
  TempDir tmp;
  Store store = MustNew(tmp.path());
  auto first = store.Acquire();
  ASSERT_TRUE(first) << first.error().text();
  store::Lock moved = std::move(*first);
  ASSERT_TRUE(moved.held());
  auto second = store.Acquire();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), LockedMessage(tmp.path()));
  EXPECT_FALSE(store.WithLock([] { return base::Ok(); }));
  moved.Release();
  EXPECT_FALSE(moved.held());
  EXPECT_TRUE(store.WithLock([] { return base::Ok(); }));
}

// Two gatewright processes: the second fails at once and the first finishes undisturbed.
TEST(StoreLock, SecondProcessFailsAtOnce) {
  TempDir tmp;
  Store store = MustNew(tmp.path());
  int locked[2], release[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto held = store.WithLock([&]() -> base::Status {
      char c = 'x';
      if (::write(locked[1], &c, 1) != 1 || ::read(release[0], &c, 1) != 1) {
        return base::Fail("pipe");
      }
      return store.Save(StateVersion(1), "from the holder");
    });
    ::_exit(held ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(locked[0], &c, 1), 1);

  bool ran = false;
  auto second = store.WithLock([&] {
    ran = true;
    return base::Ok();
  });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), LockedMessage(tmp.path()));
  EXPECT_FALSE(ran);

  ASSERT_EQ(::write(release[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(CommitCount(tmp.path()), 1);
  for (int fd : {locked[0], locked[1], release[0], release[1]}) ::close(fd);
}

// A program started while the lock is held (with a plain fork and exec, which closes nothing on
// its own) must not carry the lock past the end of the process that took it.
TEST(StoreLock, ProgramStartedUnderTheLockDoesNotKeepIt) {
  TempDir tmp;
  Store store = MustNew(tmp.path());
  // The sleeper is reparented to us when the holder ends, so that we can reap it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    (void)store.WithLock([&]() -> base::Status {
      // The write end of `exec_sync` closes on exec, so reading it to the end waits until the
      // sleeper is the program "sleep" and no longer a copy of this process.
      int exec_sync[2];
      if (::pipe2(exec_sync, O_CLOEXEC) != 0) return base::Fail("pipe");
      const pid_t sleeper = ::fork();
      if (sleeper == 0) {
        ::close(started[1]);
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(exec_sync[1]);
      char ignored;
      while (::read(exec_sync[0], &ignored, 1) > 0) {
      }
      const bool told = ::write(started[1], &sleeper, sizeof sleeper) == sizeof sleeper;
      // The process ends while it holds the lock, as when it is killed, and leaves the sleeper
      // running.
      ::_exit(told ? 0 : 1);
      return base::Ok();
    });
    ::_exit(2);
  }
  ::close(started[1]);
  pid_t sleeper = 0;
  ASSERT_EQ(::read(started[0], &sleeper, sizeof sleeper), ssize_t{sizeof sleeper});
  ::close(started[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto after = store.WithLock([] { return base::Ok(); });
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, &status, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(after) << after.error().text();
}

// Waits for every child and every orphan handed to us as their subreaper.
void ReapAll() {
  int status = 0;
  while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
  }
}

// Starts a transaction that changes the state to `next` in a process group of its own, as the
// interface runs in the terminal's foreground group.
pid_t StartTransaction(const Store& store, const model::State& next, const std::string& message,
                       const std::vector<std::string>& env = {}) {
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::setpgid(0, 0);
    for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
    auto done = store.WithLock([&]() -> base::Status {
      GW_TRY(store.Load());
      return store.Save(next, message);
    });
    ::_exit(done ? 0 : 1);
  }
  if (writer > 0) ::setpgid(writer, writer);
  return writer;
}

// Kills the transaction's whole process group, as the terminal's hang-up does; with
// `with_git`, the git it is running too, as a machine that dies takes everything.
void KillTransaction(pid_t writer, bool with_git) {
  // Stopped, the writer cannot reap its git, so the git's pid stays ours to kill.
  ::kill(-writer, SIGSTOP);
  if (with_git) {
    const std::string children = ReadText("/proc/" + std::to_string(writer) + "/task/" +
                                          std::to_string(writer) + "/children");
    std::istringstream pids(children);
    for (pid_t child; pids >> child;) ::kill(child, SIGKILL);
  }
  ::kill(-writer, SIGKILL);
}

// The commit messages from the newest, one per line.
std::string History(const std::string& dir) { return Git(dir, {"log", "--format=%s"}); }

// The state committed in `revision`.
model::State Committed(const std::string& dir, const std::string& revision) {
  auto st = model::DecodeState(Git(dir, {"show", revision + ":state.yaml"}));
  EXPECT_TRUE(st) << st.error().text();
  return st ? *st : model::State{};
}

// A transaction killed at any moment leaves the old or the new state whole, and the next one
// repairs whatever the kill left (killing git too leaves its lock files) and succeeds, with the
// file, the index and the history in agreement.
TEST(StoreCrash, NextTransactionRepairsWhateverAKillLeft) {
  TempDir tmp;
  Store store = MustNew(tmp.path());
  model::State current = StateVersion(0);
  ASSERT_TRUE(store.Save(current, "v0"));

  // Spread the kills over the length of one transaction.
  const auto begin = std::chrono::steady_clock::now();
  current = StateVersion(1);
  ASSERT_TRUE(store.WithLock([&] { return store.Save(current, "v1"); }));
  const auto one_transaction = std::chrono::steady_clock::now() - begin;

  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  constexpr int kRuns = 30;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const model::State next = StateVersion(100 + 2 * run);
    const pid_t writer = StartTransaction(store, next, "killed");
    ASSERT_GT(writer, 0);
    std::this_thread::sleep_for(one_transaction * run / kRuns);
    KillTransaction(writer, /*with_git=*/run % 2 == 1);
    ReapAll();

    auto loaded = store.Load();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_TRUE(*loaded == current || *loaded == next);

    current = StateVersion(101 + 2 * run);
    auto saved = store.WithLock([&] { return store.Save(current, "after the kill"); });
    ASSERT_TRUE(saved) << saved.error().text();
    // A clean status with the new file in place means HEAD holds exactly the new state.
    EXPECT_EQ(ReadText(tmp.Sub("state.yaml")), model::EncodeState(current));
    EXPECT_EQ(Git(tmp.path(), {"status", "--porcelain", "--untracked-files=no"}), "");
    // The commit before holds the killed transaction's state exactly when it says so.
    const std::string previous = Git(tmp.path(), {"log", "-1", "--format=%s", "HEAD~1"});
    if (previous == "killed\n" || previous == "recovered an interrupted change\n") {
      EXPECT_EQ(Committed(tmp.path(), "HEAD~1"), next);
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  Git(tmp.path(), {"fsck", "--no-dangling"});
}

// A script that says it has reached its moment on the FIFO "paused" (its pid) and waits for a
// line on the FIFO "go"; `condition` guards it.
std::string PauseScript(const TempDir& tmp, const std::string& condition) {
  return "if " + condition + "; then\n  echo $$ >" + tmp.Sub("paused") + "\n  read line <" +
         tmp.Sub("go") + "\nfi\n";
}

// Kills a transaction at exact moments of its git steps: a fake git pauses before running the
// real one, or a hook of the real git pauses while git holds its locks on HEAD and the branch.
// Killing the transaction's process group leaves git running: it finishes its step. Killing git as
// well (as a machine that dies would) leaves its lock files. Either way the next transaction
// repairs what was left and commits what the killed one saved on its own, first.
TEST(StoreCrash, KillsAtExactMomentsOfGit) {
  const std::string recovered = "recovered an interrupted change";
  const std::string head_lock = "removed stale git lock .git/HEAD.lock";
  const std::string ref_lock = "removed stale git lock .git/refs/heads/master.lock";
  struct Case {
    const char* name;
    std::string fake_git_pause;  // the subcommand at which the fake git pauses, or
    std::string hook;            // the hook that pauses, with its condition
    std::string condition;
    bool kill_git;
    std::string notice;   // of the next transaction
    std::string history;  // after it
  };
  const Case cases[] = {
      {"checking for an interrupted save", "status", "", "", false, "", "after\nv0\n"},
      {"git add", "add", "", "", false, recovered, "after\n" + recovered + "\nv0\n"},
      {"git commit", "commit", "", "", false, "", "after\nkilled\nv0\n"},
      {"git updating the branch, killed", "", "reference-transaction", "[ \"$1\" = prepared ]",
       true, head_lock + "; " + ref_lock + "; " + recovered, "after\n" + recovered + "\nv0\n"},
  };
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Store store = MustNew(tmp.Sub("state"));
    ASSERT_TRUE(store.Save(StateVersion(0), "v0"));
    ASSERT_EQ(::mkfifo(tmp.Sub("paused").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(tmp.Sub("go").c_str(), 0600), 0);
    std::vector<std::string> env;
    if (!c.fake_git_pause.empty()) {
      ASSERT_EQ(::mkdir(tmp.Sub("bin").c_str(), 0755), 0);
      WriteText(tmp.Sub("bin/git"),
                "#!/bin/sh\n" + PauseScript(tmp, "[ \"$1\" = " + c.fake_git_pause + " ]") +
                    "exec " + base::LookPath("git") + " \"$@\"\n",
                0755);
      env.push_back("PATH=" + tmp.Sub("bin") + ":" + std::getenv("PATH"));
    } else {
      WriteText(store.Dir + "/.git/hooks/" + c.hook, "#!/bin/sh\n" + PauseScript(tmp, c.condition),
                0755);
    }

    const pid_t writer = StartTransaction(store, StateVersion(1), "killed", env);
    ASSERT_GT(writer, 0);
    pid_t paused = 0;
    std::ifstream(tmp.Sub("paused")) >> paused;
    ASSERT_GT(paused, 0);
    KillTransaction(writer, c.kill_git);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The transaction is gone and the paused program is still there: let it go on.
    EXPECT_EQ(::kill(paused, 0), 0);
    std::ofstream(tmp.Sub("go")) << "go\n";
    ReapAll();
    ::unlink((store.Dir + "/.git/hooks/" + c.hook).c_str());

    std::string notice;
    auto next = store.WithLock([&] { return store.Save(StateVersion(2), "after"); }, &notice);
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(notice, c.notice);
    EXPECT_EQ(History(store.Dir), c.history);
    if (c.history != "after\nv0\n") {
      EXPECT_EQ(Committed(store.Dir, "HEAD~1"), StateVersion(1));
    }
    EXPECT_EQ(Git(store.Dir, {"status", "--porcelain", "--untracked-files=no"}), "");
    Git(store.Dir, {"fsck", "--no-dangling"});
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Lock files left by a killed git are removed and reported; one that a running process may be
// using is left alone, and the change fails with git's own message.
TEST(StoreRecovery, StaleGitLocksAreRemovedLiveOnesKept) {
  TempDir tmp;
  const std::string dir = tmp.Sub("state");
  Store store = MustNew(dir);
  ASSERT_TRUE(store.Save(StateVersion(0), "v0"));
  const std::string index_lock = dir + "/.git/index.lock";
  std::string branch = Git(dir, {"symbolic-ref", "HEAD"});  // "refs/heads/master\n"
  branch.pop_back();
  const std::string branch_lock = ".git/" + branch + ".lock";

  // Left by a killed git: nobody has them open.
  WriteText(index_lock, "");
  WriteText(dir + "/.git/HEAD.lock", "");
  WriteText(dir + "/" + branch_lock, "");
  std::string notice;
  auto saved = store.WithLock([&] { return store.Save(StateVersion(1), "v1"); }, &notice);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(notice,
            "removed stale git lock .git/HEAD.lock; removed stale git lock "
            ".git/index.lock; removed stale git lock " +
                branch_lock);
  EXPECT_EQ(History(dir), "v1\nv0\n");

  // Held open by a process (an administrator's own git in the middle of its work).
  const std::string before = ReadText(store.statePath());
  base::UniqueFd held(::open(index_lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(held.valid());
  auto blocked = store.WithLock([&] { return store.Save(StateVersion(2), "v2"); }, &notice);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text().rfind("git add: exit status 128: fatal: Unable to create '" +
                                             index_lock + "': File exists.",
                                         0),
            0u)
      << blocked.error().text();
  EXPECT_EQ(notice, "");
  EXPECT_EQ(::access(index_lock.c_str(), F_OK), 0);
  EXPECT_EQ(ReadText(store.statePath()), before);
  held.reset();

  // Not open at this moment, but a git program is working in the directory (git closes some
  // lock files long before it renames them into place).
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const pid_t git = ::fork();
  ASSERT_GE(git, 0);
  if (git == 0) {
    // Waits for objects to hash on a pipe that we keep open.
    ::dup2(input[0], 0);
    ::close(input[1]);
    if (::chdir(dir.c_str()) == 0) ::execlp("git", "git", "hash-object", "--stdin", nullptr);
    ::_exit(127);
  }
  ::close(input[0]);
  // Once it runs as git, /proc shows its program.
  while (ReadLinkOf("/proc/" + std::to_string(git) + "/exe").find("git") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto still_blocked = store.WithLock([&] { return store.Save(StateVersion(2), "v2"); });
  ::close(input[1]);
  int status = 0;
  ::waitpid(git, &status, 0);
  ASSERT_FALSE(still_blocked);
  EXPECT_EQ(::access(index_lock.c_str(), F_OK), 0);
}

// A save whose git step fails puts the previous file back byte for byte, also the first save.
TEST(StoreSave, FailedCommitLeavesTheStateAsItWas) {
  struct Case {
    const char* failing;  // the git subcommand that fails
    bool first_save;
  };
  const Case cases[] = {{"add", false}, {"commit", false}, {"commit", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + (c.first_save ? ", first save" : ""));
    TempDir tmp;
    Store store = MustNew(tmp.Sub("state"));
    if (!c.first_save) {
      ASSERT_TRUE(store.Save(StateVersion(0), "v0"));
    }
    const std::string before = c.first_save ? "" : ReadText(store.statePath());

    const std::string real_git = base::LookPath("git");
    ASSERT_EQ(::mkdir(tmp.Sub("bin").c_str(), 0755), 0);
    WriteText(tmp.Sub("bin/git"),
              std::string("#!/bin/sh\nif [ \"$1\" = ") + c.failing +
                  " ]; then echo 'fatal: simulated'; exit 1; fi\nexec " + real_git + " \"$@\"\n",
              0755);
    {
      ScopedEnv path("PATH", tmp.Sub("bin") + ":" + std::getenv("PATH"));
      auto saved = store.WithLock([&] { return store.Save(StateVersion(1), "v1"); });
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().text(),
                "git " + std::string(c.failing) + ": exit status 1: fatal: simulated\n");
    }
    if (c.first_save) {
      EXPECT_NE(::access(store.statePath().c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(ReadText(store.statePath()), before);
    }
    EXPECT_NE(::access((store.statePath() + ".prev").c_str(), F_OK), 0);
    // Nothing is left staged either, so the next change recovers nothing.
    std::string notice;
    ASSERT_TRUE(store.WithLock([&] { return store.Save(StateVersion(2), "v2"); }, &notice));
    EXPECT_EQ(notice, "");
    EXPECT_EQ(History(store.Dir), c.first_save ? "v2\n" : "v2\nv0\n");
  }
}

}  // namespace
}  // namespace gatewright::store
