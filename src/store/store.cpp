#include "store/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/file.h"
#include "base/process.h"

namespace gatewright::store {

namespace {

std::string Join(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// git's messages are translated on a host with a Russian locale (even LANGUAGE=ru alone under
// LC_ALL=C.UTF-8), and isNothingToCommit reads the English text. Under LC_ALL=C gettext also
// ignores LANGUAGE.
const std::vector<std::string> kGitEnv = {"LC_ALL=C"};

const char kRecoveredMessage[] = "recovered an interrupted change";

base::Error ProgramError(const std::string& prefix, const base::Completed& done) {
  return base::Error::WithCause(prefix + done.status.error().text() + ": " + done.output,
                                done.status.error());
}

// git in a session of its own: when the administrator's connection drops, the terminal's hang-up
// reaches our process group but not git, which finishes what it started instead of leaving its
// lock files and a half-made commit behind.
base::Command GitCommand(const std::string& dir, const std::vector<std::string>& args) {
  base::Command git;
  git.argv.reserve(args.size() + 1);
  git.argv.push_back("git");
  git.argv.insert(git.argv.end(), args.begin(), args.end());
  git.dir = dir;
  git.extra_env = kGitEnv;
  git.session = base::Session::kNew;
  return git;
}

std::string ReadLink(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The lock files git leaves when it dies in the middle of a change: "index.lock", "HEAD.lock"
// and the other "*.lock" files beside them, and a ref's ".lock" under refs/.
base::Result<std::vector<std::string>> GitLockFiles(const std::string& git_dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> locks;
  std::error_code ec;
  // A lock file that vanishes while we look was a live git's, finishing: it is simply not listed.
  std::error_code gone;
  for (fs::directory_iterator it(git_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().native().ends_with(".lock") && it->is_regular_file(gone)) {
      locks.push_back(it->path());
    }
  }
  if (ec) return base::Fail(base::Error::FromErrno(ec.value(), "read " + git_dir));
  const std::string refs = git_dir + "/refs";
  for (fs::recursive_directory_iterator it(refs, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().native().ends_with(".lock") && it->is_regular_file(gone)) {
      locks.push_back(it->path());
    }
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return base::Fail(base::Error::FromErrno(ec.value(), "read " + refs));
  }
  std::sort(locks.begin(), locks.end());
  return locks;
}

// What the running processes hold in the repository, from /proc. A process we may not inspect
// is passed over: as root we may inspect them all.
struct GitUse {
  std::set<std::string> open_files;  // every file some process has open
  bool git_working_here = false;     // a git program runs with its working directory in Dir
};

GitUse ScanProcesses(const std::string& real_dir) {
  GitUse use;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return use;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string pid_dir = std::string("/proc/") + entry->d_name;
    const std::string exe = ReadLink(pid_dir + "/exe");
    const std::string exe_name = exe.substr(exe.rfind('/') + 1);
    if (exe_name == "git" || exe_name.starts_with("git-")) {
      const std::string cwd = ReadLink(pid_dir + "/cwd");
      if (cwd == real_dir || cwd.starts_with(real_dir + "/")) use.git_working_here = true;
    }
    const std::string fd_dir = pid_dir + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      std::string target = ReadLink(fd_dir + "/" + fd->d_name);
      if (!target.empty() && target[0] == '/') use.open_files.insert(std::move(target));
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return use;
}

// Removes the git lock files that no running process can be using. Under the store's lock no
// other gatewright runs git here, so such a file was left by a git that was killed. A file that a
// process has open, and any lock while a git program works in the directory (git closes some
// of its lock files well before it renames them into place), is left alone: git then fails with
// its own message. Returns the names of the removed files relative to `dir`.
base::Result<std::vector<std::string>> RemoveStaleGitLocks(const std::string& dir) {
  std::vector<std::string> removed;
  const std::string git_dir = Join(dir, ".git");
  struct stat info {};
  // A ".git" file pointing elsewhere belongs to a repository set up by hand; its locks are its
  // owner's business.
  if (::stat(git_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return removed;
  GW_TRY_ASSIGN(std::vector<std::string> locks, GitLockFiles(git_dir));
  if (locks.empty()) return removed;

  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) return base::Fail(base::Error::FromErrno(errno, "realpath " + dir));
  const std::string real_dir = real;
  std::free(real);
  const GitUse use = ScanProcesses(real_dir);
  if (use.git_working_here) return removed;
  for (const std::string& lock : locks) {
    const std::string relative = lock.substr(git_dir.size() - 4);  // from ".git/"
    if (use.open_files.contains(real_dir + "/" + relative)) continue;
    if (::unlink(lock.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(base::Error::FromErrno(errno, "remove " + lock));
    }
    removed.push_back(relative);
  }
  return removed;
}

base::Status FsyncPath(const std::string& path, int flags) {
  base::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno(errno, "open " + path));
  if (::fsync(fd.get()) != 0) return base::Fail(base::Error::FromErrno(errno, "fsync " + path));
  return base::Ok();
}

// Writes the whole file and flushes it to the disk, so that renaming it afterwards can never
// publish an empty or partial state after a power cut.
base::Status WriteDurably(const std::string& path, const std::string& data) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno(errno, "open " + path));
  GW_TRY(base::WriteAll(fd.get(), data, path));
  if (::fsync(fd.get()) != 0) return base::Fail(base::Error::FromErrno(errno, "fsync " + path));
  if (::close(fd.release()) != 0) {
    return base::Fail(base::Error::FromErrno(errno, "close " + path));
  }
  return base::Ok();
}

}  // namespace

std::string Store::statePath() const { return Join(Dir, "state.yaml"); }
std::string Store::lockPath() const { return Join(Dir, "state.lock"); }

base::Result<Store> New(const std::string& dir) {
  GW_TRY_WRAP(base::MkdirAll(dir, 0750), "create state dir");
  Store store;
  store.Dir = dir;
  GW_TRY(store.ensureGitRepo());
  return store;
}

base::Status Store::ensureGitRepo() const {
  struct stat info {};
  if (::lstat(Join(Dir, ".git").c_str(), &info) == 0) return base::Ok();

  const base::Completed done = base::RunCombined(GitCommand("", {"init", "-q", Dir}));
  if (!done.status) return base::Fail(ProgramError("git init: ", done));

  // Without an identity git refuses to commit on a host where root never configured one. A
  // failure here shows up at the first commit with git's own explanation, so it is ignored.
  (void)runGit(Dir, {"config", "user.name", "gatewright"});
  (void)runGit(Dir, {"config", "user.email", "gatewright@localhost"});
  return base::Ok();
}

base::Result<model::State> Store::Load() const {
  auto data = base::ReadFile(statePath());
  if (!data) {
    if (data.error().IsNotExist()) return model::State{};
    return base::Fail(data.error().Wrap("read state"));
  }
  auto state = model::DecodeState(*data);
  if (!state) return base::Fail(state.error().Wrap("parse state"));
  return std::move(*state);
}

namespace {

// Puts the state file that a failed save replaced back in place (removes the new one when there
// was none) and returns `error`, extended when even that fails.
base::Error PutBack(const Store& store, const base::Error& error, bool had_previous) {
  const std::string path = store.statePath();
  const std::string previous = path + ".prev";
  const int rc =
      had_previous ? std::rename(previous.c_str(), path.c_str()) : ::unlink(path.c_str());
  if (rc != 0) {
    return base::Error::WithCause(
        error.text() + "; the new state stays in place: " +
            base::Error::FromErrno(
                errno, had_previous ? "rename " + previous + " " + path : "remove " + path)
                .text(),
        error);
  }
  // Best effort, like the rename it makes durable: the error above is what the caller must see.
  (void)FsyncPath(store.Dir, O_RDONLY | O_DIRECTORY);
  // A commit that failed after `git add` leaves the new file staged. Unstaging it keeps the index
  // honest; when that fails too, the next transaction finds the file equal to the last commit and
  // the staged copy is dropped by its own `git add`.
  (void)runGit(store.Dir, {"reset", "-q", "--", "state.yaml"});
  return error;
}

// Repairs what an interrupted transaction left, before the next change is made: stale git lock
// files, and a "state.yaml" that differs from the last commit, which is committed on its own so
// that the next commit holds only its own change. `notes` receives what was done.
base::Status RecoverInterrupted(const Store& store, std::vector<std::string>& notes) {
  auto removed = RemoveStaleGitLocks(store.Dir);
  if (!removed) return base::Fail(removed.error().Wrap("remove stale git locks"));
  for (const std::string& lock : *removed) notes.push_back("removed stale git lock " + lock);

  struct stat info {};
  if (::stat(store.statePath().c_str(), &info) != 0) return base::Ok();
  const base::Completed status =
      base::RunCombined(GitCommand(store.Dir, {"status", "--porcelain", "--", "state.yaml"}));
  if (!status.status) return base::Fail(ProgramError("git status: ", status));
  if (status.output.empty()) return base::Ok();
  // A save only ever leaves a whole file behind. One that does not decode was edited by hand and
  // is not history: loading it fails with "parse state" until it is repaired.
  auto data = base::ReadFile(store.statePath());
  if (!data || !model::DecodeState(*data)) return base::Ok();
  GW_TRY_WRAP(runGit(store.Dir, {"add", "state.yaml"}), "commit interrupted change: git add");
  base::Status committed = runGit(store.Dir, {"commit", "-q", "-m", kRecoveredMessage});
  if (!committed && !isNothingToCommit(committed)) {
    return base::Fail(committed.error().Wrap("commit interrupted change: git commit"));
  }
  if (committed) notes.push_back(kRecoveredMessage);
  return base::Ok();
}

}  // namespace

base::Status Store::Save(const model::State& st, const std::string& commitMsg) const {
  const std::string data = model::EncodeState(st);
  const std::string path = statePath();
  const std::string tmp = path + ".tmp";
  GW_TRY_WRAP(WriteDurably(tmp, data), "write state");

  // The file being replaced stays reachable under a second name until the commit is made, so
  // that a failed commit can put it back and "nothing was saved" holds.
  const std::string previous = path + ".prev";
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::Error::FromErrno(errno, "remove " + previous).Wrap("write state"));
  }
  bool had_previous = true;
  if (::link(path.c_str(), previous.c_str()) != 0) {
    if (errno != ENOENT) {
      return base::Fail(
          base::Error::FromErrno(errno, "link " + path + " " + previous).Wrap("write state"));
    }
    had_previous = false;
  }
  auto failed = [&](const base::Error& error) -> base::Status {
    return base::Fail(PutBack(*this, error, had_previous));
  };

  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    (void)::unlink(previous.c_str());  // the old file never left; its second name is not needed
    return base::Fail(
        base::Error::FromErrno(saved, "rename " + tmp + " " + path).Wrap("commit state file"));
  }
  // The rename itself lives in the directory; until the directory reaches the disk a power cut
  // may bring the old file back even though git has committed the new one.
  if (auto synced = FsyncPath(Dir, O_RDONLY | O_DIRECTORY); !synced) {
    return failed(synced.error().Wrap("commit state file"));
  }

  if (auto added = runGit(Dir, {"add", "state.yaml"}); !added) {
    return failed(added.error().Wrap("git add"));
  }
  base::Status committed = runGit(Dir, {"commit", "-q", "-m", commitMsg});
  if (!committed && !isNothingToCommit(committed)) {
    return failed(committed.error().Wrap("git commit"));
  }
  // Only a leftover name of the committed file's predecessor: the next save replaces it anyway.
  (void)::unlink(previous.c_str());
  return base::Ok();
}

