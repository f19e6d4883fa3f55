#pragma once
// Issuing runs: export (new keys and user archives) and configuration update (configuration-only
// archives). A run holds the store's lock from loading the state to saving it and goes one user
// per step of the program loop, so the screen shows a progress line between users and esc or
// ctrl+c can stop it after the user under way. Each user's step is whole: the archive, the key
// file and the state change of one user are done together or not at all.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keymgr/config_only.h"
#include "keymgr/pack.h"
#include "model/types.h"
#include "store/store.h"
#include "tui/msg.h"
#include "tui/text.h"

namespace gatewright::ui {

class Model;

enum class IssueKind {
  kExport,        // fresh key pair, user archive, key file, key and hash in the state
  kConfigUpdate,  // configuration-only archive, hash in the state; keys untouched
};

// A run under way, kept in Model::issuing between its steps.
struct IssueRun {
  IssueKind kind = IssueKind::kExport;
  std::vector<std::string> names;  // the run's input, in order
  std::size_t next = 0;            // index into `names` of the user the next step handles
  std::string password;            // the batch password; only ever in memory
  model::State state;              // loaded under `lock`, changed user by user, saved at the end
  store::Lock lock;
  std::string repaired;  // what taking the lock repaired (stale git locks, an interrupted save)
  // Set by esc or ctrl+c; a step that has not begun yet then does nothing. Shared with the step
  // waiting to run, which cannot see the model.
  std::shared_ptr<bool> stop = std::make_shared<bool>(false);
  std::vector<std::string> attempted;  // names handled, also those that failed
  std::vector<std::string> failures;   // failure lines, without line feeds
  std::vector<keymgr::BuildResult> built;
  std::vector<keymgr::ConfigOnlyResult> updated;
};

// Starts a run of `kind` over `usernames` on `m`: draws the batch password (a failure goes to
// `err` and nothing else happens), takes the lock and loads the state (a failure is reported as
// the run's "сохранение состояния: ..." line and no user is handled), then returns the first
// user's step. The run ends on the kind's result screen.
tui::Cmd startIssueRun(Model& m, IssueKind kind, const std::vector<std::string>& usernames);

// A key pressed while a run is under way: esc and ctrl+c stop it after the current user and the
// result screen follows; every other key is dropped, so nothing else starts meanwhile.
tui::Cmd keyDuringIssueRun(Model& m, const tui::Msg& msg);

// The user selection in front of a run: a list of names, their marks and a cursor.
struct UserMarks {
  const std::vector<std::string>& order;
  std::map<std::string, bool>& marked;
  int& cursor;

  // Space flips the mark under the cursor, "a" marks every name (never unmarks), "up"/"k" and
  // "down"/"j" move the cursor within the list. Returns whether `key` was one of these.
  bool Key(std::string_view key) const;
  // The marked names, in list order.
  std::vector<std::string> Chosen() const;
};

// One line of a selection: cursor mark, check box, the name padded to 20, then `status`.
tui::Text markedLine(bool atCursor, bool marked, const std::string& name, const tui::Text& status);

// The message of enter with nothing marked.
inline constexpr const char* kNothingMarked = "выберите хотя бы одного пользователя (space)";

// The lines a result screen shows under its archives when the run was stopped; none otherwise.
tui::Text stoppedLines(const std::vector<std::string>& skipped);

}  // namespace gatewright::ui
