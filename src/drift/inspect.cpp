#include "drift/inspect.h"

#include <fmt/format.h>

#include <unordered_set>

#include "audit/audit.h"
#include "base/file.h"
#include "base/text.h"
#include "sysadm/authorized_keys.h"
#include "sysadm/sshd_config.h"
#include "sysadm/users.h"

namespace gatewright::drift {
namespace {

constexpr mode_t kKeyFileMode = 0600;
constexpr std::string_view kLockedPrefix = "# LOCKED: ";

std::vector<std::string_view> splitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line sshd reads as a key: not empty after leading blanks and not a comment.
bool isKeyLine(std::string_view line) {
  size_t start = line.find_first_not_of(" \t");
  return start != std::string_view::npos && line[start] != '#';
}

size_t countKeyLines(std::string_view content) {
  size_t keys = 0;
  for (auto line : splitLines(content)) keys += isKeyLine(line) ? 1 : 0;
  return keys;
}

// The key of a managed key line: what follows the options (which hold no blanks).
std::string_view keyOf(std::string_view keyLine) {
  size_t space = keyLine.find(' ');
  return space == std::string_view::npos ? std::string_view() : keyLine.substr(space + 1);
}

// A locked key line for `key`: the prefix, then options starting with "restrict", a blank and the
// key. Its options are those of the day of the lock; a locked file is not rewritten when access
// changes, and what a comment names admits nobody.
bool isLockedLineOf(std::string_view line, std::string_view key) {
  if (!line.starts_with(kLockedPrefix)) return false;
  line.remove_prefix(kLockedPrefix.size());
  return line.starts_with("restrict") && keyOf(line) == key;
}

class Inspector {
 public:
  Inspector(const model::State& st, const config::Config& cfg, const HostLayout& layout,
            Inspection& out)
      : st_(st), resolver_(st), cfg_(cfg), layout_(layout), out_(out) {}

  void Run() {
    inspectDropIn();
    const size_t effectAt = out_.Findings.size();
    if (!out_.Accounts.JumpGroupExists) {
      add(Kind::kJumpGroupMissing, "", fmt::format("группа {}: отсутствует", sysadm::kJumpGroup));
    }
    std::unordered_set<std::string> stateNames;
    for (const auto& u : st_.Users) {
      if (stateNames.insert(u.Username).second) inspectUser(u);
    }
    std::unordered_set<std::string> watched;
    for (const auto& name : stateNames) {
      if (model::ValidUsername(name)) watched.insert(name);
    }
    std::unordered_set<std::string> unknown;
    for (const auto& record : out_.Accounts.Accounts) {
      const std::string& name = record.Identity.Username;
      if (!(record.Identity.JumpGroupMember || record.JumpGroupPrimary) || stateNames.count(name)) {
        continue;
      }
      add(Kind::kUnknownAccount, name,
          fmt::format("{}: учётная запись в группе {} неизвестна состоянию", name,
                      sysadm::kJumpGroup));
      unknown.insert(name);
      watched.insert(name);
      if (out_.Probe.empty()) out_.Probe = name;
    }
    if (!out_.Probe.empty()) {
      if (auto effect = dropInEffect(out_.Probe, layout_)) {
        out_.Findings.insert(out_.Findings.begin() + static_cast<std::ptrdiff_t>(effectAt),
                             *effect);
      }
    }
    inspectSessions(watched, unknown);
    if (auto problem = collectorProblem(layout_.CollectorService, layout_.SystemdRunDir)) {
      add(Kind::kCollectorInactive, "",
          fmt::format("сборщик журнала: служба {} не активна ({})", layout_.CollectorService,
                      *problem));
    }
    out_.Users = st_.Users.size();
    out_.WithoutKey = st_.NeverExportedUsernames().size();
    out_.StaleConfig = st_.StaleConfigUsernames().size();
    audit::Recent recent = audit::ReadRecent(cfg_.AuditLog, 1);
    if (!recent.Events.empty()) out_.NewestAudit = recent.Events.back().Time;
    if (!recent.Status) out_.AuditError = recent.Status.error().text();
  }

 private:
  void add(Kind kind, std::string subject, std::string text) {
    out_.Findings.push_back({kind, std::move(subject), std::move(text)});
  }

