// Access changes as the real SSH daemon sees them: open tunnels of throwaway jump accounts end when
// the user is locked, deleted or loses a destination, and stay when a destination is only added.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "support/temp_dir.h"
#include "sysadm/host_fixture.h"
#include "sysadm/live_sshd.h"
#include "sysadm/users.h"
#include "ui/sync.h"
#include "ui/user_effects.h"

namespace gatewright::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace sysadm::testhost;

TEST(AccessLiveTest, TunnelsEndOnLockDeleteAndLostDestinations) {
  GW_REQUIRE_LIVE_SSHD();
  LiveHost live;
  // The three names are references into live, so they stay valid only as long as live does.
  auto& [host, dir, sshd] = live;
  ASSERT_TRUE(sshd.Start()) << "sshd did not start";
  // Each Target answers a connection with kGreeting. pg and web go into the catalog now, while
  // extra is added only during the group change.
  Target pg, web, extra;

  // "changed" reaches pg and web through group dba; "locked" and "deleted" reach pg through ops.
  model::State st;
  st.Hosts = {{"db", "127.0.0.1", "", {{"pg", pg.port(), ""}, {"web", web.port(), ""}}}};
  st.Groups = {{"dba", "", {{"db", "pg"}, {"db", "web"}}}, {"ops", "", {{"db", "pg"}}}};
  std::map<std::string, std::string> keys;
  std::vector<std::string> names;
  // A fresh account is made for each role. Keys are stored by role rather than by account name, so
  // openTunnel has to be given the role to find the key.
  for (const char* role : {"changed", "locked", "deleted"}) {
    const std::string name = host.NewAccountName();
    ASSERT_TRUE(createUserOnHost(name));
    keys[role] = sshd.NewClientKey(name);
    // Only the "changed" account is in dba. The other two are in ops, which grants pg alone. The
    // public key is read from the .pub file beside the private key path that NewClientKey
    // returned.
    st.Users.push_back({name,
                        {role == std::string("changed") ? "dba" : "ops"},
                        model::kStatusActive,
                        "fp",
                        testing::ReadText(keys[role] + ".pub")});
    names.push_back(name);
  }
  // All three accounts must be in line with st before any tunnel opens; an empty third argument is
  // passed.
  ASSERT_TRUE(resyncUsernames(st, names, {}));
  // The order follows the loop: changed, locked, deleted.
  const std::string changed = names[0], locked = names[1], deleted = names[2];

  // ssh -N -L to pg, up once a connection through it reaches pg.
  auto openTunnel = [&](const std::string& user, const std::string& role, int& localPort) {
    // localPort is filled in for the caller so it can keep reading through the same forward later.
    localPort = freePort();
    auto tunnel = base::StartWithPipe(
        {.argv = sshd.Ssh(
             user, keys[role],
             {"-N", "-L", std::to_string(localPort) + ":127.0.0.1:" + std::to_string(pg.port()),
              "127.0.0.1"})});
    // EXPECT is used instead of ASSERT because gtest's fatal assertions return void and cannot
    // appear in a lambda that returns a Child.
    EXPECT_TRUE(tunnel) << tunnel.error().text();
    // The tunnel counts as up only once the greeting of pg comes back through the local port, so
    // every access change below hits a live session.
    EXPECT_TRUE(waitUntil([&] { return readFrom(localPort) == std::string(kGreeting); }))
        << "the tunnel of " << user << " did not come up";
    return std::move(*tunnel);
  };

  {
    SCOPED_TRACE("group change");
    int localPort = 0;
    base::Child tunnel = openTunnel(changed, "changed", localPort);

    // The snapshot taken before the change is what resyncGroupUsers compares against to decide
    // whose sessions end.
    auto before = snapshotGroupUsers(st, "dba");
    st.Hosts[0].Services.push_back({"extra", extra.port(), ""});
    st.Groups[0].Services.push_back({"db", "extra"});
    // Adding extra to both the host and dba is a pure addition, so no destination is lost.
    auto ended = resyncGroupUsers(st, "dba", before);
    ASSERT_TRUE(ended) << ended.error().text();
    // Nobody lost anything, so no session ends: the tunnel still answers and a new forward to
    // extra succeeds.
    EXPECT_THAT(*ended, IsEmpty());
    EXPECT_FALSE(childEnded(tunnel));
    EXPECT_EQ(readFrom(localPort), std::string(kGreeting));
    EXPECT_TRUE(sshd.Forward(changed, keys["changed"], extra.port()).status);

    before = snapshotGroupUsers(st, "dba");
    // After the push, dba holds pg, web and extra, so erasing index 1 removes web.
    st.Groups[0].Services.erase(st.Groups[0].Services.begin() + 1);  // web goes
    ended = resyncGroupUsers(st, "dba", before);
    ASSERT_TRUE(ended) << ended.error().text();
    // changed is the only dba member, so it is the only one reported.
    EXPECT_THAT(*ended, ElementsAre(changed));
    EXPECT_TRUE(waitUntil([&] { return childEnded(tunnel); })) << "the old session is still open";
    // sshd now refuses a new forward to web with its own wording, while pg, which is still
    // granted, is reachable.
    base::Completed refused = sshd.Forward(changed, keys["changed"], web.port());
    EXPECT_FALSE(refused.status);
    EXPECT_THAT(refused.output, HasSubstr("administratively prohibited"));
    EXPECT_TRUE(sshd.Forward(changed, keys["changed"], pg.port()).status);
  }
  {
    SCOPED_TRACE("lock");
    int localPort = 0;
    base::Child tunnel = openTunnel(locked, "locked", localPort);
    // Locking alone is enough to end the open tunnel, and a new login is then denied.
    ASSERT_TRUE(lockUserOnHost(locked));
    EXPECT_TRUE(waitUntil([&] { return childEnded(tunnel); })) << "the tunnel is still open";
    base::Completed again = sshd.Forward(locked, keys["locked"], pg.port());
    EXPECT_FALSE(again.status);
    EXPECT_THAT(again.output, HasSubstr("Permission denied"));
  }
  {
    SCOPED_TRACE("delete");
    int localPort = 0;
    base::Child tunnel = openTunnel(deleted, "deleted", localPort);
    // Deletion removes the account from the system, which UserExists confirms, and the tunnel it
    // held ends as well.
    auto removed = deleteUserOnHost(deleted);
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_FALSE(sysadm::UserExists(deleted));
    EXPECT_TRUE(waitUntil([&] { return childEnded(tunnel); })) << "the tunnel is still open";
  }
}

}  // namespace
}  // namespace gatewright::ui
