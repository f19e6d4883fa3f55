#pragma once
// Display reads of the state file without re-parsing it on every key press.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/types.h"

namespace gatewright::ui {

// One decoded state file together with the warning lists the main menu shows, worked out on first
// use. Shared read-only between the cache and whoever loaded it.
class StateSnapshot {
 public:
  explicit StateSnapshot(model::State state) : state_(std::move(state)) {}

  const model::State& state() const { return state_; }
  // Active users without a key, in state order.
  const std::vector<std::string>& neverExported() const;
  // Active users with a key whose delivered configuration no longer fits their access.
  const std::vector<std::string>& stale() const;

 private:
  model::State state_;
  // The interface is single-threaded; these are filled lazily because only the menu needs them
  // and resolving every user's access is the expensive part of a redraw on a large site.
  mutable std::optional<std::vector<std::string>> never_exported_;
  mutable std::optional<std::vector<std::string>> stale_;
};

// Identity of a file as far as a reader can tell without opening it. Saves replace the state file
// through a rename, so every save gives a new inode; an edit in place changes size or times.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  struct timespec changed = {};
  friend bool operator==(const FileIdentity& a, const FileIdentity& b);
};

// Keeps the last decoded state of one file and hands it out again while the file on disk is
// provably the same one. Anything the cache cannot prove unchanged is read again.
class StateCache {
 public:
  // `state_path` is the file whose identity decides; `load` reads and decodes it (the store's
  // Load, with its error texts).
  StateCache(std::string state_path, std::function<base::Result<model::State>()> load);

  // The state as on disk now. A missing file is not cached (loading it is cheap). Errors are
  // those of `load`; a failed load drops the cached state.
  base::Result<std::shared_ptr<const StateSnapshot>> Get();

 private:
  std::string path_;
  std::function<base::Result<model::State>()> load_;
  std::optional<FileIdentity> identity_;
  std::shared_ptr<const StateSnapshot> snapshot_;
};

// The identity of `path`, or nothing when it cannot be stat'ed (missing, unreadable directory).
std::optional<FileIdentity> StatIdentity(const std::string& path);

}  // namespace gatewright::ui
