// Co-occurrence statistics, contrast equalisation, ridge measures and the classifiers' raw
// feature vectors.
#include "fingerprint/matcher/assess/texture_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

using TextureFeaturesTest = MatcherTest;
using Pixels = std::vector<uint8_t>;

struct GlcmDeleter {
  void operator()(kq_glcm* g) const { kq_glcm_delete(g); }
};
using GlcmPtr = std::unique_ptr<kq_glcm, GlcmDeleter>;

int64_t Total(const kq_glcm& g) {
  int64_t t = 0;
  for (int i = 0; i < g.levels * g.levels; ++i) t += g.counts[i];
  return t;
}

TEST_F(TextureFeaturesTest, UniformImageHasOneCell) {
  const Pixels p(20 * 10, 77);
  for (int32_t direction : {0, 1, 2}) {
    GlcmPtr g(kq_glcm_create(16, direction));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(kq_glcm_compute(p.data(), 20, 10, g.get()), 0u);
    const int level = 16 * 77 / 256;
    EXPECT_DOUBLE_EQ(g->probabilities[level * 16 + level], 1.0);
    EXPECT_DOUBLE_EQ(g->entropy, 0.0);
    EXPECT_DOUBLE_EQ(g->energy, 1.0);
    EXPECT_DOUBLE_EQ(g->contrast, 0.0);
    EXPECT_DOUBLE_EQ(g->homogeneity, 1.0);
    const int64_t pairs[3] = {2 * 17 * 10, 2 * 20 * 7, 2 * 17 * 7};  // both ends of every pair
    EXPECT_EQ(Total(*g), pairs[direction]) << direction;
  }
}

TEST_F(TextureFeaturesTest, AlternatingBlocksDifferByOneLevel) {
  // Columns in blocks of three: levels 4 and 5 (values 64 and 80) alternate, so every
  // horizontal pair three apart differs by one level; vertical pairs never differ.
  Pixels p(24 * 8);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 24; ++x) p[y * 24 + x] = (x / 3) % 2 == 0 ? 64 : 80;
  }
  GlcmPtr h(kq_glcm_create(16, 0)), v(kq_glcm_create(16, 1));
  ASSERT_EQ(kq_glcm_compute(p.data(), 24, 8, h.get()), 0u);
  ASSERT_EQ(kq_glcm_compute(p.data(), 24, 8, v.get()), 0u);
  EXPECT_DOUBLE_EQ(h->contrast, 1.0);
  EXPECT_DOUBLE_EQ(h->homogeneity, 0.5);
  EXPECT_DOUBLE_EQ(h->energy, 0.5);
  EXPECT_NEAR(h->entropy, std::log10(2.0), 1e-15);
  EXPECT_EQ(h->counts[4 * 16 + 5], h->counts[5 * 16 + 4]) << "counted from both ends";
  EXPECT_DOUBLE_EQ(v->contrast, 0.0);
}

TEST_F(TextureFeaturesTest, QuantisationEdgesAndAccumulation) {
  // Values 0..15 share level 0 and 240..255 level 15.
  Pixels p = {0, 9, 15, 15, 240, 255, 250, 255};
  GlcmPtr g(kq_glcm_create(16, 0));
  ASSERT_EQ(kq_glcm_compute(p.data(), 4, 2, g.get()), 0u);
  EXPECT_EQ(g->counts[0 * 16 + 0], 2);    // (0, 15) both ends
  EXPECT_EQ(g->counts[15 * 16 + 15], 2);  // (240, 255)
  EXPECT_EQ(Total(*g), 4);
  ASSERT_EQ(kq_glcm_compute(p.data(), 4, 2, g.get()), 0u);
  EXPECT_EQ(Total(*g), 8) << "counts are only ever added to";
  EXPECT_DOUBLE_EQ(g->energy, 0.5);
}

