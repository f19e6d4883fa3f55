// Key presses on a large site: on the main menu (the update, then the redraw, which counts the
// users without a key or with a stale configuration as they are on disk) and on the users
// screens (opening the list, moving and filtering in it, opening the group selection).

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

// The menu's "enter" on "Пользователи": the list of every user rebuilt from the state, and the
// first redraw. The menu's redraw before has decoded the file already.
void BM_OpenUsersScreen(benchmark::State& state) {
  ui::Model m = MenuModel();
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.Update(tui::Key("enter")));
    benchmark::DoNotOptimize(m.View());
    state.PauseTiming();
    m.Update(tui::Key("esc"));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenUsersScreen)->Unit(benchmark::kMillisecond);

// The same when another administrator saved just before: the file is decoded too.
void BM_OpenUsersScreenAfterSave(benchmark::State& state) {
  ui::Model m = MenuModel();
  for (auto _ : state) {
    state.PauseTiming();
    m.Update(tui::Key("esc"));
    Site().Replace();
    state.ResumeTiming();
    benchmark::DoNotOptimize(m.Update(tui::Key("enter")));
    benchmark::DoNotOptimize(m.View());
  }
}
BENCHMARK(BM_OpenUsersScreenAfterSave)->Unit(benchmark::kMillisecond);

ui::Model UsersModel() {
  ui::Model m = MenuModel();
  m.Update(tui::Key("enter"));
  m.View();
  return m;
}

void BM_UsersKeyPress(benchmark::State& state) {
  ui::Model m = UsersModel();
  bool down = true;
  for (auto _ : state) PressKey(m, down);
}
BENCHMARK(BM_UsersKeyPress)->Unit(benchmark::kMillisecond);

// Typing into the list's filter: every key filters the ten thousand users again. Digits, since
// the screen's own keys act even while a filter is typed.
void BM_UsersKeyPressWhileFiltering(benchmark::State& state) {
  ui::Model m = UsersModel();
  m.Update(tui::Key("/"));
  m.Update(tui::Key("4"));
  bool type = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.Update(tui::Key(type ? "2" : "backspace")));
    type = !type;
    benchmark::DoNotOptimize(m.View());
  }
}
BENCHMARK(BM_UsersKeyPressWhileFiltering)->Unit(benchmark::kMillisecond);

// "g" on the users list: the user's groups and every group of the state, and the first redraw.
void BM_OpenGroupSelection(benchmark::State& state) {
  ui::Model m = UsersModel();
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.Update(tui::Key("g")));
    benchmark::DoNotOptimize(m.View());
    state.PauseTiming();
    m.Update(tui::Key("esc"));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenGroupSelection)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gatewright

BENCHMARK_MAIN();
