/*
 * Checks the network layer kernels on both of their paths, comparing each result with exact
 * expected values. Random cases take weights, inputs and a layer description from one seeded
 * fixture, run them through a plain 64-bit model of the formulas, and require the kernel's whole
 * output buffer to equal the model's. Hand-worked cases then pin what random data would miss:
 * division and clipping edges, window overlap, the sliding output of the incremental convolution,
 * absent biases and read bounds. First layers take 16-bit inputs and middle layers 8-bit ones,
 * both giving clipped 8-bit outputs, while the last layer gives unclipped 32-bit sums.
 */
#include "speech/network/network_layers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace voxlet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Expected values hold for both paths alike, except in TapsReciprocalIsPinnedApartFromDivision,
// where the two differ by one on purpose.
constexpr LayerPath kPaths[] = {LayerPath::kPortable, LayerPath::kNeon};

// ---- the reference: the formulas written out plainly, 64-bit sums ----

int64_t RefSat8(int64_t v, int64_t d) { return std::min<int64_t>(std::max<int64_t>(v / d, -128), 127); }
// Only linear == 0 rectifies; any other value, such as 1 or 2, passes the sum through.
int64_t RefAct(int64_t v, const NetworkLayer& l) { return l.linear == 0 ? std::max<int64_t>(v, 0) : v; }
// A null bias array counts as zeros, but only types 0 and 5 come through here; the other weighted
// types in Reference index l.bias directly and need a real array.
int64_t RefBias(const NetworkLayer& l, int i) { return l.bias ? l.bias[i] : 0; }

// Takes `out` by value with its earlier contents, because type 4 slides the previous output and
// the other types leave elements past their own outputs as they were. Comparing the full buffer
// therefore also catches stray writes by a kernel.
template <typename X>
std::vector<int8_t> Reference(const X* x, const NetworkLayer& l, int pitch, bool first,
                              std::vector<int8_t> out) {
  // The stride from one filter to the next, in weights. Fixture layers have weight_size 1, so it
  // equals row_stride, which is 40 for all types but 5.
  const int S = l.row_stride / l.weight_size;
  const int F = l.group_outputs, L = l.group_inputs, G = l.groups, N = l.output_size;
  // The order matters: the rectifier acts on the full sum, then comes the division, then the
  // clamp. A sum of -100 with linear 0 gives 0, and with linear 1 and divisor 37 it gives -2.
  auto finish = [&](int64_t acc) { return static_cast<int8_t>(RefSat8(RefAct(acc, l), l.output_divisor)); };
  switch (l.layer_type) {
    case 0:
      for (int o = 0; o < N; ++o) {
        int64_t acc = RefBias(l, o);
        for (int j = 0; j < l.input_size; ++j) acc += int64_t{x[j]} * l.weights[o * S + j];
        out[o] = finish(acc);
      }
      break;
    case 1:
    case 2: {
      // In a first layer the caller sets the distance between groups. Later layers find each
      // group's inputs padded to a multiple of 16, so 21 inputs take (21 + 15) / 16 * 16 = 32
      // elements.
      const int P = first ? pitch : (L + 15) / 16 * 16;
      for (int g = 0; g < G; ++g) {
        for (int f = 0; f < F; ++f) {
          // Type 1 has a separate set of filters for each group, type 2 uses the same F filters
          // for all. With F = 3, group 2 and filter 1, type 1 reads row 7 and type 2 reads row 1.
          const int k = l.layer_type == 1 ? g * F + f : f;
          int64_t acc = l.bias[k];
          for (int j = 0; j < L; ++j) acc += int64_t{x[g * P + j]} * l.weights[k * S + j];
          out[g * F + f] = finish(acc);
        }
      }
      break;
    }
    case 3:
      // Pooling takes the largest value per column over patch_channels rows of F values, and the
      // next window starts patch_channel_step rows later. There is no weight, bias, rectifier or
      // divisor, so the values need no clamping.
      for (int g = 0; g < G; ++g) {
        for (int j = 0; j < F; ++j) {
          int v = x[g * l.patch_channel_step * F + j];
          for (int r = 1; r < l.patch_channels; ++r) {
            v = std::max<int>(v, x[g * l.patch_channel_step * F + r * F + j]);
          }
          out[g * F + j] = static_cast<int8_t>(v);
        }
      }
      break;
    case 4: {
      // The size of the region to slide is cut to its low 16 bits, which changes it only when F *
      // G reaches 65536.
      const int M = (F * G) & 0xffff, R = l.new_rows;
      std::vector<int8_t> shifted = out;
      // Slides all filters as one run, not filter by filter, so the end of each filter's row
      // briefly holds values from the start of the next. The loop below overwrites just those last
      // R positions.
      for (int i = 0; i + R < M; ++i) shifted[i] = out[i + R];
      out = shifted;
      for (int f = 0; f < F; ++f) {
        // Only the newest R positions are computed; the maximum with 0 covers R larger than G. The
        // output is stored filter by filter (f * G + g), unlike types 1 and 2, which store it
        // group by group.
        for (int g = std::max(G - R, 0); g < G; ++g) {
          int64_t acc = l.bias[f];
          for (int j = 0; j < L; ++j) acc += int64_t{x[g * pitch + j]} * l.weights[f * S + j];
          out[f * G + g] = finish(acc);
        }
      }
      break;
    }
    case 5:
      for (int o = 0; o < N; ++o) {
        int64_t acc = RefBias(l, o);
        // Here row_stride is the number of taps, not a distance. Output o sees only its own
        // column: with N = 13, output 2 uses elements 2, 15, 28 and so on of both weights and
        // inputs.
        for (int k = 0; k < l.row_stride; ++k) acc += int64_t{l.weights[o + k * N]} * x[o + k * N];
        out[o] = finish(acc);
      }
      break;
  }
  return out;
}

