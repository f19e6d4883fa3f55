#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/temp_dir.h"

namespace gatewright::base {
namespace {

TEST(ProcessTest, CollectsOutputAndStatus) {
  struct Case {
    const char* name;
    Command command;
    std::string output;
    std::string error;  // empty for success
  };
  const Case cases[] = {
      {"both streams in order", {{"sh", "-c", "echo out; echo err >&2; echo out2"}}, "out\nerr\nout2\n", ""},
      {"exit status", {{"sh", "-c", "echo failing; exit 3"}}, "failing\n", "exit status 3"},
      {"killed", {{"sh", "-c", "kill -KILL $$"}}, "", "signal: killed"},
      {"missing program", {{"no-such-program-gw"}}, "",
       "exec: \"no-such-program-gw\": executable file not found in $PATH"},
      {"stdin is /dev/null", {{"cat"}}, "", ""},
      {"input bytes", {{"cat"}, std::string("secret\n")}, "secret\n", ""},
      {"extra environment", {{"sh", "-c", "echo $LC_ALL"}, std::nullopt, {"LC_ALL=C"}}, "C\n", ""},
      {"working directory", {{"pwd"}, std::nullopt, {}, "/"}, "/\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Completed done = RunCombined(c.command);
    EXPECT_EQ(done.output, c.output);
    if (c.error.empty()) {
      EXPECT_TRUE(done.status) << done.status.error().text();
    } else {
      ASSERT_FALSE(done.status);
      EXPECT_EQ(done.status.error().text(), c.error);
    }
  }
}

TEST(ProcessTest, LargeInputAndOutputDoNotDeadlock) {
  std::string big(4 << 20, 'x');
  Completed done = RunCombined({{"cat"}, big});
  ASSERT_TRUE(done.status);
  EXPECT_EQ(done.output.size(), big.size());
}

TEST(ProcessTest, ChildInheritsNoDescriptorOfOurs) {
  testing::TempDir dir;
  UniqueFd held(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  std::string probe = "[ -e /proc/$$/fd/" + std::to_string(held.get()) + " ] && echo leaked || echo clean";
  Completed done = RunCombined({{"sh", "-c", probe}});
  ASSERT_TRUE(done.status);
  EXPECT_EQ(done.output, "clean\n");
}

TEST(ProcessTest, PipeStreamsLines) {
  auto child = StartWithPipe({{"sh", "-c", "echo one; echo two >&2; echo three"}});
  ASSERT_TRUE(child) << child.error().text();
  std::string all;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(child->stdout_fd(), buffer, sizeof buffer)) > 0) all.append(buffer, n);
  EXPECT_EQ(all, "one\nthree\n");
  EXPECT_TRUE(child->Wait());
}

}  // namespace
}  // namespace gatewright::base