TEST_F(TextureFeaturesTest, MaskedCountingUsesTheReferencePixelOnly) {
  // Row 1 only, columns 5..10 inside.
  kq_span spans[KQ_SPAN_COUNT] = {};
  spans[0] = kq_span{5, 10};
  Pixels p(16 * 2, 0);
  GlcmPtr g(kq_glcm_create(16, 0));
  ASSERT_EQ(kq_glcm_compute_masked(p.data(), 16, 2, g.get(), spans), 0u);
  // Rows 0 and 1 share span 0: 6 inside pixels per row, each with both partners (x +- 3
  // stays within 2..13), even where the partner lies outside.
  EXPECT_EQ(Total(*g), 2 * 6 * 2);
  // A mask with no pixel: no pair, so the sums are not numbers and the entropy stays 0.
  kq_span empty[KQ_SPAN_COUNT] = {};
  GlcmPtr e(kq_glcm_create(16, 1));
  ASSERT_EQ(kq_glcm_compute_masked(p.data(), 16, 2, e.get(), empty), 0u);
  EXPECT_TRUE(std::isnan(e->energy));
  EXPECT_TRUE(std::isnan(e->contrast));
  EXPECT_TRUE(std::isnan(e->homogeneity));
  EXPECT_EQ(e->entropy, 0.0);
}

TEST_F(TextureFeaturesTest, GlcmErrorsLeaveTheRecordUnchanged) {
  EXPECT_EQ(kq_glcm_create(0, 0), nullptr);
  EXPECT_EQ(kq_glcm_create(257, 0), nullptr);
  EXPECT_EQ(kq_glcm_delete(nullptr), 1u);
  const Pixels p(10 * 10, 30);
  GlcmPtr g(kq_glcm_create(16, 0));
  EXPECT_EQ(kq_glcm_compute(nullptr, 10, 10, g.get()), 1u);
  kq_glcm bare{};
  bare.levels = 16;
  EXPECT_EQ(kq_glcm_compute(p.data(), 10, 10, &bare), 2u);
  g->direction = 3;
  EXPECT_EQ(kq_glcm_compute(p.data(), 10, 10, g.get()), 2u);
  g->direction = 0;
  EXPECT_EQ(kq_glcm_compute_masked(p.data(), 10, 10, g.get(), nullptr), 2u);
  EXPECT_EQ(Total(*g), 0);
  ForEachAllocationFailure([&] {
    GlcmPtr r(kq_glcm_create(16, 1));
    if (r == nullptr) return;
    const uint32_t result = kq_glcm_compute(p.data(), 10, 10, r.get());
    ASSERT_TRUE(result == 0 || result == 2);
    EXPECT_EQ(Total(*r), result == 0 ? 2 * 10 * 7 : 0);
  });
}

TEST_F(TextureFeaturesTest, ContrastEqualisation) {
  struct Case {
    uint8_t fill;
    uint8_t expected;
  };
  // Flat 0: lut[0] = 255.5 truncated; flat 100: lut[100] = trunc(0 + 0.5) = 0; flat 255:
  // lut[255] = 255 whatever its frequency. The local mean equals the pixel in all three.
  for (const Case c : {Case{0, 255}, Case{100, 0}, Case{255, 255}}) {
    Pixels src(12 * 12, c.fill), dst(12 * 12, 1), means(12 * 12, 1);
    ASSERT_EQ(kq_contrast_equalise(src.data(), dst.data(), means.data(), 12, 12), 0u);
    for (size_t i = 0; i < dst.size(); ++i) {
      ASSERT_EQ(dst[i], c.expected) << int{c.fill};
      ASSERT_EQ(means[i], c.fill);
    }
  }
  // Half 0, half 100 (left and right): lut[0] = 128, lut[100] = trunc(127.5 x 0.5 + 0.5) = 64.
  Pixels src(12 * 12), dst(12 * 12), means(12 * 12);
  for (uint32_t i = 0; i < src.size(); ++i) src[i] = (i % 12) < 6 ? 0 : 100;
  kq_contrast_equalise(src.data(), dst.data(), means.data(), 12, 12);
  // Pixel (0, 0): samples x = 0, 2, 4 (0) over y = 0, 2, 4: mean 0, so 0 - 0 + 128.
  EXPECT_EQ(dst[0], 128);
  // Pixel (11, 0): x = 7, 9, 11 (100) over 3 rows: mean 100, so 100 - 100 + 64.
  EXPECT_EQ(dst[11], 64);
  // Pixel (6, 6): x = 2, 4 (0) and 6, 8, 10 (100) over 5 rows: mean 60, so 100 - 60 + 64.
  EXPECT_EQ(means[6 * 12 + 6], 60);
  EXPECT_EQ(dst[6 * 12 + 6], 104);
}

