#include "fingerprint/matcher/toolbox/image_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class ImageOperationsTest : public MatcherTest {};

TEST_F(ImageOperationsTest, MaskZeroCopiesAndNullOutputIsRefused) {
  const Plane src = RandomPlane(20, 30, 1);
  Plane dst(src.size(), 0);
  ASSERT_EQ(kq_image_apply_operations(src.data(), 20, 30, 500, 0, dst.data()), 0u);
  EXPECT_EQ(dst, src);
  EXPECT_EQ(kq_image_apply_operations(src.data(), 20, 30, 500, 1, nullptr), 1u);
}

TEST_F(ImageOperationsTest, OperationsRunInBitOrder) {
  const Plane src = RandomPlane(40, 40, 2, 30, 240);
  Plane dst(src.size());
  ASSERT_EQ(kq_image_apply_operations(src.data(), 40, 40, 500, 1u | (1u << 12), dst.data()), 0u);
  Plane manual = src;
  kq_img_stretch_below(manual.data(), 40, 40, 1, 250, manual.data());
  kq_img_stretch_percentile(manual.data(), 40, 40, 0, manual.data());
  EXPECT_EQ(dst, manual);
}

TEST_F(ImageOperationsTest, WeightFilterRefusesOtherResolutions) {
  Plane img = RandomPlane(64, 64, 3);
  const Plane before = img;
  EXPECT_EQ(kq_op_weight_filter(img.data(), 64, 64, 450, img.data()), 14u);
  EXPECT_EQ(img, before);
  for (uint32_t dpi : {490u, 510u, 333u, 393u, 400u, 440u}) {
    Plane work = before;
    EXPECT_EQ(kq_op_weight_filter(work.data(), 64, 64, dpi, work.data()), 0u) << dpi;
  }
  Plane dst(img.size());
  EXPECT_EQ(kq_image_apply_operations(before.data(), 64, 64, 450, 1u << 7, dst.data()), 14u);
  EXPECT_EQ(dst, before);
}

TEST_F(ImageOperationsTest, LaplaceSharpeningRepeatsEdges) {
  const uint32_t h = 5, w = 6;
  Plane img = RandomPlane(h, w, 4);
  const Plane src = img;
  ASSERT_EQ(kq_op_sharpen_laplace(img.data(), h, w, 0, img.data()), 0u);
  auto at = [&](int y, int x) {
    return int{src[std::clamp(y, 0, int(h) - 1) * w + std::clamp(x, 0, int(w) - 1)]};
  };
  for (int y = 0; y < int(h); ++y)
    for (int x = 0; x < int(w); ++x) {
      const int p = at(y, x);
      const int s = at(y - 1, x - 1) + at(y - 1, x + 1) + at(y + 1, x - 1) + at(y + 1, x + 1) +
                    2 * (at(y - 1, x) + at(y + 1, x) + at(y, x - 1) + at(y, x + 1));
      EXPECT_EQ(img[y * w + x], std::clamp(p + (12 * p - s) / 16, 0, 255));
    }
}

TEST_F(ImageOperationsTest, PeakCallbacks) {
  const uint32_t n = 32, half = 17, d = 4;
  std::vector<int32_t> re(n * half, 0), im(n * half, 0);
  re[d] = 4000;            // a peak at (0, d)
  re[half + d] = 1000;     // row 1
  re[(n - 1) * half + d] = 2000;  // row n - 1
  re[2 * d] = 10;          // no peak at (0, 2d)
  re[half + 2 * d] = 100;
  auto r2 = re, i2 = im;
  kq_spectrum_notch_peaks(re.data(), im.data(), n, nullptr, 0, nullptr);
  EXPECT_EQ(re[d], (2000 + 8000 + 1000) / 4);
  EXPECT_EQ(re[2 * d], 10);
  kq_spectrum_smooth_peaks(r2.data(), i2.data(), n, nullptr, 0, nullptr);
  EXPECT_EQ(r2[d], (2000 + 8000 + 1000) / 4);
  EXPECT_EQ(r2[2 * d], (0 + 20 + 100) / 4);
  // The weight callback is w / 256 (no +1).
  std::vector<int32_t> wr(n * half, 256), wi(n * half, 256);
  std::vector<uint8_t> zero(n * half, 0);
  kq_spectrum_weight(wr.data(), wi.data(), n, nullptr, 0, zero.data());
  EXPECT_EQ(wr, std::vector<int32_t>(n * half, 0));
}

TEST_F(ImageOperationsTest, QuantisationKeepsOrder) {
  const Plane img = RandomPlane(30, 30, 5);
  Plane out(img.size());
  ASSERT_EQ(kq_op_quantise_mean_split(const_cast<uint8_t*>(img.data()), 30, 30, 0, out.data()),
            0u);
  for (size_t i = 0; i < img.size(); ++i)
    for (size_t j = 0; j < img.size(); j += 37)
      if (img[i] < img[j]) {
        ASSERT_LE(out[i], out[j]);
      }
  EXPECT_GT(std::set<uint8_t>(out.begin(), out.end()).size(), 4u);
}

TEST_F(ImageOperationsTest, EveryOperationRunsAndSurvivesAllocationFailures) {
  const Plane src = RandomPlane(96, 96, 6, 20, 230);
  for (uint32_t bit = 0; bit < KQ_IMAGE_OPERATION_COUNT; ++bit) {
    Plane dst(src.size());
    EXPECT_EQ(kq_image_apply_operations(src.data(), 96, 96, 500, 1u << bit, dst.data()), 0u)
        << "operation " << bit;
  }
  ForEachAllocationFailure([&] {
    Plane dst(src.size());
    const uint32_t s = kq_image_apply_operations(src.data(), 96, 96, 500, 0x1FFF, dst.data());
    EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
  });
}

}  // namespace
}  // namespace matcher_testing
