// An export of 100 users through the interface's run (lock, load, one step per user with its
// archive, key file, state change and audit line, one save and commit), against the same work done
// by the bare tools in a shell loop followed by one git commit. The run is measured with and
// without a redraw of the screen (the progress line) between users. Needs root: the key files are
// given to made-up jump accounts. Run from anywhere:
//   export_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// cpu_s_all_processes (this process and every tool it ran) is steadier than wall time on a shared
// machine.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "keymgr/client_config.h"
#include "keymgr/instructions.h"
#include "keymgr/portalloc.h"
#include "store/store.h"
#include "support/cpu_time.h"
#include "sysadm/users.h"
#include "tui/program.h"
#include "ui/app.h"

namespace gatewright {
namespace {

using gatewright::bench::cpuSeconds;

constexpr int kUsers = 100;

std::string userName(int i) { return "user" + std::to_string(i); }

// A site of 100 active users without keys in one group with one service, their made-up accounts
// (homes in the workspace), and fresh export, scratch and audit paths.
class Site {
 public:
  Site() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gw-export-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    cfg_.JumpHost = "jump.example.org";
    cfg_.JumpPort = 22;
    cfg_.StateDir = root_ + "/state";
    cfg_.ExportDir = root_ + "/out";
    cfg_.ScratchDir = root_ + "/scratch";
    cfg_.AuditLog = root_ + "/homes/audit.jsonl";
    auto opened = store::New(cfg_.StateDir);
    if (!opened) std::abort();
    store_ = *opened;
    state_.Hosts.push_back({"db", "10.0.0.5", "", {{"pg", 5432, "PostgreSQL"}}});
    state_.Groups.push_back({"dev", "", {{"db", "pg"}}});
    for (int i = 0; i < kUsers; ++i) {
      model::User user;
      user.Username = userName(i);
      user.Status = model::kStatusActive;
      user.Groups = {"dev"};
      state_.Users.push_back(user);
      names_.push_back(user.Username);
    }
    const std::string homes = root_ + "/homes";
    sysadm::SetAccountSourceForTesting(
        [homes](const std::string& name) -> std::optional<sysadm::Account> {
          return sysadm::Account{name, 60000, 60000, homes + "/" + name, true};
        });
  }
  ~Site() {
    sysadm::SetAccountSourceForTesting(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Back to users without keys and empty output directories.
  void Reset() {
    std::error_code ignored;
    for (const char* dir : {"/out", "/homes", "/scratch"})
      std::filesystem::remove_all(root_ + dir, ignored);
    std::filesystem::create_directories(root_ + "/homes");
    if (!store_.Save(state_, "reset")) std::abort();
  }

  std::string Sub(const std::string& name) const { return root_ + "/" + name; }
  const config::Config& cfg() const { return cfg_; }
  const store::Store& st() const { return store_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::string root_;
  config::Config cfg_;
  store::Store store_;
  model::State state_;
  std::vector<std::string> names_;
};

// state.range(0): 1 redraws the screen between users as the terminal loop does (the view with its
// progress line, rendered to text), 0 does not.
void BM_ExportRun(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root");
    return;
  }
  Site site;
  const bool redraw = state.range(0) != 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    site.Reset();
    ui::Model m = ui::New(site.cfg(), site.st());
    m.Update(tui::WindowSizeMsg{120, 40});
    const double before = cpuSeconds();
    state.ResumeTiming();
    const auto draw = [&m] { benchmark::DoNotOptimize(m.View().Plain()); };
    tui::Settle(m, m.runExport(site.names()), redraw ? std::function<void()>(draw) : nullptr);
    cpu += cpuSeconds() - before;
    if (m.exportRes.size() != kUsers) {
      state.SkipWithError(("export failed: " + m.exportErr).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kUsers);
  state.counters["cpu_s_all_processes"] =
      benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}

// The same work by the bare tools: keymgr_raw_tools.sh with key files and audit lines, then the
// state file written and committed once.
void BM_RawToolsShellLoop(benchmark::State& state) {
  Site site;
  const auto allocated = keymgr::AllocateLocalPorts({{"db", "10.0.0.5", 5432, "pg", "PostgreSQL"}});
  const std::string config = site.Sub("config.txt");
  const std::string instructions = site.Sub("instructions.txt");
  if (!base::WriteFile(
          config,
          keymgr::RenderClientConfig("jump.example.org", 22, "user0", "user0_jump_key", allocated),
          0600) ||
      !base::WriteFile(instructions,
                       keymgr::RenderInstructions("user0", "user0_jump_key", allocated), 0600)) {
    state.SkipWithError("cannot write the templates");
    return;
  }
  const std::string script = std::filesystem::path(__FILE__).parent_path() / "keymgr_raw_tools.sh";
  base::Command tools;
  tools.argv = {"bash",
                script,
                std::to_string(kUsers),
                site.Sub("scratch"),
                site.Sub("out"),
                "Pw7xQ2mZk9RtYb4NcVh3",
                config,
                instructions,
                site.Sub("homes")};
  double cpu = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    site.Reset();
    const double before = cpuSeconds();
    state.ResumeTiming();
    const base::Completed done = base::RunCombined(tools);
    if (!done.status) {
      state.SkipWithError((done.status.error().text() + ": " + done.output).c_str());
      return;
    }
    if (!base::WriteFile(site.st().statePath(), "round " + std::to_string(++round) + "\n", 0640) ||
        !store::runGit(site.st().Dir, {"add", "state.yaml"}) ||
        !store::runGit(site.st().Dir, {"commit", "-q", "-m", "raw"})) {
      state.SkipWithError("git commit failed");
      return;
    }
    cpu += cpuSeconds() - before;
  }
  state.SetItemsProcessed(state.iterations() * kUsers);
  state.counters["cpu_s_all_processes"] =
      benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_ExportRun)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_RawToolsShellLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace gatewright

BENCHMARK_MAIN();
