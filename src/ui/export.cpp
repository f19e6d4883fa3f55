// Issuing keys and archives: the selection, the run and its result.

#include <fmt/format.h>

#include "base/text.h"
#include "ui/app.h"

namespace gatewright::ui {

namespace {

// A user missing from the state counts as having no key, the same as a user whose public key is
// empty.
bool hasKey(const model::State& st, const std::string& name) {
  const model::User* user = st.FindUser(name);
  return user != nullptr && !user->PublicKey.empty();
}

}  // namespace

// Unlike the config-update selection, active users without a key are listed too, since export can
// issue them a new one.
void Model::initExportSelect() {
  std::shared_ptr<const model::State> state = loadState();
  exportSel.clear();
  exportOrder.clear();
  for (const model::User& user : state->Users) {
    if (user.Status == model::kStatusActive) exportOrder.push_back(user.Username);
  }
  exportCursor = 0;
  exportErr.clear();
}

tui::Cmd Model::updateExportSelect(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  if (UserMarks{exportOrder, exportSel, exportCursor}.Key(key)) return tui::Cmd::None();
  if (key == "esc") return backToMenu();
  if (key != "enter") return tui::Cmd::None();

  std::vector<std::string> chosen = UserMarks{exportOrder, exportSel, exportCursor}.Chosen();
  if (chosen.empty()) {
    err = kNothingMarked;
    return tui::Cmd::None();
  }
  // The chosen names are kept in exportChosen because, after a confirmation,
  // executeConfirmedAction starts runExport from that field rather than from this local.
  exportChosen = std::move(chosen);
  err.clear();
  // The state is reloaded here, so whether each user already has a key is judged at the moment
  // enter is pressed, not when the list was built.
  std::shared_ptr<const model::State> state = loadState();
  std::string message = "Будут перевыпущены ключи (старые архивы перестанут работать):\n\n";
  bool rotates = false;
  // Suppose user a has a key and user b does not. Then a is listed as ПЕРЕВЫПУСК, b as новый ключ,
  // and rotates becomes true, so the typed confirmation is required.
  for (const std::string& name : exportChosen) {
    const bool keyed = hasKey(*state, name);
    rotates = rotates || keyed;
    message +=
        fmt::format("  {} {}\n", base::PadRight(name, 20), keyed ? "ПЕРЕВЫПУСК" : "новый ключ");
  }
  // When no chosen user has a key, no existing archive is invalidated, so the run starts without a
  // confirmation.
  if (!rotates) return runExport(exportChosen);
  // The target is left empty because the confirmed export reads exportChosen. Pressing esc in the
  // confirmation returns to this selection.
  startConfirm(confirmExportRotate, "", message, scrExportSelect);
  return tui::Cmd::None();
}

tui::Text Model::viewExportSelect() const {
  auto snapshot = readState();
  const model::State empty;
  const model::State& state = snapshot ? (*snapshot)->state() : empty;
  tui::Text body(
      "Экспорт архивов — выберите пользователей (общий пароль архива на всю партию)\n\n");
  if (exportOrder.empty()) {
    body +=
        warnStyle.Render(tui::Text("Нет активных пользователей. Сначала создайте пользователя.")) +
        "\n";
  }
  for (std::size_t i = 0; i < exportOrder.size(); ++i) {
    const std::string& name = exportOrder[i];
    const auto mark = exportSel.find(name);
    // The key status is worked out against the snapshot at every redraw, so it follows key changes
    // made since the list was built.
    const tui::Text keyStatus =
        hasKey(state, name) ? warnStyle.Render(tui::Text("ключ уже выдан — будет ПЕРЕВЫПУЩЕН"))
                            : tui::Text("ключ не выдан — новый");
    body += markedLine(static_cast<int>(i) == exportCursor, mark != exportSel.end() && mark->second,
                       name, keyStatus);
  }
  body +=
      "\n[space] отметить  [a] отметить всех  [enter] сгенерировать (перевыпуск попросит "
      "подтверждение)  [esc] назад";
  return borderStyle.Render(body);
}

tui::Cmd Model::runExport(const std::vector<std::string>& usernames) {
  // After a confirmation the progress shows under the selection the run was chosen on.
  if (screen == scrConfirmAction) screen = scrExportSelect;
  return startIssueRun(*this, IssueKind::kExport, usernames);
}

tui::Cmd Model::updateExportResult(const tui::Msg& msg) {
  const std::string_view key = tui::KeyName(msg);
  if (key == "esc" || key == "enter") return backToMenu();
  return tui::Cmd::None();
}

tui::Text Model::viewExportResult() const {
  tui::Text body("Готово. Пароль архива (один на всю партию, покажется только сейчас!):\n\n");
  body += titleStyle.Render(tui::Text(exportPass)) + "\n\n";
  body +=
      warnStyle.Render(tui::Text(
          "Сообщите этот пароль каждому получателю отдельным каналом (не тем же, что архив).")) +
      "\n\n";
  // There is one line per built archive, with its path and the key fingerprint, and the username
  // padded to 20 columns.
  for (const keymgr::BuildResult& result : exportRes) {
    body += fmt::format("  {} -> {}  (fingerprint {})\n", base::PadRight(result.Username, 20),
                        result.ArchivePath, result.Fingerprint);
  }
  body += stoppedLines(exportSkipped);
  // The error section is shown only when exportErr is non-empty.
  if (!exportErr.empty()) {
    body += tui::Text("\n") + errStyle.Render(tui::Text("Ошибки:\n" + exportErr));
  }
  body += "\n[enter/esc] в меню";
  return borderStyle.Render(body);
}

}  // namespace gatewright::ui
