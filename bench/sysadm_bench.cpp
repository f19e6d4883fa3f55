// Key files: an access change rewrites the authorized_keys of every affected user inside one
// transaction, so on a large site (users in 3 groups of 20 services, about 60 forwards each) a
// catalog edit may rewrite thousands of files while the interface waits. Goal: one rewrite of a
// 60-forward file within 1 ms, so that 1,000 affected users cost about a second.
//
// The write benchmarks need root: they create a throwaway account "gwbenchkeys" with its home in
// a temporary directory and remove it at the end.

#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "sysadm/authorized_keys.h"

namespace gatewright {
namespace {

constexpr const char* kAccount = "gwbenchkeys";
constexpr const char* kKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGw4bJ6b1Vb8n6c8ZxkqfQm1n8cG4Jm0wS3fK2oP9Qx1 "
    "gwbenchkeys@jump";

std::vector<model::Forward> Forwards(int count) {
  std::vector<model::Forward> forwards;
  for (int i = 0; i < count; ++i) {
    forwards.push_back({"host" + std::to_string(i),
                        "10.20." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
                        5000 + i, "svc", ""});
  }
  return forwards;
}

// The throwaway account, made once per run and removed when the program ends.
class Account {
 public:
  static bool Ready() {
    static Account account;
    return account.ok_;
  }

 private:
  Account() {
    if (::geteuid() != 0) return;
    home_ = (std::filesystem::temp_directory_path() / "gwbenchkeys-home").string();
    Remove();
    base::Completed made = base::RunCombined({.argv = {"useradd", "--create-home", "--home-dir",
                                                       home_, "--shell", "/bin/false", kAccount}});
    ok_ = made.status.has_value();
    std::atexit([] { Remove(); });
  }
  static void Remove() {
    if (::getpwnam(kAccount) == nullptr) return;
    // Best effort: a failed clean-up shows up as the account staying, not as a benchmark error.
    base::RunCombined({.argv = {"userdel", "-r", "-f", kAccount}});
  }
  bool ok_ = false;
  std::string home_;
};

void BM_BuildKeyOptions(benchmark::State& state) {
  const auto forwards = Forwards(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(sysadm::BuildKeyOptions(forwards));
}
BENCHMARK(BM_BuildKeyOptions)->Arg(1)->Arg(60)->Arg(500);

void BM_WriteAuthorizedKeys(benchmark::State& state) {
  if (!Account::Ready()) {
    state.SkipWithError("needs root to create the throwaway account");
    return;
  }
  const auto forwards = Forwards(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto written = sysadm::WriteAuthorizedKeys(kAccount, kKey, forwards);
    if (!written) state.SkipWithError(written.error().text().c_str());
  }
}
BENCHMARK(BM_WriteAuthorizedKeys)->Arg(0)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_DisableAuthorizedKeys(benchmark::State& state) {
  if (!Account::Ready()) {
    state.SkipWithError("needs root to create the throwaway account");
    return;
  }
  const auto forwards = Forwards(60);
  for (auto _ : state) {
    state.PauseTiming();
    auto written = sysadm::WriteAuthorizedKeys(kAccount, kKey, forwards);
    state.ResumeTiming();
    auto disabled = sysadm::DisableAuthorizedKeys(kAccount);
    if (!written || !disabled) state.SkipWithError("key file could not be written");
  }
}
BENCHMARK(BM_DisableAuthorizedKeys)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gatewright

BENCHMARK_MAIN();
