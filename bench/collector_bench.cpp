// The journal collector end to end (parse, match, append, cursor) over journalctl's JSON lines
// read from a file, next to `grep -E -c` of the same four patterns over the same file. One entry
// in ten is a login, a logout or a refused forward; the rest are the daemon's other chatter. The
// files are generated under /tmp and removed at the end.
//
// Counters: entries/s (items_per_second), records appended, and peak_rss_mb, the process's peak
// resident memory after the run: runs over 100,000 and 1,000,000 entries that end with the same
// peak show that the collector's memory does not grow with its input.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "audit/tail.h"
#include "base/file.h"
#include "base/process.h"

namespace gatewright {
namespace {

std::string g_dir;

std::string JournalPath(std::int64_t entries) {
  return g_dir + "/journal-" + std::to_string(entries);
}

// One line as `journalctl -o json --output-fields=_EXE,_UID,_COMM,MESSAGE` prints it.
std::string Line(std::int64_t i) {
  const int port = 30000 + static_cast<int>(i % 30000);
  const std::string user = "user" + std::to_string(i % 500);
  const std::string ip = fmt::format("203.0.{}.{}", (i / 250) % 250, i % 250);
  std::string message;
  std::string uid = "0";
  if (i % 10 == 0) {
    switch ((i / 10) % 4) {
      case 0:
        message = fmt::format(
            "Accepted publickey for {} from {} port {} ssh2: ED25519 "
            "SHA256:lAG9ekgfJsYqXDSGKhvUV29cLGUdqYwANPFmW2qSpJY",
            user, ip, port);
        break;
      case 1:
        message = fmt::format("Disconnected from user {} {} port {}", user, ip, port);
        uid = "1001";
        break;
      case 2:
        message = "pam_unix(sshd:session): session closed for user " + user;
        break;
      case 3:
        // uid 0 stands for a managed account here: the benchmark counts root's group as managed.
        message = fmt::format(
            "Received request from {} port {} to connect to host 10.0.{}.{} port "
            "22, but the request was denied.",
            ip, port, i % 200, i % 100);
        break;
    }
  } else {
    switch (i % 10) {
      case 1:
        message = fmt::format("Connection closed by {} port {} [preauth]", ip, port);
        break;
      case 2:
        message = fmt::format("Invalid user admin from {} port {}", ip, port);
        break;
      case 3:
        message =
            fmt::format("Received disconnect from {} port {}:11: Bye Bye [preauth]", ip, port);
        break;
      case 4:
        message =
            fmt::format("Disconnected from invalid user admin {} port {} [preauth]", ip, port);
        break;
      case 5:
        message = "pam_unix(sshd:auth): check pass; user unknown";
        break;
      case 6:
        message = fmt::format("Accepted password for {} from {} port {} ssh2", user, ip, port);
        break;
      case 7:
        message = fmt::format(
            "pam_unix(sshd:session): session opened for user {}(uid=1001) by "
            "(uid=0)",
            user);
        break;
      case 8:
        message = fmt::format("Connection reset by authenticating user root {} port {} [preauth]",
                              ip, port);
        break;
      default:
        message =
            fmt::format("error: kex_exchange_identification: Connection closed by remote host");
    }
  }
  return fmt::format(
      R"({{"__CURSOR":"s=6c8d5e0c0a2b4f43a7d2d7b4f2b1e9a0;i={:x};b=1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b;)"
      R"(m={:x};t={:x};x={:016x}","__REALTIME_TIMESTAMP":"{}","__MONOTONIC_TIMESTAMP":"{}",)"
      R"("_BOOT_ID":"1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b","_UID":"{}","MESSAGE":"{}",)"
      R"("_COMM":"sshd","_EXE":"/usr/sbin/sshd"}})"
      "\n",
      i + 1, 1000000 + i * 1000, 1784784545000000 + i * 1000, i * 7919, 1784784545000000 + i * 1000,
      1000000 + i * 1000, uid, message);
}

void WriteJournal(std::int64_t entries) {
  std::ofstream out(JournalPath(entries), std::ios::binary);
  std::string block;
  for (std::int64_t i = 0; i < entries; ++i) {
    block += Line(i);
    if (block.size() > (1 << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block;
}

double PeakRssMB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_Collector(benchmark::State& state) {
  const std::int64_t entries = state.range(0);
  const std::string log = g_dir + "/audit.jsonl";
  audit::TailOptions options{.managedGroup = "root", .daemonExecutables = {"/usr/sbin/sshd"}};
  audit::CollectStats stats;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(log);
    std::filesystem::remove(audit::CursorPath(log));
    base::UniqueFd fd(::open(JournalPath(entries).c_str(), O_RDONLY | O_CLOEXEC));
    stats = {};
    state.ResumeTiming();
    if (!audit::CollectJournal(fd.get(), log, options, &stats)) state.SkipWithError("read failed");
  }
  if (stats.records != static_cast<std::uint64_t>(entries / 10)) {
    state.SkipWithError("unexpected record count");
  }
  state.SetItemsProcessed(state.iterations() * entries);
  state.counters["records"] = static_cast<double>(stats.records);
  state.counters["peak_rss_mb"] = PeakRssMB();
}
BENCHMARK(BM_Collector)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: grep -E with the collector's four patterns, as they sit in the JSON line.
void BM_GrepE(benchmark::State& state) {
  const std::int64_t entries = state.range(0);
  base::Command grep{
      .argv = {
          "grep", "-E", "-c", "-e",
          R"("MESSAGE":"Accepted publickey for [^ ]+ from [^ ]+ port [0-9]+( |"))", "-e",
          R"("MESSAGE":"Disconnected from user [^ ]+ [^ ]+ port [0-9]+")", "-e",
          R"("MESSAGE":"pam_unix\(sshd(-session)?:session\): session closed for user [^ ]+")", "-e",
          R"("MESSAGE":"Received request from [^ ]+ port [0-9]+ to connect to host .+ port [0-9]+, but the request was denied\.")",
          JournalPath(entries)}};
  std::string count;
  for (auto _ : state) {
    auto done = base::RunCombined(grep);
    if (!done.status) state.SkipWithError("grep failed");
    count = done.output;
  }
  if (std::stoll(count) != entries / 10) state.SkipWithError("unexpected match count");
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_GrepE)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace gatewright

int main(int argc, char** argv) {
  char dir[] = "/tmp/gatewright-collector-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  gatewright::g_dir = dir;
  gatewright::WriteJournal(100000);
  gatewright::WriteJournal(1000000);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(gatewright::g_dir);
  return 0;
}