  void inspectDropIn() {
    const std::string& path = layout_.DropIn;
    auto text = base::ReadFile(path);
    if (!text && text.error().IsNotExist()) {
      add(Kind::kDropInMissing, "", fmt::format("drop-in {}: отсутствует", path));
    } else if (!text) {
      add(Kind::kDropInDiffers, "", fmt::format("drop-in {}: {}", path, text.error().text()));
    } else if (*text != sysadm::DropInContent()) {
      add(Kind::kDropInDiffers, "",
          fmt::format("drop-in {}: содержимое отличается от того, что пишет install", path));
    }
  }

  void inspectUser(const model::User& u) {
    const std::string& name = u.Username;
    if (auto valid = model::ValidUsername(name); !valid) {
      add(Kind::kInvalidName, name,
          fmt::format("{}: имя не годится для учётной записи: {}", base::Quote(name),
                      valid.error().text()));
      return;
    }
    const sysadm::AccountRecord* record = out_.Accounts.Find(name);
    if (record == nullptr) {
      add(Kind::kAccountMissing, name, name + ": учётная запись отсутствует");
      return;
    }
    if (auto managed = sysadm::requireManaged(record->Identity); !managed) {
      add(Kind::kAccountNotManaged, name, name + ": " + managed.error().text());
      return;
    }
    if (out_.Probe.empty()) out_.Probe = name;
    if (record->Shell != sysadm::NologinShell()) {
      add(Kind::kShell, name,
          fmt::format("{}: оболочка {}, а должна быть {}", name, record->Shell,
                      sysadm::NologinShell()));
    }
    const bool locked = u.Status != model::kStatusActive;
    if (locked && !record->Expired) {
      add(Kind::kShouldBeLocked, name,
          name + ": учётная запись не заблокирована, а пользователь заблокирован");
    } else if (!locked && record->Expired) {
      add(Kind::kShouldBeActive, name,
          name + ": учётная запись заблокирована, а пользователь активен");
    }
    inspectKeyFile(u, *record, locked);
  }

  void inspectKeyFile(const model::User& u, const sysadm::AccountRecord& record, bool locked) {
    const std::string& name = u.Username;
    const std::string path = keyFilePath(record.Identity.HomeDir);
    auto file = sysadm::ReadKeyFile(record.Identity.HomeDir);
    if (!file) {
      add(Kind::kKeyFileUnreadable, name, name + ": ключевой файл: " + file.error().text());
      return;
    }
    using Type = sysadm::KeyFile::Type;
    if (file->type == Type::kLink) {
      add(Kind::kKeyFileLink, name,
          fmt::format("{}: ключевой файл {} — символическая ссылка", name, path));
      return;
    }
    if (u.PublicKey.empty()) {
      // Never issued: nothing may admit the user, whatever else the file holds.
      if (size_t keys = countKeyLines(file->content); keys > 0) {
        add(Kind::kKeyFileExtraLines, name,
            fmt::format("{}: ключ не выдавался, а в ключевом файле {} строк с ключами: {}", name,
                        path, keys));
      }
      return;
    }
    auto expected = sysadm::AuthorizedKeysContent(name, u.PublicKey, resolver_.Forwards(u));
    if (!expected) {
      add(Kind::kKeyFileUnbuildable, name,
          fmt::format("{}: ключевой файл не построить: {}", name, expected.error().text()));
      return;
    }
    if (file->type == Type::kMissing) {
      add(Kind::kKeyFileMissing, name, fmt::format("{}: ключевой файл {} отсутствует", name, path));
      return;
    }
    if (file->type == Type::kOther) {
      add(Kind::kKeyFileNotRegular, name,
          fmt::format("{}: ключевой файл {} — не обычный файл", name, path));
      return;
    }
    if (file->uid != record.Identity.Uid || file->gid != record.Identity.Gid) {
      add(Kind::kKeyFileOwner, name,
          fmt::format("{}: ключевой файл {} принадлежит {}:{}, а должен {}:{}", name, path,
                      file->uid, file->gid, record.Identity.Uid, record.Identity.Gid));
    }
    if (file->mode != kKeyFileMode) {
      add(Kind::kKeyFileMode, name,
          fmt::format("{}: ключевой файл {} имеет права {:04o}, а должен {:04o}", name, path,
                      file->mode, kKeyFileMode));
    }
    if (!locked && file->content == *expected) return;
    if (locked) {
      if (size_t keys = countKeyLines(file->content); keys > 0) {
        add(Kind::kKeyFileExtraLines, name,
            fmt::format("{}: пользователь заблокирован, а в ключевом файле {} действующих строк "
                        "с ключами: {}",
                        name, path, keys));
        return;
      }
    }
    const auto wanted = splitLines(*expected);
    const std::string_view key = keyOf(wanted[1]);
    // The user's own key under other options is a stale line, not an extra one.
    auto expectedLine = [&](std::string_view line) {
      if (line == wanted[0]) return true;
      return locked ? isLockedLineOf(line, key)
                    : line.starts_with("restrict") && keyOf(line) == key;
    };
    size_t extra = 0;
    for (auto line : splitLines(file->content)) {
      if (!line.empty() && !expectedLine(line)) ++extra;
    }
    if (extra > 0) {
      add(Kind::kKeyFileExtraLines, name,
          fmt::format("{}: в ключевом файле {} лишние строки: {}", name, path, extra));
      return;
    }
    const auto lines = splitLines(file->content);
    const bool same = locked ? lines.size() == 2 && lines[0] == wanted[0] &&
                                   isLockedLineOf(lines[1], key) &&
                                   file->content.size() == lines[0].size() + lines[1].size() + 2
                             : file->content == *expected;
    if (!same) {
      add(Kind::kKeyFileDiffers, name,
          fmt::format("{}: ключевой файл {} отличается от того, что записал бы gatewright", name,
                      path));
    }
  }

