// Audit log: appends from one process, and reading the newest 25 records of a 1 GB log next to
// `tail -n 25` of the same file. The log is generated under /tmp and removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "audit/audit.h"
#include "base/file.h"
#include "base/process.h"
#include "base/time.h"

namespace gatewright {
namespace {

// Set in main to a fresh directory under /tmp that holds both logs, and removed after the
// benchmarks run.
std::string g_dir;
std::string g_big_log;

// The user cycles over 5,000 names and the action over three; admin events (i % 3 == 2) carry a
// Detail, the others a source address, e.g. i = 7 gives user7, "disconnect", 203.0.113.7.
audit::Event Sample(int i) {
  const char* actions[] = {"connect", "disconnect", "admin"};
  audit::Event ev{base::Now(), "user" + std::to_string(i % 5000), actions[i % 3], "", ""};
  if (i % 3 == 2) {
    ev.Detail = "key issued/rotated, fingerprint=SHA256:0123456789abcdefghijklmnopqrstuvwxyzABCDEF";
  } else {
    ev.SrcIP = "203.0.113." + std::to_string(i % 250);
  }
  return ev;
}

// About 1 GB of well-formed records, written in large blocks.
void WriteBigLog(const std::string& path) {
  std::string block;
  // Grows until it holds at least 8 MiB (8 << 20 = 8,388,608 bytes); the last record may push it
  // past that.
  for (int i = 0; block.size() < (8u << 20); ++i) {
    block += audit::EncodeEvent(Sample(i));
    block += '\n';
  }
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
  if (!fd.valid()) std::abort();
  // Writes the same block until the total reaches 1 GiB; with an 8 MiB block that is 128 writes,
  // and a larger block leaves the file slightly over 1 GiB.
  for (std::size_t written = 0; written < (1ull << 30); written += block.size()) {
    if (!base::WriteAll(fd.get(), block, path)) std::abort();
  }
}

void BM_Append(benchmark::State& state) {
  const std::string log = g_dir + "/append.jsonl";
  int i = 0;
  for (auto _ : state) {
    // Each iteration appends a new record, so the log grows through the run; it is deleted
    // afterwards.
    if (!audit::Append(log, Sample(i++))) state.SkipWithError("append failed");
  }
  state.SetItemsProcessed(state.iterations());
  std::remove(log.c_str());
}
BENCHMARK(BM_Append)->UseRealTime();

void BM_ReadRecent25(benchmark::State& state) {
  for (auto _ : state) {
    audit::Recent recent = audit::ReadRecent(g_big_log, 25);
    if (!recent.Status || recent.Events.size() != 25) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(recent);
  }
}
BENCHMARK(BM_ReadRecent25)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Tail25(benchmark::State& state) {
  base::Command tail;
  // A new tail process runs each iteration, so its start-up is part of the time measured.
  tail.argv = {"tail", "-n", "25", g_big_log};
  for (auto _ : state) {
    auto done = base::RunCombined(tail);
    if (!done.status) state.SkipWithError("tail failed");
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_Tail25)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace gatewright

int main(int argc, char** argv) {
  using gatewright::g_big_log;
  using gatewright::g_dir;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the created path.
  std::string pattern = "/tmp/gatewright-audit-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  g_dir = pattern;
  g_big_log = g_dir + "/big.jsonl";
  // Written before any benchmark runs, so generating the log is never timed.
  gatewright::WriteBigLog(g_big_log);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return 0;
}