// Random weights, biases and inputs sized for any type, zero-padded windows.
struct Fixture {
  // The same seed gives the same data, so a failure can be repeated. Features stay within ±3000 so
  // that 32-bit sums cannot overflow: 37 * 3000 * 128 + 20000 is about 14.2 million.
  explicit Fixture(uint32_t seed) : rng(seed) {
    std::uniform_int_distribution<int> w8(-128, 127), x16(-3000, 3000), b32(-20000, 20000);
    for (auto& w : weights) w = static_cast<int8_t>(w8(rng));
    for (auto& b : bias) b = b32(rng);
    for (auto& v : features) v = static_cast<int16_t>(x16(rng));
    for (auto& v : activations) v = static_cast<int8_t>(w8(rng));
  }
  // The returned layer points into this fixture's vectors, so the fixture must outlive it. The
  // largest weight use is type 1, with 5 * 3 filters of stride 40, or 600 of the 1024 elements;
  // keep within that when changing sizes.
  NetworkLayer Layer(int type) const {
    NetworkLayer l{};
    l.weights = weights.data();
    l.weights_count = static_cast<int32_t>(weights.size());
    l.bias = bias.data();
    l.bias_count = static_cast<int32_t>(bias.size());
    l.output_divisor = 37;
    l.weight_size = 1;
    l.layer_type = type;
    l.input_size = 37;  // not a multiple of 4 or 8
    l.output_size = 13;
    l.row_stride = 40;
    l.group_outputs = 3;
    l.group_inputs = 21;
    l.groups = 5;
    l.new_rows = 2;
    l.patch_channels = 3;
    l.patch_channel_step = 2;
    if (type == 5) l.row_stride = 6;  // taps
    return l;
  }
  std::mt19937 rng;
  std::vector<int8_t> weights = std::vector<int8_t>(1024);
  std::vector<int32_t> bias = std::vector<int32_t>(64);
  std::vector<int16_t> features = std::vector<int16_t>(1024);
  std::vector<int8_t> activations = std::vector<int8_t>(1024);
};

// Type 3 is absent because a first layer does not compute it; UnsupportedTypesWriteNothing covers
// that.
TEST(NetworkLayersTest, FirstLayerMatchesTheReference) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Fixture fx(seed);
    for (int type : {0, 1, 2, 4, 5}) {
      for (int linear : {0, 1}) {
        NetworkLayer layer = fx.Layer(type);
        layer.linear = linear;
        const int pitch = 24;
        std::vector<int8_t> start(64);
        // Distinct values make the slide of type 4 visible: a wrong shift distance would leave a
        // different number in place.
        for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<int8_t>(i);
        const auto expected = Reference(fx.features.data(), layer, pitch, true, start);
        for (LayerPath path : kPaths) {
          std::vector<int8_t> out = start;
          NetworkLayerFirst(fx.features.data(), layer, pitch, out.data(), path);
          EXPECT_EQ(out, expected) << "type " << type << " linear " << linear << " path "
                                   << static_cast<int>(path);
        }
      }
    }
  }
}

