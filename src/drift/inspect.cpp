/*
 * Compares the state's users with what the host holds and collects the differences as findings in
 * an Inspection. ReadHostFacts gathers the accounts, the key files of managed accounts, the
 * drop-in's effective settings, live sessions and the collector's status. ReadStateAndHost runs it
 * beside the state load, and Inspect hands both results to an Inspector whose Run fills the
 * report. Run overlaps work through Beside: key options are built while names are gathered, audit
 * counts are read while the host checks run, and the users are split into two halves whose
 * findings are appended first half first. Key files already read are moved out of the host facts
 * by the thread inspecting that user, and a user with none is read there.
 */
#include "drift/inspect.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>

#include "audit/audit.h"
#include "base/file.h"
#include "base/text.h"
#include "sysadm/authorized_keys.h"
#include "sysadm/sshd_config.h"
#include "sysadm/users.h"

namespace gatewright::drift {
namespace {

constexpr mode_t kKeyFileMode = 0600;
// A line with this prefix is a comment to sshd, so isKeyLine does not count it as a key.
constexpr std::string_view kLockedPrefix = "# LOCKED: ";

// Splits on newlines and drops them; a final newline adds no empty entry, but blank lines inside
// stay. Example: "a\n\nb\n" gives "a", "" and "b".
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
  // Everything after the first blank is taken, so any text following the key is part of what must
  // match.
  size_t space = keyLine.find(' ');
  return space == std::string_view::npos ? std::string_view() : keyLine.substr(space + 1);
}

// A locked key line for `key`: the prefix, then options starting with "restrict", a blank and the
// key. Its options are those of the day of the lock; a locked file is not rewritten when access
// changes, and what a comment names admits nobody.
bool isLockedLineOf(std::string_view line, std::string_view key) {
  if (!line.starts_with(kLockedPrefix)) return false;
  line.remove_prefix(kLockedPrefix.size());
  // The options must begin with restrict, so a commented copy of the key under other options is
  // not this user's locked line.
  return line.starts_with("restrict") && keyOf(line) == key;
}

// Work run on a thread of its own when one can be had, else at once; Get() waits for its result.
template <class T>
class Beside {
 public:
  // The thread captures this, and with copying deleted a Beside can be neither copied nor moved,
  // so it stays where it was built until joined.
  explicit Beside(std::function<T()> work) : work_(std::move(work)) {
    try {
      // value_ is written only by the thread and read only after the join, which orders the write
      // before the read.
      thread_ = std::thread([this] { value_.emplace(work_()); });
    } catch (const std::system_error&) {
      value_.emplace(work_());  // no thread to be had: the work waits for nobody but us
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  // Joining here lets a Beside whose Get is never reached, as on an early return, end without
  // std::terminate.
  ~Beside() {
    if (thread_.joinable()) thread_.join();
  }
  // Safe to call more than once: after the first join the thread is no longer joinable and the
  // same stored value is returned.
  T& Get() {
    if (thread_.joinable()) thread_.join();
    return *value_;
  }

 private:
  std::function<T()> work_;
  std::optional<T> value_;
  std::thread thread_;
};

// Adds findings to `to`: the report's list, or the list of one half of the users.
auto addTo(std::vector<Finding>& to) {
  // The lambda holds a reference to `to`, which must outlive it; each call appends one finding in
  // call order.
  return [&to](Kind kind, std::string subject, std::string text) {
    to.push_back({kind, std::move(subject), std::move(text)});
  };
}

// Inspect builds one per inspection and calls Run once; it owns the host facts and a cache of key
// options.
class Inspector {
 public:
  Inspector(const model::State& st, const config::Config& cfg, const HostLayout& layout,
            HostFacts host, Inspection& out)
      : st_(st), resolver_(st), cfg_(cfg), layout_(layout), host_(std::move(host)), out_(out) {}

  void Run() {
    // The key options of every user with a key are built while the names are gathered.
    Beside<std::vector<const base::Result<std::string>*>> options([&] {
      // A null entry marks a user without a public key, which inspectKeyFile treats as never
      // issued.
      std::vector<const base::Result<std::string>*> of(st_.Users.size(), nullptr);
      for (std::size_t i = 0; i < of.size(); ++i) {
        if (!st_.Users[i].PublicKey.empty()) of[i] = &optionsFor(st_.Users[i]);
      }
      return of;
    });
    // Each name comes with the position of its first user: a name listed twice is inspected once.
    std::unordered_map<std::string_view, std::size_t> stateNames;
    stateNames.reserve(st_.Users.size());
    for (std::size_t i = 0; i < st_.Users.size(); ++i)
      stateNames.try_emplace(st_.Users[i].Username, i);
    // Members of the jump group the state does not know.
    auto unknown = [&](const sysadm::AccountRecord* record) {
      // A null record, meaning no host account of that name, is never unknown.
      return record != nullptr && (record->Identity.JumpGroupMember || record->JumpGroupPrimary) &&
             stateNames.count(record->Identity.Username) == 0;
    };
    // The bool carries nothing; the work writes counts and audit fields straight into out_, which
    // the rest of Run does not touch, and the Get at the end waits for it.
    Beside<bool> information([&] {
      out_.WithoutKey = st_.NeverExportedUsernames().size();
      out_.StaleConfig = st_.StaleConfigUsernames().size();
      // Only the newest record is asked for; both the time and the error may be set, and the
      // summary prefers the time.
      audit::Recent recent = audit::ReadRecent(cfg_.AuditLog, 1);
      if (!recent.Events.empty()) out_.NewestAudit = recent.Events.back().Time;
      if (!recent.Status) out_.AuditError = recent.Status.error().text();
      return true;
    });

    // The order of these steps sets the order of findings: drop-in, its effect, jump group, users,
    // unknown accounts, sessions, collector.
    inspectDropIn();
    out_.Probe = host_.Probe;
    if (host_.DropInEffect) out_.Findings.push_back(*host_.DropInEffect);
    if (!out_.Accounts.JumpGroupExists) {
      add(Kind::kJumpGroupMissing, "", fmt::format("группа {}: отсутствует", sysadm::kJumpGroup));
    }
    // options.Get() waits for the whole option cache before any user is inspected.
    inspectUsers(stateNames, options.Get());
    for (const auto& record : out_.Accounts.Accounts) {
      if (!unknown(&record)) continue;
      const std::string& name = record.Identity.Username;
      add(Kind::kUnknownAccount, name,
          fmt::format("{}: учётная запись в группе {} неизвестна состоянию", name,
                      sysadm::kJumpGroup));
    }
    inspectSessions(stateNames, unknown);
    if (auto& problem = host_.CollectorProblem) {
      add(Kind::kCollectorInactive, "",
          fmt::format("сборщик журнала: служба {} не активна ({})", layout_.CollectorService,
                      *problem));
    }
    out_.Users = st_.Users.size();
    // Waits for the counts and audit fields, so out_ is complete when Inspect returns it.
    information.Get();
  }

 private:
  void add(Kind kind, std::string subject, std::string text) {
    addTo(out_.Findings)(kind, std::move(subject), std::move(text));
  }

  // Each state user once, in state order, the second half on a thread of its own: what is shared
  // (the options per list of groups) is built before, and each half has its own findings.
  void inspectUsers(const std::unordered_map<std::string_view, std::size_t>& firstOfName,
                    const std::vector<const base::Result<std::string>*>& options) {
    const std::size_t count = st_.Users.size();
    auto inspectRange = [&](std::size_t from, std::size_t to) {
      std::vector<Finding> found;
      for (std::size_t i = from; i < to; ++i) {
        // A name listed twice is inspected only at its first position; at() finds every state name
        // because all were put in firstOfName.
        if (firstOfName.at(st_.Users[i].Username) == i) {
          inspectUser(st_.Users[i], options[i], found);
        }
      }
      return found;
    };
    // Example: with 5 users this thread takes 0 and 1 and the second thread 2 to 4; with one user
    // this thread's range is empty.
    const std::size_t half = count / 2;
    Beside<std::vector<Finding>> second([&] { return inspectRange(half, count); });
    std::vector<Finding> found = inspectRange(0, half);
    // Appending this thread's half first keeps user findings in state order whichever thread
    // finishes first.
    for (auto* part : {&found, &second.Get()}) {
      std::move(part->begin(), part->end(), std::back_inserter(out_.Findings));
    }
  }

  void inspectDropIn() {
    const std::string& path = layout_.DropIn;
    auto text = base::ReadFile(path);
    // A missing drop-in and an unreadable one give different kinds; any byte difference from the
    // install content counts as differing.
    if (!text && text.error().IsNotExist()) {
      add(Kind::kDropInMissing, "", fmt::format("drop-in {}: отсутствует", path));
    } else if (!text) {
      add(Kind::kDropInDiffers, "", fmt::format("drop-in {}: {}", path, text.error().text()));
    } else if (*text != sysadm::DropInContent()) {
      add(Kind::kDropInDiffers, "",
          fmt::format("drop-in {}: содержимое отличается от того, что пишет install", path));
    }
  }

  // Not for the shared state: runs on two threads at once.
  void inspectUser(const model::User& u, const base::Result<std::string>* options,
                   std::vector<Finding>& to) const {
    auto add = addTo(to);
    const std::string& name = u.Username;
    // An invalid name stops here: no account or key file is checked for it.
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
    // An account requireManaged rejects gets this one finding and no shell, lock or key checks.
    if (auto managed = sysadm::requireManaged(record->Identity); !managed) {
      add(Kind::kAccountNotManaged, name, name + ": " + managed.error().text());
      return;
    }
    if (record->Shell != sysadm::NologinShell()) {
      add(Kind::kShell, name,
          fmt::format("{}: оболочка {}, а должна быть {}", name, record->Shell,
                      sysadm::NologinShell()));
    }
    // Any status other than active counts as locked, and the account's Expired flag is what is
    // compared with it.
    const bool locked = u.Status != model::kStatusActive;
    if (locked && !record->Expired) {
      add(Kind::kShouldBeLocked, name,
          name + ": учётная запись не заблокирована, а пользователь заблокирован");
    } else if (!locked && record->Expired) {
      add(Kind::kShouldBeActive, name,
          name + ": учётная запись заблокирована, а пользователь активен");
    }
    inspectKeyFile(u, *record, locked, options, to);
  }

  void inspectKeyFile(const model::User& u, const sysadm::AccountRecord& record, bool locked,
                      const base::Result<std::string>* options, std::vector<Finding>& to) const {
    auto add = addTo(to);
    const std::string& name = u.Username;
    // Each name is inspected by one thread only, so moving its entry out does not touch the other
    // half's entries.
    auto read = host_.KeyFiles.find(name);
    auto file = read != host_.KeyFiles.end() ? std::move(read->second)
                                             : sysadm::ReadKeyFile(record.Identity.HomeDir);
    if (!file) {
      add(Kind::kKeyFileUnreadable, name, name + ": ключевой файл: " + file.error().text());
      return;
    }
    using Type = sysadm::KeyFile::Type;
    // Most files are exactly what gatewright wrote; they are told without building anything.
    if (!locked && options != nullptr && *options && file->type == Type::kRegular &&
        file->uid == record.Identity.Uid && file->gid == record.Identity.Gid &&
        file->mode == kKeyFileMode &&
        sysadm::IsKeyFileContent(file->content, u.PublicKey, **options)) {
      // Reached only for an active user whose options built and whose file matches in type, owner,
      // mode and content; locked users always take the detailed path.
      return;
    }
    const std::string path = keyFilePath(record.Identity.HomeDir);
    // A link is reported before anything else, its target's content included, is looked at.
    if (file->type == Type::kLink) {
      add(Kind::kKeyFileLink, name,
          fmt::format("{}: ключевой файл {} — символическая ссылка", name, path));
      return;
    }
    if (options == nullptr) {
      // Never issued: nothing may admit the user, whatever else the file holds.
      if (size_t keys = countKeyLines(file->content); keys > 0) {
        add(Kind::kKeyFileExtraLines, name,
            fmt::format("{}: ключ не выдавался, а в ключевом файле {} строк с ключами: {}", name,
                        path, keys));
      }
      return;
    }
    // A failed options build is carried into expected as the same error, so both failures report
    // as unbuildable.
    auto expected = *options ? sysadm::KeyFileContent(name, u.PublicKey, **options)
                             : base::Result<std::string>(base::Fail(options->error()));
    if (!expected) {
      add(Kind::kKeyFileUnbuildable, name,
          fmt::format("{}: ключевой файл не построить: {}", name, expected.error().text()));
      return;
    }
    // A missing file is reported only once the expected content could be built.
    if (file->type == Type::kMissing) {
      add(Kind::kKeyFileMissing, name, fmt::format("{}: ключевой файл {} отсутствует", name, path));
      return;
    }
    if (file->type == Type::kOther) {
      add(Kind::kKeyFileNotRegular, name,
          fmt::format("{}: ключевой файл {} — не обычный файл", name, path));
      return;
    }
    // Owner and mode findings do not stop the checks below.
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
    // An active user's exact content needs nothing more; owner and mode findings above still
    // stand.
    if (!locked && file->content == *expected) return;
    if (locked) {
      // A locked user's file may hold no live key line; when it does, that is the only content
      // finding.
      if (size_t keys = countKeyLines(file->content); keys > 0) {
        add(Kind::kKeyFileExtraLines, name,
            fmt::format("{}: пользователь заблокирован, а в ключевом файле {} действующих строк "
                        "с ключами: {}",
                        name, path, keys));
        return;
      }
    }
    // The expected content is indexed as a first line and a key line, and the key of that line is
    // what other lines are matched against.
    const auto wanted = splitLines(*expected);
    const std::string_view key = keyOf(wanted[1]);
    // The user's own key under other options is a stale line, not an extra one.
    auto expectedLine = [&](std::string_view line) {
      if (line == wanted[0]) return true;
      // For a locked user only the locked line of the key is accepted; for an active user any
      // restrict line with the same key counts as stale, not extra.
      return locked ? isLockedLineOf(line, key)
                    : line.starts_with("restrict") && keyOf(line) == key;
    };
    size_t extra = 0;
    for (auto line : splitLines(file->content)) {
      // Empty lines are never counted as extra.
      if (!line.empty() && !expectedLine(line)) ++extra;
    }
    if (extra > 0) {
      add(Kind::kKeyFileExtraLines, name,
          fmt::format("{}: в ключевом файле {} лишние строки: {}", name, path, extra));
      return;
    }
    const auto lines = splitLines(file->content);
    // A locked file matches only as exactly two lines, the first as built and the second a locked
    // line of the key; the size check rejects a missing final newline, and a trailing blank line
    // makes a third entry.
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

  // The options of a user's key line, built once per list of groups.
  const base::Result<std::string>& optionsFor(const model::User& u) {
    // try_emplace adds a placeholder that Build replaces only for a list not seen before; entries
    // are hashed and compared through the model's group-list functors, and the returned reference
    // stays valid.
    auto [options, fresh] = options_.try_emplace(&u.Groups, "");
    if (fresh) options->second = keyOptions_.Build(resolver_.Forwards(u));
    return options->second;
  }

  void inspectSessions(const std::unordered_map<std::string_view, std::size_t>& stateNames,
                       const std::function<bool(const sysadm::AccountRecord*)>& unknown) {
    const auto& sessions = host_.Sessions;
    // When sessions could not be listed the report says so once and no session findings follow.
    if (!sessions) {
      add(Kind::kSessionsNotChecked, "", "живые сеансы не проверены: " + sessions.error().text());
      return;
    }
    for (const auto& s : *sessions) {
      const bool unknownAccount = unknown(out_.Accounts.Find(s.User));
      // A session is kept only for an unknown jump-group account or a valid state name.
      if (!unknownAccount && (stateNames.count(s.User) == 0 || !model::ValidUsername(s.User))) {
        continue;
      }
      // Kept sessions are grouped by user, including those of active state users that raise no
      // finding.
      out_.Sessions[s.User].push_back(s);
      const model::User* u = st_.FindUser(s.User);
      // A locked state user's session is reported as such even when the account is also unknown.
      if (u != nullptr && u->Status != model::kStatusActive) {
        add(Kind::kSessionOfLocked, s.User,
            fmt::format("{}: живой сеанс заблокированного пользователя (pid {}, {})", s.User, s.PID,
                        s.Elapsed));
      } else if (unknownAccount) {
        add(Kind::kSessionOfUnknown, s.User,
            fmt::format("{}: живой сеанс учётной записи, неизвестной состоянию (pid {}, {})",
                        s.User, s.PID, s.Elapsed));
      }
    }
  }

  const model::State& st_;
  model::ForwardsResolver resolver_;
  sysadm::KeyOptionsBuilder keyOptions_;
  std::unordered_map<const std::vector<std::string>*, base::Result<std::string>,
                     model::GroupListHash, model::GroupListEqual>
      options_;
  const config::Config& cfg_;
  const HostLayout& layout_;
  // Each user's key file is moved out by the thread inspecting that user.
  mutable HostFacts host_;
  Inspection& out_;
};

}  // namespace

std::string keyFilePath(const std::string& homeDir) {
  // Adds a slash only when missing: "/home/a" and "/home/a/" both give
  // "/home/a/.ssh/authorized_keys".
  return (homeDir.ends_with('/') ? homeDir : homeDir + "/") + ".ssh/authorized_keys";
}

std::optional<Finding> dropInEffect(const std::string& probe, const HostLayout& layout) {
  // A failed probe becomes a finding rather than an error, so the check still runs.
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
    // All mismatches go into one finding, comma-separated in the order JumpGroupSettings yields
    // them.
    wrong += fmt::format("{}{} {} вместо {}", wrong.empty() ? "" : ", ", keyword, got, value);
  }
  if (wrong.empty()) return std::nullopt;
  return Finding{Kind::kDropInNotInEffect, "",
                 fmt::format("drop-in {}: не действует для {}: {}", layout.DropIn, probe, wrong)};
}

base::Result<HostFacts> ReadHostFacts(const HostLayout& layout) {
  HostFacts host;
  // Only a failed account table fails the whole read; later pieces record their failures in their
  // own fields.
  GW_TRY_ASSIGN(host.Accounts, sysadm::ReadAccountTable(layout.Accounts));
  std::string firstMember;
  for (const auto& record : host.Accounts.Accounts) {
    const std::string& name = record.Identity.Username;
    // The first jump-group member is kept as the probe when no account is managed.
    if (firstMember.empty() && (record.Identity.JumpGroupMember || record.JumpGroupPrimary)) {
      firstMember = name;
    }
    if (!sysadm::requireManaged(record.Identity)) continue;
    if (host.Probe.empty()) host.Probe = name;
    // Key files are read only for managed accounts; read failures are stored and reported per user
    // later.
    host.KeyFiles.emplace(name, sysadm::ReadKeyFile(record.Identity.HomeDir));
  }
  if (host.Probe.empty()) host.Probe = firstMember;
  // With no managed account and no member there is nobody to probe, and the drop-in's effect is
  // not checked.
  if (!host.Probe.empty()) host.DropInEffect = dropInEffect(host.Probe, layout);
  // Every online session is listed; inspectSessions decides which ones matter.
  host.Sessions = audit::ListOnline([](std::string_view) { return true; });
  host.CollectorProblem = collectorProblem(layout.CollectorService, layout.SystemdRunDir);
  return host;
}

base::Result<Snapshot> ReadStateAndHost(const std::function<base::Result<model::State>()>& load,
                                        const HostLayout& layout) {
  // Host facts are read on another thread while load runs here; on a state error the destructor
  // waits for that read before returning.
  Beside<base::Result<HostFacts>> host([&] { return ReadHostFacts(layout); });
  base::Result<model::State> state = load();
  // When both fail, the state's error is the one returned.
  if (!state) return base::Fail(state.error());
  if (!host.Get()) return base::Fail(host.Get().error());
  return Snapshot{std::move(*state), std::move(*host.Get())};
}

Inspection Inspect(const model::State& st, const config::Config& cfg, const HostLayout& layout,
                   HostFacts host) {
  Inspection out;
  // Accounts move into the report first because the Inspector reads them from out_, while its own
  // HostFacts keep the rest.
  out.Accounts = std::move(host.Accounts);
  Inspector(st, cfg, layout, std::move(host), out).Run();
  return out;
}

}  // namespace gatewright::drift
