// The typed confirmation, its token, and locking and deleting a user through it.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/temp_dir.h"
#include "sysadm/authorized_keys.h"
#include "users_fixture.h"

namespace gatewright::ui {
namespace {

using testing::ReadText;

// Draws 50 tokens. Each must match the token shape, and the draws must differ often enough to show
// they are not fixed or reused.
TEST(ConfirmToken, FiveLettersHyphenThreeDigitsDrawnAfreshEachTime) {
  const std::regex shape("[a-z]{5}-[0-9]{3}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = generateConfirmToken();
    ASSERT_TRUE(token.has_value()) << token.error().text();
    EXPECT_TRUE(std::regex_match(*token, shape)) << *token;
    seen.insert(*token);
  }
  // Allows up to four repeats among the 50 draws before the test calls the generator suspect.
  EXPECT_GT(seen.size(), 45u) << "tokens repeat far more often than chance";
}

// The confirmation of locking or deleting the first user, with a known token.
Model Confirming(Model m, const char* key) {
  // Enter opens the first user. The token source is replaced before the action key is pressed,
  // because the token is drawn when the confirmation opens; NoTokenNoConfirmation sets newToken
  // before "l" for the same reason.
  m.Update(tui::Key("enter"));
  m.newToken = [] { return base::Result<std::string>("kqzvb-042"); };
  m.Update(tui::Key(key));
  EXPECT_EQ(m.screen, scrConfirmAction);
  return m;
}

// Sends one key message per character, just as typing would.
void Type(Model& m, const std::string& text) {
  for (char c : text) m.Update(tui::Key(std::string(1, c)));
}

TEST_F(UsersTest, ConfirmationScreenShowsMessageTokenAndInput) {
  SaveState(AnnaAndBoris());
  Model m = Confirming(NewModel(120, 40), "l");
  EXPECT_EQ(m.pendingConfirm, confirmLockUser);
  EXPECT_EQ(m.confirmInput.Placeholder(), "введите строку выше");
  EXPECT_EQ(m.confirmInput.CharLimit(), 32);
  EXPECT_TRUE(m.confirmInput.Focused());
  // A wrong entry is submitted first, so the view under test also holds the mismatch error line.
  Type(m, "x");
  Keys(m, {"enter"});
  // Checks the text up to the user's name: the heading, a blank line, and the start of the lock
  // message.
  const std::string body = Unframed(m.View().Plain());
  EXPECT_EQ(body.substr(0, body.find("anna")),
            "ТРЕБУЕТСЯ ПОДТВЕРЖДЕНИЕ\n\nЗаблокировать пользователя \"");
  EXPECT_NE(body.find("[u].\n\nЧтобы подтвердить, наберите ровно эту строку:\n\n   kqzvb-042\n\n"
                      "> введите строку выше\n\nне совпадает со строкой выше — попробуйте ещё раз "
                      "(или esc для отмены)\n\n[enter] проверить  [esc] отмена, ничего не "
                      "изменится\n"),
            std::string::npos)
      << body;
  // The markup shows which style tag each part gets: a warning heading, the token as a title, and
  // the mismatch line as an error.
  const std::string markup = m.View().Markup();
  EXPECT_NE(markup.find("{warn}ТРЕБУЕТСЯ ПОДТВЕРЖДЕНИЕ{/warn}"), std::string::npos);
  EXPECT_NE(markup.find("   {title}kqzvb-042{/title}"), std::string::npos) << markup;
  EXPECT_NE(markup.find("{err}не совпадает со строкой выше"), std::string::npos);
}

// Spaces around the entry are trimmed. After that, the match is exact and case-sensitive, and an
// empty entry is rejected.
TEST_F(UsersTest, TokenIsComparedExactlyAfterTrimmingSpaces) {
  struct Case {
    const char* name;
    std::string typed;
    bool accepted;
  };
  const Case cases[] = {
      {"exact", "kqzvb-042", true},
      {"surrounding spaces", "  kqzvb-042 ", true},
      {"capitals", "KQZVB-042", false},
      {"one character off", "kqzvb-043", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveState(AnnaAndBoris());
    // Recorded tool calls are cleared, so each case's "no calls" check sees only its own run.
    fakes.ClearCalls();
    Model m = Confirming(NewModel(), "l");
    Type(m, c.typed);
    Keys(m, {"enter"});
    if (c.accepted) {
      EXPECT_EQ(m.screen, scrUsers);
      EXPECT_EQ(m.pendingConfirm, confirmNone);
      EXPECT_EQ(OnDisk().Users[0].Status, model::kStatusLocked);
    } else {
      EXPECT_EQ(m.screen, scrConfirmAction);
      EXPECT_EQ(m.confirmError,
                "не совпадает со строкой выше — попробуйте ещё раз (или esc для отмены)");
      // A rejected attempt empties the input but keeps the same token and pending action, so the
      // user can retry. No host tool runs.
      EXPECT_EQ(m.confirmInput.Value(), "");
      EXPECT_EQ(m.confirmToken, "kqzvb-042");
      EXPECT_EQ(m.pendingConfirm, confirmLockUser);
      EXPECT_TRUE(fakes.Calls().empty());
    }
  }
}

// The input is capped at 32 characters. Typing 40 'x' leaves 32.
TEST_F(UsersTest, ConfirmationInputHoldsAtMost32Characters) {
  SaveState(AnnaAndBoris());
  Model m = Confirming(NewModel(), "d");
  Type(m, std::string(40, 'x'));
  EXPECT_EQ(m.confirmInput.Value(), std::string(32, 'x'));
}

// Esc cancels even after the correct token has been typed. Update returns no command, and the
// state, the host tools and the audit log are all left as they were.
TEST_F(UsersTest, EscOnTheConfirmationChangesNothing) {
  for (const char* key : {"l", "d"}) {
    SCOPED_TRACE(key);
    SaveState(AnnaAndBoris());
    const model::State before = OnDisk();
    Model m = Confirming(NewModel(), key);
    Type(m, "kqzvb-042");
    EXPECT_TRUE(m.Update(tui::Key("esc")).IsNone());
    EXPECT_EQ(m.screen, scrUsers);
    EXPECT_EQ(m.pendingConfirm, confirmNone);
    EXPECT_EQ(OnDisk(), before);
    EXPECT_TRUE(fakes.Calls().empty());
    EXPECT_TRUE(AuditEvents().empty());
  }
}

// If drawing a token fails, the confirmation never opens. The users screen stays and shows the
// failure as an error.
TEST_F(UsersTest, NoTokenNoConfirmation) {
  SaveState(AnnaAndBoris());
  Model m = NewModel();
  Keys(m, {"enter"});
  m.newToken = [] { return base::Result<std::string>(base::Fail("RAND_bytes: no entropy")); };
  Keys(m, {"l"});
  EXPECT_EQ(m.screen, scrUsers);
  EXPECT_EQ(m.pendingConfirm, confirmNone);
  EXPECT_NE(m.View().Markup().find("{err}ошибка: RAND_bytes: no entropy{/err}"), std::string::npos);
}

// Enter with the right token returns a command and shows the progress text first. No tool has run
// until tui::Settle carries the command out.
TEST_F(UsersTest, ConfirmedLockShowsProgressThenLocksEndsSessionsAndRecords) {
  SaveState(VeraAndBorisInBothGroups());
  ASSERT_TRUE(sysadm::WriteAuthorizedKeys("vera", kUserKey, {}));
  Model m = Confirming(NewModel(120, 40), "l");
  Type(m, "kqzvb-042");
  tui::Cmd cmd = m.Update(tui::Key("enter"));
  EXPECT_NE(m.View().Plain().find("выполняется…"), std::string::npos);
  EXPECT_TRUE(fakes.Calls().empty());
  tui::Settle(m, cmd);

  // Locking runs in this order: lock the password, expire the account, then kill the user's
  // processes.
  EXPECT_EQ(fakes.CallVectors(), (Calls{{"usermod", "-L", "vera"},
                                        {"chage", "-E", "1", "vera"},
                                        {"pkill", "-KILL", "-u", "vera"}}));
  // The member's key line is kept in the file but commented out behind a LOCKED marker.
  EXPECT_NE(ReadText(KeyFile("vera")).find("# LOCKED: restrict"), std::string::npos);
  const model::User& vera = OnDisk().Users[0];
  EXPECT_EQ(vera.Status, model::kStatusLocked);
  EXPECT_TRUE(vera.LockedAt.has_value());
  EXPECT_EQ(LastCommit(), "заблокирован пользователь vera\n");
  EXPECT_EQ(AuditDetails(), (std::vector<std::string>{"vera admin locked"}));
  EXPECT_EQ(m.status, "заблокирован пользователь vera");
  EXPECT_EQ(m.screen, scrUsers);
  EXPECT_NE(m.View().Plain().find("locked | группы: [a b]"), std::string::npos);
}

// In each case the state on disk stays as it was before the attempt. Only the case where the user
// is missing from the state adds an audit entry.
TEST_F(UsersTest, LockAndDeleteFailures) {
  struct Case {
    const char* name;
    const char* key;
    const char* failingTool;  // nullptr: the user is missing from the state instead
    std::string err;
    std::vector<std::string> audit;
  };
  const Case cases[] = {
      {"lock fails on the host",
       "l",
       "usermod",
       "lock account anna: usermod [-L anna]: exit status 6: no\n",
       {}},
      {"lock of a user missing from the state",
       "l",
       nullptr,
       "user anna not found in state",
       {"anna admin locked"}},
      {"delete fails on the host", "d", "userdel", "userdel [-r anna]: exit status 6: no\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveState(AnnaAndBoris());
    ::unlink(cfg.AuditLog.c_str());
    // Both tools start as succeeding fakes. The failing one is registered again after the
    // confirmation opens, with exit status 6 and output "no".
    fakes.Add("usermod");
    fakes.Add("userdel");
    Model m = Confirming(NewModel(), c.key);
    if (c.failingTool != nullptr) fakes.Add(c.failingTool, 6, "no\n");
    model::State expected = AnnaAndBoris();
    // Another administrator's save removes anna while the confirmation is open. The lock then
    // finds her missing from the state.
    if (c.failingTool == nullptr) {
      expected.Users.erase(expected.Users.begin());
      SaveState(expected, "another administrator");
    }
    const model::State before = OnDisk();
    Type(m, "kqzvb-042");
    Keys(m, {"enter"});
    EXPECT_EQ(m.err, c.err);
    EXPECT_EQ(m.screen, scrUsers);
    EXPECT_EQ(OnDisk(), before);
    EXPECT_EQ(AuditDetails(), c.audit);
  }
}

// Deleting ends the sessions first, then removes the account and its home. Groups are untouched,
// and only the record for anna leaves the state.
TEST_F(UsersTest, ConfirmedDeleteEndsSessionsRemovesTheRecordAndRecords) {
  SaveState(AnnaAndBoris());
  Model m = Confirming(NewModel(), "d");
  Type(m, "kqzvb-042");
  Keys(m, {"enter"});
  EXPECT_EQ(fakes.CallVectors(),
            (Calls{{"pkill", "-KILL", "-u", "anna"}, {"userdel", "-r", "anna"}}));
  const model::State s = OnDisk();
  ASSERT_EQ(s.Users.size(), 1u);
  EXPECT_EQ(s.Users[0].Username, "boris");
  EXPECT_EQ(s.Groups, AnnaAndBoris().Groups);
  EXPECT_EQ(LastCommit(), "удалён пользователь anna\n");
  EXPECT_EQ(AuditDetails(), (std::vector<std::string>{"anna admin deleted"}));
  EXPECT_EQ(m.status, "удалён пользователь anna");
  EXPECT_EQ(m.usersList().Items().size(), 1u);
}

// The pending action is forced to a kind that does not exist. Confirming it with the correct token
// just returns to the users screen, and no tool runs.
TEST_F(UsersTest, UnknownPendingKindReturnsWithoutAction) {
  SaveState(AnnaAndBoris());
  Model m = Confirming(NewModel(), "l");
  m.pendingConfirm = static_cast<confirmKind>(42);
  Type(m, "kqzvb-042");
  Keys(m, {"enter"});
  EXPECT_EQ(m.screen, scrUsers);
  EXPECT_EQ(m.pendingConfirm, confirmNone);
  EXPECT_TRUE(fakes.Calls().empty());
}

}  // namespace
}  // namespace gatewright::ui