  void inspectSessions(const std::unordered_set<std::string>& watched,
                       const std::unordered_set<std::string>& unknown) {
    auto sessions = liveSessions(watched);
    if (!sessions) {
      add(Kind::kSessionsNotChecked, "", "живые сеансы не проверены: " + sessions.error().text());
      return;
    }
    for (const auto& s : *sessions) {
      out_.Sessions[s.User].push_back(s);
      const model::User* u = st_.FindUser(s.User);
      if (u != nullptr && u->Status != model::kStatusActive) {
        add(Kind::kSessionOfLocked, s.User,
            fmt::format("{}: живой сеанс заблокированного пользователя (pid {}, {})", s.User, s.PID,
                        s.Elapsed));
      } else if (unknown.count(s.User)) {
        add(Kind::kSessionOfUnknown, s.User,
            fmt::format("{}: живой сеанс учётной записи, неизвестной состоянию (pid {}, {})",
                        s.User, s.PID, s.Elapsed));
      }
    }
  }

  const model::State& st_;
  model::ForwardsResolver resolver_;
  const config::Config& cfg_;
  const HostLayout& layout_;
  Inspection& out_;
};

}  // namespace

std::string keyFilePath(const std::string& homeDir) {
  return (homeDir.ends_with('/') ? homeDir : homeDir + "/") + ".ssh/authorized_keys";
}

std::optional<Finding> dropInEffect(const std::string& probe, const HostLayout& layout) {
  auto settings = sysadm::EffectiveSSHDSettings(probe, layout.SSHDConfig);
  if (!settings) {
    return Finding{Kind::kDropInNotInEffect, "",
                   fmt::format("drop-in {}: действие не проверено: {}", layout.DropIn,
                               settings.error().text())};
  }
  std::string wrong;
  for (const auto& [keyword, value] : sysadm::JumpGroupSettings()) {
    auto it = settings->find(keyword);
    const std::string got = it == settings->end() ? "(нет)" : it->second;
    if (got == value) continue;
    wrong += fmt::format("{}{} {} вместо {}", wrong.empty() ? "" : ", ", keyword, got, value);
  }
  if (wrong.empty()) return std::nullopt;
  return Finding{Kind::kDropInNotInEffect, "",
                 fmt::format("drop-in {}: не действует для {}: {}", layout.DropIn, probe, wrong)};
}

base::Result<Inspection> Inspect(const model::State& st, const config::Config& cfg,
                                 const HostLayout& layout) {
  Inspection out;
  GW_TRY_ASSIGN(out.Accounts, sysadm::ReadAccountTable(layout.Accounts));
  Inspector(st, cfg, layout, out).Run();
  return out;
}

}  // namespace gatewright::drift
