/*
 * Repairs the host so that it matches the state, working from the findings of one inspection.
 * Reconcile takes the store's lock, reads the state and the host, runs Inspect, and gives the
 * findings to a Reconciler, which prints one line to `out` for each action. Drop-in and jump group
 * findings are repaired once, before any user. Findings about users of the state are repaired per
 * user, in state order: account steps first, then the key file, then ending sessions. All other
 * findings are only printed. Each changed user gets an audit record, and any failure becomes an
 * error after the lock is released.
 */
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "audit/audit.h"
#include "drift/drift.h"
#include "drift/inspect.h"
#include "store/store.h"
#include "sysadm/authorized_keys.h"
#include "sysadm/users.h"

namespace gatewright::drift {
namespace {

// These are the kinds that make reconcileUser rewrite the key file, kKeyFileUnbuildable among
// them.
bool isKeyFileKind(Kind kind) {
  switch (kind) {
    case Kind::kKeyFileUnreadable:
    case Kind::kKeyFileMissing:
    case Kind::kKeyFileLink:
    case Kind::kKeyFileNotRegular:
    case Kind::kKeyFileOwner:
    case Kind::kKeyFileMode:
    case Kind::kKeyFileExtraLines:
    case Kind::kKeyFileDiffers:
    case Kind::kKeyFileUnbuildable:
      return true;
    default:
      return false;
  }
}

// The destinations the key lines of `content` permit, when they are all managed lines for `key`
// ("restrict" alone, or "restrict,port-forwarding" and permitopen entries); nullopt when some
// line may permit more than that (other options, another key).
std::optional<std::set<std::string>> managedGrants(std::string_view content, std::string_view key) {
  // Grants collect across every line of the file. A file holding only blank or comment lines
  // yields an empty set, not nullopt.
  std::set<std::string> grants;
  size_t start = 0;
  // Splits on '\n'. A last line with no newline is still read, and start = end + 1 past the end
  // stops the loop.
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    size_t space = line.find(' ');
    // The options end at the first space, so the rest must equal `key` exactly. Example: "restrict
    // ssh-ed25519 AAAA c" matches the key "ssh-ed25519 AAAA c". Quoted options that hold a space
    // never match.
    if (space == std::string_view::npos || line.substr(space + 1) != key) return std::nullopt;
    std::string_view options = line.substr(0, space);
    if (options == "restrict") continue;
    constexpr std::string_view kForwarding = "restrict,port-forwarding";
    // A prefix-only match such as "restrict,port-forwardingX" leaves "X", which fails the
    // permitopen test below.
    if (!options.starts_with(kForwarding)) return std::nullopt;
    options.remove_prefix(kForwarding.size());
    while (!options.empty()) {
      constexpr std::string_view kPermit = ",permitopen=\"";
      if (!options.starts_with(kPermit)) return std::nullopt;
      options.remove_prefix(kPermit.size());
      size_t quote = options.find('"');
      if (quote == std::string_view::npos) return std::nullopt;
      grants.emplace(options.substr(0, quote));
      options.remove_prefix(quote + 1);
    }
  }
  return grants;
}

// Whether replacing `before` by the file of `form` takes away something the old file permitted:
// then the sessions opened with it must end, since the daemon checks keys only at login.
bool reducesAccess(const sysadm::KeyFile& before, sysadm::KeyFileForm form,
                   const std::string& expected) {
  using Type = sysadm::KeyFile::Type;
  // A missing file permitted nothing, so nothing can be taken away.
  if (before.type == Type::kMissing) return false;
  if (before.type != Type::kRegular) return true;  // a link admits whatever it points to
  if (form != sysadm::KeyFileForm::kActive) {
    return sysadm::DisabledKeysContent(before.content) != before.content;  // it held a key line
  }
  // `expected` is read as one header line followed by one key line with a single trailing
  // character. Example: "#h\nrestrict,... ssh-ed25519 AAAA\n" gives the key line "restrict,...
  // ssh-ed25519 AAAA" and the key "ssh-ed25519 AAAA".
  const size_t newline = expected.find('\n');
  const std::string keyLine = expected.substr(newline + 1, expected.size() - newline - 2);
  const std::string key = keyLine.substr(keyLine.find(' ') + 1);
  auto old = managedGrants(before.content, key);
  if (!old) return true;
  auto now = managedGrants(expected, key);
  // Access is reduced when the new file is not all managed lines, or when its grants lack an old
  // one. Old {a,b} with new {a} is reduced. Old {a} with new {a,b} is not, so no sessions end.
  return !now || !std::includes(now->begin(), now->end(), old->begin(), old->end());
}

// Holds references to the state, config, layout and inspection, so all of them must outlive it.
// The counters are meant to be read after Run.
class Reconciler {
 public:
  Reconciler(const model::State& st, const config::Config& cfg, const HostLayout& layout,
             Inspection& ins, std::FILE* out)
      : st_(st), cfg_(cfg), layout_(layout), ins_(ins), out_(out) {}

