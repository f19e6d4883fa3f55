// The module boundaries: every `#include "<module>/..."` in src/ names the including file's own
// module or one that modules.txt, next to this test, allows it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace gatewright {
namespace {

namespace fs = std::filesystem;

// order keeps the table's line order, bottom first, so a module may only allow modules on earlier
// lines; allowed maps each module to the names after its colon.
struct Layers {
  std::vector<std::string> order;  // bottom first
  std::map<std::string, std::set<std::string>> allowed;
};

Layers ReadLayers() {
  std::ifstream in(GW_MODULE_TABLE);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void; an unreadable table yields empty Layers.
  EXPECT_TRUE(in) << GW_MODULE_TABLE;
  Layers layers;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are skipped; every other line reads "module: used
    // used ...", so "yaml: base" lets yaml include base.
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(':');
    EXPECT_NE(colon, std::string::npos) << line;
    // A line without a colon is reported and then ignored.
    if (colon == std::string::npos) continue;
    const std::string module = line.substr(0, colon);
    layers.order.push_back(module);
    std::set<std::string>& allowed = layers.allowed[module];
    std::istringstream names(line.substr(colon + 1));
    for (std::string name; names >> name;) allowed.insert(name);
  }
  return layers;
}

// The module a source file belongs to: its folder under src/, or "main" for src/main.cpp.
std::string ModuleOf(const fs::path& relative) {
  // Example: "yaml/scalar.cpp" gives "yaml", while "main.cpp", a single component, gives its stem
  // "main".
  auto first = relative.begin();
  return std::next(first) == relative.end() ? relative.stem().string() : first->string();
}

TEST(ModuleBoundaryTest, TableIsLayered) {
  const Layers layers = ReadLayers();
  ASSERT_FALSE(layers.order.empty());
  std::set<std::string> below;
  for (const std::string& module : layers.order) {
    // at() finds every module here, because ReadLayers creates an allowed entry for each name it
    // adds to order.
    for (const std::string& used : layers.allowed.at(module)) {
      // A module is added to below only after its own check, so a module listing itself fails.
      EXPECT_TRUE(below.count(used))
          << module << " may include " << used << ", which is not on a line above it";
    }
    below.insert(module);
  }
}

TEST(ModuleBoundaryTest, SourcesIncludeOnlyAllowedModules) {
  const Layers layers = ReadLayers();
  // Captures the first path component of a quoted include; angle-bracket includes and quoted names
  // without a slash do not match.
  const std::regex include(R"re(^\s*#\s*include\s+"([A-Za-z0-9_]+)/)re");
  std::vector<std::string> faults;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(GW_SOURCE_DIR)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) {
      continue;
    }
    ++files;
    const fs::path relative = fs::relative(path, GW_SOURCE_DIR);
    const std::string module = ModuleOf(relative);
    auto allowed = layers.allowed.find(module);
    // A file in a folder missing from the table is a fault, not skipped.
    if (allowed == layers.allowed.end()) {
      faults.push_back("src/" + relative.string() + ": module " + module + " is not in the table");
      continue;
    }
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      const std::string used = match[1];
      // A module may include its own headers whatever the table says.
      if (used != module && !allowed->second.count(used)) {
        faults.push_back("src/" + relative.string() + ":" + std::to_string(number) + ": " + module +
                         " may not include " + used);
      }
    }
  }
  // Fails when the scan finds 50 or fewer files, so an empty or wrong source directory cannot pass
  // with nothing checked.
  EXPECT_GT(files, 50);
  // Faults are collected first and reported one failure each, so a run lists every offending
  // include.
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace gatewright
