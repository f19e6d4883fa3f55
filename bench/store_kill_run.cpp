// Kills state transactions at random moments and counts what the next transaction finds and
// repairs. Each transaction (lock, load, change one user, save, commit) runs in a process group of
// its own, as the interface runs in the terminal's foreground group; it is killed with SIGKILL to
// the whole group at a moment drawn uniformly over the length of one transaction, as when an
// administrator's connection drops. With --with-git the git it is running is killed as well, as a
// machine that dies takes every process. The next transaction then runs in this process.
//
//   store_kill_run [--kills N] [--users N] [--with-git] [--seed N]

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "store/store.h"
#include "support/large_site.h"

namespace gatewright {
namespace {

struct Options {
  int kills = 200;
  int users = 2000;
  bool with_git = false;
  unsigned seed = 1;
};

struct Counts {
  int kills = 0;
  int kills_while_git_ran = 0;  // the transaction had a git child at the moment of the kill
  int state_unsound = 0;        // state.yaml neither the old nor the new state
  int interrupted_saves = 0;    // state.yaml differed from the last commit after the kill
  int kills_leaving_locks = 0;  // git lock files present after the kill
  int locks_found = 0;          // git lock files present after the kills, in all
  int locks_removed = 0;        // reported removed by the next transaction
  int recovered_commits = 0;    // interrupted changes the next transaction committed on its own
  int next_succeeded = 0;
  int next_failed = 0;
  int disagreements = 0;  // after the next transaction, state.yaml differs from the last commit
};

std::string GitOutput(const std::string& dir, std::vector<std::string> args, bool* ok = nullptr) {
  base::Command git;
  git.argv = {"git"};
  git.argv.insert(git.argv.end(), args.begin(), args.end());
  git.dir = dir;
  git.extra_env = {"LC_ALL=C"};
  base::Completed done = base::RunCombined(git);
  if (ok != nullptr) *ok = static_cast<bool>(done.status);
  return done.output;
}

int CountGitLocks(const std::string& dir) {
  namespace fs = std::filesystem;
  int count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir + "/.git", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string path = it->path();
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".lock") == 0) ++count;
  }
  return count;
}

int Occurrences(const std::string& text, const std::string& word) {
  int count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

base::Status Transaction(const store::Store& store, int round, std::string* notice) {
  return store.WithLock(
      [&]() -> base::Status {
        GW_TRY_ASSIGN(model::State st, store.Load());
        st.Users[static_cast<std::size_t>(round) % st.Users.size()].Comment =
            "round " + std::to_string(round);
        return store.Save(st, "change " + std::to_string(round));
      },
      notice);
}

void ReapAll() {
  int status = 0;
  while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
  }
}

