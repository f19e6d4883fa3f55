/*
 * Checks ValidUsername against names it must accept and names it must reject, and checks that
 * every rejection carries the same explanation after the quoted name.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "model/types.h"

namespace gatewright::model {
namespace {

TEST(ValidUsernameTest, PortableLoginNamesOnly) {
  // Thirty-two characters is the longest name accepted, while the 33 below is one too many.
  const std::string longest(32, 'a');
  for (const std::string name :
       {"alice", "Ivan.Petrov", "_svc", "a", "a1.b_c-d", "1abc", "x-", longest.c_str()}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ValidUsername(name));
  }
  const std::string tooLong(33, 'a');
  // Digits alone fail, as "123" does, but a leading digit is fine, as in "1abc" above.
  for (const std::string name :
       {"", "-x", "-r", ".x", ".", "..", "123", tooLong.c_str(), "a/b", "../../etc", "a b", "a\tb",
        "alice\n", "a\x01", "ali$", "a:b", "алиса"}) {
    SCOPED_TRACE(name);
    auto valid = ValidUsername(name);
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().text(),
              "invalid user name " + base::Quote(name) +
                  ": a user name has 1 to 32 letters, digits, \".\", \"_\" or \"-\", does not "
                  "start with \"-\" or \".\" and is not all digits");
  }
}

}  // namespace
}  // namespace gatewright::model
