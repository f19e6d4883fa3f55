// A key press on the main menu of a large site: the update, then the redraw, which counts the
// users without a key or with a stale configuration as they are on disk.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "config/config.h"
#include "model/types.h"
#include "store/store.h"
#include "support/large_site.h"
#include "tui/msg.h"
#include "ui/app.h"

namespace gatewright {
namespace {

// A state directory holding the large site, made once per process and removed at exit.
class LargeSiteDir {
 public:
  LargeSiteDir() {
    char pattern[] = "/tmp/gw-ui-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root_ = pattern;
    cfg_.JumpHost = "jump.example.org";
    cfg_.StateDir = root_ + "/state";
    cfg_.AuditLog = root_ + "/audit.jsonl";
    auto opened = store::New(cfg_.StateDir);
    if (!opened) std::abort();
    store_ = *opened;
    yaml_ = model::EncodeState(bench::MakeLargeSite());
    Replace();
  }
  ~LargeSiteDir() { std::filesystem::remove_all(root_); }

  // Puts the same bytes in place the way a save does: a new file renamed over the old one.
  void Replace() const {
    const std::string tmp = store_.statePath() + ".tmp";
    if (!base::WriteFile(tmp, yaml_, 0640)) std::abort();
    if (std::rename(tmp.c_str(), store_.statePath().c_str()) != 0) std::abort();
  }

  const config::Config& cfg() const { return cfg_; }
  const store::Store& st() const { return store_; }
  std::size_t bytes() const { return yaml_.size(); }

 private:
  std::string root_;
  config::Config cfg_;
  store::Store store_;
  std::string yaml_;
};

const LargeSiteDir& Site() {
  static const LargeSiteDir site;
  return site;
}

ui::Model MenuModel() {
  ui::Model m = ui::New(Site().cfg(), Site().st());
  m.Update(tui::WindowSizeMsg{120, 40});
  m.View();  // the first redraw decodes the file
  return m;
}

void PressKey(ui::Model& m, bool& down) {
  benchmark::DoNotOptimize(m.Update(tui::Key(down ? "down" : "up")));
  down = !down;
  benchmark::DoNotOptimize(m.View());
}

// The usual case: nobody changed the state since the last redraw.
void BM_MenuKeyPress(benchmark::State& state) {
  ui::Model m = MenuModel();
  bool down = true;
  for (auto _ : state) PressKey(m, down);
}
BENCHMARK(BM_MenuKeyPress)->Unit(benchmark::kMillisecond);

// Another administrator saved between two key presses: the redraw decodes the new file.
void BM_MenuKeyPressAfterSave(benchmark::State& state) {
  ui::Model m = MenuModel();
  bool down = true;
  for (auto _ : state) {
    state.PauseTiming();
    Site().Replace();
    state.ResumeTiming();
    PressKey(m, down);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Site().bytes()));
}
BENCHMARK(BM_MenuKeyPressAfterSave)->Unit(benchmark::kMillisecond);

// What every redraw would cost without the cache: read, decode and resolve the whole state.
void BM_LoadAndCountWarnings(benchmark::State& state) {
  for (auto _ : state) {
    auto loaded = Site().st().Load();
    if (!loaded) std::abort();
    benchmark::DoNotOptimize(loaded->NeverExportedUsernames());
    benchmark::DoNotOptimize(loaded->StaleConfigUsernames());
  }
}
BENCHMARK(BM_LoadAndCountWarnings)->Unit(benchmark::kMillisecond);

// The part of a cold redraw that is resolving access, on an already decoded state.
void BM_CountWarnings(benchmark::State& state) {
  const model::State site = bench::MakeLargeSite();
  for (auto _ : state) {
    benchmark::DoNotOptimize(site.NeverExportedUsernames());
    benchmark::DoNotOptimize(site.StaleConfigUsernames());
  }
}
BENCHMARK(BM_CountWarnings)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gatewright

BENCHMARK_MAIN();