base::Result<Lock> Store::Acquire(std::string* notice) const {
  if (notice != nullptr) notice->clear();
  const std::string path = lockPath();
  // Close-on-exec: a program started while we hold the lock (git among them) must not inherit
  // the descriptor, or the lock would outlive this process for as long as that program runs.
  base::UniqueFd lock(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) {
    return base::Fail(base::Error::FromErrno(errno, "open " + path).Wrap("acquire lock"));
  }
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return base::Fail("state is locked by another gatewright session (lock file: " + path + ")");
    }
    return base::Fail(base::Error::FromErrno(errno, "flock " + path).Wrap("acquire lock"));
  }
  // An earlier transaction that was killed may have left git locks or an uncommitted state file;
  // both are repaired here, under our lock, before the caller's change.
  std::vector<std::string> notes;
  base::Status recovered = RecoverInterrupted(*this, notes);
  if (notice != nullptr) {
    for (const std::string& note : notes) *notice += (notice->empty() ? "" : "; ") + note;
  }
  if (!recovered) return base::Fail(std::move(recovered.error()));
  return Lock(std::move(lock));
}

base::Status Store::WithLock(const std::function<base::Status()>& fn, std::string* notice) const {
  // Released when `lock` goes out of scope, also when `fn` throws.
  GW_TRY_ASSIGN(Lock lock, Acquire(notice));
  return fn();
}

base::Status runGit(const std::string& dir, const std::vector<std::string>& args) {
  const base::Completed done = base::RunCombined(GitCommand(dir, args));
  if (!done.status) return base::Fail(ProgramError("", done));
  return base::Ok();
}

bool isNothingToCommit(const base::Status& err) {
  if (err) return false;
  const std::string& text = err.error().text();
  return text.find("nothing to commit") != std::string::npos ||
         text.find("nothing added") != std::string::npos;
}

}  // namespace gatewright::store
