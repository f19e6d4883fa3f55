#pragma once
// The state store: "state.yaml" in a git repository, one commit per saved change, and an advisory
// lock file that makes writers exclusive across processes.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "model/types.h"

namespace gatewright::store {

// The store's exclusive lock, held from Store::Acquire until it is released or destroyed.
// Move-only, so a run that spans several steps of the interface keeps exactly one hold and lets go
// once.
class Lock {
 public:
  Lock() = default;
  bool held() const { return fd_.valid(); }
  void Release() { fd_.reset(); }

 private:
  friend class Store;
  explicit Lock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;  // closing the descriptor releases the lock
};

class Store {
 public:
  std::string Dir;  // the state directory, also the git repository

  // Reads and decodes "state.yaml"; a missing file is an empty state. Takes no lock. Errors:
  // "read state: %w", "parse state: %w".
  base::Result<model::State> Load() const;

  // Replaces "state.yaml" with `st` through a temporary file that reaches the disk before it is
  // renamed, so a crash leaves either the old or the new file, then stages and commits it with
  // `commitMsg`. When staging or committing fails, the previous file (kept as "state.yaml.prev"
  // until the commit is made) is put back, so a failed save changes nothing. Saving an unchanged
  // state is no error and makes no commit. Takes no lock: callers that change the state hold
  // WithLock from their Load to here. Errors: "write state: %w", "commit state file: %w", "git add:
  // %w", "git commit: %w".
  base::Status Save(const model::State& st, const std::string& commitMsg) const;

  // Runs `fn` holding the exclusive lock on "state.lock", never waiting for it, and returns its
  // result unchanged. Errors: "state is locked by another gatewright session (lock file: PATH)"
  // when someone else holds it, "acquire lock: %w" when the lock cannot be set up.
  //
  // Before `fn`, repairs what an interrupted transaction left behind: git lock files that no
  // running process can be using are removed, and a "state.yaml" that differs from the last
  // commit is committed on its own as "recovered an interrupted change" (unless it does not
  // decode: that is a hand edit, and loading reports it). `notice` (when given) receives what
  // was repaired, for the status or error line ("removed stale git lock .git/index.lock;
  // recovered an interrupted change"), empty when nothing; it is set also when the transaction
  // fails. Errors of the repair, after which `fn` does not run: "remove stale git locks: %w",
  // "git status: %w", "commit interrupted change: git add: %w", "commit interrupted change: git
  // commit: %w".
  base::Status WithLock(const std::function<base::Status()>& fn,
                        std::string* notice = nullptr) const;

  // Takes the lock WithLock takes and makes the same repairs, for a caller whose change spans more
  // than one call: the lock is held until the returned Lock is released or destroyed. `notice` as
  // for WithLock. Errors: those of WithLock.
  base::Result<Lock> Acquire(std::string* notice = nullptr) const;

  // Creates the repository when the directory has no ".git" entry yet and gives it the
  // committer identity "gatewright". Error: "git init: %w: %s" with git's output.
  base::Status ensureGitRepo() const;

  std::string statePath() const;
  std::string lockPath() const;
};

// Creates `dir` (mode 0750, with missing parents) and its repository when needed. Errors:
// "create state dir: %w", and ensureGitRepo's error unchanged.
base::Result<Store> New(const std::string& dir);

// Runs git with `args` in `dir` with its messages in English, in a session of its own so that
// our terminal's hang-up and interrupt never reach it. Error: "<exit status>: <output>".
base::Status runGit(const std::string& dir, const std::vector<std::string>& args);

// Whether `err` is git's refusal to make an empty commit.
bool isNothingToCommit(const base::Status& err);

}  // namespace gatewright::store
