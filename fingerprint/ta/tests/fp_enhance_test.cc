// Capture enhancement and the mark update on the 150 x 64 frame: the kernels (frozen by
// CRC-32, since stored mark data depends on them), distance weights, output ranges, the
// pixel classes at the frame's side columns, saturation blending, factors and their limits,
// and what one update learns from a finger's ridges and from shading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fpsensordevice_cac.h"
#include "fingerprint/ta/fpsensordevice_enhance.h"

namespace {

uint32_t Crc32(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void CheckKernel(const float* k, int size, float centre, float total) {
  int r = size / 2;
  double sum = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      float v = k[y * size + x];
      sum += v;
      ASSERT_EQ(v, k[y * size + (size - 1 - x)]) << y << "," << x;
      ASSERT_EQ(v, k[(size - 1 - y) * size + x]) << y << "," << x;
      ASSERT_EQ(v, k[x * size + y]) << y << "," << x;
    }
  }
  EXPECT_EQ(k[r * size + r], centre);
  EXPECT_NEAR(sum, total, 1e-5);
}

TEST(EnhanceKernels, SymmetrySumsAndFrozenBits) {
  CheckKernel(enhance_bandpass_kernel(), 31, 0.0172f, 0.043);
  // The mark update's window: the mean, every entry alike.
  const float* u = enhance_update_kernel();
  CheckKernel(u, 21, u[0], 0.977);
  EXPECT_TRUE(std::all_of(u, u + 21 * 21, [u](float v) { return v == u[0]; }));
  EXPECT_EQ(Crc32(enhance_bandpass_kernel(), 31 * 31 * sizeof(float)), 0x96809833u);
  EXPECT_EQ(Crc32(u, 21 * 21 * sizeof(float)), 0xcbf03342u);
}

// The convolution written out: every output sums kernel x source in row-major kernel order,
// coordinates clamped into the image.
std::vector<float> Convolved(const std::vector<float>& src, int h, int w, int size) {
  const float* k = size == 31 ? enhance_bandpass_kernel() : enhance_update_kernel();
  int r = size / 2;
  std::vector<float> out(src.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
          int yy = std::clamp(y + i - r, 0, h - 1), xx = std::clamp(x + j - r, 0, w - 1);
          acc += k[i * size + j] * src[yy * w + xx];
        }
      }
      out[y * w + x] = acc;
    }
  }
  return out;
}

TEST(EnhanceConvolve, MatchesTheWrittenOutSumBitForBit) {
  std::vector<float> src(150 * 64);
  for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<float>((k * 37) % 251) * 0.5f;
  for (int size : {31, 21}) {
    std::vector<float> got(src.size());
    ASSERT_EQ(enhance_convolve(src.data(), 150, 64, size, 1, got.data()), 0);
    EXPECT_EQ(got, Convolved(src, 150, 64, size)) << size;
  }
  std::vector<float> copy(src.size());
  ASSERT_EQ(enhance_convolve(src.data(), 150, 64, 31, 0, copy.data()), 0);
  EXPECT_EQ(copy, src);
  std::vector<float> tiny = {1, 2, 3, 4, 5, 6};  // smaller than the kernel
  std::vector<float> out(6);
  ASSERT_EQ(enhance_convolve(tiny.data(), 2, 3, 21, 1, out.data()), 0);
  EXPECT_EQ(out, Convolved(tiny, 2, 3, 21));
}

TEST(EnhanceWeights, CosineOfTheDistance) {
  float w5[6], w31[136];
  enhance_distance_weights(w5, 5);
  enhance_distance_weights(w31, 31);
  EXPECT_FLOAT_EQ(enhance_distance_weight(w5, 0, 0), 1.0f);
  EXPECT_NEAR(enhance_distance_weight(w5, 2, 0), 0.0f, 1e-7);
  EXPECT_NEAR(enhance_distance_weight(w5, -2, 2), 0.0f, 1e-7);  // beyond R: 90 degrees
  EXPECT_FLOAT_EQ(enhance_distance_weight(w5, 0, -1), std::cos(45 * M_PI / 180));
  EXPECT_FLOAT_EQ(enhance_distance_weight(w31, 3, -4), std::cos(5 * 6 * M_PI / 180));
  EXPECT_FLOAT_EQ(enhance_distance_weight(w31, -4, 3), enhance_distance_weight(w31, 3, 4));
}

class EnhanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(enhance_context_init(), 0);
    cac_windows windows{64, 150, 0, 0, 32, 80, 0, 35, 64, 150};
    context_ = cac_init(&windows, 0x3430, 0, 0xFFF, 1, 0, nullptr, 2);
    ASSERT_NE(context_, nullptr);
    // Gain 1, no offset beyond the first step, factor 1, no shift: signal = 127 - level + 2.89.
    context_->previous.gain_code = 0;
    context_->previous.gain_ext = 0;
    context_->previous.offset = 0;
    context_->previous.range_index = 0;
    context_->previous.shift = 0;
    pixels_.assign(kEnhancePixels * 2, 0);
    image_ = fp_image{64, 150, 508, 8, 1, 0, 1, pixels_.data(), kEnhancePixels * 2};
  }
  void TearDown() override {
    cac_free(context_);
    enhance_context_release();
    if (fp_config != nullptr) fp_config_deinit();
  }
  uint8_t& Px(int row, int col) { return pixels_[row * 64 + col]; }

  cac_context* context_ = nullptr;
  std::vector<uint8_t> pixels_;
  fp_image image_{};
};

TEST_F(EnhanceTest, CleanFrameMapsToTheFixedRange) {
  for (int k = 0; k < 9600; ++k) pixels_[k] = static_cast<uint8_t>(40 + (k * 7) % 150);
  Px(70, 30) = 10;  // the strongest signal
  ASSERT_EQ(enhance_capture(context_, &image_), 0);
  EXPECT_EQ(enhance_context_get()->saturated_count, 0u);
  uint8_t lo = 255, hi = 0;
  for (int k = 0; k < 9600; ++k) lo = std::min(lo, pixels_[k]), hi = std::max(hi, pixels_[k]);
  EXPECT_EQ(lo, 50);
  EXPECT_EQ(hi, 200);
  EXPECT_EQ(Px(70, 30), 50);
  // With mark_aux the band-pass runs and the range is [5, 250].
  ASSERT_EQ(fp_config_init(0x3430, 0), 0);
  fp_config->mark_aux = 1;
  for (int k = 0; k < 9600; ++k) pixels_[k] = static_cast<uint8_t>(40 + (k * 7) % 150);
  ASSERT_EQ(enhance_capture(context_, &image_), 0);
  lo = 255, hi = 0;
  for (int k = 0; k < 9600; ++k) lo = std::min(lo, pixels_[k]), hi = std::max(hi, pixels_[k]);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 250);
}

TEST_F(EnhanceTest, FlatFrameHasADefinedOutput) {
  std::fill(pixels_.begin(), pixels_.begin() + 9600, 77);
  ASSERT_EQ(enhance_capture(context_, &image_), 0);
  for (int k = 0; k < 9600; ++k) ASSERT_EQ(pixels_[k], 125) << k;
}

TEST_F(EnhanceTest, SideColumnsAreNotNeighbours) {
  std::fill(pixels_.begin(), pixels_.begin() + 9600, 100);
  Px(10, 63) = 255;  // saturated in the last column
  Px(20, 0) = 255;   // and in the first
  Px(30, 20) = 255;  // an inner one
  ASSERT_EQ(enhance_capture(context_, &image_), 0);
  const uint8_t* mask = enhance_context_get()->mask;
  EXPECT_EQ(mask[10 * 64 + 63], kClassSaturated);
  EXPECT_EQ(mask[10 * 64 + 62], kClassClean);  // its left neighbour: column 63 not looked at
  EXPECT_EQ(mask[11 * 64 + 0], kClassClean);   // the next pixel in memory
  EXPECT_EQ(mask[9 * 64 + 63], kClassEdge);    // above and below always count
  EXPECT_EQ(mask[20 * 64 + 1], kClassClean);
  EXPECT_EQ(mask[30 * 64 + 21], kClassEdge);
  EXPECT_EQ(mask[31 * 64 + 19], kClassEdge);
  EXPECT_EQ(enhance_context_get()->saturated_count, 3u);
}

TEST_F(EnhanceTest, ZeroUpdateCountUsesFactorOne) {
  for (int k = 0; k < 9600; ++k) pixels_[k] = static_cast<uint8_t>(60 + (k * 13) % 120);
  std::vector<uint8_t> original(pixels_);
  ASSERT_EQ(enhance_capture(context_, &image_), 0);
  std::vector<uint8_t> plain(pixels_.begin(), pixels_.begin() + 9600);
  float* factors = enhance_mark_factors();
  for (int k = 0; k < 9600; ++k) factors[k] = 1.5f + (k % 3);  // ignored while the count is 0
  pixels_ = original;
  image_.pixels = pixels_.data();
  ASSERT_EQ(enhance_capture(context_, &image_), 0);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), pixels_.begin()));
  uint32_t one = 1;
  std::memcpy(enhance_context_get()->mark, &one, 4);
  pixels_ = original;
  image_.pixels = pixels_.data();
  ASSERT_EQ(enhance_capture(context_, &image_), 0);
  EXPECT_FALSE(std::equal(plain.begin(), plain.end(), pixels_.begin()));
}

