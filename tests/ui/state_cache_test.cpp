// The display cache hands out the decoded state again only while the file is provably the same.

#include "ui/state_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "store/store.h"
#include "support/temp_dir.h"

namespace gatewright::ui {
namespace {

using testing::TempDir;
using testing::WriteText;

class StateCacheTest : public ::testing::Test {
 protected:
  StateCacheTest() : store_{temp_.Sub("state")} { ::mkdir(store_.Dir.c_str(), 0750); }

  StateCache MakeCache() {
    return StateCache(store_.statePath(), [this] {
      ++loads_;
      return store_.Load();
    });
  }

  void WriteState(const std::string& yaml) { WriteText(store_.statePath(), yaml, 0640); }

  TempDir temp_;
  store::Store store_;
  int loads_ = 0;
};

TEST_F(StateCacheTest, ReusesTheStateUntilTheFileIsReplaced) {
  WriteState("users:\n    - username: anna\n      status: active\n");
  StateCache cache = MakeCache();
  auto first = cache.Get();
  auto second = cache.Get();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(loads_, 1);
  EXPECT_EQ((*first)->neverExported(), std::vector<std::string>{"anna"});

  // Saves go through a temporary file and a rename: a new inode, even with the same bytes.
  const std::string tmp = store_.statePath() + ".tmp";
  WriteText(tmp, "users:\n    - username: boris\n      status: active\n", 0640);
  ASSERT_EQ(::rename(tmp.c_str(), store_.statePath().c_str()), 0);
  auto third = cache.Get();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(loads_, 2);
  EXPECT_EQ((*third)->state().Users.at(0).Username, "boris");
  // The earlier snapshot stays whole for whoever still holds it.
  EXPECT_EQ((*first)->state().Users.at(0).Username, "anna");
}

TEST_F(StateCacheTest, NoticesAnEditInPlaceWithTheSameSize) {
  WriteState("users:\n    - username: anna\n      status: active\n");
  StateCache cache = MakeCache();
  ASSERT_TRUE(cache.Get().has_value());
  // Same length, same inode: only the times tell.
  WriteState("users:\n    - username: vera\n      status: active\n");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, store_.statePath().c_str(), times, 0), 0);
  auto again = cache.Get();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->state().Users.at(0).Username, "vera");
  EXPECT_EQ(loads_, 2);
}

TEST_F(StateCacheTest, MissingAndBrokenFilesAreReadEveryTime) {
  StateCache cache = MakeCache();
  ASSERT_TRUE(cache.Get().has_value());
  ASSERT_TRUE(cache.Get().has_value());
  EXPECT_EQ(loads_, 2);

  WriteState("users: [unclosed\n");
  for (int i = 0; i < 2; ++i) {
    auto broken = cache.Get();
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().text().rfind("parse state: ", 0), 0u);
  }
  EXPECT_EQ(loads_, 4);
}

}  // namespace
}  // namespace gatewright::ui
