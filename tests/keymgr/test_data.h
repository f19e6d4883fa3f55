#pragma once
// The forwards the fixture texts in tests/keymgr/data were written for, and how to read them.

#include <regex>
#include <string>
#include <vector>

#include "model/types.h"
#include "support/temp_dir.h"

namespace gatewright::keymgr::testing {

inline std::string readData(const std::string& name) {
  return gatewright::testing::ReadText(std::string(GW_FIXTURES_DIR) + "/../keymgr/data/" + name);
}

// Host db with two services (one without a description) and host web with one: aliases db-pg,
// db-ssh, web; local ports 20000 to 20002. Rendered for user ivan, jump.example.org port 2222.
inline std::vector<model::Forward> sampleForwards() {
  return {
      {"db", "10.0.0.5", 5432, "pg", "PostgreSQL основная"},
      {"db", "10.0.0.5", 22, "ssh", ""},
      {"web", "web.internal", 443, "api", "REST API"},
  };
}

// The configurations carry the minute they were rendered in; the fixtures say 2026-07-23 08:29.
inline std::string pinTimestamp(const std::string& text) {
  static const std::regex stamp(
      R"(\n# Generated \d{4}-\d{2}-\d{2} \d{2}:\d{2} UTC\. Regenerated whenever)");
  return std::regex_replace(text, stamp, "\n# Generated 2026-07-23 08:29 UTC. Regenerated whenever",
                            std::regex_constants::format_first_only);
}

}  // namespace gatewright::keymgr::testing
