#pragma once
// A state directory in a temporary directory, holding a given state, with a configuration that
// points the interface at it. Removed on destruction.

#include <cstddef>
#include <string>

#include "config/config.h"
#include "model/types.h"
#include "store/store.h"

namespace gatewright::bench {

class SiteDir {
 public:
  // `name` goes into the directory's name (/tmp/gw-NAME-XXXXXX). Aborts on any failure: a
  // benchmark without its site measures nothing.
  SiteDir(const std::string& name, const model::State& state);
  ~SiteDir();
  SiteDir(const SiteDir&) = delete;
  SiteDir& operator=(const SiteDir&) = delete;

  // Puts the same bytes in place the way a save does: a new file renamed over the old one.
  void Replace() const;

  // A path inside the temporary directory.
  std::string Sub(const std::string& name) const { return root_ + "/" + name; }
  const config::Config& cfg() const { return cfg_; }
  const store::Store& st() const { return store_; }
  std::size_t bytes() const { return yaml_.size(); }

 private:
  std::string root_;
  config::Config cfg_;
  store::Store store_;
  std::string yaml_;
};

}  // namespace gatewright::bench
