// One state transaction on a large site (lock, load, change one user, save, commit) next to what
// it cannot avoid: git add and git commit of the same file, and libfyaml parsing it. Compare
// BM_Transaction with the sum of BM_GitAddCommit and BM_FyamlParse.

#include <benchmark/benchmark.h>
#include <libfyaml.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/file.h"
#include "base/process.h"
#include "store/store.h"
#include "support/cpu_time.h"
#include "support/large_site.h"

namespace gatewright {
namespace {

// A fresh state directory holding the large site, committed once; removed on destruction.
class SiteRepo {
 public:
  // Creates the directory under /tmp, makes a store in it and saves the large site once. Every
  // benchmark therefore starts from a committed state, and any failure aborts.
  SiteRepo() {
    std::string pattern = "/tmp/gatewright-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    auto made = store::New(dir_);
    if (!made) std::abort();
    // The store is copied out of the returned result, which is why it must be checked first.
    store_ = *made;
    site_ = bench::MakeLargeSite();
    if (!store_.Save(site_, "large site")) std::abort();
  }
  ~SiteRepo() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const store::Store& store() const { return store_; }
  const model::State& site() const { return site_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  store::Store store_;
  // Kept so BM_GitAddCommit can begin from the same state that was committed.
  model::State site_;
};

using bench::CpuWithChildren;

// Turns CPU seconds into milliseconds per iteration. For example, 12 s over 400 iterations reports
// 30.
void ReportCpu(benchmark::State& state, double cpu_seconds) {
  state.counters["cpu_ms_with_git"] =
      benchmark::Counter(cpu_seconds * 1e3 / static_cast<double>(state.iterations()));
}

void BM_Transaction(benchmark::State& state) {
  SiteRepo repo;
  int round = 0;
  // Taken after the repository is built, so the initial commit is not counted.
  const double cpu_before = CpuWithChildren();
  for (auto _ : state) {
    auto done = repo.store().WithLock([&]() -> base::Status {
      GW_TRY_ASSIGN(model::State st, repo.store().Load());
      // Each round picks user round mod the user count (10,000 users: round 10,000 is user0
      // again). It writes a new comment so every save has a change to commit.
      st.Users[static_cast<std::size_t>(round) % st.Users.size()].Comment =
          "round " + std::to_string(round);
      return repo.store().Save(st, "change " + std::to_string(round));
    });
    if (!done) state.SkipWithError(done.error().text().c_str());
    ++round;
  }
  ReportCpu(state, CpuWithChildren() - cpu_before);
}
BENCHMARK(BM_Transaction)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of a transaction, to see where its time goes.
void BM_Load(benchmark::State& state) {
  SiteRepo repo;
  for (auto _ : state) {
    auto loaded = repo.store().Load();
    if (!loaded) state.SkipWithError(loaded.error().text().c_str());
    // Marks the loaded result as used, so the load is not optimized away.
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Encode(benchmark::State& state) {
  // The site is built once outside the loop; only encoding is timed.
  const model::State site = bench::MakeLargeSite();
  for (auto _ : state) benchmark::DoNotOptimize(model::EncodeState(site));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime();

void RunGit(const std::string& dir, std::vector<std::string> args, benchmark::State& state) {
  base::Command git;
  git.argv = {"git"};
  git.argv.insert(git.argv.end(), args.begin(), args.end());
  git.dir = dir;
  // Git runs with LC_ALL=C, so its output does not depend on the machine's locale.
  git.extra_env = {"LC_ALL=C"};
  auto done = base::RunCombined(git);
  // On failure git's combined output becomes the error text.
  if (!done.status) state.SkipWithError(done.output.c_str());
}

void BM_GitAddCommit(benchmark::State& state) {
  SiteRepo repo;
  // A copy of the committed state. Each round changes one more user's comment on top of the
  // previous rounds.
  model::State st = repo.site();
  const std::string path = repo.dir() + "/state.yaml";
  int round = 0;
  double cpu = 0;
  for (auto _ : state) {
    // Changing the state and writing state.yaml are left out of the time, so only git add and git
    // commit are measured.
    state.PauseTiming();
    st.Users[static_cast<std::size_t>(round) % st.Users.size()].Comment =
        "round " + std::to_string(round);
    // The file is written the same way in every round, with mode 0640.
    if (!base::WriteFile(path, model::EncodeState(st), 0640)) state.SkipWithError("write");
    state.ResumeTiming();
    const double cpu_before = CpuWithChildren();
    RunGit(repo.dir(), {"add", "state.yaml"}, state);
    RunGit(repo.dir(), {"commit", "-q", "-m", "change " + std::to_string(round)}, state);
    // CPU is summed around the git calls of each round, not across the loop, to leave out the
    // encoding and the write.
    cpu += CpuWithChildren() - cpu_before;
    ++round;
  }
  ReportCpu(state, cpu);
}
BENCHMARK(BM_GitAddCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FyamlParse(benchmark::State& state) {
  const std::string yaml = model::EncodeState(bench::MakeLargeSite());
  for (auto _ : state) {
    // A null config leaves libfyaml's default parse settings in effect.
    fy_document* doc = fy_document_build_from_string(nullptr, yaml.data(), yaml.size());
    if (doc == nullptr) state.SkipWithError("libfyaml parse failed");
    benchmark::DoNotOptimize(doc);
    fy_document_destroy(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(yaml.size()));
}
BENCHMARK(BM_FyamlParse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace gatewright

BENCHMARK_MAIN();
