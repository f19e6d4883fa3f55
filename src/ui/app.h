#pragma once
// The interactive interface: one application model, the screen it shows, and the mechanics every
// screen shares (dispatch, footer, lists, display loads, the change transaction, audit entries).
//
// The entry point builds the model with New once the root, jump_host and store checks passed, and
// hands it to Run:
//   auto model = ui::New(cfg, store);
//   if (auto ran = ui::Run(model); !ran) fatal(ran.error());

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audit/audit.h"
#include "audit/sessions.h"
#include "base/error.h"
#include "config/config.h"
#include "keymgr/config_only.h"
#include "keymgr/pack.h"
#include "model/types.h"
#include "store/store.h"
#include "tui/list.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "tui/style.h"
#include "tui/text.h"
#include "tui/text_input.h"
#include "ui/issue_run.h"
#include "ui/item.h"
#include "ui/state_cache.h"

namespace gatewright::ui {

// The screens, by the value the dispatch table is indexed with.
enum screen : int {
  scrMenu = 0,
  scrUsers = 1,
  scrUserNew = 2,
  scrUserNewGroups = 3,
  scrCatalogHosts = 4,
  scrHostForm = 5,
  scrCatalogServices = 6,
  scrServiceForm = 7,
  scrGroups = 8,
  scrGroupForm = 9,
  scrGroupHostsPick = 10,
  scrExportSelect = 11,
  scrExportResult = 12,
  scrConfigUpdateSelect = 13,
  scrConfigUpdateResult = 14,
  scrAudit = 15,
  scrQuitConfirm = 16,
  scrConfirmAction = 17,
};

// Actions that run only after the administrator typed the confirmation token.
enum confirmKind : int {
  confirmNone = 0,
  confirmLockUser = 1,
  confirmDeleteUser = 2,
  confirmDeleteHost = 3,
  confirmDeleteService = 4,
  confirmDeleteGroup = 5,
  confirmExportRotate = 6,
};

// Every list view of the interface, by its place in Model::lists. A new list is a new constant
// here (before listCount), never a field of its own, so a window resize reaches it by construction.
enum listId : int {
  listMenu = 0,
  listUsers,
  listCatalogHosts,
  listCatalogServices,
  listGroups,
  listCount,
};

// Built once at start. Each is named, so tests read its spans in markup ("{warn}...{/warn}").
extern const tui::Style titleStyle;      // "title": headings of confirmation and result screens
extern const tui::Style errStyle;        // "err": the error line and error texts
extern const tui::Style okStyle;         // "ok": the status line
extern const tui::Style warnStyle;       // "warn": menu hints, warnings
extern const tui::Style borderStyle;     // rounded frame around every screen's body
extern const tui::Style listTitleStyle;  // "list-title": the title of every list view

// Every list of the interface: items of two lines, the title in listTitleStyle, no status bar,
// and no quit keys of its own (only the screens decide when the program ends).
tui::List newList(const std::vector<simpleItem>& items, const std::string& title, int w, int h);

// The main menu's seven sections.
tui::List newMenuList();

// "<kind> <%q name>: имя не должно содержать ..." for a name that ValidName refused.
std::string validNameErr(const std::string& kind, const std::string& name);

// A confirmation token: five lowercase Latin letters, "-", three digits, each an independent
// uniform draw from OpenSSL's random source. Error: the random source's failure text.
base::Result<std::string> generateConfirmToken();

class Model;

// The message that finishes work started with Model::perform: applies the work's result.
struct performed {
  std::function<tui::Cmd(Model&)> finish;
};

// The application model. A plain value apart from its read-only context (configuration, store
// handle, display cache); screens refer to entries by name only.
class Model : public tui::Model {
 public:
  Model(config::Config config, store::Store store);

  tui::Cmd Init() override;
  // Window sizes resize every list, keys during an export or configuration update go to the run
  // (esc and ctrl+c stop it), "ctrl+c" quits from anywhere else, finished work is applied, the
  // rest goes to the current screen.
  tui::Cmd Update(const tui::Msg& msg) override;
  // The current screen's body, an empty line, the footer: the note of running work, else the
  // error line, else the status line.
  tui::Text View() const override;

  // The state as on disk, for display, without the lock. On a load failure `err` gets the error's
  // text and the result is an empty state. The result stays valid however the model changes.
  std::shared_ptr<const model::State> loadState();

  // The change transaction: under the store's lock, load the state, let `fn` change it (and act on
  // the host), save and commit with `commitMsg`. A failure at any step (lock held, load, `fn`,
  // save) goes to `err` and nothing is saved; success clears `err` and shows `commitMsg` as the
  // status line. Host actions `fn` did before failing stay done.
  void mutate(const std::string& commitMsg, const std::function<base::Status(model::State&)>& fn);

  // Appends one audit event (now, no source address). A failing audit log is ignored on purpose:
  // it must never block administration.
  void logAudit(const std::string& user, const std::string& action, const std::string& detail);