// Type 5 gets divisor 64 because the vector path multiplies by a float reciprocal. 1/64 is exact
// in a float, and the sums here stay far below 2^24, so both paths agree with the division.
TEST(NetworkLayersTest, MiddleLayerMatchesTheReference) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Fixture fx(seed);
    for (int type : {0, 1, 3, 5}) {
      for (int linear : {0, 1}) {
        NetworkLayer layer = fx.Layer(type);
        layer.linear = linear;
        // A large divisor keeps the type-5 reciprocal away from quotient boundaries here.
        if (type == 5) layer.output_divisor = 64;
        // Middle layers take no pitch, so the 0 passed to Reference below is never used.
        std::vector<int8_t> start(64, 9);
        const auto expected = Reference(fx.activations.data(), layer, 0, false, start);
        for (LayerPath path : kPaths) {
          std::vector<int8_t> out = start;
          NetworkLayerMiddle(fx.activations.data(), layer, out.data(), path);
          EXPECT_EQ(out, expected) << "type " << type << " linear " << linear;
        }
      }
    }
  }
}

// The two entry points support different types: pooling (3) runs only as a middle layer, and types
// 2 and 4 only as first layers. An unsupported type must leave the output buffer as it was, which
// the fill of 42 shows.
TEST(NetworkLayersTest, UnsupportedTypesWriteNothing) {
  Fixture fx(7);
  const std::vector<int8_t> start(64, 42);
  for (LayerPath path : kPaths) {
    for (int type : {3, 6, -1}) {
      std::vector<int8_t> out = start;
      NetworkLayerFirst(fx.features.data(), fx.Layer(type), 24, out.data(), path);
      EXPECT_EQ(out, start) << type;
    }
    for (int type : {2, 4, 6}) {
      std::vector<int8_t> out = start;
      NetworkLayerMiddle(fx.activations.data(), fx.Layer(type), out.data(), path);
      EXPECT_EQ(out, start) << type;
    }
  }
}

