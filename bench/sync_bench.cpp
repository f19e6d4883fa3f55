// Access resync on the large site: one transaction that rewrites the key files of all 10,000
// users (recording their destinations first, to end the sessions of those who lose one), next to
// what it cannot avoid, measured alone: the same transaction without key files, and 10,000 key
// file writes with forwards resolved beforehand. Goal: BM_ResyncAllUsers within 1.3 times the
// sum of BM_TransactionAlone and BM_KeyFileWritesAlone.
//
// Needs root (key files are given to their owners). The accounts are made up: the account
// database is replaced for the key writer, with every home under a temporary directory, since a
// host should not be given 10,000 throwaway accounts.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/store.h"
#include "support/large_site.h"
#include "sysadm/authorized_keys.h"
#include "sysadm/users.h"
#include "ui/sync.h"

namespace gatewright {
namespace {

// The large site committed in a fresh state directory, and a made-up jump account per user with
// its home under a temporary root; all removed on destruction.
class Site {
 public:
  static Site& Get() {
    static Site site;
    return site;
  }
  bool ok() const { return ok_; }
  const store::Store& store() const { return store_; }
  const model::State& state() const { return state_; }
  const std::vector<std::string>& usernames() const { return usernames_; }

 private:
  Site() {
    if (::geteuid() != 0) return;
    std::string pattern = "/tmp/gatewright-sync-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    auto made = store::New(root_ + "/state");
    if (!made) return;
    store_ = *made;
    state_ = bench::MakeLargeSite();
    if (!store_.Save(state_, "large site")) return;
    for (const auto& u : state_.Users) {
      homes_.emplace(u.Username, root_ + "/home/" + u.Username);
      usernames_.push_back(u.Username);
    }
    sysadm::SetAccountSourceForTesting(
        [this](const std::string& name) -> std::optional<sysadm::Account> {
          auto home = homes_.find(name);
          if (home == homes_.end()) return std::nullopt;
          return sysadm::Account{name, 4242, 4242, home->second, true};
        });
    // The first resync creates the homes; the measured ones rewrite existing files, as on a host.
    ok_ = ui::resyncUsernames(state_, usernames_, {}).has_value();
  }
  ~Site() {
    sysadm::SetAccountSourceForTesting(nullptr);
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  bool ok_ = false;
  std::string root_;
  store::Store store_;
  model::State state_;
  std::vector<std::string> usernames_;
  std::unordered_map<std::string, std::string> homes_;
};

// The change every transaction makes: one user's comment, which leaves everyone's access alone.
void touchOneUser(model::State& st, int round) {
  st.Users[static_cast<std::size_t>(round) % st.Users.size()].Comment =
      "round " + std::to_string(round);
}

// One transaction per iteration: lock, load, `change`, save and commit.
void runTransactions(benchmark::State& state,
                     const std::function<base::Status(const Site&, model::State&, int)>& change) {
  Site& site = Site::Get();
  if (!site.ok()) {
    state.SkipWithError("needs root and a temporary directory");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    auto done = site.store().WithLock([&]() -> base::Status {
      GW_TRY_ASSIGN(model::State st, site.store().Load());
      GW_TRY(change(site, st, round));
      return site.store().Save(st, "round " + std::to_string(round));
    });
    if (!done) state.SkipWithError(done.error().text().c_str());
    ++round;
  }
}

void BM_ResyncAllUsers(benchmark::State& state) {
  runTransactions(state, [](const Site& site, model::State& st, int round) -> base::Status {
    const auto before = ui::snapshotForwards(st, site.usernames());
    touchOneUser(st, round);
    GW_TRY_ASSIGN(auto ended, ui::resyncUsernames(st, site.usernames(), before));
    if (!ended.empty()) return base::Fail("sessions ended in a change that removes nothing");
    return base::Ok();
  });
}
BENCHMARK(BM_ResyncAllUsers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10);

void BM_TransactionAlone(benchmark::State& state) {
  runTransactions(state, [](const Site&, model::State& st, int round) -> base::Status {
    touchOneUser(st, round);
    return base::Ok();
  });
}
BENCHMARK(BM_TransactionAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10);

void BM_KeyFileWritesAlone(benchmark::State& state) {
  Site& site = Site::Get();
  if (!site.ok()) {
    state.SkipWithError("needs root and a temporary directory");
    return;
  }
  std::vector<std::vector<model::Forward>> forwards;
  for (const auto& u : site.state().Users) forwards.push_back(site.state().AllowedForwards(u));
  for (auto _ : state) {
    for (std::size_t i = 0; i < forwards.size(); ++i) {
      const auto& u = site.state().Users[i];
      auto written = sysadm::WriteAuthorizedKeys(u.Username, u.PublicKey, forwards[i]);
      if (!written) state.SkipWithError(written.error().text().c_str());
    }
  }
}
BENCHMARK(BM_KeyFileWritesAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10);

}  // namespace
}  // namespace gatewright

BENCHMARK_MAIN();
