/*
 * Checks that ReadAccountTable parses passwd, shadow and group files the way the C library's
 * fgetpwent reads them. The first two tests build files in a temporary Layout and cover
 * duplicates, malformed lines, comments, expiry and jump-group membership. The last test compares
 * the table with this host's /etc/passwd.
 */
#include "sysadm/account_table.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdio>
#include <ctime>

#include "support/temp_dir.h"

namespace gatewright::sysadm {
namespace {

using testing::TempDir;
using testing::WriteText;

// dir is declared first, so its directory exists before the three paths in files are built from
// it.
struct Layout {
  TempDir dir;
  AccountFiles files{dir.Sub("passwd"), dir.Sub("shadow"), dir.Sub("group")};
};

TEST(AccountTableTest, ReadsEntriesAsTheCLibraryDoes) {
  Layout host;
  // Shadow expiry fields count days since the epoch, so today + 30 is about a month ahead and 1 is
  // long past.
  const long today = static_cast<long>(std::time(nullptr) / 86400);
  // Only the first ssh-jump-users entry counts: gid 4999 with members anna and boris, the empty
  // name between the commas ignored. The broken line must not stop the read.
  WriteText(host.files.Group,
            "# local groups\n"
            "\n"
            "root:x:0:\n"
            "broken:x\n"
            "ssh-jump-users:x:4999:anna,,boris\n"
            "ssh-jump-users:x:5000:gleb\n");
  // short has too few fields and baduid a non-numeric uid, so neither appears. The second anna is
  // dropped because the first entry of a name wins.
  WriteText(host.files.Passwd,
            "root:x:0:0:root:/root:/bin/bash\n"
            "   # a comment after blanks\n"
            "anna:x:1001:1001:Anna:/home/anna:/usr/sbin/nologin\n"
            "short:x:1002:1002\n"
            "baduid:x:12a:1002::/home/baduid:/bin/sh\n"
            "boris:x:1003:4999::/home/boris:/bin/sh\n"
            "anna:x:1999:1999::/elsewhere:/bin/sh\n"
            "gleb:x:1004:1004::/home/gleb:/usr/sbin/nologin");  // no final line feed
  WriteText(host.files.Shadow,
            "anna:!:20000:0:99999:7::1:\n"
            "boris:!:20000:0:99999:7::" +
                std::to_string(today + 30) + ":\n" +
                "gleb:!\n"
                "root:*:20000:0:99999:7::-1:\n");

  auto table = ReadAccountTable(host.files);
  ASSERT_TRUE(table) << table.error().text();
  EXPECT_TRUE(table->JumpGroupExists);
  ASSERT_EQ(table->Accounts.size(), 4u);  // root, anna (first entry), boris, gleb

  const AccountRecord* anna = table->Find("anna");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->Identity.Uid, 1001u);
  EXPECT_EQ(anna->Identity.HomeDir, "/home/anna");
  EXPECT_EQ(anna->Shell, "/usr/sbin/nologin");
  EXPECT_TRUE(anna->Identity.JumpGroupMember);
  EXPECT_TRUE(anna->Expired);

  const AccountRecord* boris = table->Find("boris");
  ASSERT_NE(boris, nullptr);
  EXPECT_TRUE(boris->Identity.JumpGroupMember);
  EXPECT_TRUE(boris->JumpGroupPrimary);  // gid of the first jump group entry
  EXPECT_FALSE(boris->Expired);          // expires in the future

  const AccountRecord* gleb = table->Find("gleb");
  ASSERT_NE(gleb, nullptr);
  EXPECT_FALSE(gleb->Identity.JumpGroupMember);  // only in the second, ignored entry
  EXPECT_FALSE(gleb->Expired);                   // old-style shadow entry
  EXPECT_FALSE(table->Find("root")->Expired);    // -1 means no expiry date
  EXPECT_EQ(table->Find("short"), nullptr);
  EXPECT_EQ(table->Find("baduid"), nullptr);
}

TEST(AccountTableTest, MissingFiles) {
  Layout host;
  WriteText(host.files.Group, "users:x:100:\n");
  WriteText(host.files.Passwd, "anna:x:1001:1001::/home/anna:/bin/sh\n");
  auto table = ReadAccountTable(host.files);  // no shadow file: nothing is expired
  ASSERT_TRUE(table) << table.error().text();
  EXPECT_FALSE(table->JumpGroupExists);
  EXPECT_FALSE(table->Find("anna")->Expired);

  // A missing shadow file is accepted, but without passwd the read fails with the open error
  // wrapped in its message.
  std::remove(host.files.Passwd.c_str());
  auto missing = ReadAccountTable(host.files);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "read accounts: open " + host.files.Passwd + ": no such file or directory");
}

// This machine's own account files read both ways give the same accounts.
TEST(AccountTableTest, AgreesWithTheCLibraryOnThisHost) {
  auto table = ReadAccountTable();
  ASSERT_TRUE(table) << table.error().text();
  std::FILE* f = std::fopen("/etc/passwd", "re");
  ASSERT_NE(f, nullptr);
  std::size_t seen = 0;
  // fgetpwent walks the file itself, so a name listed twice is met twice while the table holds
  // only its first entry. The uid check below skips those later copies.
  while (passwd* p = ::fgetpwent(f)) {
    const AccountRecord* r = table->Find(p->pw_name);
    ASSERT_NE(r, nullptr) << p->pw_name;
    if (r->Identity.Uid != p->pw_uid) continue;  // a later duplicate of the name
    ++seen;
    EXPECT_EQ(r->Identity.Gid, p->pw_gid) << p->pw_name;
    EXPECT_EQ(r->Identity.HomeDir, p->pw_dir) << p->pw_name;
    EXPECT_EQ(r->Shell, p->pw_shell) << p->pw_name;
  }
  std::fclose(f);
  EXPECT_EQ(seen, table->Accounts.size());
}

}  // namespace
}  // namespace gatewright::sysadm
