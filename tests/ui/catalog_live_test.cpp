// Group changes made in the picker, as the real SSH daemon sees them: a member's open tunnel ends
// when its group loses the service, and a service the group gains is reachable with the same key.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "sysadm/host_fixture.h"
#include "sysadm/live_sshd.h"
#include "tui/program.h"
#include "ui/app.h"
#include "ui/sync.h"
#include "ui/user_effects.h"

namespace gatewright::ui {
namespace {

using ::testing::HasSubstr;
using namespace sysadm::testhost;

void Press(Model& m, std::initializer_list<const char*> keys) {
  for (const char* key : keys) tui::Settle(m, m.Update(tui::Key(key)));
}

TEST(CatalogLiveTest, PickerChangesReachOpenTunnelsAndNewChannels) {
  GW_REQUIRE_LIVE_SSHD();
  LiveHost live;
  auto& [host, dir, sshd] = live;
  ASSERT_TRUE(sshd.Start()) << "sshd did not start";
  Target pg, web;

  config::Config cfg;
  cfg.JumpHost = "jump.example.org";
  cfg.StateDir = dir.Sub("state");
  cfg.AuditLog = dir.Sub("audit.jsonl");
  auto opened = store::New(cfg.StateDir);
  ASSERT_TRUE(opened) << opened.error().text();
  const store::Store st = *opened;

  // "team" grants pg of db; web is in the catalog but in no group yet.
  const std::string member = host.NewAccountName();
  ASSERT_TRUE(createUserOnHost(member));
  const std::string key = sshd.NewClientKey(member);
  model::State site;
  site.Hosts = {{"db", "127.0.0.1", "", {{"pg", pg.port(), ""}, {"web", web.port(), ""}}}};
  site.Groups = {{"team", "", {{"db", "pg"}}}};
  site.Users = {{member, {"team"}, model::kStatusActive, "fp", testing::ReadText(key + ".pub")}};
  ASSERT_TRUE(resyncUsernames(site, {member}, {}));
  ASSERT_TRUE(st.Save(site, "site"));

  const int localPort = freePort();
  auto tunnel = base::StartWithPipe(
      {.argv = sshd.Ssh(
           member, key,
           {"-N", "-L", std::to_string(localPort) + ":127.0.0.1:" + std::to_string(pg.port()),
            "127.0.0.1"})});
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  ASSERT_TRUE(waitUntil([&] { return readFrom(localPort) == std::string(kGreeting); }))
      << "the tunnel did not come up";
  base::Completed refused = sshd.Forward(member, key, web.port());
  EXPECT_FALSE(refused.status);

  Model m = New(cfg, st);
  m.Update(tui::WindowSizeMsg{100, 40});
  m.screen = scrGroups;
  m.refreshGroupsList();

  // Rows: db, pg, web. Tick web: reachable at once, and the open tunnel stays.
  Press(m, {"enter", "down", "down", " ", "enter"});
  ASSERT_EQ(m.err, "");
  base::Completed reached = sshd.Forward(member, key, web.port());
  EXPECT_TRUE(reached.status) << reached.output;
  EXPECT_THAT(reached.output, HasSubstr(kGreeting));
  EXPECT_FALSE(childEnded(*tunnel));
  EXPECT_EQ(readFrom(localPort), std::string(kGreeting));

  // Untick pg: the tunnel to it ends and a new channel to it is refused; web still works.
  Press(m, {"enter", "down", " ", "enter"});
  ASSERT_EQ(m.err, "");
  EXPECT_TRUE(waitUntil([&] { return childEnded(*tunnel); })) << "the old session is still open";
  base::Completed again = sshd.Forward(member, key, pg.port());
  EXPECT_FALSE(again.status);
  EXPECT_THAT(again.output, HasSubstr("administratively prohibited"));
  EXPECT_TRUE(sshd.Forward(member, key, web.port()).status);
}

}  // namespace
}  // namespace gatewright::ui
