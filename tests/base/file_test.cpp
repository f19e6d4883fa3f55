/*
 * Tests base's file helpers and error chains. ReadFile's error text names the step and the path
 * and keeps its not-exist kind through Wrap. MkdirAll creates parents and accepts an existing
 * directory, WriteFile keeps an existing file's mode, and DirOf splits paths. Error joins wrapped
 * messages with ": ".
 */
#include "base/file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/temp_dir.h"

namespace gatewright::base {
namespace {

TEST(FileTest, ErrorsNameTheStepAndPath) {
  testing::TempDir dir;
  auto missing = ReadFile(dir.Sub("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + dir.Sub("nope") + ": no such file or directory");
  EXPECT_TRUE(missing.error().IsNotExist());
  // Wrapping adds context, and IsNotExist still sees the cause beneath it.
  EXPECT_TRUE(missing.error().Wrap("read config x").IsNotExist());

  testing::WriteText(dir.Sub("file"), "x");
  auto not_dir = ReadFile(dir.Sub("file/inner"));
  ASSERT_FALSE(not_dir);
  EXPECT_FALSE(not_dir.error().IsNotExist());
  // A path that runs through a regular file fails as "not a directory", which is not a not-exist
  // error.
  EXPECT_EQ(not_dir.error().text(), "open " + dir.Sub("file/inner") + ": not a directory");
}

TEST(FileTest, WriteFileKeepsExistingModeAndMkdirAllMakesParents) {
  testing::TempDir dir;
  std::string path = dir.Sub("a/b/c");
  ASSERT_TRUE(MkdirAll(path, 0750));
  ASSERT_TRUE(MkdirAll(path, 0750));  // existing is fine
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  std::string file = dir.Sub("f");
  ASSERT_TRUE(WriteFile(file, "one", 0600));
  ASSERT_TRUE(WriteFile(file, "two", 0644));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The second write asked for 0644, but the file keeps the 0600 it was created with.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*ReadFile(file), "two");

  auto blocked = MkdirAll(file + "/sub", 0750);
  ASSERT_FALSE(blocked);
  // MkdirAll reports the component that blocks it, the file, not the full path it was asked for.
  EXPECT_EQ(blocked.error().text(), "mkdir " + file + ": not a directory");
}

TEST(FileTest, DirOf) {
  EXPECT_EQ(DirOf("/etc/gatewright/config.yaml"), "/etc/gatewright");
  // A file at the root gives "/", and a bare name gives ".".
  EXPECT_EQ(DirOf("/audit.jsonl"), "/");
  EXPECT_EQ(DirOf("audit.jsonl"), ".");
  EXPECT_EQ(DirOf("rel/a"), "rel");
}

TEST(ErrorTest, WrapsLikeAChain) {
  Error root = Error::New("exit status 1");
  Error wrapped = root.Wrap("git add").Wrap("save state");
  EXPECT_EQ(wrapped.text(), "save state: git add: exit status 1");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->text(), "git add: exit status 1");
  Error custom = Error::WithCause("git init: exit status 128: fatal", root);
  // WithCause sets its own text but links the given error, so cause() is root's text and not a
  // part of custom's.
  EXPECT_EQ(custom.cause()->text(), "exit status 1");
}

}  // namespace
}  // namespace gatewright::base
