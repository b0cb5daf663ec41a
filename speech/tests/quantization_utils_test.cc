/*
 * Checks the conversion of floats to 8-bit codes and back, the search for the range those codes
 * span, and the small reductions over a matrix block. The portable and NEON versions get the same
 * inputs, and their codes must agree except at one rounding point that has its own test. Many
 * output buffers start filled with a marker byte or a known value, so a written result can be told
 * from an entry that was left alone. The last test pins the text of the failed checks.
 */
#include "speech/utils/quantization_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "speech/utils/neon_kernels.h"

namespace qel {
namespace {

// No code listed in WorkedCodes equals this byte (165, or -91 read as int8), so an entry the
// quantizer skipped fails the comparison there.
constexpr uint8_t kSentinel = 0xA5;

std::vector<uint8_t> QuantizePortable(const std::vector<float>& in, int type, float min,
                                      float max) {
  std::vector<uint8_t> out(in.size(), kSentinel);
  QuantizeWithRangePortable(in.data(), static_cast<int>(in.size()), out.data(), type, min, max);
  return out;
}

std::vector<uint8_t> QuantizeNeon(const std::vector<float>& in, int type, float min, float max) {
  std::vector<uint8_t> out(in.size(), kSentinel);
  QuantizeWithRangeNeon(in.data(), static_cast<int>(in.size()), out.data(), type, min, max);
  return out;
}

struct CodeCase {
  const char* name;
  int type;
  float min, max;
  std::vector<float> inputs;
  std::vector<int> codes;  // int8 codes as signed values
};

// For [-1, 1] the uint8 scale is 255 / 2 = 127.5 and the offset roundf(-127.5) = -128, so 0 gives
// 0 + 128 = 128 and 1 gives 128 + 128 = 256, clamped to 255. For int8 over [-0.5, 2] the scale is
// 127 / 2 = 63.5 with no offset, so 1 gives 63.5, rounded to 64, and -3 gives -190.5, clamped to
// -127.
TEST(QuantizationTest, WorkedCodes) {
  const CodeCase cases[] = {
      {"uint8 zero range", QUANTIZED_UINT8, 3.0f, 3.0f, {3.0f, 3.0f}, {0, 0}},
      {"uint8 -1..1", QUANTIZED_UINT8, -1.0f, 1.0f, {0.0f, 1.0f, 5.0f, -5.0f, -1.0f},
       {128, 255, 255, 0, 0}},
      {"int8 -0.5..2", QUANTIZED_INT8, -0.5f, 2.0f, {-3.0f, 2.0f, 1.0f, 0.0f},
       {-127, 127, 64, 0}},
      {"int8 zero", QUANTIZED_INT8, 0.0f, 0.0f, {0.0f, 0.25f, -1e-3f}, {0, 127, -127}},
  };
  for (const auto& c : cases) {
    for (int copy = 0; copy < 3; ++copy) {
      // The same codes from the portable path, from the NEON path (the values fall in the
      // one-by-one tail) and from a group of 8 of repeated inputs.
      std::vector<float> in = c.inputs;
      if (copy == 2) in.resize(8 * c.inputs.size());
      for (size_t i = 0; i < in.size(); ++i) in[i] = c.inputs[copy == 2 ? i / 8 : i];
      const auto out = copy == 0 ? QuantizePortable(in, c.type, c.min, c.max)
                                 : QuantizeNeon(in, c.type, c.min, c.max);
      for (size_t i = 0; i < in.size(); ++i) {
        const int expected = c.codes[copy == 2 ? i / 8 : i];
        // The buffer holds raw bytes, so an int8 code of -127 is stored as 129 and has to be read
        // as signed before the comparison.
        const int got = c.type == QUANTIZED_INT8 ? static_cast<int8_t>(out[i]) : out[i];
        EXPECT_EQ(got, expected) << c.name << " copy " << copy << " value " << in[i];
      }
    }
  }
  // A range of zero width would make 255 / (max - min) a division by zero. With the finite scale
  // of -2550 the offset is -7650, and code 0 reads back as -7650 / -2550 = 3.
  EXPECT_EQ(Uint8ScaleOf(3.0f, 3.0f).scale, -2550.0f);
  EXPECT_EQ(Uint8ScaleOf(-1.0f, 1.0f).scale, 127.5f);
  EXPECT_EQ(Uint8ScaleOf(-1.0f, 1.0f).offset, -128);
  EXPECT_EQ(Int8ScaleOf(-0.5f, 2.0f), 63.5f);
}

TEST(QuantizationTest, DequantizeWorkedValues) {
  uint8_t codes[3] = {0, 128, 255};
  float out[3];
  Dequantize(codes, 1, 3.0f, 3.0f, out, QUANTIZED_UINT8);
  EXPECT_EQ(out[0], roundf(-2550.0f * 3.0f) / -2550.0f);
  EXPECT_EQ(out[0], 3.0f);
  Dequantize(codes, 3, -1.0f, 1.0f, out, QUANTIZED_UINT8);
  EXPECT_EQ(out[1], 0.0f);
  // The top of the range does not come back exactly: 255 - 128 = 127 steps of 1 / 127.5 give about
  // 0.996, because the offset was rounded from -127.5 to -128.
  EXPECT_EQ(out[2], 127.0f / 127.5f);
  const uint8_t int8_codes[2] = {static_cast<uint8_t>(-127), 127};
  Dequantize(int8_codes, 2, -0.5f, 2.0f, out, QUANTIZED_INT8);
  // Int8 ranges are symmetric around zero, so code -127 of [-0.5, 2] stands for -2, well below the
  // stated minimum.
  EXPECT_EQ(out[0], -2.0f);
  EXPECT_EQ(out[1], (2.0f / 127.0f) * 127.0f);
  Dequantize(int8_codes, 2, 0.0f, 0.0f, out, QUANTIZED_INT8);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
}

TEST(QuantizationTest, OtherTypesWriteNothing) {
  const std::vector<float> in(11, 0.5f);
  for (int type : {0, 3, -1}) {
    EXPECT_EQ(QuantizePortable(in, type, -1, 1), std::vector<uint8_t>(11, kSentinel));
    EXPECT_EQ(QuantizeNeon(in, type, -1, 1), std::vector<uint8_t>(11, kSentinel));
    std::vector<uint8_t> q(11, kSentinel);
    QuantizeWithRange(in.data(), 11, q.data(), type, -1, 1);
    EXPECT_EQ(q, std::vector<uint8_t>(11, kSentinel));
    neon::QuantizeWithRange(in.data(), 11, q.data(), type, -1, 1);
    EXPECT_EQ(q, std::vector<uint8_t>(11, kSentinel));
    float values[11];
    std::fill(values, values + 11, 42.0f);
    Dequantize(q.data(), 11, -1, 1, values, type);
    for (float v : values) EXPECT_EQ(v, 42.0f);
  }
}

// trunc(p + 0.5) in the NEON groups against roundf elsewhere.
TEST(QuantizationTest, NeonGroupRoundingDiffersOnlyAtTheStatedPoint) {
  // This is the largest float below 0.5. Adding 0.5 gives 1 - 2^-25, which lies halfway between
  // two floats and rounds to 1, so truncation yields code 1 where roundf yields 0.
  const float p = 0.5f - std::ldexp(1.0f, -25);
  ASSERT_LT(p, 0.5f);
  std::vector<float> in(9, p);  // 8 in the group, 1 in the tail; s = 1 with m = 127
  const auto neon = QuantizeNeon(in, QUANTIZED_INT8, -127.0f, 127.0f);
  const auto portable = QuantizePortable(in, QUANTIZED_INT8, -127.0f, 127.0f);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(neon[i], 1) << i;
  EXPECT_EQ(neon[8], 0);
  EXPECT_EQ(portable, std::vector<uint8_t>(9, 0));
  std::vector<float> negative(8, -p);
  EXPECT_EQ(static_cast<int8_t>(QuantizeNeon(negative, QUANTIZED_INT8, -127, 127)[0]), -1);
}

// Away from that point the two paths agree bit for bit, n = 37 (4 groups and a tail).
TEST(QuantizationTest, NeonEqualsPortableOnOrdinaryValues) {
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  for (int type : {QUANTIZED_UINT8, QUANTIZED_INT8}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<float> in(37);
      for (float& v : in) v = value(rng);
      const float min = -2.5f, max = 2.0f;
      const auto neon = QuantizeNeon(in, type, min, max);
      const auto portable = QuantizePortable(in, type, min, max);
      for (int i = 0; i < 37; ++i) {
        const float scale = type == QUANTIZED_UINT8 ? Uint8ScaleOf(min, max).scale
                                                    : Int8ScaleOf(min, max);
        const float product = scale * in[i];
        const float fraction = std::fabs(product - std::trunc(product));
        if (std::fabs(fraction - 0.5f) < 1e-4f) continue;  // the pinned tie region
        EXPECT_EQ(neon[i], portable[i]) << type << " " << in[i];
      }
    }
  }
}

// The input is cut into active.size() batches of equal length, and a 0 in active takes its batch
// out of the search. With {0, 1} and eight values, only the last four count.
struct RangeCase {
  const char* name;
  std::vector<float> input;
  float percentile;
  std::vector<int32_t> active;
  float min, max;
};

// With no batch active the result is the pair FLT_MAX, -FLT_MAX, where min exceeds max, so a
// caller must not take it for a usable range.
TEST(QuantizationTest, RangeSearch) {
  const RangeCase cases[] = {
      {"all inactive", {1, 2, 3, 4, 5, 6, 7, 8}, 100.0f, {0, 0}, FLT_MAX, -FLT_MAX},
      {"second batch", {-9, 9, 0, 1, 2, 3, 5, 4}, 100.0f, {0, 1}, 2.0f, 5.0f},
      {"both", {-9, 9, 0, 1, 2, 3, 5, 4}, 100.0f, {1, 1}, -9.0f, 9.0f},
      {"50 percent band", {0, 1, 2, 3, 10}, 50.0f, {1}, 2.0f, 3.0f},
      {"band, none active", {0, 1, 2, 3}, 50.0f, {0, 0}, FLT_MAX, -FLT_MAX},
      // Mean of the active values (3.0), not the index-weighted running mean (1.5).
      {"band, first inactive", {100, 100, 2, 4}, 50.0f, {0, 1}, 2.0f, 2.0f},
  };
  for (const auto& c : cases) {
    const int size = static_cast<int>(c.input.size());
    const int batch_size = static_cast<int>(c.active.size());
    float min = 0, max = 0;
    FindQuantizationRange(c.input.data(), size, c.percentile, batch_size, c.active.data(), &min,
                          &max);
    EXPECT_NEAR(min, c.min, 1e-6f * std::fabs(c.min)) << c.name;
    EXPECT_NEAR(max, c.max, 1e-6f * std::fabs(c.max)) << c.name;
    std::vector<uint8_t> out(size, kSentinel);
    float min2 = 0, max2 = 0;
    neon::QuantizeBatches(c.input.data(), size, c.percentile, batch_size, c.active.data(),
                          out.data(), &min2, &max2, QUANTIZED_UINT8);
    EXPECT_EQ(min2, min) << c.name;
    EXPECT_EQ(max2, max) << c.name;
    const int per = size / batch_size;
    for (int b = 0; b < batch_size; ++b) {
      // A batch that is not active must come out as zeros, not left as it was, so the expectation
      // starts at 0 rather than at the marker byte.
      std::vector<uint8_t> expected(per, 0);
      if (c.active[b] != 0) {
        // The active batches share the one range found across them; a batch quantized over its own
        // min and max could get other codes.
        QuantizeWithRange(c.input.data() + b * per, per, expected.data(), QUANTIZED_UINT8, min,
                          max);
      }
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + b * per, out.begin() + (b + 1) * per),
                expected)
          << c.name << " batch " << b;
    }
  }
}