int Run(const Options& options) {
  std::string pattern = "/tmp/gatewright-kill-run-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const std::string dir = pattern;
  auto made = store::New(dir);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().text().c_str());
    return 2;
  }
  const store::Store store = *made;
  model::State site = bench::MakeLargeSite();
  site.Users.resize(static_cast<std::size_t>(options.users));
  if (auto saved = store.Save(site, "site"); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().text().c_str());
    return 2;
  }

  // The length of one transaction, over which the kills are spread.
  int round = 0;
  const auto begin = std::chrono::steady_clock::now();
  constexpr int kWarmups = 3;
  for (int i = 0; i < kWarmups; ++i) {
    if (!Transaction(store, ++round, nullptr)) return 2;
  }
  const auto one_transaction = (std::chrono::steady_clock::now() - begin) / kWarmups;

  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 2;
  std::mt19937 rng(options.seed);
  std::uniform_real_distribution<double> moment(0.0, 1.0);
  Counts counts;
  for (int kill = 0; kill < options.kills; ++kill) {
    ++round;
    const pid_t writer = ::fork();
    if (writer < 0) return 2;
    if (writer == 0) {
      ::setpgid(0, 0);
      ::_exit(Transaction(store, round, nullptr) ? 0 : 1);
    }
    ::setpgid(writer, writer);
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::nanoseconds>(one_transaction * moment(rng)));
    // Stopped, the writer cannot reap its git, so the git's pid stays valid to inspect and kill.
    ::kill(-writer, SIGSTOP);
    std::ifstream children_file("/proc/" + std::to_string(writer) + "/task/" +
                                std::to_string(writer) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; children_file >> child;) children.push_back(child);
    if (!children.empty()) ++counts.kills_while_git_ran;
    if (options.with_git) {
      for (pid_t child : children) ::kill(child, SIGKILL);
    }
    ::kill(-writer, SIGKILL);
    ++counts.kills;
    ReapAll();  // the writer, and any git that outlived it

    auto loaded = base::ReadFile(dir + "/state.yaml");
    const bool sound = loaded && model::DecodeState(*loaded).has_value();
    if (!sound) ++counts.state_unsound;
    bool ok = false;
    if (!GitOutput(dir, {"status", "--porcelain", "--untracked-files=no", "--", "state.yaml"}, &ok)
             .empty() ||
        !ok) {
      ++counts.interrupted_saves;
    }
    const int locks = CountGitLocks(dir);
    counts.locks_found += locks;
    if (locks > 0) ++counts.kills_leaving_locks;

    std::string notice;
    auto next = Transaction(store, ++round, &notice);
    if (next) {
      ++counts.next_succeeded;
    } else {
      ++counts.next_failed;
      std::fprintf(stderr, "kill %d: next transaction failed: %s\n", kill,
                   next.error().text().c_str());
    }
    counts.locks_removed += Occurrences(notice, "removed stale git lock");
    counts.recovered_commits += Occurrences(notice, "recovered an interrupted change");
    if (!GitOutput(dir, {"status", "--porcelain", "--untracked-files=no"}).empty()) {
      ++counts.disagreements;
    }
  }
  bool fsck_clean = false;
  const std::string fsck = GitOutput(dir, {"fsck", "--no-dangling"}, &fsck_clean);
  const std::string commits = GitOutput(dir, {"rev-list", "--count", "HEAD"});

  std::printf("users %d, kills %d%s, one transaction %.0f ms\n", options.users, counts.kills,
              options.with_git ? " (git killed too)" : " (process group only)",
              std::chrono::duration<double, std::milli>(one_transaction).count());
  std::printf("kills while git ran:                     %d\n", counts.kills_while_git_ran);
  std::printf("state.yaml unsound after a kill:         %d\n", counts.state_unsound);
  std::printf("state.yaml ahead of git after a kill:    %d\n", counts.interrupted_saves);
  std::printf("kills that left git lock files:          %d (%d files)\n",
              counts.kills_leaving_locks, counts.locks_found);
  std::printf("stale locks removed by the next change:  %d\n", counts.locks_removed);
  std::printf("interrupted changes committed on own:    %d\n", counts.recovered_commits);
  std::printf("next transactions succeeded:             %d (failed %d)\n", counts.next_succeeded,
              counts.next_failed);
  std::printf("file and history disagree afterwards:    %d\n", counts.disagreements);
  std::printf("git fsck: %s; commits: %s", fsck_clean ? "clean" : fsck.c_str(), commits.c_str());

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return counts.next_failed == 0 && counts.disagreements == 0 && fsck_clean ? 0 : 1;
}

}  // namespace
}  // namespace gatewright

int main(int argc, char** argv) {
  gatewright::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--with-git") {
      options.with_git = true;
    } else if (i + 1 < argc && arg == "--kills") {
      options.kills = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--users") {
      options.users = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--seed") {
      options.seed = static_cast<unsigned>(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--kills N] [--users N] [--with-git] [--seed N]\n", argv[0]);
      return 2;
    }
  }
  return gatewright::Run(options);
}