  // Runs `work` (host programs, files) after the screen has been redrawn with `note` in the
  // footer, then `finish` with its result on the model; `finish`'s command is the next step, so a
  // run over many entries chains one step per entry and updates `note` as its progress line.
  // `work` must capture values only (names, copies of the configuration), never the model.
  template <class R>
  tui::Cmd perform(std::string note, std::function<R()> work,
                   std::function<tui::Cmd(Model&, const R&)> finish) {
    busy = std::move(note);
    return tui::Cmd::Perform([work = std::move(work), finish = std::move(finish)]() -> tui::Msg {
      R result = work();
      return tui::Done(performed{[finish, result](Model& m) { return finish(m, result); }});
    });
  }

  // Back to the main menu with the footer cleared: esc on the first screen of a section.
  tui::Cmd backToMenu();

  // Main menu and quit guard.
  tui::Cmd updateMenu(const tui::Msg& msg);
  tui::Text viewMenu() const;
  // Active users without a key, and active users whose delivered configuration is stale, as on
  // disk now; both empty when the state cannot be read.
  std::pair<std::vector<std::string>, std::vector<std::string>> quitWarnings() const;
  // Quits when nobody is left without access, else opens the warning naming them.
  tui::Cmd attemptQuit();
  tui::Cmd updateQuitConfirm(const tui::Msg& msg);
  tui::Text viewQuitConfirm() const;

  // The other screens. Each screen file defines its update and view functions, the preparation
  // the menu calls on entering it, and the actions it runs.
  // users.cpp
  tui::Cmd updateUsers(const tui::Msg& msg);
  tui::Text viewUsers() const;
  void refreshUsersList();
  // Every per-user action on the host: `hostStep` (account tools) runs after the redraw. When it
  // failed, its error shows and nothing else happens. Otherwise `change` is committed with
  // `commitMsg` through mutate, the audit record `detail` is written whatever that gave, and the
  // users list is rebuilt. Nothing done on the host is rolled back.
  tui::Cmd runUserAction(const std::string& username, std::function<base::Status()> hostStep,
                         const std::string& commitMsg,
                         std::function<base::Status(model::State&)> change,
                         const std::string& detail);
  // user_form.cpp
  tui::Cmd updateUserNew(const tui::Msg& msg);
  tui::Text viewUserNew() const;
  tui::Cmd updateUserNewGroups(const tui::Msg& msg);
  tui::Text viewUserNewGroups() const;
  void applyUserNewFocus();
  // confirm.cpp
  tui::Cmd updateConfirmAction(const tui::Msg& msg);
  tui::Text viewConfirmAction() const;
  // Opens the typed confirmation of `kind` on `target`, explained by `message`; esc goes back to
  // `returnTo`. When no token can be drawn, the error goes to `err` and the screen stays.
  void startConfirm(confirmKind kind, const std::string& target, const std::string& message,
                    ui::screen returnTo);
  tui::Cmd executeConfirmedAction();
  tui::Cmd doLockUser(const std::string& username);
  tui::Cmd doDeleteUser(const std::string& username);
  // hosts.cpp
  tui::Cmd updateCatalogHosts(const tui::Msg& msg);
  tui::Text viewCatalogHosts() const;
  tui::Cmd updateHostForm(const tui::Msg& msg);
  tui::Text viewHostForm() const;
  void refreshCatalogHostsList();
  tui::Cmd doDeleteHost(const std::string& hostName);
  // services.cpp
  tui::Cmd updateCatalogServices(const tui::Msg& msg);
  tui::Text viewCatalogServices() const;
  tui::Cmd updateServiceForm(const tui::Msg& msg);
  tui::Text viewServiceForm() const;
  void refreshCatalogServicesList();
  tui::Cmd doDeleteService(const std::string& serviceName);
  // groups.cpp
  tui::Cmd updateGroups(const tui::Msg& msg);
  tui::Text viewGroups() const;
  tui::Cmd updateGroupForm(const tui::Msg& msg);
  tui::Text viewGroupForm() const;
  tui::Cmd updateGroupHostsPick(const tui::Msg& msg);
  tui::Text viewGroupHostsPick() const;
  void refreshGroupsList();
  tui::Cmd doDeleteGroup(const std::string& groupName);
  // export.cpp
  tui::Cmd updateExportSelect(const tui::Msg& msg);
  tui::Text viewExportSelect() const;
  tui::Cmd updateExportResult(const tui::Msg& msg);
  tui::Text viewExportResult() const;
  void initExportSelect();
  tui::Cmd runExport(const std::vector<std::string>& usernames);
  // config_update.cpp
  tui::Cmd updateConfigUpdateSelect(const tui::Msg& msg);
  tui::Text viewConfigUpdateSelect() const;
  tui::Cmd updateConfigUpdateResult(const tui::Msg& msg);
  tui::Text viewConfigUpdateResult() const;
  void initConfigUpdateSelect();
  tui::Cmd runConfigUpdate(const std::vector<std::string>& usernames);
  // audit_view.cpp
  tui::Cmd updateAudit(const tui::Msg& msg);
  tui::Text viewAudit() const;
  void refreshAudit();

