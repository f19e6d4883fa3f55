// Issuing user archives for 100 users through gatewright, against the same work done by the bare
// tools in a shell loop (keymgr_raw_tools.sh). Both run in the same process on the same disk, so
// the ratio of the two times is gatewright's overhead. Run from anywhere:
//   keymgr_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// Wall time swings with the machine's load; cpu_s_all_processes (this process and every tool it
// ran) is the steadier figure to compare.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "keymgr/client_config.h"
#include "keymgr/instructions.h"
#include "keymgr/pack.h"
#include "keymgr/portalloc.h"
#include "support/cpu_time.h"

namespace {

using gatewright::bench::cpuSeconds;

using gatewright::model::Forward;
namespace keymgr = gatewright::keymgr;

// Each benchmark iteration issues this many archives, and items processed is iterations times
// kUsers; with Iterations(1) one run counts 100 items.
constexpr int kUsers = 100;
// The same password goes to BuildUserArchive and to the shell script, so both sides are given the
// same input.
constexpr const char* kPassword = "Pw1qN3vNs8SePs1PlMi4";

// Function-local static: the list is built on the first call and then shared by both benchmarks.
// Two forwards point at one host and the third at another.
const std::vector<Forward>& forwards() {
  static const std::vector<Forward> list = {
      {"db", "10.0.0.5", 5432, "pg", "PostgreSQL"},
      {"db", "10.0.0.5", 22, "ssh", ""},
      {"web", "web.internal", 443, "api", "REST API"},
  };
  return list;
}

// Holds a fresh directory under the system temporary directory for one benchmark run.
class Workspace {
 public:
  Workspace() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable string
    // passed by data().
    std::string pattern = (std::filesystem::temp_directory_path() / "gw-keymgr-bench-XXXXXX");
    // Without a directory there is nothing to measure, so failure aborts the whole run.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
  }
  ~Workspace() {
    // The error_code overload of remove_all reports failure through the code, so the destructor
    // does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // Only joins the path; the subdirectory is not created here.
  std::string Sub(const char* name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

void BM_BuildUserArchives(benchmark::State& state) {
  Workspace work;
  // Taken after the Workspace exists, so creating the directory is not counted. CpuWithChildren
  // also counts children that have been waited for.
  const double cpu_before = cpuSeconds();
  for (auto _ : state) {
    for (int i = 0; i < kUsers; ++i) {
      // Every user shares the same scratch and out directories; usernames run from user0 to
      // user99.
      auto built =
          keymgr::BuildUserArchive(work.Sub("scratch"), work.Sub("out"), "jump.example.org", 22,
                                   "user" + std::to_string(i), kPassword, forwards(), false);
      // The first failure reports its text and ends the benchmark, so the remaining users are not
      // built.
      if (!built) {
        state.SkipWithError(built.error().text().c_str());
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kUsers);
  // CPU seconds per iteration. For example, 3.2 s of CPU over one iteration reports 3.2.
  state.counters["cpu_s_all_processes"] =
      benchmark::Counter((cpuSeconds() - cpu_before) / static_cast<double>(state.iterations()));
}

void BM_RawToolsShellLoop(benchmark::State& state) {
  Workspace work;
  // Ports are allocated from the same forwards list, so the templates describe the same services
  // as the gatewright run.
  const auto allocated = keymgr::AllocateLocalPorts(forwards());
  const std::string config = work.Sub("config.txt");
  const std::string instructions = work.Sub("instructions.txt");
  // Both templates are rendered once, for user0, and written with mode 0600. If either write
  // fails, the benchmark is skipped.
  if (!gatewright::base::WriteFile(
          config,
          keymgr::RenderClientConfig("jump.example.org", 22, "user0", "user0_jump_key", allocated),
          0600) ||
      !gatewright::base::WriteFile(
          instructions, keymgr::RenderInstructions("user0", "user0_jump_key", allocated), 0600)) {
    state.SkipWithError("cannot write the templates");
    return;
  }
  // The script is found next to this source file's compile-time path, so the binary runs from any
  // directory as long as the source tree is still there.
  const std::string script = std::filesystem::path(__FILE__).parent_path() / "keymgr_raw_tools.sh";
  gatewright::base::Command command;
  // The user count, directories, password and both template paths are handed to the script in this
  // order.
  command.argv = {
      "bash", script,      std::to_string(kUsers), work.Sub("scratch"), work.Sub("out"), kPassword,
      config, instructions};
  const double cpu_before = cpuSeconds();
  for (auto _ : state) {
    const gatewright::base::Completed done = gatewright::base::RunCombined(command);
    if (!done.status) {
      // The combined output of the failed run is appended to the error, so the script's own
      // messages appear in the report.
      state.SkipWithError((done.status.error().text() + ": " + done.output).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kUsers);
  state.counters["cpu_s_all_processes"] =
      benchmark::Counter((cpuSeconds() - cpu_before) / static_cast<double>(state.iterations()));
}

// A single iteration per repetition. Repetitions and interleaving come from the command line.
BENCHMARK(BM_BuildUserArchives)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RawToolsShellLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
