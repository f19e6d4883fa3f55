#pragma once
// A small catalog on disk for the hosts, services and groups screens.

#include <string>
#include <vector>

#include "base/process.h"
#include "ui_fixture.h"

namespace gatewright::ui {

class CatalogTest : public UiTest {
 protected:
  // db (pg, web) and cache (no services); dba grants both services of db, ops only web. anna is
  // in dba and ops, boris (locked) in ops; neither holds a key, so no key file is written.
  static model::State Site() {
    model::State s;
    s.Hosts = {{"db", "10.0.0.5", "primary", {{"pg", 5432, "postgres"}, {"web", 80, ""}}},
               {"cache", "10.0.0.7", "", {}}};
    s.Groups = {{"dba", "", {{"db", "pg"}, {"db", "web"}}}, {"ops", "admins", {{"db", "web"}}}};
    model::User anna = ActiveUser("anna");
    anna.Groups = {"dba", "ops"};
    model::User boris = ActiveUser("boris");
    boris.Groups = {"ops"};
    boris.Status = model::kStatusLocked;
    s.Users = {anna, boris};
    return s;
  }

  model::State OnDisk() {
    auto loaded = st.Load();
    EXPECT_TRUE(loaded.has_value()) << loaded.error().text();
    return loaded ? *loaded : model::State{};
  }

  std::string LastCommit() {
    return base::RunCombined({{"git", "-C", st.Dir, "log", "-1", "--format=%s"}}).output;
  }

  // Types `text` into whatever has the focus, one key per byte (ASCII only).
  static void Type(Model& m, const std::string& text) {
    for (char c : text) Keys(m, {std::string(1, c).c_str()});
  }

  // Confirms the pending action with its token.
  static void Confirm(Model& m) {
    m.confirmInput.SetValue(m.confirmToken);
    Keys(m, {"enter"});
  }

  static std::vector<std::string> Ids(const tui::List& list) {
    std::vector<std::string> ids;
    for (const tui::ListItem& item : list.VisibleItems()) ids.push_back(item.id);
    return ids;
  }
};

}  // namespace gatewright::ui
