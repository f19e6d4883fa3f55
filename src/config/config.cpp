/*
 * Reads and writes the settings record as a YAML mapping. Load starts from Default and lets Decode
 * overwrite only the fields whose keys appear with a non-null value, so a missing file or an empty
 * document gives the defaults. Encode writes the six keys in a fixed order, the strings through
 * the YAML scalar writer and the port as a bare integer, and Save hands that text to the file
 * writer. Decode stops at the first error, leaving earlier fields already changed in the Config it
 * was given; Load then returns only the wrapped error.
 */
#include "config/config.h"

#include "base/file.h"
#include "yaml/document.h"
#include "yaml/scalar.h"

namespace gatewright::config {
namespace {

void AppendEntry(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out += ": ";
  yaml::AppendScalar(out, value, 0, 4);
}

base::Status Decode(std::string_view data, Config& cfg) {
  GW_TRY_ASSIGN(yaml::Document doc, yaml::Document::Parse(data));
  yaml::Node root = doc.root();
  // An empty document parses to a null root, and the defaults stand unchanged.
  if (root.IsNull()) return base::Ok();
  if (!root.IsMapping()) return base::Fail(root.MakeError("the configuration is not a mapping"));

  void* iter = nullptr;
  std::string_view key;
  yaml::Node value;
  while (root.NextPair(&iter, &key, &value)) {
    // A key without a value keeps the default rather than clearing it.
    if (value.IsNull()) continue;
    std::string* field = nullptr;
    if (key == "jump_host") {
      field = &cfg.JumpHost;
    } else if (key == "jump_port") {
      // jump_port is read as an integer and assigned here; field stays null, so the string read
      // below is skipped for it.
      GW_TRY_ASSIGN(cfg.JumpPort, value.ReadInt(key));
    } else if (key == "state_dir") {
      field = &cfg.StateDir;
    } else if (key == "export_dir") {
      field = &cfg.ExportDir;
    } else if (key == "scratch_dir") {
      field = &cfg.ScratchDir;
    } else if (key == "audit_log") {
      field = &cfg.AuditLog;
    }
    if (field != nullptr) {
      GW_TRY_ASSIGN(*field, value.ReadString(key));
    }
  }
  return base::Ok();
}

}  // namespace

Config Default() {
  Config cfg;
  cfg.JumpPort = 22;
  cfg.StateDir = "/var/lib/gatewright/state";
  cfg.ExportDir = "/var/lib/gatewright/exports";
  cfg.ScratchDir = "/var/lib/gatewright/scratch";
  cfg.AuditLog = "/var/lib/gatewright/audit/audit.jsonl";
  return cfg;
}

base::Result<Config> Load(const std::string& path) {
  Config cfg = Default();
  auto text = base::ReadFile(path);
  if (!text) {
    if (text.error().IsNotExist()) return cfg;
    return base::Fail(text.error().Wrap("read config " + path));
  }
  auto decoded = Decode(*text, cfg);
  if (!decoded) return base::Fail(decoded.error().Wrap("parse config " + path));
  return cfg;
}

std::string Encode(const Config& cfg) {
  std::string out;
  out.reserve(256);
  AppendEntry(out, "jump_host", cfg.JumpHost);
  out += "jump_port: " + std::to_string(cfg.JumpPort) + "\n";
  AppendEntry(out, "state_dir", cfg.StateDir);
  AppendEntry(out, "export_dir", cfg.ExportDir);
  AppendEntry(out, "scratch_dir", cfg.ScratchDir);
  AppendEntry(out, "audit_log", cfg.AuditLog);
  return out;
}

base::Status Save(const std::string& path, const Config& cfg) {
  return base::WriteFile(path, Encode(cfg), 0644);
}

}  // namespace gatewright::config
