// The state file codec and the staleness check on a large site. Decoding is measured next to
// libfyaml's own parse of the same bytes (BM_FyamlParse), which it cannot beat: the goal is the
// baseline plus at most a fifth. Goals: encode within 100 ms, StaleConfigUsernames within 50 ms.

#include <benchmark/benchmark.h>
#include <libfyaml.h>

#include <cstdlib>
#include <string>

#include "model/types.h"
#include "support/large_site.h"

namespace gatewright {
namespace {

const model::State& Site() {
  static const model::State site = bench::MakeLargeSite();
  return site;
}

const std::string& SiteYaml() {
  static const std::string text = model::EncodeState(Site());
  return text;
}

void BM_EncodeState(benchmark::State& state) {
  const model::State& site = Site();
  for (auto _ : state) {
    std::string text = model::EncodeState(site);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SiteYaml().size()));
}
BENCHMARK(BM_EncodeState)->Unit(benchmark::kMillisecond);

void BM_DecodeState(benchmark::State& state) {
  const std::string& text = SiteYaml();
  for (auto _ : state) {
    auto decoded = model::DecodeState(text);
    if (!decoded) std::abort();
    benchmark::DoNotOptimize(decoded->Users.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeState)->Unit(benchmark::kMillisecond);

void BM_FyamlParse(benchmark::State& state) {
  const std::string& text = SiteYaml();
  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  for (auto _ : state) {
    fy_document* doc = fy_document_build_from_string(&cfg, text.data(), text.size());
    if (doc == nullptr) std::abort();
    fy_document_destroy(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FyamlParse)->Unit(benchmark::kMillisecond);

void BM_StaleConfigUsernames(benchmark::State& state) {
  const model::State& site = Site();
  for (auto _ : state) {
    auto names = site.StaleConfigUsernames();
    benchmark::DoNotOptimize(names.data());
  }
}
BENCHMARK(BM_StaleConfigUsernames)->Unit(benchmark::kMillisecond);

void BM_AllowedForwardsOneUser(benchmark::State& state) {
  const model::State& site = Site();
  const model::User& user = site.Users[site.Users.size() / 2];
  for (auto _ : state) {
    auto forwards = site.AllowedForwards(user);
    benchmark::DoNotOptimize(forwards.data());
  }
}
BENCHMARK(BM_AllowedForwardsOneUser)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gatewright

BENCHMARK_MAIN();
