// The shared layer compute: shards, activations, the scalar product's summation order and
// the float products with their statistics. Run once with NEON forced off (exact results)
// and once forced on (the NEON kernels through SIMDe; products within summation order).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "speech/engines/net/layer_compute.h"
#include "speech/utils/has_neon.h"

namespace qel {
namespace {

using ::testing::ElementsAre;

// Start value for the running minimum, and negated for the maximum, so that the first real sum
// replaces both.
constexpr float kLargest = std::numeric_limits<float>::max();

// Shards get n / shards items, and the first n % shards of them one more: 10 over 3 gives 4, 3, 3.
// With fewer items than shards the last ones are empty and start at n, as shard 2 of 2 over 3
// does.
TEST(LayerComputeTest, SplitShardGivesTheFirstShardsTheRemainder) {
  struct Case {
    int32_t n, shards;
    std::vector<std::pair<int32_t, int32_t>> ranges;
  };
  const Case cases[] = {
      {10, 3, {{0, 4}, {4, 3}, {7, 3}}},
      {2, 3, {{0, 1}, {1, 1}, {2, 0}}},
      {4, 1, {{0, 4}}},
      {0, 2, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    for (int32_t s = 0; s < c.shards; ++s) {
      SCOPED_TRACE(testing::Message() << c.n << " over " << c.shards << ", shard " << s);
      const ShardRange r = SplitShard(c.n, s, c.shards);
      EXPECT_EQ(r.start, c.ranges[s].first);
      EXPECT_EQ(r.count, c.ranges[s].second);
    }
  }
}

// Two frames of three batch entries of `n` values, entry 1 not in use.
struct Frames {
  explicit Frames(int32_t n, float fill) : n(n), values(2 * 3 * n, fill) {}
  // Values are stored frame by frame, then entry by entry. With n = 6, Row(1, 2) starts at (1 * 3
  // + 2) * 6 = 30.
  float* Row(int32_t frame, int32_t entry) { return &values[(frame * 3 + entry) * n]; }
  int32_t n;
  std::vector<float> values;
  const int32_t in_use[3] = {1, 0, 1};
};

TEST(LayerComputeTest, SigmoidAndTanhClampBeforeExp) {
  const float inputs[] = {100.0f, 30.0f, -30.0f, -100.0f, 45.0f, -31.0f};
  Frames f(6, 0.0f);
  Frames g(6, 0.0f);
  for (int32_t i = 0; i < 6; ++i) f.Row(1, 2)[i] = g.Row(1, 2)[i] = inputs[i];
  ApplySigmoid(3, f.in_use, 0, 1, 1, 6, 3, f.values.data());
  ApplyTanh(3, g.in_use, 0, 1, 1, 6, 3, g.values.data());
  const float* s = f.Row(1, 2);
  EXPECT_EQ(s[0], s[1]);
  // exp(-30) is about 9.4e-14, far below the spacing of floats near 1, so the sum 1 + exp(-30)
  // rounds to exactly 1.
  EXPECT_EQ(s[0], 1.0f);
  // Without the clamp the input -100 would give about 3.7e-44 instead of the value for -30, so
  // equality proves that the input is limited first.
  EXPECT_EQ(s[2], s[3]);
  EXPECT_NEAR(s[3], 9.3576e-14f, 1e-18f);  // 1 / (expf(30) + 1)
  const float* t = g.Row(1, 2);
  EXPECT_THAT(std::vector<float>(t, t + 6), ElementsAre(1.0f, 1.0f, -1.0f, -1.0f, 1.0f, -1.0f));
}

TEST(LayerComputeTest, ActivationsTouchOnlyTheShardsRowsInUseOfTheFrame) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    // None of the three functions maps a row of 0.75 to itself: sigmoid gives about 0.68, tanh
    // about 0.64 and softmax over four equal values 0.25. An unchanged value therefore means the
    // row was not touched.
    Frames f(4, 0.75f);
    std::vector<float> scratch(3 * 4, 0.0f);
    // Shard 1 of 2 over 3 entries covers entry 2 only.
    if (kind == 0) ApplySigmoid(3, f.in_use, 1, 2, 1, 4, 3, f.values.data());
    if (kind == 1) ApplyTanh(3, f.in_use, 1, 2, 1, 4, 3, f.values.data());
    if (kind == 2) ApplySoftmax(3, f.in_use, 1, 2, 1, 4, 3, 1, f.values.data(), scratch.data());
    for (int32_t frame = 0; frame < 2; ++frame) {
      for (int32_t entry = 0; entry < 3; ++entry) {
        // Three entries over two shards split into 2 and 1, so shard 1 starts at entry 2. Frame 0
        // must stay as it was, too.
        const bool changed = frame == 1 && entry == 2;
        for (int32_t i = 0; i < 4; ++i) {
          EXPECT_EQ(f.Row(frame, entry)[i] != 0.75f, changed) << frame << "," << entry;
        }
      }
    }
  }
}

TEST(LayerComputeTest, SoftmaxOfZeros) {
  for (int32_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    Frames f(5, 0.0f);
    std::vector<float> scratch(3 * 5);
    ApplySoftmax(3, f.in_use, 0, 1, 0, 5, 3, flag, f.values.data(), scratch.data());
    for (int32_t i = 0; i < 5; ++i) {
      if (flag == 0) {
        // Flag 0 gives the logarithm of the softmax: five equal inputs have probability 1/5 each,
        // and log(1/5) is -log(5).
        EXPECT_EQ(f.Row(0, 0)[i], -logf(5.0f));
      } else {
        // Flag 1 gives the probabilities themselves. Entry 2 is looked at here and entry 0 above,
        // so both entries in use are covered.
        EXPECT_NEAR(f.Row(0, 2)[i], 0.2f, 1e-7f);
      }
    }
  }
}

TEST(LayerComputeTest, NullBuffersAreFatal) {
  const int32_t in_use[1] = {1};
  float out[1] = {0};
  // The expected text is the failed condition, so renaming the parameter changes what this test
  // has to match.
  EXPECT_DEATH(ApplySigmoid(1, in_use, 0, 1, 0, 1, 1, nullptr), "out != nullptr");
  EXPECT_DEATH(ApplySoftmax(1, in_use, 0, 1, 0, 1, 1, 0, out, nullptr), "scratch != nullptr");
}

TEST(LayerComputeTest, ScalarMatMulForms) {
  // Row-major a 1 x 3 and b 2 x 1: the outer product; then accumulated once more.
  float a[3] = {1, 2, 3};
  float b[2] = {10, -1};
  // The sevens show that the first product overwrites its target; any 7 left in a sum would change
  // the expected values.
  float c[6] = {7, 7, 7, 7, 7, 7};
  MatrixBlock cb = DenseBlock(c, 2, 3);
  MatMul(false, false, DenseBlock(a, 1, 3), DenseBlock(b, 2, 1), &cb);
  EXPECT_THAT(c, ElementsAre(10, 20, 30, -1, -2, -3));
  // The second flag adds to the target instead of replacing it, so the same product doubles the
  // values.
  MatMul(false, true, DenseBlock(a, 1, 3), DenseBlock(b, 2, 1), &cb);
  EXPECT_THAT(c, ElementsAre(20, 40, 60, -2, -4, -6));
  // Column-major a (K = 2, N = 3, stored output by output) equals the row-major product of
  // the same matrix.
  float w_rows[6] = {1, 2, 3, 4, 5, 6};      // row k holds the 3 weights input k feeds
  float w_columns[6] = {1, 4, 2, 5, 3, 6};   // output j's 2 weights together
  float x[2] = {0.5f, -2};
  float by_rows[3], by_columns[3];
  MatrixBlock r = DenseBlock(by_rows, 1, 3);
  MatMul(false, false, DenseBlock(w_rows, 2, 3), DenseBlock(x, 1, 2), &r);
  MatrixBlock col = DenseBlock(by_columns, 1, 3);
  MatMul(true, false, MatrixBlock{w_columns, 2, 2, 0, 0, 3, 2}, DenseBlock(x, 1, 2), &col);
  // Output 0 is 0.5 * 1 - 2 * 4 = -7.5, and output 2 is 0.5 * 3 - 2 * 6 = -10.5. These numbers are
  // exact in floats, so both layouts can be compared without a tolerance.
  EXPECT_THAT(by_rows, ElementsAre(-7.5f, -9, -10.5f));
  EXPECT_THAT(by_columns, ElementsAre(-7.5f, -9, -10.5f));
}

// The products against plain loops summing k ascending: exact on the scalar path, within the
// summation order on the NEON path.
TEST(LayerComputeTest, ProductsMatchTheReferenceLoops) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  // Neither 37 nor 11 is a multiple of the four floats in a NEON register, so the leftover
  // elements at the end of a row or column are tested as well.
  const int32_t kK = 37, kN = 11, kR = 3;
  std::vector<float> w(kK * kN), wt(kK * kN), in(kR * kK);
  for (float& v : w) v = value(rng);
  for (float& v : in) v = value(rng);
  for (int32_t k = 0; k < kK; ++k) {
    // The same weights stored output by output: the weight from input k to output j moves from k *
    // kN + j to j * kK + k.
    for (int32_t j = 0; j < kN; ++j) wt[j * kK + k] = w[k * kN + j];
  }
  std::vector<float> start(kR * kN);
  for (float& v : start) v = value(rng);
  std::vector<float> product(kR * kN);
  float lo = kLargest, hi = -kLargest;
  for (int32_t r = 0; r < kR; ++r) {
    for (int32_t j = 0; j < kN; ++j) {
      float sum = 0;
      for (int32_t k = 0; k < kK; ++k) sum += in[r * kK + k] * w[k * kN + j];
      product[r * kN + j] = sum;
      lo = std::min(lo, sum);
      hi = std::max(hi, sum);
    }
  }
  const float tolerance = HasNeon() ? 1e-5f : 0.0f;
  for (bool transposed : {false, true}) {
    for (bool accumulate : {false, true}) {
      SCOPED_TRACE(testing::Message() << "transposed " << transposed << " accumulate "
                                      << accumulate);
      const MatrixBlock weights = transposed ? MatrixBlock{wt.data(), kK, kK, 0, 0, kN, kK}
                                             : DenseBlock(w.data(), kK, kN);
      // Both forms begin with random contents. Multiply has to overwrite them, and
      // MultiplyAccumulate has to add to them.
      std::vector<float> out = start;
      float stats[2];
      const MatrixBlock out_block = DenseBlock(out.data(), kR, kN);
      if (accumulate) {
        MultiplyAccumulate(transposed, weights, DenseBlock(in.data(), kR, kK), out_block, stats);
      } else {
        Multiply(transposed, weights, DenseBlock(in.data(), kR, kK), out_block, stats);
      }
      for (int32_t i = 0; i < kR * kN; ++i) {
        const float expected = accumulate ? start[i] + product[i] : product[i];
        // Exact equality is asked only of the row-major scalar product, which sums in the same
        // order as the reference loop. The other cases may differ by rounding.
        if (tolerance == 0.0f && !transposed) {
          EXPECT_EQ(out[i], expected) << i;
        } else {
          EXPECT_NEAR(out[i], expected, 1e-5f) << i;
        }
      }
      // The statistics are those of the product alone.
      EXPECT_NEAR(stats[0], lo, tolerance);
      EXPECT_NEAR(stats[1], hi, tolerance);
    }
  }
}

