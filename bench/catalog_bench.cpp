// The catalog and groups screens on a large site (500 hosts of 4 services, 200 groups, 10,000
// users of about 60 forwards each).
//
// BM_HostEditResync: saving the host form of a host that every group references, so that the
// edit rewrites the key file of every active user (9,800; the locked 200 are skipped), through
// the screen's own path: the keys "e" and "enter", the transaction, the resync and the rebuilt
// list. The same iteration also times the anchor alone: one transaction on the same state, and
// WriteAuthorizedKeys for the same users with their forwards worked out beforehand. The counter
// "ratio" is screen path / anchor in wall time, "cpu_ratio" the same in CPU time of the process
// and git (steadier on a shared machine); goal: at most 1.3.
//
// BM_PickerOpen, BM_PickerOpenAfterSave: "enter" on a group and the redraw of the picker, with the
// state as the groups list left it, and after another administrator saved. Goal: 50 ms.
// BM_PickerKeyPress: a key press in the open picker and the redraw. Goal: 16 ms.
//
// Needs root: the key files are given to 10,000 made-up accounts (the account database is
// replaced for the run), with homes in a temporary directory.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "model/types.h"
#include "store/store.h"
#include "support/cpu_time.h"
#include "support/large_site.h"
#include "support/site_dir.h"
#include "sysadm/authorized_keys.h"
#include "sysadm/users.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "ui/app.h"
#include "ui/sync.h"

namespace gatewright {
namespace {

constexpr const char* kSharedHost = "host-0";

// The large site with host-0's ssh in every group.
model::State SharedHostSite() {
  model::State site = bench::MakeLargeSite();
  const model::ServiceRef shared{kSharedHost, "ssh"};
  for (model::Group& group : site.Groups) {
    if (std::find(group.Services.begin(), group.Services.end(), shared) == group.Services.end())
      group.Services.push_back(shared);
  }
  return site;
}

// That site in a state directory, and an account for every user.
class Site {
 public:
  Site() : state_(SharedHostSite()), dir_("catalog-bench", state_) {
    uid_t uid = 60000;
    for (const model::User& u : state_.Users) {
      accounts_.emplace(
          u.Username, sysadm::Account{u.Username, uid, uid, dir_.Sub("home/" + u.Username), true});
      ++uid;
    }
    sysadm::SetAccountSourceForTesting(
        [this](const std::string& name) -> std::optional<sysadm::Account> {
          auto found = accounts_.find(name);
          if (found == accounts_.end()) return std::nullopt;
          return found->second;
        });
  }
  ~Site() { sysadm::SetAccountSourceForTesting(nullptr); }

  void Replace() const { dir_.Replace(); }
  const config::Config& cfg() const { return dir_.cfg(); }
  const store::Store& st() const { return dir_.st(); }
  const model::State& state() const { return state_; }

 private:
  model::State state_;
  bench::SiteDir dir_;
  std::unordered_map<std::string, sysadm::Account> accounts_;
};

Site& TheSite() {
  static Site site;
  return site;
}

void Press(ui::Model& m, const char* key) { tui::Settle(m, m.Update(tui::Key(key))); }

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_HostEditResync(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root");
    return;
  }
  Site& site = TheSite();
  ui::Model m = ui::New(site.cfg(), site.st());
  m.Update(tui::WindowSizeMsg{120, 40});
  m.screen = ui::scrCatalogHosts;
  m.refreshCatalogHostsList();  // host-0 is the first item

  // The anchor's inputs, worked out before any timing: who gets a file and with what.
  struct Write {
    const model::User* user;
    std::vector<model::Forward> forwards;
  };
  std::vector<Write> writes;
  for (const model::User& u : site.state().Users) {
    if (u.PublicKey.empty() || u.Status != model::kStatusActive) continue;
    writes.push_back({&u, site.state().AllowedForwards(u)});
  }

