#include "ui/state_cache.h"

#include <sys/stat.h>

#include <utility>

namespace gatewright::ui {

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

std::optional<FileIdentity> StatIdentity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileIdentity id;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  id.size = info.st_size;
  id.modified = info.st_mtim;
  id.changed = info.st_ctim;
  return id;
}

const std::vector<std::string>& StateSnapshot::neverExported() const {
  if (!never_exported_) never_exported_ = state_.NeverExportedUsernames();
  return *never_exported_;
}

const std::vector<std::string>& StateSnapshot::stale() const {
  if (!stale_) stale_ = state_.StaleConfigUsernames();
  return *stale_;
}

StateCache::StateCache(std::string state_path, std::function<base::Result<model::State>()> load)
    : path_(std::move(state_path)), load_(std::move(load)) {}

base::Result<std::shared_ptr<const StateSnapshot>> StateCache::Get() {
  std::optional<FileIdentity> before = StatIdentity(path_);
  if (before && identity_ && *before == *identity_) return snapshot_;

  identity_.reset();
  snapshot_.reset();
  base::Result<model::State> loaded = load_();
  if (!loaded) return tl::unexpected(loaded.error());
  auto snapshot = std::make_shared<const StateSnapshot>(std::move(*loaded));

  // Only a file that kept one identity from before the read to after it is known to hold what
  // was decoded; a save racing with the read leaves the cache empty and the next call reads again.
  std::optional<FileIdentity> after = StatIdentity(path_);
  if (before && after && *before == *after) {
    identity_ = before;
    snapshot_ = snapshot;
  }
  return snapshot;
}

}  // namespace gatewright::ui
