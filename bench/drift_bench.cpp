// check on the large site (10,000 users, real key files under a temporary root) against reading
// those key files and the account entries alone: goal ≤ 2×. reconcile with nothing to do against
// check: goal ≤ 1.2×. Needs root: the key files belong to the made-up accounts.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audit/audit.h"
#include "base/file.h"
#include "base/process.h"
#include "drift/drift.h"
#include "drift/inspect.h"
#include "store/store.h"
#include "support/large_site.h"
#include "support/site_dir.h"
#include "sysadm/authorized_keys.h"

namespace gatewright {
namespace {

// The large site laid out once per run under a temporary root, removed when the program ends.
class Site {
 public:
  static Site& Get() {
    static Site site;
    return site;
  }
  bool ok = false;
  std::string error;
  config::Config cfg;
  drift::HostLayout layout;
  std::vector<std::string> keyFiles;

 private:
  Site() {
    if (::geteuid() != 0) {
      error = "needs root to give the key files to the made-up accounts";
      return;
    }
    const model::State st = bench::MakeLargeSite();
    dir_.emplace("drift-bench", st);
    cfg = dir_->cfg();

    std::string passwd, shadow, group, members;
    std::unordered_map<std::string, sysadm::Account> accounts;
    uid_t uid = 100000;
    for (const auto& u : st.Users) {
      const std::string home = dir_->Sub("home/" + u.Username);
      const std::string id = std::to_string(uid);
      passwd += u.Username + ":x:" + id + ":" + id + ":managed by gatewright:" + home + ":" +
                sysadm::NologinShell() + "\n";
      shadow += u.Username +
                ":!:20000:0:99999:7::" + (u.Status == model::kStatusActive ? "" : "1") + ":\n";
      members += (members.empty() ? "" : ",") + u.Username;
      accounts[u.Username] = {u.Username, uid, uid, home, true};
      keyFiles.push_back(home + "/.ssh/authorized_keys");
      ++uid;
    }
    group = std::string(sysadm::kJumpGroup) + ":x:4999:" + members + "\n";
    layout.Accounts = {dir_->Sub("passwd"), dir_->Sub("shadow"), dir_->Sub("group")};
    layout.DropIn = dir_->Sub("50-gatewright.conf");
    layout.SSHDConfig = dir_->Sub("sshd_config");
    layout.SystemdRunDir = dir_->Sub("no-systemd");
    bool written = base::WriteFile(layout.Accounts.Passwd, passwd, 0644).has_value() &&
                   base::WriteFile(layout.Accounts.Shadow, shadow, 0600).has_value() &&
                   base::WriteFile(layout.Accounts.Group, group, 0644).has_value() &&
                   base::WriteFile(layout.DropIn, sysadm::DropInContent(), 0644).has_value();
    // The daemon's real "sshd -T" runs; its settings hold for everyone here, since the made-up
    // accounts are unknown to the name service its Match Group would ask.
    std::string sshd = "HostKey " + dir_->Sub("hostkey") + "\n";
    for (const auto& [keyword, value] : sysadm::JumpGroupSettings())
      sshd += keyword + " " + value + "\n";
    written = written && base::WriteFile(layout.SSHDConfig, sshd, 0644).has_value();
    written = written && base::RunCombined({.argv = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "",
                                                     "-f", dir_->Sub("hostkey")}})
                             .status.has_value();
    if (!written) {
      error = "cannot write the layout";
      return;
    }
    sysadm::SetAccountSourceForTesting(
        [accounts](const std::string& name) -> std::optional<sysadm::Account> {
          auto it = accounts.find(name);
          if (it == accounts.end()) return std::nullopt;
          return it->second;
        });
    for (const auto& u : st.Users) {
      auto done = sysadm::RestoreAuthorizedKeys(u.Username, u.PublicKey, st.AllowedForwards(u),
                                                u.Status == model::kStatusActive
                                                    ? sysadm::KeyFileForm::kActive
                                                    : sysadm::KeyFileForm::kLocked);
      if (!done) {
        error = done.error().text();
        return;
      }
    }
    if (!dir_->st().Save(st, "large site")) {
      error = "cannot save the state";
      return;
    }
    (void)audit::Append(cfg.AuditLog, {base::Now(), "user1", "connect"});
    ok = true;
  }
  std::optional<bench::SiteDir> dir_;
};

// The anchor: the account entries and the key files read, nothing compared.
size_t readKeyFilesAndAccounts(const Site& site) {
  size_t bytes = 0;
  std::FILE* f = std::fopen(site.layout.Accounts.Passwd.c_str(), "re");
  while (passwd* p = ::fgetpwent(f)) bytes += std::strlen(p->pw_dir);
  std::fclose(f);
  f = std::fopen(site.layout.Accounts.Shadow.c_str(), "re");
  while (spwd* s = ::fgetspent(f)) bytes += static_cast<size_t>(s->sp_expire + 1);
  std::fclose(f);
  f = std::fopen(site.layout.Accounts.Group.c_str(), "re");
  while (group* g = ::fgetgrent(f)) bytes += std::strlen(g->gr_name);
  std::fclose(f);
  char buffer[8192];
  for (const auto& path : site.keyFiles) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes += static_cast<size_t>(n);
    ::close(fd);
  }
  return bytes;
}