  // Sorts the findings in one pass, does the host-wide repairs, and then reconciles each user in
  // the order of st_.Users.
  void Run() {
    std::map<std::string, std::vector<const Finding*>> byUser;
    std::vector<const Finding*> left;
    bool dropInStale = false, effectChecked = false;
    for (const auto& f : ins_.Findings) {
      // A finding goes to a user only when its subject names a user of the state. Findings about
      // accounts or sessions that the state does not name fall through to `left`.
      const model::User* u = f.subject.empty() ? nullptr : st_.FindUser(f.subject);
      if (u != nullptr) {
        byUser[f.subject].push_back(&f);
      } else if (f.kind == Kind::kDropInMissing || f.kind == Kind::kDropInDiffers) {
        // Several drop-in findings lead to a single rewrite after the loop.
        dropInStale = true;
      } else if (f.kind == Kind::kJumpGroupMissing) {
        // The group is created during the loop, so it exists before reconcileUser creates any
        // account.
        if (auto made = sysadm::EnsureJumpGroup(); !made) {
          failed("", made.error().text());
        } else {
          print(fmt::format("группа {}: создана", sysadm::kJumpGroup));
          ++hostChanges_;
        }
      } else if (f.kind == Kind::kDropInNotInEffect) {
        // This kind is not repaired itself; it only asks for the effect check below.
        effectChecked = true;
      } else {
        left.push_back(&f);
      }
    }
    if (dropInStale) {
      if (auto installed = sysadm::InstallSSHDConfig(layout_.DropIn); !installed) {
        failed("drop-in " + layout_.DropIn, installed.error().text());
      } else {
        print(
            fmt::format("drop-in {}: записан заново, sshd перечитал конфигурацию", layout_.DropIn));
        ++hostChanges_;
      }
    }
    // dropInEffect is asked again. A finding that remains counts as one failure. With no probe
    // member, nothing is checked again.
    if ((dropInStale || effectChecked) && !ins_.Probe.empty()) {
      // The rewritten drop-in may be in effect now; what still differs needs the administrator.
      if (auto effect = dropInEffect(ins_.Probe, layout_)) {
        print("не исправлено: " + effect->text);
        ++failures_;
      }
    }
    // `done` makes sure a username listed twice in the state is reconciled only once. The loop
    // stops early when no user has findings.
    std::unordered_set<std::string_view> done;
    for (const auto& u : st_.Users) {
      if (byUser.empty()) break;
      auto it = byUser.find(u.Username);
      if (it == byUser.end() || !done.insert(u.Username).second) continue;
      reconcileUser(u, it->second);
    }
    // Findings left as they are are printed but not counted as failures.
    for (const Finding* f : left) print("оставлено как есть: " + f->text);
  }

  int changedUsers() const { return changedUsers_; }
  int hostChanges() const { return hostChanges_; }
  int failures() const { return failures_; }

 private:
  // Each line is flushed, so the progress already printed stays visible even if a later step
  // hangs.
  void print(const std::string& line) {
    fmt::print(out_, "{}\n", line);
    std::fflush(out_);
  }
  // Each call counts exactly one failure. The subject prefix appears only when the subject is not
  // empty.
  void failed(const std::string& subject, const std::string& error) {
    print((subject.empty() ? "" : subject + ": ") + "не исправлено: " + error);
    ++failures_;
  }

