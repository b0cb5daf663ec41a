/*
 * Pins float-to-integer conversion and the wrapping helpers at the edges of their ranges.
 */
#include "speech/runtime/fixed_point.h"

#include <gtest/gtest.h>

#include <limits>

namespace voxlet {
namespace {

TEST(FixedPointTest, FloatConversionFollowsTheArmRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    int32_t as_int32;
    uint32_t as_uint32;
  };
  // Conversion truncates toward zero and saturates, and NaN becomes 0. 3e9 fits only the unsigned
  // type, and negative values become 0 there.
  const Case cases[] = {
      {1.9f, 1, 1},          {-1.9f, -1, 0},        {nan, 0, 0},
      {3e9f, INT32_MAX, 3000000000u}, {-3e9f, INT32_MIN, 0}, {inf, INT32_MAX, UINT32_MAX},
      {-inf, INT32_MIN, 0},  {5e9f, INT32_MAX, UINT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToInt32(c.in), c.as_int32) << c.in;
    EXPECT_EQ(FloatToUint32(c.in), c.as_uint32) << c.in;
  }
  // The 16-bit conversion wraps instead: 40000 becomes -25536.
  EXPECT_EQ(FloatToInt16(40000.0f), static_cast<int16_t>(40000 - 65536));
}

TEST(FixedPointTest, WrappingHelpers) {
  EXPECT_EQ(WrapAdd16(32767, 1), -32768);
  EXPECT_EQ(WrapAdd16(-32768, -1), 32767);
  EXPECT_EQ(ShiftLeft32(-1, 4), -16);
  EXPECT_EQ(ShiftLeft32(0x40000000, 1), INT32_MIN);
  EXPECT_EQ(ShiftLeft64(-3, 2), -12);
  // Only the low half, 0x8000, is kept.
  EXPECT_EQ(Low16(0x18000), -32768);
}

}  // namespace
}  // namespace voxlet