// A thinned ridge image (0 ridge) on 255 of size w x h.
struct Ridge {
  uint32_t w, h;
  Pixels p;
  Ridge(uint32_t width, uint32_t height) : w(width), h(height), p(width * height, 255) {}
  void Line(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    for (uint32_t y = y0; y <= y1; ++y) {
      for (uint32_t x = x0; x <= x1; ++x) p[y * w + x] = 0;
    }
  }
  kq_ridge_measures Measure(const Pixels& mask) const {
    kq_ridge_measures m{-1, 0.0f};
    EXPECT_EQ(kq_palm_ridge_measures(&m, p.data(), mask.data(), w, h), KQ_STATUS_OK);
    return m;
  }
};

TEST_F(TextureFeaturesTest, RidgeMeasuresCountSurvivingBifurcations) {
  const Pixels mask(32 * 32, 0);
  struct Case {
    const char* name;
    uint32_t stem;  // length of the vertical arm under the bar at row 10
    int32_t bifurcations;
  };
  // The T's four marked pixels thin to the centre; a stem of 2 ends on the 5 x 5 ring and is
  // removed as a spur, a stem of 3 on the 7 x 7 ring, a long stem survives.
  for (const Case c : {Case{"long stem", 15, 1}, Case{"spur of 2", 2, 0}, Case{"spur of 3", 3, 0}}) {
    Ridge r(32, 32);
    r.Line(2, 10, 29, 10);
    r.Line(16, 11, 16, 10 + c.stem);
    EXPECT_EQ(r.Measure(mask).bifurcations, c.bifurcations) << c.name;
  }
  Ridge line(32, 32);
  line.Line(3, 5, 20, 5);
  const kq_ridge_measures m = line.Measure(mask);
  EXPECT_EQ(m.bifurcations, 0) << "endings and ordinary ridge pixels only";
  EXPECT_FLOAT_EQ(m.ratio, 1024.0f / 18.0f);
  const Ridge none(32, 32);
  EXPECT_TRUE(std::isinf(none.Measure(mask).ratio)) << "no ridge pixel";
}

TEST_F(TextureFeaturesTest, RingSpurRemovalKeepsItsBandsAwayFromTheBorder) {
  // A Y whose junction J sits at row 2 (or column 2), its stem ending two pixels away on
  // the 5 x 5 ring: the 5 x 5 pass looks at rows and columns 3 .. size - 4 only, and the
  // 7 x 7 pass at 5 .. size - 6, so J stays a bifurcation. One row (column) further in, J is
  // in the band and its spur is removed.
  const Pixels mask(20 * 20, 255);
  struct Case {
    uint32_t at;
    int32_t bifurcations;
  };
  for (const Case c : {Case{2, 1}, Case{3, 0}}) {
    for (bool transposed : {false, true}) {
      Ridge r(20, 20);
      auto set = [&](uint32_t x, uint32_t y) { transposed ? r.Line(y, x, y, x) : r.Line(x, y, x, y); };
      set(10, c.at);                                         // J
      set(9, c.at - 1), set(8, c.at - 2);                    // up-left arm
      set(11, c.at - 1), set(12, c.at - 2);                  // up-right arm
      set(10, c.at + 1), set(10, c.at + 2);                  // stem, ending at distance 2
      EXPECT_EQ(r.Measure(mask).bifurcations, c.bifurcations)
          << "junction at " << c.at << (transposed ? " (column)" : " (row)");
    }
  }
}

