#include "keymgr/password.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace gatewright::keymgr {
namespace {

TEST(GenerateBatchPassword, LengthBelowOneMeansTwenty) {
  for (const int length : {-5, 0, 1, 20, 64}) {
    SCOPED_TRACE(length);
    base::Result<std::string> password = GenerateBatchPassword(length);
    ASSERT_TRUE(password) << password.error().text();
    EXPECT_EQ(password->size(), length < 1 ? 20u : static_cast<std::size_t>(length));
    EXPECT_EQ(password->find_first_not_of(kPasswordAlphabet), std::string::npos) << *password;
  }
}

TEST(GenerateBatchPassword, DrawsEverySymbolEquallyOften) {
  // 256 = 4 * 54 + 40: reducing a byte modulo 54 would give the first 40 symbols a quarter more
  // weight than the last 14. Over 200000 draws the two groups' mean counts agree within a
  // fraction of a percent when the draw is uniform.
  base::Result<std::string> password = GenerateBatchPassword(200000);
  ASSERT_TRUE(password);
  std::array<double, 54> counts{};
  for (const char c : *password) ++counts[kPasswordAlphabet.find(c)];
  double first = 0;
  double last = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) (i < 40 ? first : last) += counts[i];
  const double ratio = (first / 40) / (last / 14);
  EXPECT_GT(ratio, 0.97);
  EXPECT_LT(ratio, 1.03);
  for (const double count : counts) EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace gatewright::keymgr