void BM_ReadKeyFilesAndAccounts(benchmark::State& state) {
  Site& site = Site::Get();
  if (!site.ok) {
    state.SkipWithError(site.error.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(readKeyFilesAndAccounts(site));
}
BENCHMARK(BM_ReadKeyFilesAndAccounts)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs one command on the site per iteration, its report going to /dev/null.
template <class Command>
void runOnSite(benchmark::State& state, Command command) {
  Site& site = Site::Get();
  if (!site.ok) {
    state.SkipWithError(site.error.c_str());
    return;
  }
  std::FILE* devnull = std::fopen("/dev/null", "we");
  for (auto _ : state) {
    if (auto failed = command(site, devnull)) state.SkipWithError(failed);
  }
  std::fclose(devnull);
}

void BM_Check(benchmark::State& state) {
  runOnSite(state, [](Site& site, std::FILE* out) -> const char* {
    auto status = drift::Check(site.cfg, site.layout, out);
    return status && *status == 0 ? nullptr : "the large site does not check clean";
  });
}
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_ReconcileNothingToDo(benchmark::State& state) {
  runOnSite(state, [](Site& site, std::FILE* out) -> const char* {
    return drift::Reconcile(site.cfg, site.layout, out) ? nullptr : "reconcile failed";
  });
}
BENCHMARK(BM_ReconcileNothingToDo)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The goals as ratios taken round by round: on a shared machine the speed drifts between runs of
// several seconds, so each round times the anchor, check and reconcile one after the other, in a
// rotating order, and the medians of the rounds' ratios are reported.
void BM_Ratios(benchmark::State& state) {
  Site& site = Site::Get();
  if (!site.ok) {
    state.SkipWithError(site.error.c_str());
    return;
  }
  std::FILE* devnull = std::fopen("/dev/null", "we");
  auto timed = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> checkOverAnchor, reconcileOverCheck;
  int round = 0;
  for (auto _ : state) {
    double anchor = 0, check = 0, reconcile = 0;
    std::function<void()> steps[] = {
        [&] { anchor = timed([&] { benchmark::DoNotOptimize(readKeyFilesAndAccounts(site)); }); },
        [&] { check = timed([&] { (void)drift::Check(site.cfg, site.layout, devnull); }); },
        [&] { reconcile = timed([&] { (void)drift::Reconcile(site.cfg, site.layout, devnull); }); },
    };
    for (int i = 0; i < 3; ++i) steps[(round + i) % 3]();
    ++round;
    checkOverAnchor.push_back(check / anchor);
    reconcileOverCheck.push_back(reconcile / check);
  }
  std::fclose(devnull);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["check/anchor"] = median(checkOverAnchor);
  state.counters["reconcile/check"] = median(reconcileOverCheck);
}
BENCHMARK(BM_Ratios)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(21);

}  // namespace
}  // namespace gatewright

// The parts of check, to see where its time goes: the state's load and the host's read run side by
// side, then the comparison (with the daemon, process and service queries beside it).
namespace gatewright {
namespace {
void BM_PartStateLoad(benchmark::State& state) {
  Site& site = Site::Get();
  store::Store st{site.cfg.StateDir};
  for (auto _ : state) benchmark::DoNotOptimize(st.Load());
}
BENCHMARK(BM_PartStateLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PartLock(benchmark::State& state) {
  Site& site = Site::Get();
  auto st = store::New(site.cfg.StateDir);
  for (auto _ : state) benchmark::DoNotOptimize(st->WithLock([] { return base::Ok(); }));
}
BENCHMARK(BM_PartLock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PartReadHostFacts(benchmark::State& state) {
  Site& site = Site::Get();
  for (auto _ : state) benchmark::DoNotOptimize(drift::ReadHostFacts(site.layout));
}
BENCHMARK(BM_PartReadHostFacts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PartReadStateAndHost(benchmark::State& state) {
  Site& site = Site::Get();
  store::Store st{site.cfg.StateDir};
  for (auto _ : state) {
    benchmark::DoNotOptimize(drift::ReadStateAndHost([&] { return st.Load(); }, site.layout));
  }
}
BENCHMARK(BM_PartReadStateAndHost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PartCompare(benchmark::State& state) {
  Site& site = Site::Get();
  store::Store st{site.cfg.StateDir};
  auto s = *st.Load();
  for (auto _ : state) {
    state.PauseTiming();
    auto host = drift::ReadHostFacts(site.layout);
    state.ResumeTiming();
    benchmark::DoNotOptimize(drift::Inspect(s, site.cfg, site.layout, std::move(*host)));
  }
}
BENCHMARK(BM_PartCompare)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
}  // namespace gatewright
BENCHMARK_MAIN();
