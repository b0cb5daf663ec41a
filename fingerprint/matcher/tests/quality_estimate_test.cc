#include "fingerprint/matcher/image/quality_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fingerprint/matcher/tests/print_fixtures.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class QualityEstimateTest : public MatcherTest {};

// A print 16 x 20 mm (plus margins) at the given resolution, and the finger's area in mm^2.
ImagePtr PrintAt(uint64_t seed, uint32_t row_dpi, uint32_t column_dpi, double* finger_mm2) {
  const double pixels_per_mm = row_dpi / 25.4;
  const int width = static_cast<int>(std::lround(16 * pixels_per_mm));
  const int height = static_cast<int>(std::lround(20 * pixels_per_mm));
  RenderedPrint print = RenderMaster(seed, width, height, static_cast<int>(row_dpi));
  if (finger_mm2 != nullptr) {
    uint32_t finger = 0;
    for (uint8_t v : print.pixels) finger += v != 255;
    *finger_mm2 = finger / (pixels_per_mm * pixels_per_mm);
  }
  return ImagePtr(kq_image_create(static_cast<uint16_t>(height), static_cast<uint16_t>(width),
                                  static_cast<uint16_t>(row_dpi),
                                  static_cast<uint16_t>(column_dpi), print.pixels.data(), 0));
}

TEST_F(QualityEstimateTest, ResolutionsAreBroughtToAbout500Dpi) {
  // 1000 dpi is halved, 250 doubled, 300 resampled to 500, 505 and 508 analysed as they are:
  // the area in square millimetres comes out the same for all.
  for (uint32_t dpi : {1000u, 250u, 300u, 505u, 508u, 700u}) {
    double finger_mm2 = 0;
    ImagePtr image = PrintAt(21, dpi, dpi, &finger_mm2);
    ASSERT_NE(image, nullptr);
    kq_quality* quality = nullptr;
    ASSERT_EQ(kq_quality_estimate(nullptr, image.get(), &quality), 0u) << dpi;
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(kq_image_get_quality(image.get()), quality);
    EXPECT_GT(kq_quality_get_quality(quality), 30) << dpi;
    EXPECT_NEAR(kq_quality_get_area(quality), finger_mm2, finger_mm2 * 0.25) << dpi;
    kq_quality_delete(quality);
  }
}

TEST_F(QualityEstimateTest, UnusableResolutionsAndArguments) {
  ImagePtr image = PrintAt(2, 500, 499, nullptr);
  kq_quality* quality = reinterpret_cast<kq_quality*>(&quality);
  EXPECT_EQ(kq_quality_estimate(nullptr, image.get(), &quality), 1u);
  EXPECT_EQ(quality, nullptr);
  EXPECT_EQ(kq_image_get_quality(image.get()), nullptr);
  ImagePtr zero = PrintAt(2, 0, 0, nullptr);
  EXPECT_EQ(kq_quality_estimate(nullptr, zero.get(), &quality), 1u);
  EXPECT_EQ(kq_quality_estimate(nullptr, nullptr, &quality), 2u);
  EXPECT_EQ(kq_quality_estimate(nullptr, image.get(), nullptr), 2u);
}

TEST_F(QualityEstimateTest, UniformImageGivesAnEmptyResult) {
  std::vector<uint8_t> flat(200 * 160, 128);
  ImagePtr image(kq_image_create(200, 160, 500, 500, flat.data(), 0));
  kq_quality* quality = nullptr;
  ASSERT_EQ(kq_quality_ops.estimate(nullptr, image.get(), &quality), 0u);
  EXPECT_EQ(kq_quality_get_quality(quality), 0);
  EXPECT_EQ(kq_quality_get_area(quality), 0);
  EXPECT_EQ(kq_quality_get_condition(quality), 0);
  kq_quality_delete(quality);
}

TEST_F(QualityEstimateTest, EveryAllocationFailureLeavesNoResult) {
  for (uint32_t dpi : {500u, 1000u}) {
    ImagePtr image = PrintAt(4, dpi, dpi, nullptr);
    ForEachAllocationFailure([&] {
      kq_image_set_quality(image.get(), nullptr);
      kq_quality* quality = nullptr;
      kq_status s = kq_quality_estimate(nullptr, image.get(), &quality);
      if (kq_alloc_failure_hit() && s != 0) {
        EXPECT_EQ(s, 9u);
        EXPECT_EQ(quality, nullptr);
        EXPECT_EQ(kq_image_get_quality(image.get()), nullptr);
      } else {
        EXPECT_EQ(s, 0u);
        ASSERT_NE(quality, nullptr);
        kq_quality_delete(quality);
      }
      kq_image_set_quality(image.get(), nullptr);
    });
  }
}

TEST_F(QualityEstimateTest, CompareSameAndDifferentFrames) {
  RenderedPrint print = RenderMaster(8, 120, 160);
  std::vector<uint8_t> shifted(print.pixels.size(), 255);
  for (uint32_t y = 0; y < 160; ++y) {
    for (uint32_t x = 4; x < 120; ++x) shifted[y * 120 + x] = print.pixels[y * 120 + x - 4];
  }
  std::vector<uint8_t> noisy = print.pixels;
  for (size_t i = 0; i < noisy.size(); i += 7) noisy[i] = static_cast<uint8_t>(noisy[i] ^ 3);
  ImagePtr a(kq_image_create(160, 120, 500, 500, print.pixels.data(), 0));
  ImagePtr b(kq_image_create(160, 120, 500, 500, shifted.data(), 0));
  ImagePtr c(kq_image_create(160, 120, 500, 500, noisy.data(), 0));
  ImagePtr small(kq_image_create(159, 120, 500, 500, print.pixels.data(), 0));
  uint32_t same = 7;
  EXPECT_EQ(kq_quality_ops.compare(nullptr, a.get(), c.get(), &same), 0u);
  EXPECT_EQ(same, 1u);
  EXPECT_EQ(kq_image_compare_default(nullptr, a.get(), b.get(), &same), 0u);
  EXPECT_EQ(same, 0u);
  EXPECT_EQ(kq_image_compare(a.get(), c.get(), &same, 2), 0u);
  EXPECT_EQ(same, 1u);
  same = 7;
  EXPECT_EQ(kq_image_compare_default(nullptr, a.get(), small.get(), &same), 2u);
  EXPECT_EQ(same, 0u);
  ForEachAllocationFailure([&] {
    uint32_t out = 7;
    kq_status s = kq_image_compare_default(nullptr, a.get(), c.get(), &out);
    EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
    EXPECT_EQ(out, kq_alloc_failure_hit() ? 0u : 1u);
  });
}

}  // namespace
}  // namespace matcher_testing
