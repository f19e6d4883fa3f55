#pragma once
// The settings file: where the jump host is reached and where the state, archives, scratch space
// and audit log live. Read once at start; written only by the install command.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace gatewright::config {

struct Config {
  std::string JumpHost;
  std::int64_t JumpPort = 22;
  std::string StateDir;
  std::string ExportDir;
  std::string ScratchDir;
  std::string AuditLog;
  friend bool operator==(const Config&, const Config&) = default;
};

// The built-in settings: no jump host, port 22 and the paths under /var/lib/gatewright.
Config Default();

// The defaults overlaid with the file at `path`: keys present replace them, absent or null keys
// keep them, unknown keys are ignored. A missing file gives the defaults without error. Errors:
// "read config PATH: ..." when the file cannot be read, "parse config PATH: ..." when it is not
// YAML or a value has the wrong kind (a quoted or non-integer jump_port).
base::Result<Config> Load(const std::string& path);

// The bytes Save writes: all six keys in field order, one per line.
std::string Encode(const Config& cfg);

// Writes the whole record to `path` in place: created with mode 0644 (less the umask), an existing
// file keeps its mode. Errors: the write's own system error ("open PATH: ...").
base::Status Save(const std::string& path, const Config& cfg);

}  // namespace gatewright::config
