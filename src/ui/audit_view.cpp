// Who of the managed users is connected now, and the newest audit records. Read-only: refreshed on
// entry and on "r".

#include <fmt/format.h>

#include <map>

#include "base/text.h"
#include "base/time.h"
#include "ui/app.h"

namespace gatewright::ui {

namespace {

constexpr std::size_t kRecentEvents = 25;

// The record's time in this process's zone, to the second: "2026-07-23 08:29:05".
std::string localTime(const base::Timestamp& t) {
  const base::CivilTime c = base::Civil(base::LocalTime(t.unix_seconds, t.nanos));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

}  // namespace

tui::Cmd Model::updateAudit(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  if (key == "r") refreshAudit();
  if (key == "esc") return backToMenu();
  return tui::Cmd::None();
}

// An error stays until esc: a later refresh that succeeds does not clear it.
void Model::refreshAudit() {
  std::map<std::string, bool> managed;
  for (const model::User& user : loadState()->Users) managed[user.Username] = true;
  auto sessions = audit::ListOnline(managed);
  if (sessions) {
    onlineSessions = std::move(*sessions);
  } else {
    err = sessions.error().text();
    onlineSessions.clear();
  }
  audit::Recent recent = audit::ReadRecent(cfg.AuditLog, kRecentEvents);
  if (!recent.Status) err = recent.Status.error().text();
  recentEvents = std::move(recent.Events);
}

tui::Text Model::viewAudit() const {
  std::string body = "Сейчас в сети (сессии с активным sshd-процессом):\n\n";
  if (onlineSessions.empty()) body += "  (никого)\n";
  for (const audit::OnlineSession& s : onlineSessions) {
    body += fmt::format("  {} pid={} в сети {}\n", base::PadRight(s.User, 16),
                        base::PadRight(std::to_string(s.PID), 8), s.Elapsed);
  }
  body += "\nПоследние события (журнал подключений):\n\n";
  if (recentEvents.empty()) {
    body += "  (пока пусто — фоновый сборщик журнала ещё не запущен или не было событий)\n";
  }
  for (auto ev = recentEvents.rbegin(); ev != recentEvents.rend(); ++ev) {
    body += fmt::format("  {}  {} {}", localTime(ev->Time), base::PadRight(ev->Action, 10),
                        base::PadRight(ev->User, 16));
    if (!ev->SrcIP.empty()) body += " from " + ev->SrcIP;
    if (!ev->Detail.empty()) body += " " + ev->Detail;
    body += "\n";
  }
  body += "\n[r] обновить  [esc] назад";
  return borderStyle.Render(body);
}

}  // namespace gatewright::ui