TEST(QuantizationTest, PortableReductions) {
  std::vector<float> v = {3, -1, 4, 1, -5, 9, 2};
  const MatrixBlock block = DenseBlock(v.data(), 1, 7);
  EXPECT_EQ(MinValue(block), -5.0f);
  EXPECT_EQ(MaxValue(block), 9.0f);
  EXPECT_EQ(MeanValue(block), 13.0f / 7.0f);
  EXPECT_EQ(neon::MinValue(block), -5.0f);
  EXPECT_EQ(MinValue(DenseBlock(v.data(), 0, 7)), FLT_MAX);
}

using QuantizationDeathTest = ::testing::Test;

// Each call that should abort runs in a child process, so the test carries on after it. The prefix
// quantization_utils or quantization_utils_neon in the message tells which copy refused.
TEST(QuantizationDeathTest, ChecksNameTheirCopy) {
  float in[10] = {};
  int32_t active[4] = {1, 1, 1, 1};
  uint8_t out[10];
  float lo, hi;
  EXPECT_DEATH(FindQuantizationRange(in, 4, 0.0f, 1, active, &lo, &hi),
               "quantization_utils:[0-9]+ Check failed: percentile_in_range > 0 \\(0 vs. 0\\)");
  EXPECT_DEATH(FindQuantizationRange(in, 4, 100.5f, 1, active, &lo, &hi),
               "Check failed: percentile_in_range <= 100 \\(100.5 vs. 100\\)");
  // Ordered comparisons with NaN are false, so NaN already fails the first check and never reaches
  // the upper bound.
  EXPECT_DEATH(FindQuantizationRange(in, 4, NAN, 1, active, &lo, &hi),
               "Check failed: percentile_in_range > 0");
  EXPECT_DEATH(FindQuantizationRange(in, 0, 100.0f, 1, active, &lo, &hi),
               "Check failed: size > 0 \\(0 vs. 0\\)");
  EXPECT_DEATH(QuantizeBatches(in, 4, 100.0f, 0, active, out, &lo, &hi, 1),
               "quantization_utils:[0-9]+ Check failed: batch_size > 0");
  EXPECT_DEATH(QuantizeBatches(in, 10, 100.0f, 4, active, out, &lo, &hi, 1),
               "Check failed: size % batch_size == 0 \\(2 vs. 0\\)");
  EXPECT_DEATH(neon::QuantizeBatches(in, 10, 100.0f, 4, active, out, &lo, &hi, 1),
               "quantization_utils_neon:[0-9]+ Check failed: size % batch_size == 0");
}

}  // namespace
}  // namespace qel
