#include "store/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

base::Error ProgramError(const std::string& prefix, const base::Completed& done) {
  return base::Error::WithCause(prefix + done.status.error().text() + ": " + done.output,
                                done.status.error());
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

  base::Command init;
  init.argv = {"git", "init", "-q", Dir};
  init.extra_env = kGitEnv;
  const base::Completed done = base::RunCombined(init);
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

base::Status Store::Save(const model::State& st, const std::string& commitMsg) const {
  const std::string data = model::EncodeState(st);
  const std::string path = statePath();
  const std::string tmp = path + ".tmp";
  GW_TRY_WRAP(WriteDurably(tmp, data), "write state");
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    return base::Fail(
        base::Error::FromErrno(errno, "rename " + tmp + " " + path).Wrap("commit state file"));
  }
  // The rename itself lives in the directory; until the directory reaches the disk a power cut
  // may bring the old file back even though git has committed the new one.
  GW_TRY_WRAP(FsyncPath(Dir, O_RDONLY | O_DIRECTORY), "commit state file");

  GW_TRY_WRAP(runGit(Dir, {"add", "state.yaml"}), "git add");
  base::Status committed = runGit(Dir, {"commit", "-q", "-m", commitMsg});
  if (!committed && !isNothingToCommit(committed)) {
    return base::Fail(committed.error().Wrap("git commit"));
  }
  return base::Ok();
}

base::Result<Lock> Store::Acquire() const {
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
  return Lock(std::move(lock));
}

base::Status Store::WithLock(const std::function<base::Status()>& fn) const {
  // Released when `lock` goes out of scope, also when `fn` throws.
  GW_TRY_ASSIGN(Lock lock, Acquire());
  return fn();
}

base::Status runGit(const std::string& dir, const std::vector<std::string>& args) {
  base::Command git;
  git.argv.reserve(args.size() + 1);
  git.argv.push_back("git");
  git.argv.insert(git.argv.end(), args.begin(), args.end());
  git.dir = dir;
  git.extra_env = kGitEnv;
  const base::Completed done = base::RunCombined(git);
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
