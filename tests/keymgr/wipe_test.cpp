#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fake_tools.h"
#include "keymgr/pack.h"
#include "support/temp_dir.h"

namespace gatewright::keymgr {
namespace {

using gatewright::testing::ReadText;
using gatewright::testing::TempDir;
using gatewright::testing::WriteText;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(Wipe, ShredsEveryRegularFileInNameOrderThenRemovesTheTree) {
  TempDir root;
  const std::string dir = root.Sub("scratch");
  const std::string outside = root.Sub("precious");
  WriteText(outside, "keep me");
  std::filesystem::create_directories(dir + "/sub/deeper");
  WriteText(dir + "/b_key", "secret");
  WriteText(dir + "/a_key", "secret");
  WriteText(dir + "/sub/deeper/c", "secret");
  WriteText(dir + "/sub/z", "secret");
  // Neither may reach shred: it would write through the link, and block on the FIFO.
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/sub/fifo").c_str(), 0600), 0);

  keymgr::testing::FakeTools fakes;
  fakes.Add("shred", "for a; do f=$a; done; echo \"$*\" >> \"$LOG/shred\"; rm -f \"$f\"");
  Wipe(dir);

  EXPECT_EQ(fakes.Log("shred"), "-u -n 1 " + dir + "/a_key\n" +             //
                                    "-u -n 1 " + dir + "/b_key\n" +         //
                                    "-u -n 1 " + dir + "/sub/deeper/c\n" +  //
                                    "-u -n 1 " + dir + "/sub/z\n");
  EXPECT_FALSE(exists(dir));
  EXPECT_EQ(ReadText(outside), "keep me");
}

TEST(Wipe, RealShredDestroysTheDataNotJustTheName) {
  TempDir root;
  const std::string dir = root.Sub("scratch");
  std::filesystem::create_directories(dir);
  WriteText(dir + "/key", std::string(4096, 'K'));
  // A second name for the same inode outlives the wipe and shows what happened to the data: a
  // plain removal would leave it whole, shred overwrites and truncates it.
  ASSERT_EQ(::link((dir + "/key").c_str(), root.Sub("witness").c_str()), 0);

  Wipe(dir);

  EXPECT_FALSE(exists(dir));
  EXPECT_EQ(ReadText(root.Sub("witness")), "");
}

TEST(Wipe, WithoutShredStillRemovesTheTree) {
  TempDir root;
  const std::string dir = root.Sub("scratch");
  std::filesystem::create_directories(dir + "/sub");
  WriteText(dir + "/sub/key", "secret");
  keymgr::testing::FakeTools no_programs(/*keep_path=*/false);
  Wipe(dir);
  EXPECT_FALSE(exists(dir));
}

TEST(Wipe, MissingDirectoryIsNothingToDo) {
  TempDir root;
  Wipe(root.Sub("never-made"));
  EXPECT_TRUE(exists(root.path()));
}

}  // namespace
}  // namespace gatewright::keymgr
