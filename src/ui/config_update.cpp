// Configuration-only archives for users whose access changed: the selection, the run and its
// result.

#include <fmt/format.h>

#include "base/text.h"
#include "ui/app.h"

namespace gatewright::ui {

// Rebuilds the selection from the current state. Only active users who already hold a public key
// are listed, in state order, because a configuration-only archive reuses the existing key. All
// marks are dropped, and the cursor and the error text are reset.
void Model::initConfigUpdateSelect() {
  std::shared_ptr<const model::State> state = loadState();
  configUpdateSel.clear();
  configUpdateOrder.clear();
  for (const model::User& user : state->Users) {
    if (user.Status == model::kStatusActive && !user.PublicKey.empty()) {
      configUpdateOrder.push_back(user.Username);
    }
  }
  // The list may be shorter than last time, so the cursor goes back to the first row rather than
  // keeping an index that could now be out of range.
  configUpdateCursor = 0;
  configUpdateErr.clear();
}

tui::Cmd Model::updateConfigUpdateSelect(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  // Marking and cursor keys go to UserMarks first; when it reports a key as handled, the esc and
  // enter checks below are never reached.
  const UserMarks marks{configUpdateOrder, configUpdateSel, configUpdateCursor};
  if (marks.Key(key)) return tui::Cmd::None();
  if (key == "esc") return backToMenu();
  if (key != "enter") return tui::Cmd::None();
  std::vector<std::string> chosen = marks.Chosen();
  // Pressing enter with nothing marked only sets the shared error line and leaves the screen and
  // its marks as they were.
  if (chosen.empty()) {
    err = kNothingMarked;
    return tui::Cmd::None();
  }
  // No confirmation: keys are not touched.
  return runConfigUpdate(chosen);
}

tui::Text Model::viewConfigUpdateSelect() const {
  // When readState yields nothing, a default-constructed state stands in so the rows still render.
  auto snapshot = readState();
  const model::State empty;
  const model::State& state = snapshot ? (*snapshot)->state() : empty;
  tui::Text body(
      "Обновить конфиги — выберите пользователей (ключи не трогает, общий пароль на партию)\n\n");
  if (configUpdateOrder.empty()) {
    body += warnStyle.Render(tui::Text("Нет пользователей с уже выданным ключом.")) + "\n";
  }
  for (std::size_t i = 0; i < configUpdateOrder.size(); ++i) {
    const std::string& name = configUpdateOrder[i];
    const model::User* user = state.FindUser(name);
    const auto mark = configUpdateSel.find(name);
    // The null check comes first, so a user who is no longer in the snapshot is drawn as current
    // rather than stale.
    const tui::Text freshness =
        user != nullptr && state.IsConfigStale(*user)
            ? warnStyle.Render(tui::Text("конфиг устарел — доступ изменился"))
            : okStyle.Render(tui::Text("конфиг актуален"));
    // A row is highlighted when its index equals the cursor. It is shown marked only if its entry
    // exists and is true, so an entry set to false reads as unmarked.
    body += markedLine(static_cast<int>(i) == configUpdateCursor,
                       mark != configUpdateSel.end() && mark->second, name, freshness);
  }
  body += "\n[space] отметить  [a] отметить всех  [enter] сгенерировать  [esc] назад";
  return borderStyle.Render(body);
}

// This uses the same issue run as export but with the config-update kind. Unlike runExport it
// leaves the screen as it is, because no confirmation screen comes before it.
tui::Cmd Model::runConfigUpdate(const std::vector<std::string>& usernames) {
  return startIssueRun(*this, IssueKind::kConfigUpdate, usernames);
}

tui::Cmd Model::updateConfigUpdateResult(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  if (key == "esc" || key == "enter") return backToMenu();
  return tui::Cmd::None();
}

tui::Text Model::viewConfigUpdateResult() const {
  tui::Text body("Готово — ключи НЕ менялись, обновлён только config.\n\n");
  body += "Пароль архива (один на всю партию, покажется только сейчас!):\n\n";
  // configUpdatePass is the single password for the whole batch, shown here in the title style.
  body += titleStyle.Render(tui::Text(configUpdatePass)) + "\n\n";
  body += warnStyle.Render(
              tui::Text("Сообщите пароль каждому получателю отдельным от архива каналом.")) +
          "\n\n";
  // There is one line per archive produced, with the username padded to 20 columns so the archive
  // paths line up.
  for (const keymgr::ConfigOnlyResult& result : configUpdateRes) {
    body += fmt::format("  {} -> {}\n", base::PadRight(result.Username, 20), result.ArchivePath);
  }
  body += stoppedLines(configUpdateSkipped);
  // The error section appears only when the run recorded at least one error.
  if (!configUpdateErr.empty()) {
    body += tui::Text("\n") + errStyle.Render(tui::Text("Ошибки:\n" + configUpdateErr));
  }
  body += "\n[enter/esc] в меню";
  return borderStyle.Render(body);
}

}  // namespace gatewright::ui