  // Runs the steps in order. Each step runs only while every earlier one succeeded, and the
  // English details of the successful steps make up the audit record.
  void reconcileUser(const model::User& u, const std::vector<const Finding*>& findings) {
    const std::string& name = u.Username;
    std::set<Kind> kinds;
    for (const Finding* f : findings) kinds.insert(f->kind);
    // The whole user is refused and counted as a single failure, however many findings it has.
    if (kinds.count(Kind::kInvalidName) || kinds.count(Kind::kAccountNotManaged)) {
      // Adopting an account the jump group does not hold could hand the keys of a real account
      // of the host to whoever the state names; the administrator decides.
      for (const Finding* f : findings) print("не исправлено: " + f->text);
      ++failures_;
      return;
    }
    std::vector<std::string> details;
    // On failure the step prints the error and returns false, and the `ok` chain then skips every
    // later step. On success it prints `done` and keeps `detail` for the audit record.
    auto step = [&](base::Status status, const std::string& done, const std::string& detail) {
      if (!status) {
        failed(name, status.error().text());
        return false;
      }
      print(name + ": " + done);
      details.push_back(detail);
      return true;
    };
    // Any status other than active counts as locked.
    const bool locked = u.Status != model::kStatusActive;
    const bool created = kinds.count(Kind::kAccountMissing) > 0;
    bool reduced = false;
    bool ok = true;
    if (created) {
      ok = step(sysadm::CreateSystemUser(name), "учётная запись создана", "account created");
    }
    if (ok && kinds.count(Kind::kShell)) {
      ok = step(sysadm::SetNologinShell(name), "оболочка заменена на " + sysadm::NologinShell(),
                "shell set to " + sysadm::NologinShell());
    }
    // A locked user whose account was just created is locked even without a kShouldBeLocked
    // finding. Locking sets `reduced`, so that sessions end below.
    if (ok && (kinds.count(Kind::kShouldBeLocked) || (created && locked))) {
      ok = step(sysadm::LockSystemUser(name), "учётная запись заблокирована", "account locked");
      reduced = true;
    }
    // Unlocking does not set `reduced`, so sessions are left alone.
    if (ok && kinds.count(Kind::kShouldBeActive)) {
      ok =
          step(sysadm::UnlockSystemUser(name), "учётная запись разблокирована", "account unlocked");
    }
    const bool keyDrift =
        std::any_of(kinds.begin(), kinds.end(), [](Kind k) { return isKeyFileKind(k); });
    // A newly created user gets a key file only when the state holds a key for them.
    if (ok && (keyDrift || (created && !u.PublicKey.empty()))) {
      // The form is chosen in this order: no key gives kNoKey, otherwise a locked user gives
      // kLocked, otherwise kActive.
      const auto form = u.PublicKey.empty() ? sysadm::KeyFileForm::kNoKey
                        : locked            ? sysadm::KeyFileForm::kLocked
                                            : sysadm::KeyFileForm::kActive;
      const auto forwards = st_.AllowedForwards(u);
      // `before` stays default-constructed when the account is not in the table. This is the case
      // for an account created above, because the table was read before the repair.
      sysadm::KeyFile before;
      if (const sysadm::AccountRecord* record = ins_.Accounts.Find(name)) {
        auto read = sysadm::ReadKeyFile(record->Identity.HomeDir);
        // An unreadable file counts as one that admitted anything.
        before = read ? *read : sysadm::KeyFile{sysadm::KeyFile::Type::kOther};
      }
      // The expected content is built separately only to compare grants. If it cannot be built, an
      // empty string is passed on.
      auto expected = sysadm::AuthorizedKeysContent(name, u.PublicKey, forwards);
      ok = step(sysadm::RestoreAuthorizedKeys(name, u.PublicKey, forwards, form),
                "ключевой файл переписан", "key file rewritten");
      if (ok) {
        // kNoKey always counts as reducing access.
        reduced = reduced || form == sysadm::KeyFileForm::kNoKey ||
                  reducesAccess(before, form, expected ? *expected : std::string());
      }
    }
    const auto sessions = ins_.Sessions.find(name);
    const size_t live = sessions == ins_.Sessions.end() ? 0 : sessions->second.size();
    // Sessions end when access was reduced, or when the user is locked and ps listed sessions for
    // them. A failed earlier step leaves sessions running.
    if (ok && (reduced || (locked && live > 0))) {
      // Ended even when ps saw none: a session may have begun since.
      auto ended = sysadm::TerminateSessions(name);
      if (!ended) {
        failed(name, ended.error().text());
      } else if (live > 0) {
        print(fmt::format("{}: сеансы завершены: {}", name, live));
        details.push_back("sessions ended");
      }
    }
    // A user for whom no step succeeded gets no audit record and is not counted as changed.
    if (details.empty()) return;
    ++changedUsers_;
    audit::Event event;
    event.Time = base::Now();
    event.User = name;
    event.Action = "admin";
    // Example: "reconciled: account created, key file rewritten".
    event.Detail = "reconciled: " + fmt::format("{}", fmt::join(details, ", "));
    // Ignored on purpose, as for every administrative record: an unwritable log must not stop
    // the repair of the host.
    (void)audit::Append(cfg_.AuditLog, event);
  }

  const model::State& st_;
  const config::Config& cfg_;
  const HostLayout& layout_;
  Inspection& ins_;
  std::FILE* out_;
  int changedUsers_ = 0;
  int hostChanges_ = 0;
  int failures_ = 0;
};

}  // namespace

// Reading, inspecting and repairing all happen under the store's lock, so the state cannot change
// in between. Example: 2 users, 1 host change and 1 failure print "изменено пользователей: 2, на
// хосте: 1; не исправлено: 1", then return the error.
base::Status Reconcile(const config::Config& cfg, const HostLayout& layout, std::FILE* out) {
  GW_TRY_ASSIGN(store::Store st, store::New(cfg.StateDir));
  int failures = 0;
  GW_TRY(st.WithLock([&]() -> base::Status {
    GW_TRY_ASSIGN(Snapshot read, ReadStateAndHost([&] { return st.Load(); }, layout));
    model::State& state = read.State;
    // The host facts are moved into Inspect and not used here again.
    Inspection ins = Inspect(state, cfg, layout, std::move(read.Host));
    Reconciler reconciler(state, cfg, layout, ins, out);
    reconciler.Run();
    failures = reconciler.failures();
    std::string summary = reconciler.changedUsers() + reconciler.hostChanges() == 0
                              ? std::string("изменений нет")
                              : fmt::format("изменено пользователей: {}, на хосте: {}",
                                            reconciler.changedUsers(), reconciler.hostChanges());
    if (failures > 0) summary += fmt::format("; не исправлено: {}", failures);
    fmt::print(out, "{}\n", summary);
    std::fflush(out);
    return base::Ok();
  }));
  if (failures > 0) {
    return base::Fail(fmt::format("reconcile: {} item(s) could not be reconciled", failures));
  }
  return base::Ok();
}

}  // namespace gatewright::drift
