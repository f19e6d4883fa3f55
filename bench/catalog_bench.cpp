// The catalog and groups screens on a large site (500 hosts of 4 services, 200 groups, 10,000
// users of about 60 forwards each).
//
// BM_HostEditResync: saving the host form of a host that every group references, so that the
// edit rewrites the key file of every active user (9,800; the locked 200 are skipped), through
// the screen's own path: the keys "e" and "enter", the transaction, the resync and the rebuilt
// list. The same iteration also times the anchor alone: one transaction on the same state, and
// WriteAuthorizedKeys for the same users with their forwards worked out beforehand. The counter
// "ratio" is screen path / anchor; goal: at most 1.3.
//
// BM_PickerOpen, BM_PickerOpenAfterSave: "enter" on a group and the redraw of the picker, with the
// state as the groups list left it, and after another administrator saved. Goal: 50 ms.
// BM_PickerKeyPress: a key press in the open picker and the redraw. Goal: 16 ms.
//
// Needs root: the key files are given to 10,000 made-up accounts (the account database is
// replaced for the run), with homes in a temporary directory.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file.h"
#include "config/config.h"
#include "model/types.h"
#include "store/store.h"
#include "support/large_site.h"
#include "sysadm/authorized_keys.h"
#include "sysadm/users.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "ui/app.h"

namespace gatewright {
namespace {

constexpr const char* kSharedHost = "host-0";

// The large site with host-0's ssh in every group, committed once in a temporary state directory,
// and an account for every user.
class Site {
 public:
  Site() {
    char pattern[] = "/tmp/gw-catalog-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root_ = pattern;
    cfg_.JumpHost = "jump.example.org";
    cfg_.StateDir = root_ + "/state";
    cfg_.AuditLog = root_ + "/audit.jsonl";
    auto opened = store::New(cfg_.StateDir);
    if (!opened) std::abort();
    store_ = *opened;

    state_ = bench::MakeLargeSite();
    for (model::Group& group : state_.Groups) {
      const model::ServiceRef shared{kSharedHost, "ssh"};
      if (std::find(group.Services.begin(), group.Services.end(), shared) == group.Services.end())
        group.Services.push_back(shared);
    }
    if (!store_.Save(state_, "large site")) std::abort();
    yaml_ = model::EncodeState(state_);

    uid_t uid = 60000;
    for (const model::User& u : state_.Users) {
      accounts_.emplace(u.Username,
                        sysadm::Account{u.Username, uid, uid, root_ + "/home/" + u.Username, true});
      ++uid;
    }
    sysadm::SetAccountSourceForTesting(
        [this](const std::string& name) -> std::optional<sysadm::Account> {
          auto found = accounts_.find(name);
          if (found == accounts_.end()) return std::nullopt;
          return found->second;
        });
  }
  ~Site() {
    sysadm::SetAccountSourceForTesting(nullptr);
    std::filesystem::remove_all(root_);
  }

  // Puts the same bytes in place the way another administrator's save does.
  void Replace() const {
    const std::string tmp = store_.statePath() + ".tmp";
    if (!base::WriteFile(tmp, yaml_, 0640)) std::abort();
    if (std::rename(tmp.c_str(), store_.statePath().c_str()) != 0) std::abort();
  }

  const config::Config& cfg() const { return cfg_; }
  const store::Store& st() const { return store_; }
  const model::State& state() const { return state_; }

 private:
  std::string root_;
  config::Config cfg_;
  store::Store store_;
  model::State state_;
  std::string yaml_;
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

  double screen = 0, anchor = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string description = "round " + std::to_string(round++);
    auto start = std::chrono::steady_clock::now();
    Press(m, "e");
    m.hostForm[2].SetValue(description);
    Press(m, "enter");
    const double took = Seconds(std::chrono::steady_clock::now() - start);
    if (!m.err.empty()) state.SkipWithError(m.err.c_str());
    state.SetIterationTime(took);
    screen += took;

    start = std::chrono::steady_clock::now();
    auto saved = site.st().WithLock([&]() -> base::Status {
      GW_TRY_ASSIGN(model::State loaded, site.st().Load());
      loaded.Hosts[0].Description = description + " again";
      return site.st().Save(loaded, "anchor " + description);
    });
    if (!saved) state.SkipWithError(saved.error().text().c_str());
    for (const Write& w : writes) {
      auto written = sysadm::WriteAuthorizedKeys(w.user->Username, w.user->PublicKey, w.forwards);
      if (!written) state.SkipWithError(written.error().text().c_str());
    }
    anchor += Seconds(std::chrono::steady_clock::now() - start);
  }
  state.counters["users"] = static_cast<double>(writes.size());
  state.counters["screen_ms"] = screen * 1000 / static_cast<double>(state.iterations());
  state.counters["anchor_ms"] = anchor * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = screen / anchor;
}
BENCHMARK(BM_HostEditResync)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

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
