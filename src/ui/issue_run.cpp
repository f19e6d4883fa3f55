#include "ui/issue_run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/text.h"
#include "keymgr/password.h"
#include "sysadm/authorized_keys.h"
#include "ui/app.h"

namespace gatewright::ui {

namespace {

// What one user's step did on the host.
struct StepOutcome {
  bool skipped = false;  // the run was stopped before the step began: nothing was done
  std::string failure;   // the failure line; empty on success
  std::optional<keymgr::BuildResult> built;
  std::optional<keymgr::ConfigOnlyResult> updated;
};

// The configuration values a step needs, copied so the step never reaches into the model.
struct StepInput {
  IssueKind kind;
  std::string scratchDir;
  std::string exportDir;
  std::string jumpHost;
  std::int64_t jumpPort;
  std::string name;
  std::string password;
  std::vector<model::Forward> forwards;
  bool proxyJump;
};

// A user archive whose key could not be installed would look like a valid delivery, yet its key
// opens nothing; it is removed, and the failure line says what became of it.
std::string keyFileFailure(const StepInput& in, const keymgr::BuildResult& built,
                           const base::Error& error) {
  std::string line = in.name + ": authorized_keys: " + error.text();
  if (::unlink(built.ArchivePath.c_str()) == 0 || errno == ENOENT) return line + "; архив удалён";
  return line + "; архив не удалось удалить: " + built.ArchivePath;
}

StepOutcome runStep(const StepInput& in) {
  StepOutcome out;
  if (in.kind == IssueKind::kConfigUpdate) {
    auto updated =
        keymgr::BuildConfigOnlyArchive(in.scratchDir, in.exportDir, in.jumpHost, in.jumpPort,
                                       in.name, in.password, in.forwards, in.proxyJump);
    if (!updated) {
      out.failure = in.name + ": " + updated.error().text();
      return out;
    }
    out.updated = std::move(*updated);
    return out;
  }
  auto built = keymgr::BuildUserArchive(in.scratchDir, in.exportDir, in.jumpHost, in.jumpPort,
                                        in.name, in.password, in.forwards, in.proxyJump);
  if (!built) {
    out.failure = in.name + ": " + built.error().text();
    return out;
  }
  if (auto installed = sysadm::WriteAuthorizedKeys(in.name, built->PublicKeyLine, in.forwards);
      !installed) {
    out.failure = keyFileFailure(in, *built, installed.error());
    return out;
  }
  out.built = std::move(*built);
  return out;
}

std::string progressLine(const IssueRun& run) {
  const char* what = run.kind == IssueKind::kExport ? "Выпуск ключей" : "Обновление конфигов";
  return fmt::format("{}: {} из {} — {}  [esc] остановить", what, run.next + 1, run.names.size(),
                     run.names[run.next]);
}

tui::Cmd advance(Model& m);

// Records what the step for the user at `run.next` did, then goes on with the next user.
tui::Cmd applyStep(Model& m, const std::string& hash, const StepOutcome& out) {
  IssueRun& run = *m.issuing;
  if (out.skipped) return advance(m);
  const std::string& name = run.names[run.next];
  run.attempted.push_back(name);
  ++run.next;
  if (!out.failure.empty()) {
    run.failures.push_back(out.failure);
    return advance(m);
  }
  model::User* user = run.state.FindUser(name);  // found when the step was prepared
  user->ForwardsHash = hash;
  if (out.built) {
    user->PublicKey = out.built->PublicKeyLine;
    user->Fingerprint = out.built->Fingerprint;
    run.built.push_back(*out.built);
    m.logAudit(name, "admin", "key issued/rotated, fingerprint=" + out.built->Fingerprint);
  } else {
    run.updated.push_back(*out.updated);
    m.logAudit(name, "admin", "config-only update issued (key unchanged)");
  }
  return advance(m);
}

// Saves what was done under the run's lock, releases it and shows the result.
tui::Cmd finishRun(Model& m) {
  std::shared_ptr<IssueRun> run = std::move(m.issuing);
  m.issuing.reset();
  if (run->lock.held()) {
    const std::string message =
        (run->kind == IssueKind::kExport ? "export: выпущены/обновлены ключи для "
                                         : "config-update: обновлены конфиги для ") +
        base::NameList(run->attempted);
    base::Status saved = m.st.Save(run->state, message);
    run->lock.Release();
    if (!saved) run->failures.push_back("сохранение состояния: " + saved.error().text());
  }
  if (!run->repaired.empty()) m.status = run->repaired;
  std::string lines;
  for (const std::string& line : run->failures) lines += line + "\n";
  std::vector<std::string> skipped;
  if (*run->stop) {
    skipped.assign(run->names.begin() + static_cast<std::ptrdiff_t>(run->next), run->names.end());
  }
  if (run->kind == IssueKind::kExport) {
    m.exportRes = std::move(run->built);
    m.exportPass = std::move(run->password);
    m.exportErr = std::move(lines);
    m.exportSkipped = std::move(skipped);
    m.screen = scrExportResult;
  } else {
    m.configUpdateRes = std::move(run->updated);
    m.configUpdatePass = std::move(run->password);
    m.configUpdateErr = std::move(lines);
    m.configUpdateSkipped = std::move(skipped);
    m.screen = scrConfigUpdateResult;
  }
  return tui::Cmd::None();
}

// Prepares the step of the next user that needs work on the host; users that need none (missing,
// or without a key for a configuration update) are recorded on the way. Ends the run when no
// user is left or a stop was asked for.
tui::Cmd advance(Model& m) {
  IssueRun& run = *m.issuing;
  while (run.lock.held() && run.next < run.names.size() && !*run.stop) {
    const std::string& name = run.names[run.next];
    const model::User* user = run.state.FindUser(name);
    std::string refusal;
    if (user == nullptr) {
      refusal = name + ": не найден в состоянии";
    } else if (run.kind == IssueKind::kConfigUpdate && user->PublicKey.empty()) {
      refusal = name + ": ещё нет ключа, используйте «Экспорт архивов»";
    }
    if (!refusal.empty()) {
      run.attempted.push_back(name);
      run.failures.push_back(std::move(refusal));
      ++run.next;
      continue;
    }
    StepInput in{.kind = run.kind,
                 .scratchDir = m.cfg.ScratchDir,
                 .exportDir = m.cfg.ExportDir,
                 .jumpHost = m.cfg.JumpHost,
                 .jumpPort = m.cfg.JumpPort,
                 .name = name,
                 .password = run.password,
                 .forwards = run.state.AllowedForwards(*user),
                 .proxyJump = user->ProxyJump};
    const std::string hash = model::HashForwards(in.forwards);
    std::shared_ptr<const bool> stop = run.stop;
    return m.perform<StepOutcome>(
        progressLine(run),
        [in = std::move(in), stop] {
          if (*stop) return StepOutcome{.skipped = true};
          return runStep(in);
        },
        [hash](Model& model, const StepOutcome& out) { return applyStep(model, hash, out); });
  }
  return finishRun(m);
}

}  // namespace

tui::Cmd startIssueRun(Model& m, IssueKind kind, const std::vector<std::string>& usernames) {
  base::Result<std::string> password = keymgr::GenerateBatchPassword(20);
  if (!password) {
    m.err = password.error().text();
    return tui::Cmd::None();
  }
  auto run = std::make_shared<IssueRun>();
  run->kind = kind;
  run->names = usernames;
  run->password = std::move(*password);
  base::Status ready = [&]() -> base::Status {
    GW_TRY_ASSIGN(run->lock, m.st.Acquire(&run->repaired));
    GW_TRY_ASSIGN(run->state, m.st.Load());
    return base::Ok();
  }();
  if (!ready) {
    run->lock.Release();
    run->failures.push_back("сохранение состояния: " + ready.error().text());
  }
  m.issuing = std::move(run);
  return advance(m);
}

bool UserMarks::Key(std::string_view key) const {
  const int last = static_cast<int>(order.size()) - 1;
  if (key == " ") {
    if (!order.empty()) marked[order[cursor]] = !marked[order[cursor]];
  } else if (key == "a") {
    for (const std::string& name : order) marked[name] = true;
  } else if (key == "down" || key == "j") {
    if (cursor < last) ++cursor;
  } else if (key == "up" || key == "k") {
    if (cursor > 0) --cursor;
  } else {
    return false;
  }
  return true;
}

std::vector<std::string> UserMarks::Chosen() const {
  std::vector<std::string> chosen;
  for (const std::string& name : order) {
    if (auto it = marked.find(name); it != marked.end() && it->second) chosen.push_back(name);
  }
  return chosen;
}

tui::Text markedLine(bool atCursor, bool marked, const std::string& name, const tui::Text& status) {
  return tui::Text(fmt::format("{}{} {} ", atCursor ? "> " : "  ", marked ? "[x]" : "[ ]",
                               base::PadRight(name, 20))) +
         status + "\n";
}

tui::Text stoppedLines(const std::vector<std::string>& skipped) {
  if (skipped.empty()) return {};
  return tui::Text("\n") +
         warnStyle.Render(
             tui::Text("Остановлено по запросу, не обработаны: " + base::NameList(skipped))) +
         "\n";
}

tui::Cmd keyDuringIssueRun(Model& m, const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  // ctrl+c stops like esc instead of quitting: the keys already installed replace the users' old
  // ones, so the batch password must still reach the result screen.
  if (key == "esc" || key == "ctrl+c") *m.issuing->stop = true;
  return tui::Cmd::None();
}

}  // namespace gatewright::ui