TEST(NetworkLayersTest, SaturationTruncatesTowardZero) {
  struct Case {
    int32_t value, divisor, expected;
  };
  // 255 / 2 and -257 / 2 truncate to exactly 127 and -128, the last values that need no clamping.
  // INT32_MIN / -1 would be 2^31, which 32 bits cannot hold, and must clamp to 127; a divisor of 0
  // gives 0.
  const Case cases[] = {{-7, 2, -3}, {7, 2, 3}, {1000, 2, 127}, {-1000, 2, -128},
                        {255, 2, 127}, {-257, 2, -128}, {INT32_MIN, -1, 127}, {5, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(SaturateToInt8(c.value, c.divisor), c.expected) << c.value << " / " << c.divisor;
  }
}

// One dense output: acc = x · w (+ bias), with rectifier or not.
TEST(NetworkLayersTest, DenseEdgeCases) {
  const int16_t x[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  const int8_t w[8] = {-7, 0, 0, 0, 0, 0, 0, 0};
  // Zero initialization selects type 0 and leaves the bias null, which the first check relies on.
  NetworkLayer layer{};
  layer.weights = w;
  layer.weight_size = 1;
  layer.row_stride = 8;
  layer.input_size = 1;
  layer.output_size = 1;
  layer.output_divisor = 2;
  for (LayerPath path : kPaths) {
    int8_t out = 99;
    layer.linear = 1;
    NetworkLayerFirst(x, layer, 8, &out, path);
    EXPECT_EQ(out, -3);  // null bias adds nothing
    layer.linear = 0;
    NetworkLayerFirst(x, layer, 8, &out, path);
    EXPECT_EQ(out, 0);
    // Any other weight size gives a stride of 0: every output uses the first row.
    NetworkLayer odd = layer;
    // A plain 8 / 3 = 2 would start the second row at w[2] and give 0, so a second -3 shows that
    // the stride really is 0.
    odd.weight_size = 3;
    odd.output_size = 2;
    odd.linear = 1;
    int8_t two[2] = {5, 5};
    NetworkLayerFirst(x, odd, 8, two, path);
    EXPECT_THAT(two, ElementsAre(-3, -3));
  }
}

TEST(NetworkLayersTest, MaxPoolingWindows) {
  // Rows of 2 values.
  const int8_t x[16] = {1, -5, 3, -7, -2, 4, 0, 0, 6, 1, 0, 0, 0, 0, 0, 0};
  // The weights stay null and the divisor 0, since pooling uses neither.
  NetworkLayer layer{};
  layer.layer_type = kLayerMaxPooling;
  layer.group_outputs = 2;
  layer.groups = 2;
  for (LayerPath path : kPaths) {
    // One row per window: a copy.
    layer.patch_channels = 1;
    layer.patch_channel_step = 1;
    int8_t copy[4] = {};
    NetworkLayerMiddle(x, layer, copy, path);
    EXPECT_THAT(copy, ElementsAre(1, -5, 3, -7));
    // Three rows, hop 2: windows rows 0..2 and 2..4 share row 2.
    layer.patch_channels = 3;
    layer.patch_channel_step = 2;
    // Window 0 covers (3, -7), (-2, 4) and the first row (1, -5), giving 3 and 4. Window 1 covers
    // (-2, 4), (0, 0) and (6, 1), giving 6 and 4.
    int8_t pooled[4] = {};
    NetworkLayerMiddle(x, layer, pooled, path);
    EXPECT_THAT(pooled, ElementsAre(3, 4, 6, 4));
  }
}

TEST(NetworkLayersTest, IncrementalConvolutionSlides) {
  // 2 filters over 3 positions of 2 inputs; filter 0 sums, filter 1 takes the second input.
  const int8_t w[16] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  const int32_t b[2] = {0, 10};
  // Each position holds two inputs and two of padding, matching the pitch of 4 passed below.
  const int16_t x[12] = {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0};
  NetworkLayer layer{};
  layer.layer_type = kLayerIncrementalConvolution;
  layer.weights = w;
  layer.bias = b;
  layer.weight_size = 1;
  layer.row_stride = 8;
  layer.group_outputs = 2;
  layer.group_inputs = 2;
  layer.groups = 3;
  layer.output_divisor = 1;
  for (LayerPath path : kPaths) {
    // new_rows equal to groups: every position is computed.
    layer.new_rows = 3;
    // Filter 0 gives 1+2, 3+4 and 5+6; filter 1 gives 2, 4 and 6 plus its bias of 10. None of the
    // initial 50s may survive.
    int8_t out[6] = {50, 50, 50, 50, 50, 50};
    NetworkLayerFirst(x, layer, 4, out, path);
    EXPECT_THAT(out, ElementsAre(3, 7, 11, 12, 14, 16));
    // One new row: shift the whole output left by 1, then the newest position per filter.
    layer.new_rows = 1;
    // Continues from the previous output. The slide gives 7, 11, 12, 14, 16, 16, then index 2 is
    // recomputed as 11 and index 5 as 16.
    NetworkLayerFirst(x, layer, 4, out, path);
    EXPECT_THAT(out, ElementsAre(7, 11, 11, 14, 16, 16));
  }
}

// The shift covers the low 16 bits of F·G only: with 257 filters over 256 positions that is
// 256 elements, so the rest of the output is not moved.
TEST(NetworkLayersTest, IncrementalShiftUsesLow16BitsOfTheSize) {
  // 257 * 256 is 65792, or 65536 + 256, hence the 256 elements. With no group inputs and no bias,
  // each newest position is an empty sum and becomes 0.
  NetworkLayer layer{};
  layer.layer_type = kLayerIncrementalConvolution;
  layer.weight_size = 1;
  layer.group_outputs = 257;
  layer.groups = 256;
  layer.new_rows = 1;
  layer.output_divisor = 1;
  const int16_t x[8] = {};
  for (LayerPath path : kPaths) {
    std::vector<int8_t> out(257 * 256);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int8_t>(i % 100 + 1);
    NetworkLayerFirst(x, layer, 8, out.data(), path);
    EXPECT_EQ(out[0], 2);     // shifted
    EXPECT_EQ(out[254], 56);  // took out[255]
    EXPECT_EQ(out[255], 0);   // newest position of filter 0
    EXPECT_EQ(out[256], 57);  // not moved
    EXPECT_EQ(out[257 * 256 - 1], 0);
  }
}

// Inputs and weights of exactly the stated lengths: no kernel reads past them (the
// sanitizer build proves it), whatever the blocking.
TEST(NetworkLayersTest, KernelsReadOnlyTheStatedLengths) {
  // The lengths fall below, on and just past blocks of 4 and 8, to reach the leftover handling.
  // The checks use output 1 because its weight row ends at the last element, where reading too far
  // would leave the array.
  for (int n : {1, 3, 4, 7, 8, 9, 37}) {
    const std::vector<int16_t> features(n, 3);
    const std::vector<int8_t> activations(n, -2);
    const std::vector<int8_t> weights(2 * n, 5);
    NetworkLayer layer{};
    layer.weights = weights.data();
    layer.weight_size = 1;
    layer.row_stride = n;
    layer.input_size = n;
    layer.output_size = 2;
    layer.output_divisor = 1;
    layer.linear = 1;
    for (LayerPath path : kPaths) {
      int8_t out[2] = {};
      NetworkLayerFirst(features.data(), layer, n, out, path);
      EXPECT_EQ(out[1], std::min(15 * n, 127)) << n;
      NetworkLayerMiddle(activations.data(), layer, out, path);
      EXPECT_EQ(out[1], -10 * n < -128 ? -128 : -10 * n) << n;
      // The same sums as the middle layer, but unclipped: n = 37 gives -370 here and -128 there.
      int32_t last[2] = {};
      NetworkLayerLast(activations.data(), layer, last, path);
      EXPECT_EQ(last[1], -10 * n) << n;
    }
  }
}

TEST(NetworkLayersTest, TapsWithoutTapsGiveTheBias) {
  // With zero taps the sum is the bias alone: 9 / 2 gives 4, while -9 is rectified to 0 or, when
  // linear, truncated to -4.
  const int32_t b[2] = {9, -9};
  const int8_t x[8] = {};
  NetworkLayer layer{};
  layer.layer_type = kLayerElementwiseTaps;
  layer.bias = b;
  layer.output_size = 2;
  layer.row_stride = 0;
  layer.output_divisor = 2;
  for (LayerPath path : kPaths) {
    int8_t out[2] = {};
    NetworkLayerMiddle(x, layer, out, path);
    EXPECT_THAT(out, ElementsAre(4, 0));
    layer.linear = 1;
    NetworkLayerMiddle(x, layer, out, path);
    EXPECT_THAT(out, ElementsAre(4, -4));
    // The layer is shared by both paths, so the rectifier must be switched back on for the next
    // one.
    layer.linear = 0;
  }
}

// The vector form of a middle type 5 multiplies by the float reciprocal of d: for d = 41
// and a sum of -4961 it gives -120 where the division gives -121. Only whole blocks of 8
// outputs take that form; linear 2 means "no activation" on both paths.
TEST(NetworkLayersTest, TapsReciprocalIsPinnedApartFromDivision) {
  // 4961 is exactly 41 * 121, so a product that lands even slightly short of 121 loses a whole
  // unit on truncation. Nine outputs make one vector block of 8 and one leftover that is divided
  // normally.
  std::vector<int32_t> b(9, -4961);
  const std::vector<int8_t> x(16, 0);
  NetworkLayer layer{};
  layer.layer_type = kLayerElementwiseTaps;
  layer.bias = b.data();
  layer.output_size = 9;
  layer.row_stride = 0;
  layer.output_divisor = 41;
  layer.linear = 2;
  std::vector<int8_t> portable(9), neon(9);
  NetworkLayerMiddle(x.data(), layer, portable.data(), LayerPath::kPortable);
  NetworkLayerMiddle(x.data(), layer, neon.data(), LayerPath::kNeon);
  EXPECT_THAT(portable, ElementsAreArray(std::vector<int8_t>(9, -121)));
  EXPECT_THAT(neon, ElementsAre(-120, -120, -120, -120, -120, -120, -120, -120, -121));
  // With the rectifier both give 0.
  layer.linear = 0;
  NetworkLayerMiddle(x.data(), layer, neon.data(), LayerPath::kNeon);
  EXPECT_THAT(neon, ElementsAreArray(std::vector<int8_t>(9, 0)));
}

// A model may leave out the biases of any layer: every kernel then adds 0, the same as a bias
// array of zeros, instead of reading through the missing array.
TEST(NetworkLayersTest, LayersWithoutBiasesAddZero) {
  Fixture fixture(11);
  const std::vector<int32_t> zeros(64, 0);
  for (int type : {kLayerDense, kLayerGroupedOwnFilters, kLayerGroupedSharedFilters,
                   kLayerIncrementalConvolution, kLayerElementwiseTaps}) {
    SCOPED_TRACE(type);
    NetworkLayer without = fixture.Layer(type);
    without.bias = nullptr;
    without.bias_count = 0;
    NetworkLayer with_zeros = fixture.Layer(type);
    with_zeros.bias = zeros.data();
    for (LayerPath path : kPaths) {
      // The middle runs below reuse these buffers. That is sound because the first runs have just
      // left them equal.
      std::vector<int8_t> a(256, 0), b(256, 0);
      NetworkLayerFirst(fixture.features.data(), without, 40, a.data(), path);
      NetworkLayerFirst(fixture.features.data(), with_zeros, 40, b.data(), path);
      EXPECT_EQ(a, b);
      if (type == kLayerDense || type == kLayerGroupedOwnFilters || type == kLayerElementwiseTaps) {
        NetworkLayerMiddle(fixture.activations.data(), without, a.data(), path);
        NetworkLayerMiddle(fixture.activations.data(), with_zeros, b.data(), path);
        EXPECT_EQ(a, b);
      }
    }
  }
  // The bias count keeps the fixture's value here, so the null pointer alone has to mean that
  // there are no biases.
  NetworkLayer last = fixture.Layer(kLayerDense);
  last.bias = nullptr;
  NetworkLayer last_zeros = fixture.Layer(kLayerDense);
  last_zeros.bias = zeros.data();
  for (LayerPath path : kPaths) {
    std::vector<int32_t> a(64, 0), b(64, 0);
    NetworkLayerLast(fixture.activations.data(), last, a.data(), path);
    NetworkLayerLast(fixture.activations.data(), last_zeros, b.data(), path);
    EXPECT_EQ(a, b);
  }
}

TEST(NetworkLayersTest, LastLayerIsNotClipped) {
  Fixture fx(3);
  NetworkLayer layer = fx.Layer(kLayerMaxPooling);  // dense whatever the type
  // Biases this large put the results well outside the 8-bit range, so clipping, or dividing by
  // the fixture's 37, would show.
  const int32_t b[2] = {100000, -100000};
  layer.bias = b;
  layer.output_size = 2;
  for (int linear : {0, 1}) {
    layer.linear = linear;
    std::vector<int64_t> expected;
    for (int o = 0; o < 2; ++o) {
      int64_t acc = b[o];
      for (int j = 0; j < layer.input_size; ++j) {
        acc += int64_t{fx.activations[j]} * fx.weights[o * layer.row_stride + j];
      }
      // The rectifier still applies to a last layer, though the divisor and the clamp do not.
      expected.push_back(linear == 0 ? std::max<int64_t>(acc, 0) : acc);
    }
    for (LayerPath path : kPaths) {
      int32_t out[2] = {};
      NetworkLayerLast(fx.activations.data(), layer, out, path);
      EXPECT_EQ(out[0], expected[0]);
      EXPECT_EQ(out[1], expected[1]);
    }
  }
  // The process's own choice gives the same.
  int32_t out[2] = {};
  // The loop above left linear at 1, so the negative sum expected below is not rectified.
  NetworkLayerLast(fx.activations.data(), layer, out);
  EXPECT_EQ(out[1], -100000 + [&] {
    int64_t s = 0;
    for (int j = 0; j < layer.input_size; ++j) s += int64_t{fx.activations[j]} * fx.weights[layer.row_stride + j];
    return static_cast<int32_t>(s);
  }());
}

}  // namespace
}  // namespace voxlet
