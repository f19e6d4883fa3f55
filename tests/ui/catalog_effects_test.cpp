// Catalog and group changes made through the screens, with the real key writer on made-up jump
// accounts: whose key files are rewritten, whose sessions end, and what a failed write leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "effects_fixture.h"
#include "store/store.h"
#include "sysadm/authorized_keys.h"
#include "tui/program.h"
#include "ui/app.h"

namespace gatewright::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// db offers pg and ssh; dba grants both, ops only ssh. alice and bob are active dba members with
// keys, carol is a locked dba member, dave an active dba member without a key.
class CatalogEffectsTest : public EffectsTest {
 protected:
  // The setup stops after the base setup if that skipped the test.
  void SetUp() override {
    EffectsTest::SetUp();
    if (IsSkipped()) return;
    cfg.JumpHost = "jump.example.org";
    cfg.StateDir = dir_.Sub("state");
    cfg.AuditLog = dir_.Sub("audit.jsonl");
    auto opened = store::New(cfg.StateDir);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    st = *opened;

    site.Hosts = {{"db", "10.0.0.5", "", {{"pg", 5432, ""}, {"ssh", 22, ""}}}};
    site.Groups = {{"dba", "", {{"db", "pg"}, {"db", "ssh"}}}, {"ops", "", {{"db", "ssh"}}}};
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
      site.Users.push_back({name, {"dba"}, model::kStatusActive, "fp", kTestKey});
    }
    // Index 2 is carol, who is locked, and index 3 is dave, who has no key.
    site.Users[2].Status = model::kStatusLocked;
    site.Users[3].PublicKey.clear();
    ASSERT_TRUE(st.Save(site, "site"));
    // Key files are written only for the three users who have keys. carol's is then disabled and
    // kept as lockedCarol, so any rewrite of it would show.
    for (const char* name : {"alice", "bob", "carol"}) {
      ASSERT_TRUE(sysadm::WriteAuthorizedKeys(name, kTestKey, {}));
    }
    ASSERT_TRUE(sysadm::DisableAuthorizedKeys("carol"));
    lockedCarol = testing::ReadText(KeyFile("carol"));
  }

  // Opens the screen directly with db selected and the lists filled, so no menu navigation is
  // needed.
  Model Open(ui::screen screen) {
    Model m = New(cfg, st);
    m.Update(tui::WindowSizeMsg{100, 40});
    m.screen = screen;
    m.selectedHost = "db";
    m.refreshCatalogHostsList();
    m.refreshCatalogServicesList();
    m.refreshGroupsList();
    return m;
  }
  static void Press(Model& m, std::initializer_list<const char*> keys) {
    for (const char* key : keys) tui::Settle(m, m.Update(tui::Key(key)));
  }
  static void Confirm(Model& m) {
    m.confirmInput.SetValue(m.confirmToken);
    Press(m, {"enter"});
  }

  static std::string Options(std::initializer_list<const char*> destinations) {
    std::string out = "restrict,port-forwarding";
    for (const char* d : destinations) out += std::string(",permitopen=\"") + d + "\"";
    return out;
  }

  config::Config cfg;
  store::Store st;
  model::State site;
  std::string lockedCarol;
};

TEST_F(CatalogEffectsTest, DeletedServiceLeavesTheKeyFilesOfItsActiveUsers) {
  Model m = Open(scrCatalogServices);  // pg first
  Press(m, {"d"});
  // All four dba members are counted, including locked carol and keyless dave.
  EXPECT_THAT(m.confirmMessage, ::testing::HasSubstr("пользователей: 4 —"));
  Confirm(m);
  ASSERT_EQ(m.err, "");
  EXPECT_EQ(m.status, "удалён сервис pg у хоста db");
  for (const char* name : {"alice", "bob"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testing::ReadText(KeyFile(name)), ManagedFile(Options({"10.0.0.5:22"})));
    // The file pkill saw matches the new one, so the key file is rewritten before the session is
    // killed.
    EXPECT_EQ(SeenAtPkill(name), ManagedFile(Options({"10.0.0.5:22"})));
  }
  EXPECT_EQ(testing::ReadText(KeyFile("carol")), lockedCarol);
  EXPECT_FALSE(HasKeys("dave"));
  // Only alice and bob, in that order: carol is locked and dave has no key.
  EXPECT_THAT(fakes_.Calls(), ElementsAre("pkill -KILL -u alice", "pkill -KILL -u bob"));
}