TEST_F(EnhanceTest, SaturationBlendsTheNeighbours) {
  for (int k = 0; k < 9600; ++k) pixels_[k] = static_cast<uint8_t>(60 + (k * 13) % 120);
  for (int r = 50; r < 54; ++r) {
    for (int c = 20; c < 24; ++c) Px(r, c) = 255;
  }
  std::vector<uint8_t> before(pixels_);
  ASSERT_EQ(enhance_capture(context_, &image_), 0);
  EXPECT_EQ(enhance_context_get()->saturated_count, 16u);
  // The ring around the block is the edge class; far pixels are mapped into [50, 200].
  const uint8_t* mask = enhance_context_get()->mask;
  EXPECT_EQ(mask[49 * 64 + 19], kClassEdge);
  EXPECT_EQ(mask[54 * 64 + 24], kClassEdge);
  EXPECT_EQ(mask[47 * 64 + 20], kClassClean);
  EXPECT_GE(Px(100, 5), 50);
  EXPECT_LE(Px(100, 5), 200);
  // A saturated pixel more than two pixels from every edge pixel keeps its raw value.
  for (int r = 80; r < 90; ++r) {
    for (int c = 30; c < 40; ++c) before[r * 64 + c] = pixels_[r * 64 + c] = 255;
  }
  ASSERT_EQ(enhance_capture(context_, &image_), 0);
  EXPECT_EQ(Px(85, 35), 255);
}

TEST_F(EnhanceTest, RefusesOtherFramesAndMissingBuffers) {
  fp_image small = image_;
  small.width = 56;
  small.height = 64;
  EXPECT_EQ(enhance_capture(context_, &small), -1);
  EXPECT_EQ(enhance_capture(context_, nullptr), -1);
  EXPECT_EQ(enhance_mark_update(context_, &small), -1);
  enhance_context_release();
  EXPECT_EQ(enhance_capture(context_, &image_), -1);
  EXPECT_EQ(enhance_mark_update(context_, &image_), -1);
}

int g_allowed = 0;
void* Limited(size_t n) { return g_allowed-- > 0 ? std::malloc(n) : nullptr; }

TEST_F(EnhanceTest, InitFreesWhatItGotOnFailure) {
  enhance_context_release();
  int baseline = fp_live_allocation_count();
  for (int allowed = 0; allowed < 5; ++allowed) {
    g_allowed = allowed;
    fp_set_heap_allocator(Limited);
    EXPECT_EQ(enhance_context_init(), -12) << allowed;
    fp_set_heap_allocator(nullptr);
    EXPECT_EQ(fp_live_allocation_count(), baseline);
    EXPECT_EQ(enhance_context_get()->mark, nullptr);
  }
}

TEST_F(EnhanceTest, FirstUpdateSetsLimitedFactors) {
  const uint32_t n = kEnhancePixels;
  std::vector<float> b(n, 30.0f);
  b[100] = 330.0f;  // eleven times the mean: 0.1
  b[200] = 10.0f;   // a third of the mean: 2.0
  b[300] = 20.0f;   // 1.5
  b[400] = 0.0f;    // no signal: the upper limit, without dividing
  enhance_context_get()->saturated_count = 0;
  ASSERT_EQ(enhance_update_factors(b.data(), 30.0f, 31, 1, 150, 64), 0);
  const float* f = enhance_mark_factors();
  EXPECT_FLOAT_EQ(f[0], 1.0f);
  EXPECT_FLOAT_EQ(f[100], 0.1f);
  EXPECT_FLOAT_EQ(f[200], 2.0f);
  EXPECT_FLOAT_EQ(f[300], 1.5f);
  EXPECT_FLOAT_EQ(f[400], 2.0f);
  // The second update averages: (g + F) / 2.
  ASSERT_EQ(enhance_update_factors(b.data(), 60.0f, 31, 2, 150, 64), 0);
  EXPECT_FLOAT_EQ(f[0], (2.0f + 1.0f) / 2);
  EXPECT_FLOAT_EQ(f[300], (2.0f + 1.5f) / 2);
}

