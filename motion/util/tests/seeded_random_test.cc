#include "motion/util/seeded_random.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace video {
namespace stabilization {
namespace {

TEST(SeededRandomTest, UnitDrawsFollowTheMinimalStandardRecurrence) {
  SeededRandom random;
  uint64_t value = 900913;
  for (int i = 0; i < 1000; ++i) {
    value = value * 48271 % 2147483647;
    const float expected = static_cast<float>((value - 1) / 2147483648.0);
    ASSERT_EQ(random.UniformUnit(), expected) << "draw " << i;
  }
}

TEST(SeededRandomTest, IntegerDrawsAreRepeatableAndCoverTheClosedRange) {
  SeededRandom first, second;
  std::vector<int> seen(7, 0);
  for (int i = 0; i < 700; ++i) {
    const int a = first.UniformInt(3, 9);
    ASSERT_EQ(a, second.UniformInt(3, 9));
    ASSERT_GE(a, 3);
    ASSERT_LE(a, 9);
    ++seen[a - 3];
  }
  for (int count : seen) EXPECT_GT(count, 50);
  EXPECT_EQ(SeededRandom().UniformInt(5, 5), 5);
}

}  // namespace
}  // namespace stabilization
}  // namespace video