TEST_F(CatalogEffectsTest, SessionsEndOnlyForUsersWhoLostADestination) {
  struct Case {
    const char* name;
    ui::screen screen;
    std::function<void(Model&)> act;
    std::string options;  // alice's key options afterwards
    bool ended;
  };
  // A new description or name keeps every host:port, and so does an added service, so no session
  // ends. A new address, a new port, a deleted group or an unticked service each take a
  // destination away.
  const Case cases[] = {
      {"host description", scrCatalogHosts,
       [](Model& m) {
         Press(m, {"e"});
         m.hostForm[2].SetValue("primary");
         Press(m, {"enter"});
       },
       Options({"10.0.0.5:5432", "10.0.0.5:22"}), false},
      {"host renamed", scrCatalogHosts,
       [](Model& m) {
         Press(m, {"e"});
         m.hostForm[0].SetValue("db-1");
         Press(m, {"enter"});
       },
       Options({"10.0.0.5:5432", "10.0.0.5:22"}), false},
      {"host address", scrCatalogHosts,
       [](Model& m) {
         Press(m, {"e"});
         m.hostForm[1].SetValue("10.0.0.9");
         Press(m, {"enter"});
       },
       Options({"10.0.0.9:5432", "10.0.0.9:22"}), true},
      {"service added", scrCatalogServices,
       [](Model& m) {
         Press(m, {"n"});
         m.serviceForm[0].SetValue("http");
         m.serviceForm[1].SetValue("80");
         Press(m, {"enter"});
       },
       Options({"10.0.0.5:5432", "10.0.0.5:22"}), false},
      {"service port", scrCatalogServices,
       [](Model& m) {
         Press(m, {"e"});
         m.serviceForm[1].SetValue("5433");
         Press(m, {"enter"});
       },
       Options({"10.0.0.5:5433", "10.0.0.5:22"}), true},
      {"group deleted", scrGroups,
       [](Model& m) {
         Press(m, {"d"});
         Confirm(m);
       },
       "restrict", true},
      {"picker untick", scrGroups,
       [](Model& m) {
         // In the picker the rows are db, pg and ssh: one down and a space untick pg.
         Press(m, {"enter", "down", " ", "enter"});
       },
       Options({"10.0.0.5:22"}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is reset and the call log cleared before each case, so every case starts from the
    // same site.
    ASSERT_TRUE(st.Save(site, "reset"));
    fakes_.ClearCalls();
    Model m = Open(c.screen);
    c.act(m);
    ASSERT_EQ(m.err, "");
    EXPECT_EQ(testing::ReadText(KeyFile("alice")), ManagedFile(c.options));
    EXPECT_EQ(testing::ReadText(KeyFile("carol")), lockedCarol);
    if (c.ended) {
      // Every case that ends sessions kills alice and bob, the active dba members with keys.
      EXPECT_THAT(fakes_.Calls(), ElementsAre("pkill -KILL -u alice", "pkill -KILL -u bob"));
    } else {
      EXPECT_THAT(fakes_.Calls(), IsEmpty());
    }
  }
}

TEST_F(CatalogEffectsTest, FailedWriteOfTheSecondUserSavesNothing) {
  // bob's home cannot hold a .ssh directory: it is a regular file.
  ASSERT_EQ(::unlink(KeyFile("bob").c_str()), 0);
  ASSERT_EQ(::rmdir((Home("bob") + "/.ssh").c_str()), 0);
  ASSERT_EQ(::rmdir(Home("bob").c_str()), 0);
  testing::WriteText(Home("bob"), "not a directory\n");
  // With carol active, she comes after bob, so her file shows whether writing stops at the
  // failure.
  site.Users[2].Status = model::kStatusActive;  // carol comes third
  ASSERT_TRUE(st.Save(site, "carol active"));
  const std::string stateBefore = testing::ReadText(st.statePath());
  const std::string carolBefore = testing::ReadText(KeyFile("carol"));

  Model m = Open(scrGroups);
  // Two downs reach the ssh row, and the space unticks it.
  Press(m, {"enter", "down", "down", " ", "enter"});  // dba loses ssh
  EXPECT_EQ(m.screen, scrGroups);
  // The screen stays on groups, and the error names bob and the path.
  EXPECT_EQ(m.err, "resync bob: create .ssh dir: " + Home("bob") + " is not a directory");
  // The state file is unchanged, so nothing was saved.
  EXPECT_EQ(testing::ReadText(st.statePath()), stateBefore);
  // alice's file, written before bob failed, keeps the pg-only options.
  EXPECT_EQ(testing::ReadText(KeyFile("alice")), ManagedFile(Options({"10.0.0.5:5432"})));
  // carol's file is untouched.
  EXPECT_EQ(testing::ReadText(KeyFile("carol")), carolBefore);
}

}  // namespace
}  // namespace gatewright::ui
