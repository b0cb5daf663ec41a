// Still masks and component labelling: the border and clean-up rules, saturation, the box
// variant, linear-offset labelling and allocation failure.
#include <random>
#include <vector>

#include "fingerprint/matcher/assess/still_mask.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace {

using matcher_testing::ForEachAllocationFailure;
using matcher_testing::MatcherTest;

class StillMaskTest : public MatcherTest {};

std::vector<uint8_t> Texture(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f(w * h);
  for (auto& v : f) v = static_cast<uint8_t>(40 + rng() % 150);
  return f;
}

TEST_F(StillMaskTest, IdenticalFramesAreStillInsideTheBorder) {
  const uint32_t w = 23, h = 17;
  std::vector<uint8_t> f = Texture(w, h, 1), mask(w * h, 9);
  EXPECT_EQ(kq_still_mask(f.data(), f.data(), w, h, mask.data()), 0u);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) {
      const bool border = r == 0 || c == 0 || r == h - 1 || c == w - 1;
      ASSERT_EQ(mask[r * w + c], border ? 0 : 255) << r << "," << c;
    }
}

TEST_F(StillMaskTest, SaturatedPixelsAreStillOnlyInTheBox) {
  const uint32_t w = 20, h = 20;
  std::vector<uint8_t> f = Texture(w, h, 2), mask(w * h);
  f[10 * w + 10] = 255;
  kq_still_mask(f.data(), f.data(), w, h, mask.data());
  EXPECT_EQ(mask[10 * w + 10], 0);
  EXPECT_EQ(mask[10 * w + 11], 255);
  kq_still_mask_in_box(f.data(), f.data(), w, h, 5, 15, 5, 15, mask.data());
  EXPECT_EQ(mask[10 * w + 10], 255);
  EXPECT_EQ(mask[4 * w + 10], 0);   // outside the box
  EXPECT_EQ(mask[5 * w + 5], 255);  // the box edge is not cleaned
  // A box beyond the frame is clipped to the interior.
  kq_still_mask_in_box(f.data(), f.data(), w, h, 0, 1000, 0, 1000, mask.data());
  EXPECT_EQ(mask[0], 0);
  EXPECT_EQ(mask[1 * w + 1], 255);
  EXPECT_EQ(mask[(h - 1) * w + 5], 0);
}

TEST_F(StillMaskTest, IsolatedStillPixelsAreCleaned) {
  const uint32_t w = 30, h = 30;
  std::vector<uint8_t> a = Texture(w, h, 3), b = a, mask(w * h);
  // Everything moves except a few isolated pixels.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i % 2 ? 10 : 240);
  kq_still_mask(a.data(), b.data(), w, h, mask.data());
  for (uint8_t v : mask) ASSERT_EQ(v, 0);
}

// The clean-up works in place in raster order: pixels cleaned earlier count as 0 for the
// later ones. (4, 2) keeps 3 of its neighbours only until (3, 3) and (4, 1) are cleaned.
TEST_F(StillMaskTest, CleanUpCountsPixelsCleanedEarlierInTheScan) {
  const uint32_t w = 7;
  std::vector<uint8_t> mask(w * w, 0);
  for (const auto& p : {std::make_pair(3, 2), std::make_pair(3, 3), std::make_pair(4, 1), std::make_pair(4, 2)}) {
    mask[p.first * w + p.second] = 255;
  }
  kq_mask_clean(mask.data(), w, 1, 5, 1, 5);
  for (uint32_t i = 0; i < w * w; ++i) EXPECT_EQ(mask[i], i == 3 * w + 2 ? 255 : 0) << i / w << "," << i % w;
}

TEST_F(StillMaskTest, LabellingFollowsLinearOffsets) {
  const uint32_t w = 8, h = 6;
  std::vector<uint8_t> mask(w * h, 0);
  std::vector<uint32_t> labels(w * h, 0);
  EXPECT_EQ(kq_label_components(mask.data(), w, h, labels.data()), 0u);
  for (uint32_t v : labels) EXPECT_EQ(v, 0u);
  // Two blobs, and a pixel at the end of row 2 that touches the start of row 3 by offset.
  for (uint32_t i : {1 * w + 1, 1 * w + 2, 2 * w + 3}) mask[i] = 255;   // diagonal join
  for (uint32_t i : {4 * w + 5, 4 * w + 6}) mask[i] = 255;
  mask[2 * w + 6] = 255;  // starts a component; (2, 7) and (3, 0) are reached through it
  mask[2 * w + 7] = 255;
  mask[3 * w + 0] = 255;
  EXPECT_EQ(kq_label_components(mask.data(), w, h, labels.data()), 3u);
  EXPECT_EQ(labels[1 * w + 1], 1u);
  EXPECT_EQ(labels[2 * w + 3], 1u);
  EXPECT_EQ(labels[2 * w + 7], labels[3 * w + 0]);  // joined across the row end
  EXPECT_EQ(labels[3 * w + 0], 2u);
  EXPECT_EQ(labels[4 * w + 6], 3u);
  std::vector<uint32_t> small(4, 0);
  EXPECT_EQ(kq_label_components(mask.data(), 2, 2, small.data()), 0u);
}

TEST_F(StillMaskTest, AllocationFailureGivesEmptyResults) {
  const uint32_t w = 16, h = 12;
  std::vector<uint8_t> f = Texture(w, h, 4);
  ForEachAllocationFailure([&] {
    std::vector<uint8_t> mask(w * h, 7);
    kq_still_mask(f.data(), f.data(), w, h, mask.data());
    const bool empty = mask[5 * w + 5] == 0;
    for (uint32_t r = 1; r + 1 < h; ++r)
      for (uint32_t c = 1; c + 1 < w; ++c) ASSERT_EQ(mask[r * w + c], empty ? 0 : 255);
    kq_still_mask_in_box(f.data(), f.data(), w, h, 2, 8, 2, 8, mask.data());
    std::vector<uint32_t> labels(w * h, 0);
    uint32_t k = kq_label_components(mask.data(), w, h, labels.data());
    if (k == 0) {
      for (uint32_t v : labels) ASSERT_EQ(v, 0u);
    } else {
      EXPECT_EQ(k, 1u);
    }
  });
}

}  // namespace
