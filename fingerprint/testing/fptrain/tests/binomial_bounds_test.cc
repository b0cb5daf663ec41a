// The binomial tail and the Clopper-Pearson bounds against closed forms and published values.
#include "fingerprint/testing/fptrain/binomial_bounds.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fptrain {
namespace {

TEST(BinomialBoundsTest, TailsMatchClosedForms) {
  EXPECT_NEAR(BinomialTail(10, 1, 0.5), 1 - std::pow(0.5, 10), 1e-12);
  EXPECT_NEAR(BinomialTail(3, 3, 0.5), 0.125, 1e-12);
  EXPECT_NEAR(BinomialTail(120, 2, 1e-3), 1 - std::pow(0.999, 120) - 120 * 1e-3 * std::pow(0.999, 119), 1e-12);
  EXPECT_EQ(BinomialTail(5, 0, 0.3), 1.0);
  EXPECT_EQ(BinomialTail(5, 6, 0.3), 0.0);
  // Large counts on both sides of the mean: symmetric at p = 1/2, and the upper side of a
  // count four standard deviations above a mean of 10,000 is the normal tail's size.
  EXPECT_NEAR(BinomialTail(2000001, 1000001, 0.5), 0.5, 1e-3);
  const double upper = BinomialTail(1000000, 10400, 0.01);
  EXPECT_GT(upper, 1e-5);
  EXPECT_LT(upper, 1e-4);
  EXPECT_NEAR(BinomialTail(1000000, 9600, 0.01), 1.0, 1e-4);
}

TEST(BinomialBoundsTest, ClopperPearsonBounds) {
  EXPECT_NEAR(UpperBound95(100, 0), 1 - std::pow(0.05, 0.01), 1e-9);  // the rule of three
  EXPECT_NEAR(UpperBound95(20, 1), 0.2161, 1e-4);
  const RateInterval none = ClopperPearson95(4000, 0);
  EXPECT_EQ(none.low, 0.0);
  EXPECT_NEAR(none.high, 1 - std::pow(0.025, 1.0 / 4000), 1e-9);
  const RateInterval some = ClopperPearson95(10, 5);  // the tables' 0.1871 to 0.8129
  EXPECT_NEAR(some.low, 0.1871, 1e-4);
  EXPECT_NEAR(some.high, 0.8129, 1e-4);
  const RateInterval all = ClopperPearson95(7, 7);
  EXPECT_NEAR(all.low, std::pow(0.025, 1.0 / 7), 1e-9);
  EXPECT_EQ(all.high, 1.0);
}

}  // namespace
}  // namespace fptrain
