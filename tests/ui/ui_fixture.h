#pragma once
// A model over a private state directory and audit log, and helpers that fold keys through it.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "model/types.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "ui/app.h"

namespace gatewright::ui {

class UiTest : public ::testing::Test {
 protected:
  UiTest() {
    cfg.JumpHost = "jump.example.org";
    cfg.StateDir = temp.Sub("state");
    cfg.AuditLog = temp.Sub("audit.jsonl");
    cfg.ExportDir = temp.Sub("export");
    cfg.ScratchDir = temp.Sub("scratch");
    auto opened = store::New(cfg.StateDir);
    EXPECT_TRUE(opened.has_value()) << opened.error().text();
    st = *opened;
  }

  // Writes the state through the store, as another administrator's process would.
  void SaveState(const model::State& state, const std::string& message = "test") {
    auto saved = st.Save(state, message);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
  }

  Model NewModel(int width = 80, int height = 40) {
    Model m = New(cfg, st);
    m.Update(tui::WindowSizeMsg{width, height});
    return m;
  }

  // Sends the keys in order, each followed by the work its command asks for, as the program loop
  // runs it; the command of the last key.
  static tui::Cmd Keys(Model& m, std::initializer_list<const char*> keys) {
    tui::Cmd last;
    for (const char* key : keys) {
      last = m.Update(tui::Key(key));
      tui::Settle(m, last);
    }
    return last;
  }

  static model::User ActiveUser(const std::string& name, const std::string& key = "") {
    model::User u;
    u.Username = name;
    u.Status = model::kStatusActive;
    u.PublicKey = key;
    return u;
  }

  testing::TempDir temp;
  config::Config cfg;
  store::Store st;
};

}  // namespace gatewright::ui