TEST(LayerComputeTest, StatisticsOfAnEmptyProduct) {
  float w[1] = {1}, in[1] = {1}, out[1] = {5};
  float stats[2] = {0, 0};
  // No rows and no outputs, so there is no sum to take a minimum or maximum from. The statistics
  // must still be written, and their zeros replaced by the start values.
  Multiply(false, DenseBlock(w, 1, 0), DenseBlock(in, 0, 1), DenseBlock(out, 0, 0), stats);
  EXPECT_EQ(stats[0], kLargest);
  EXPECT_EQ(stats[1], -kLargest);
  MultiplyAccumulate(true, DenseBlock(w, 1, 0), DenseBlock(in, 0, 1), DenseBlock(out, 0, 0),
                     stats);
  EXPECT_EQ(stats[0], kLargest);
  // An empty product must not write to its target.
  EXPECT_EQ(out[0], 5);
}

// The values are pinned as numbers, so inserting an enumerator in the middle of the list fails
// here.
TEST(LayerComputeTest, RectifiedLinearNamesAndValues) {
  EXPECT_EQ(LINEAR, 0);
  EXPECT_EQ(RECTIFIED_LINEAR, 1);
  EXPECT_EQ(LOG_SOFTMAX, 2);
  EXPECT_EQ(SIGMOID, 3);
  EXPECT_EQ(TANH, 4);
  EXPECT_EQ(SOFTMAX, 5);
  EXPECT_EQ(RECTIFIED_LINEAR_1, 6);
}

}  // namespace
}  // namespace qel
