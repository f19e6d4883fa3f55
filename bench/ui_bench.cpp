// A key press on the main menu of a large site: the update, then the redraw, which counts the
// users without a key or with a stale configuration as they are on disk.

#include <benchmark/benchmark.h>

#include <string>

#include "model/types.h"
#include "support/large_site.h"
#include "support/site_dir.h"
#include "tui/msg.h"
#include "ui/app.h"

namespace gatewright {
namespace {

const bench::SiteDir& Site() {
  static const bench::SiteDir site("ui-bench", bench::MakeLargeSite());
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
