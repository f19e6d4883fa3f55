/*
 * Runs the check command: it loads the state and reads the host facts together through
 * ReadStateAndHost, turns both into an Inspection, and prints each finding's text and then one
 * summary line. The summary joins the finding count with user counts and the age of the newest
 * audit record, or why the audit log gave none. The returned value is the exit status, 0 or
 * kExitDrift.
 */
#include <fmt/format.h>

#include "drift/drift.h"
#include "drift/inspect.h"
#include "store/store.h"

namespace gatewright::drift {
namespace {

std::string age(const base::Timestamp& then, const base::Timestamp& now) {
  // A record stamped in the future counts as zero seconds. Example: 119 s stays in seconds, while
  // 7200 s is not below 120 minutes and prints as 2 hours.
  const long long seconds = std::max<long long>(0, now.unix_seconds - then.unix_seconds);
  if (seconds < 120) return fmt::format("{} с назад", seconds);
  if (seconds < 120 * 60) return fmt::format("{} мин назад", seconds / 60);
  if (seconds < 48 * 3600) return fmt::format("{} ч назад", seconds / 3600);
  return fmt::format("{} дн назад", seconds / 86400);
}

}  // namespace

namespace {

std::string summaryInfo(const Inspection& ins) {
  std::string info = fmt::format("пользователей: {}, без ключа: {}, с устаревшей конфигурацией: {}",
                                 ins.Users, ins.WithoutKey, ins.StaleConfig);
  if (ins.NewestAudit) {
    info += "; последняя запись аудита: " + age(*ins.NewestAudit, base::Now());
  } else if (!ins.AuditError.empty()) {
    info += "; журнал аудита не читается: " + ins.AuditError;
  } else {
    info += "; журнал аудита пуст";
  }
  return info;
}

}  // namespace

base::Result<int> Check(const config::Config& cfg, const HostLayout& layout, std::FILE* out) {
  // Read-only: no lock, and no repository is created where there is none.
  const store::Store st{cfg.StateDir};
  GW_TRY_ASSIGN(Snapshot read, ReadStateAndHost([&] { return st.Load(); }, layout));
  const Inspection ins = Inspect(read.State, cfg, layout, std::move(read.Host));
  for (const auto& finding : ins.Findings) fmt::print(out, "{}\n", finding.text);
  fmt::print(out, "{}; {}\n",
             ins.Findings.empty() ? std::string("расхождений нет")
                                  : fmt::format("расхождений: {}", ins.Findings.size()),
             summaryInfo(ins));
  std::fflush(out);
  return ins.Findings.empty() ? 0 : kExitDrift;
}

}  // namespace gatewright::drift