  // The list views by their screens' names.
  tui::List& menu() { return lists[listMenu]; }
  const tui::List& menu() const { return lists[listMenu]; }
  tui::List& usersList() { return lists[listUsers]; }
  const tui::List& usersList() const { return lists[listUsers]; }
  tui::List& catalogHostsList() { return lists[listCatalogHosts]; }
  const tui::List& catalogHostsList() const { return lists[listCatalogHosts]; }
  tui::List& catalogServicesList() { return lists[listCatalogServices]; }
  const tui::List& catalogServicesList() const { return lists[listCatalogServices]; }
  tui::List& groupsList() { return lists[listGroups]; }
  const tui::List& groupsList() const { return lists[listGroups]; }

  // Fields, grouped by the screens that own them.
  config::Config cfg;
  store::Store st;
  ui::screen screen = scrMenu;
  std::string err;     // the error line; empty when there is none
  std::string status;  // the status line; shows only while `err` is empty
  std::string busy;    // note of work waiting to run ("выполняется…", a progress line)
  // The export or configuration update under way; keys go to it while it is set.
  std::shared_ptr<IssueRun> issuing;

  // Where a confirmation's token comes from; tests put a failing source here.
  std::function<base::Result<std::string>()> newToken = generateConfirmToken;

  std::array<tui::List, listCount> lists;  // every list view, see listId

  tui::TextInput userNewName;
  tui::TextInput userNewComment;
  int userNewFocus = 0;
  std::map<std::string, bool> userNewGroupsSel;
  std::vector<std::string> userNewGroupsOrder;
  int userNewCursor = 0;
  std::string userGroupsEditTarget;  // empty while a new user is created
  bool userNewProxyJump = false;

  std::array<tui::TextInput, 3> hostForm;  // name, address, description
  int hostFormFocus = 0;
  std::string hostFormEditTarget;  // empty for a new host
  std::string selectedHost;

  std::array<tui::TextInput, 3> serviceForm;  // name, port, description
  int serviceFormFocus = 0;
  std::string serviceFormEditTarget;  // empty for a new service

  std::array<tui::TextInput, 2> groupForm;  // name, description
  int groupFormFocus = 0;
  std::string groupFormEditTarget;  // empty for a new group
  std::string selectedGroup;
  std::vector<pickRow> groupPickRows;
  std::map<std::string, std::vector<std::string>> groupPickServices;  // host -> its services
  std::map<std::string, bool> groupPickSel;                           // "host/service" -> ticked
  std::set<std::string> groupPickOpened;  // the keys ticked when the picker opened
  int groupPickCursor = 0;

  std::map<std::string, bool> exportSel;
  std::vector<std::string> exportOrder;
  int exportCursor = 0;
  std::vector<std::string> exportChosen;  // waiting for the re-issue confirmation
  std::vector<keymgr::BuildResult> exportRes;
  std::string exportPass;                  // shown once
  std::string exportErr;                   // failure lines, each ending in "\n"
  std::vector<std::string> exportSkipped;  // not handled because the run was stopped

  std::map<std::string, bool> configUpdateSel;
  std::vector<std::string> configUpdateOrder;
  int configUpdateCursor = 0;
  std::vector<keymgr::ConfigOnlyResult> configUpdateRes;
  std::string configUpdatePass;
  std::string configUpdateErr;
  std::vector<std::string> configUpdateSkipped;

  std::vector<audit::OnlineSession> onlineSessions;  // as ListOnline gave them
  std::vector<audit::Event> recentEvents;            // oldest first, as ReadRecent gave them

  ui::screen quitReturnTo = scrMenu;
  std::vector<std::string> quitPending;  // taken when the quit was attempted
  std::vector<std::string> quitStale;

  confirmKind pendingConfirm = confirmNone;
  std::string confirmTarget;
  std::string confirmMessage;
  ui::screen confirmReturnTo = scrMenu;
  std::string confirmToken;
  tui::TextInput confirmInput;
  std::string confirmError;

  int width = 0;
  int height = 0;

 private:
  // The last decoded state file, kept while the file's identity is unchanged so that redraws do
  // not parse it again. Shared by copies of the model: it is a property of the file on disk, not
  // of any one model value, and it never changes what a view shows, only how fast.
  std::shared_ptr<StateCache> cache_;

  // Display read without touching the model: views use it and drop its error.
  base::Result<std::shared_ptr<const StateSnapshot>> readState() const;
};

// The initial model: the main menu showing, empty lists for the other screens, nothing loaded.
Model New(const config::Config& cfg, const store::Store& st);

// Runs the interface in the terminal's alternate screen until the model quits. A signal that ends
// the loop (hangup, terminate) also ends it normally, with the terminal restored. Errors: the
// terminal layer's ("open terminal: ...", "read terminal: ...").
base::Status Run(Model& model);

}  // namespace gatewright::ui