TEST_F(EnhanceTest, SaturatedPixelsKeepTheirFactorAfterTheFirstUpdate) {
  uint8_t* mask = enhance_context_get()->mask;
  std::memset(mask, kClassClean, kEnhancePixels);
  mask[75 * 64 + 30] = kClassSaturated;
  mask[75 * 64 + 31] = kClassEdge;
  enhance_context_get()->saturated_count = 1;
  std::vector<float> b(kEnhancePixels, 10.0f);
  ASSERT_EQ(enhance_update_factors(b.data(), 15.0f, 31, 1, 150, 64), 0);
  float* f = enhance_mark_factors();
  EXPECT_FLOAT_EQ(f[75 * 64 + 30], 1.0f);  // first update: 1.0
  EXPECT_FLOAT_EQ(f[0], 1.5f);             // far from the saturation: g
  // The edge pixel next to it blends g with 1.0 by the weight of distance 1.
  float w = enhance_distance_weight(enhance_context_get()->weights_31, 0, 1);
  EXPECT_FLOAT_EQ(f[75 * 64 + 31], 1.5f * (1 - w) + 1.0f * w);
  f[75 * 64 + 30] = 0.7f;
  ASSERT_EQ(enhance_update_factors(b.data(), 15.0f, 31, 2, 150, 64), 0);
  EXPECT_FLOAT_EQ(f[75 * 64 + 30], 0.7f);  // later updates: unchanged
}

TEST_F(EnhanceTest, MarkUpdateCountsEveryCall) {
  for (int k = 0; k < 9600; ++k) pixels_[k] = static_cast<uint8_t>(60 + (k * 13) % 120);
  ASSERT_EQ(enhance_capture(context_, &image_), 0);
  ASSERT_EQ(enhance_mark_update(context_, &image_), 0);
  EXPECT_EQ(enhance_mark_count(), 1u);
  float first = enhance_mark_factors()[500];
  EXPECT_GE(first, 0.1f);
  EXPECT_LE(first, 2.0f);
  // Every pixel saturated: the masked mean is 0; the count grows and the factors stay.
  std::memset(enhance_context_get()->mask, kClassSaturated, kEnhancePixels);
  ASSERT_EQ(enhance_mark_update(context_, &image_), 0);
  EXPECT_EQ(enhance_mark_count(), 2u);
  EXPECT_EQ(enhance_mark_factors()[500], first);
  EXPECT_EQ(enhance_masked_mean(enhance_mark_factors(), 150, 64), 0.0f);
}

// What one mark update learns from a capture, in the interior of the frame (10 pixels from
// every side, where the update's window lies wholly inside): the factor of each pixel
// against the inverse of its signal. A capture of ridges (vertical, period 10 pixels) must
// leave the factors flat: factors that follow the ridges turn the next capture of the
// finger, wherever it lies, into its ridges times the inverse of these, and the enrolled
// finger no longer matches its own later touches. A slow shading across the frame is what
// the factors are for, and they follow it.
struct MarkCase {
  const char* name;
  double (*signal)(int row, int col);  // wanted signal at a pixel
  bool follows_signal;                 // factors ~ mean / signal, else flat
};

double Ridges(int, int col) { return 60.0 + 40.0 * std::sin(2 * M_PI * col / 10.0); }
double Shading(int, int col) { return 30.0 + 20.0 * col / 63.0; }

TEST_F(EnhanceTest, MarkUpdateLearnsShadingButNotTheFingersRidges) {
  const MarkCase cases[] = {
      {"ridges", Ridges, false},
      {"shading", Shading, true},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(enhance_context_release(), 0);
    ASSERT_EQ(enhance_context_init(), 0);
    // The fixture's signal model: signal = 127 - level + 2.89.
    for (int row = 0; row < 150; ++row) {
      for (int col = 0; col < 64; ++col) {
        Px(row, col) = static_cast<uint8_t>(std::lround(129.89 - c.signal(row, col)));
      }
    }
    ASSERT_EQ(enhance_capture(context_, &image_), 0);
    ASSERT_EQ(enhance_mark_update(context_, &image_), 0);
    const float* f = enhance_mark_factors();
    double lo = 1e9, hi = 0, worst = 0;
    for (int row = 10; row < 140; ++row) {
      for (int col = 10; col < 54; ++col) {
        const double factor = f[row * 64 + col];
        lo = std::min(lo, factor);
        hi = std::max(hi, factor);
        // Relative to the shading's own ratio between this column and the middle one.
        const double expected = c.signal(row, 32) / c.signal(row, col) * f[row * 64 + 32];
        worst = std::max(worst, std::fabs(factor / expected - 1));
      }
    }
    if (c.follows_signal) {
      EXPECT_LT(worst, 0.05) << "factors " << lo << " to " << hi;
      EXPECT_GT(hi / lo, 1.3);
    } else {
      EXPECT_LT(hi / lo, 1.1) << "factors " << lo << " to " << hi;
    }
  }
}

}  // namespace