  double screen = 0, anchor = 0, screenCpu = 0, anchorCpu = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string description = "round " + std::to_string(round++);
    auto start = std::chrono::steady_clock::now();
    double cpu = bench::CpuWithChildren();
    auto saved = site.st().WithLock([&]() -> base::Status {
      GW_TRY_ASSIGN(model::State loaded, site.st().Load());
      loaded.Hosts[0].Description = description;
      return site.st().Save(loaded, "anchor " + description);
    });
    if (!saved) state.SkipWithError(saved.error().text().c_str());
    for (const Write& w : writes) {
      auto written = sysadm::WriteAuthorizedKeys(w.user->Username, w.user->PublicKey, w.forwards);
      if (!written) state.SkipWithError(written.error().text().c_str());
    }
    anchor += Seconds(std::chrono::steady_clock::now() - start);
    anchorCpu += bench::CpuWithChildren() - cpu;

    // The list as the administrator sees it before pressing "e": read after the last save.
    m.refreshCatalogHostsList();

    start = std::chrono::steady_clock::now();
    cpu = bench::CpuWithChildren();
    Press(m, "e");
    m.hostForm[2].SetValue(description + " edited");
    Press(m, "enter");
    const double took = Seconds(std::chrono::steady_clock::now() - start);
    screenCpu += bench::CpuWithChildren() - cpu;
    if (!m.err.empty()) state.SkipWithError(m.err.c_str());
    state.SetIterationTime(took);
    screen += took;
  }
  const auto perIteration = [&](double seconds) {
    return seconds * 1000 / static_cast<double>(state.iterations());
  };
  state.counters["users"] = static_cast<double>(writes.size());
  state.counters["screen_ms"] = perIteration(screen);
  state.counters["anchor_ms"] = perIteration(anchor);
  state.counters["ratio"] = screen / anchor;
  state.counters["screen_cpu_ms"] = perIteration(screenCpu);
  state.counters["anchor_cpu_ms"] = perIteration(anchorCpu);
  state.counters["cpu_ratio"] = screenCpu / anchorCpu;
}
BENCHMARK(BM_HostEditResync)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// What the resync adds to the writes on its own: the users of the host and their destinations
// before the change (the same work again happens after it, for the key options).
void BM_SnapshotHostUsers(benchmark::State& state) {
  const model::State site = SharedHostSite();
  for (auto _ : state) benchmark::DoNotOptimize(ui::snapshotHostUsers(site, kSharedHost));
}
BENCHMARK(BM_SnapshotHostUsers)->Unit(benchmark::kMillisecond);

// The groups list as the menu opens it, with the cursor on a group of 21 references.
ui::Model GroupsModel() {
  ui::Model m = ui::New(TheSite().cfg(), TheSite().st());
  m.Update(tui::WindowSizeMsg{120, 40});
  m.screen = ui::scrGroups;
  m.refreshGroupsList();
  return m;
}

void OpenPicker(benchmark::State& state, bool afterSave) {
  ui::Model m = GroupsModel();
  for (auto _ : state) {
    if (afterSave) {
      state.PauseTiming();
      TheSite().Replace();
      state.ResumeTiming();
    }
    m.Update(tui::Key("enter"));
    benchmark::DoNotOptimize(m.View());
    state.PauseTiming();
    if (m.groupPickRows.size() != 2500) state.SkipWithError("the picker is not open");
    m.screen = ui::scrGroups;  // back without esc's rebuild of the list
    state.ResumeTiming();
  }
}

void BM_PickerOpen(benchmark::State& state) { OpenPicker(state, false); }
BENCHMARK(BM_PickerOpen)->Unit(benchmark::kMillisecond);

void BM_PickerOpenAfterSave(benchmark::State& state) { OpenPicker(state, true); }
BENCHMARK(BM_PickerOpenAfterSave)->Unit(benchmark::kMillisecond);

void BM_PickerKeyPress(benchmark::State& state) {
  ui::Model m = GroupsModel();
  m.Update(tui::Key("enter"));
  // Halfway down the catalog, alternating a move and a tick on a host's row of four services.
  for (int i = 0; i < 1250; ++i) m.Update(tui::Key("down"));
  const char* keys[] = {"down", " ", "up", " "};
  int next = 0;
  for (auto _ : state) {
    m.Update(tui::Key(keys[next]));
    next = (next + 1) % 4;
    benchmark::DoNotOptimize(m.View());
  }
}
BENCHMARK(BM_PickerKeyPress)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gatewright

BENCHMARK_MAIN();