TEST_F(TextureFeaturesTest, RidgeMeasuresErrors) {
  const Pixels p(20 * 20, 255);
  kq_ridge_measures m{};
  EXPECT_EQ(kq_palm_ridge_measures(nullptr, p.data(), p.data(), 20, 20), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_palm_ridge_measures(&m, p.data(), p.data(), 0, 20), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_palm_ridge_measures(&m, p.data(), p.data(), 200, 200), KQ_STATUS_INVALID_ARGUMENT);
  ForEachAllocationFailure([&] {
    const kq_status s = kq_palm_ridge_measures(&m, p.data(), p.data(), 20, 20);
    ASSERT_TRUE(s == KQ_STATUS_OK || s == KQ_STATUS_OUT_OF_MEMORY);
  });
}

TEST_F(TextureFeaturesTest, FingerFeatures) {
  const Pixels image = RingedFingerImage(64, 80);
  Pixels copy = image;
  double out[KQ_FINGER_FEATURES];
  ASSERT_EQ(kq_svm_finger_features(copy.data(), 64, 80, 16, out), KQ_STATUS_OK);
  EXPECT_EQ(copy, image) << "pixels not modified";
  for (int d = 0; d < 2; ++d) {
    EXPECT_GT(out[4 * d + 0], 0.0);
    EXPECT_GT(out[4 * d + 1], 0.0);
    EXPECT_LT(out[4 * d + 1], 1.0);
    EXPECT_GT(out[4 * d + 2], 0.0);
    EXPECT_GT(out[4 * d + 3], 0.0);
    EXPECT_LT(out[4 * d + 3], 1.0);
  }
  EXPECT_NEAR(out[2], out[6], 0.2 * out[2]) << "rings look alike both ways";
  const Pixels flat(64 * 80, 90);
  ASSERT_EQ(kq_svm_finger_features(flat.data(), 64, 80, 16, out), KQ_STATUS_OK);
  EXPECT_DOUBLE_EQ(out[1], 1.0);
  EXPECT_DOUBLE_EQ(out[5], 1.0);
  EXPECT_EQ(kq_svm_finger_features(flat.data(), 0, 80, 16, out), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_svm_finger_features(flat.data(), 161, 160, 16, out), KQ_STATUS_INVALID_ARGUMENT);
  ForEachAllocationFailure([&] {
    const kq_status s = kq_svm_finger_features(image.data(), 64, 80, 16, out);
    ASSERT_TRUE(s == KQ_STATUS_OK || s == KQ_STATUS_OUT_OF_MEMORY);
  });
}

TEST_F(TextureFeaturesTest, PalmFeaturesNormaliseTheCallersPixels) {
  const Pixels image = RingedFingerImage(80, 80);
  Pixels pixels = image;
  double out[KQ_PALM_FEATURES];
  ASSERT_EQ(kq_svm_palm_features(pixels.data(), 80, 80, 16, out), KQ_STATUS_OK);
  EXPECT_NE(pixels, image) << "the caller's pixels now hold the normalised image";
  EXPECT_GT(out[0], 0.0) << "region over ridge pixels";
  EXPECT_TRUE(std::isfinite(out[0]));
  EXPECT_GE(out[1], 0.0);
  EXPECT_EQ(out[1], std::floor(out[1]));
  for (int i = 2; i < 10; ++i) EXPECT_TRUE(std::isfinite(out[i])) << i;
  Pixels odd(81 * 80, 0);
  EXPECT_EQ(kq_svm_palm_features(odd.data(), 81, 80, 16, out), KQ_STATUS_INVALID_ARGUMENT);
  ForEachAllocationFailure([&] {
    Pixels copy = image;
    const kq_status s = kq_svm_palm_features(copy.data(), 80, 80, 16, out);
    ASSERT_TRUE(s == KQ_STATUS_OK || s == KQ_STATUS_OUT_OF_MEMORY);
  });
}

}  // namespace
}  // namespace matcher_testing
