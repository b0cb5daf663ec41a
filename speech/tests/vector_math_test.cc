/*
 * Checks integer roots, logarithms, softmax, sigmoid, exponentials and dot products against exact
 * values at their edges and against floating-point or scalar results in between. The last test
 * covers how NEON support is decided and cached.
 */
#include "speech/math/vector_math.h"

#include <cpu_features_testing.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <random>
#include <vector>

#include "speech/math/neon.h"

namespace voxlet {
namespace {

// The root rounds up once x passes r * r + r: 6 gives 2 (2.449) and 7 gives 3 (2.646). The largest
// inputs would round to 65536, which is held at 65535.
TEST(IsqrtTest, RoundsToNearestWithTheTopValuesKept) {
  const std::pair<uint32_t, uint32_t> cases32[] = {
      {0, 0}, {1, 1}, {2, 1}, {3, 2}, {6, 2}, {7, 3}, {4294967295u, 65535}, {4294836225u, 65535}};
  for (const auto& [x, root] : cases32) EXPECT_EQ(Isqrt32(x), root) << x;
  EXPECT_EQ(Isqrt64(7), 3u);
  EXPECT_EQ(Isqrt64(uint64_t{1} << 40), 1u << 20);
  // Just above (2^20 + 0.5)^2 = 2^40 + 2^20 + 0.25, so it rounds up.
  EXPECT_EQ(Isqrt64((uint64_t{1} << 40) + (1u << 20) + 1), (1u << 20) + 1);
  EXPECT_EQ(Isqrt64(UINT64_MAX), 4294967295u);
}

TEST(FixedLogTest, KnownValues) {
  EXPECT_EQ(FixedLog(1, 65536), 0u);
  // 65536 * ln 2 is about 45426.09. Zero, which has no logarithm, gives 0 below.
  EXPECT_EQ(FixedLog(2, 65536), 45426u);
  EXPECT_EQ(FixedLog(0, 65536), 0u);
  // scale * ln(x) within the table's precision over the whole range.
  for (uint32_t x : {3u, 10u, 1000u, 65535u, 1u << 20, 123456789u, 4294967295u}) {
    EXPECT_NEAR(FixedLog(x, 64), 64 * std::log(double(x)), 1.0) << x;
  }
}

TEST(SoftmaxTest, EdgeCases) {
  uint16_t fractions[3];
  float probabilities[3];
  const int32_t equal[2] = {500, 500};
  SoftmaxFixed(equal, 2, 256, 32768, fractions, probabilities);
  EXPECT_EQ(fractions[0], 16384);
  EXPECT_EQ(fractions[1], 16384);
  const int32_t one[1] = {-7};
  SoftmaxFixed(one, 1, 256, 32768, fractions, probabilities);
  // A lone score takes the whole 32768, which is reported as 32767.
  EXPECT_EQ(fractions[0], 32767);
  SoftmaxFloat(equal, 2, 256, 32768, fractions, probabilities);
  EXPECT_EQ(fractions[0], 16384);
  EXPECT_FLOAT_EQ(probabilities[0], 0.5f);
  SoftmaxFloat(one, 1, 256, 32768, fractions, probabilities);
  EXPECT_EQ(fractions[0], 32767);
  // Fixed and float agree to the approximation's precision.
  const int32_t scores[3] = {256, 0, -512};
  uint16_t fixed[3], floating[3];
  SoftmaxFixed(scores, 3, 256, 32768, fixed, probabilities);
  SoftmaxFloat(scores, 3, 256, 32768, floating, probabilities);
  // The tolerance is 3% of full scale, about 983 steps.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(fixed[i], floating[i], 0.03 * 32768) << i;
}

TEST(SigmoidTest, EdgeCasesAndAccuracy) {
  uint16_t fraction;
  float probability;
  const int32_t zero = 0;
  SigmoidFixed(&zero, 1, 256, 32768, &fraction, &probability);
  EXPECT_EQ(fraction, 16384);
  EXPECT_FLOAT_EQ(probability, 0.5f);
  const int32_t large = 1 << 30;
  SigmoidFixed(&large, 1, 256, 32768, &fraction, &probability);
  EXPECT_EQ(fraction, 32767);
  // INT32_MIN has no positive counterpart in 32 bits, so a plain negation inside the routine would
  // overflow.
  const int32_t most_negative = INT32_MIN;
  SigmoidFixed(&most_negative, 1, 1, 32768, &fraction, &probability);
  EXPECT_EQ(fraction, 0);
  // Scores are in units of 1/256, so this sweeps -16 to 16.
  for (int32_t score = -4096; score <= 4096; score += 37) {
    SigmoidFixed(&score, 1, 256, 32768, &fraction, &probability);
    const double exact = 1.0 / (1.0 + std::exp(-score / 256.0));
    EXPECT_NEAR(probability, exact, 0.0075) << score;
  }
}

TEST(ExpTest, ApproximatesExpOfMinusD) {
  // The argument counts 1/65536ths and the result 1/2^25ths, so the sweep covers 0 up to 32, from
  // where the result is exactly 0.
  for (uint64_t d = 0; d < (uint64_t{1} << 21); d += 997) {
    EXPECT_NEAR(ExpNegQ25(d) / 33554432.0, std::exp(-double(d) / 65536), 0.031) << d;
  }
  EXPECT_EQ(ExpNegQ25(uint64_t{1} << 21), 0);
}

std::vector<int8_t> RandomInt8(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  // Zero padding to a multiple of 8 lets a kernel read whole groups without changing the sum: 33
  // values occupy 40.
  std::vector<int8_t> v((n + 7) / 8 * 8, 0);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int8_t>(random() % 256 - 128);
  return v;
}

TEST(DotTest, NeonAndPortableAgreeWithTheScalarSum) {
  // The lengths fall on and around groups of 8 and 32, so the leftover loops are exercised too.
  for (size_t n : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 100u, 1000u}) {
    const auto a = RandomInt8(n, 1), b = RandomInt8(n, 2);
    int32_t expected = 0;
    for (size_t i = 0; i < n; ++i) expected += a[i] * b[i];
    EXPECT_EQ(DotInt8Portable(a.data(), b.data(), n), expected) << n;
    EXPECT_EQ(DotInt8Neon(a.data(), b.data(), n), expected) << n;
    std::vector<int16_t> wide((n + 3) / 4 * 4 + 16, 0);
    std::vector<int8_t> narrow(wide.size(), 0);
    int32_t mixed = 0;
    for (size_t i = 0; i < n; ++i) {
      // At most 25600 in magnitude, so the product fits int16.
      wide[i] = static_cast<int16_t>(a[i] * 200);
      narrow[i] = b[i];
      mixed += wide[i] * narrow[i];
    }
    EXPECT_EQ(DotInt16Int8(wide.data(), narrow.data(), n), mixed) << n;
  }
  const std::vector<int8_t> extreme(64, -128);
  // Each product is 16384; two of them already exceed int16, so a sum kept too narrow would show
  // here.
  EXPECT_EQ(DotInt8Neon(extreme.data(), extreme.data(), 64), 64 * 16384);
}

TEST(HasNeonTest, FollowsTheCpuFeatures) {
  unsetenv("PLATFORM_CPU_NEON");
  const char* forced = getenv("PLATFORM_CPU_NEON");
  (void)forced;
  setenv("PLATFORM_CPU_NEON", "0", 1);
  EXPECT_FALSE(ComputeHasNeon());
  setenv("PLATFORM_CPU_NEON", "1", 1);
  EXPECT_TRUE(ComputeHasNeon());
  unsetenv("PLATFORM_CPU_NEON");
#if defined(__arm__)
  EXPECT_TRUE(ComputeHasNeon());
#else
  EXPECT_FALSE(ComputeHasNeon());
#endif
  platform_testing::ResetCpuFeaturesCallCounts();
  HasNeon();
  HasNeon();
  const auto calls = platform_testing::CpuFeaturesCallCounts();
  // At most one, not exactly one, as an earlier call in the process may already have filled the
  // cache.
  EXPECT_LE(calls.family, 1);  // cached after the first answer
}

}  // namespace
}  // namespace voxlet
