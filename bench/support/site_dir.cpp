/*
 * Makes a temporary directory holding a state store and a configuration that points at it, and
 * keeps the encoded state. Replace writes those bytes to a temporary file and renames it over the
 * state file.
 */
#include "support/site_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "base/file.h"

namespace gatewright::bench {

SiteDir::SiteDir(const std::string& name, const model::State& state) {
  std::string pattern = "/tmp/gw-" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  root_ = pattern;
  cfg_.JumpHost = "jump.example.org";
  cfg_.StateDir = Sub("state");
  cfg_.AuditLog = Sub("audit.jsonl");
  auto opened = store::New(cfg_.StateDir);
  if (!opened) std::abort();
  store_ = *opened;
  yaml_ = model::EncodeState(state);
  Replace();
}

SiteDir::~SiteDir() { std::filesystem::remove_all(root_); }

void SiteDir::Replace() const {
  const std::string tmp = store_.statePath() + ".tmp";
  if (!base::WriteFile(tmp, yaml_, 0640)) std::abort();
  // The temporary file sits next to the state file, so rename swaps the whole file in one step.
  if (std::rename(tmp.c_str(), store_.statePath().c_str()) != 0) std::abort();
}

}  // namespace gatewright::bench
