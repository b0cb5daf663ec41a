// 64-bit references of the two cell-pair scores: the spectral map correlation and the ridge
// map overlap score, each recomputed by visiting every cell of the second map (no extents,
// no row runs), summing in 64 bits and applying the score rule with an independent integer
// square root. Ours must give the same bits on random maps and offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/qox_block.h"
#include "fingerprint/matcher/verify/ridgemap_compare.h"

namespace matcher_testing {
namespace {

// floor(sqrt(min(v, 2^32 - 1))), from the double estimate corrected both ways.
uint64_t SaturatedRoot(uint64_t v) {
  v = std::min<uint64_t>(v, 0xFFFFFFFFu);
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// The agreement of two cells: (21 - |frequency difference|)+ x (21 - |orientation
// difference as a signed byte|)+.
uint64_t Agreement(const uint8_t* a, const uint8_t* b) {
  const int64_t df = std::abs(int64_t{a[1]} - b[1]);
  const int64_t d_o = std::abs(int64_t{static_cast<int8_t>(static_cast<uint8_t>(a[0] - b[0]))});
  return static_cast<uint64_t>(std::max<int64_t>(0, 21 - df) * std::max<int64_t>(0, 21 - d_o));
}

// Random cells of w x h with an elliptical valid region (frequency 0 outside and in holes).
Bytes RandomMap(std::mt19937* random, uint32_t w, uint32_t h) {
  Bytes cells(2 * w * h, 0);
  std::uniform_int_distribution<int> byte(0, 255), frequency(1, 40), hole(0, 9);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double u = (x - cx) / (w / 2.0), v = (y - cy) / (h / 2.0);
      if (u * u + v * v > 1.0 || hole(*random) == 0) continue;
      cells[2 * (y * w + x)] = static_cast<uint8_t>(byte(*random));
      cells[2 * (y * w + x) + 1] = static_cast<uint8_t>(frequency(*random));
    }
  }
  return cells;
}

struct Box {
  int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

Box ValidBox(const Bytes& cells, uint32_t w, uint32_t h) {
  Box box{w, h, -1, -1};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (cells[2 * (y * w + x) + 1] == 0) continue;
      box = {std::min<int64_t>(box.x0, x), std::min<int64_t>(box.y0, y), std::max<int64_t>(box.x1, x),
             std::max<int64_t>(box.y1, y)};
    }
  }
  return box;
}

struct Correlation {
  uint32_t score;
  uint32_t pairs;  // counted, or estimated when sampled
};

// The first map placed at (dx, dy) over the second. Sampled, the cells are visited by (row,
// column) parity, (0, 0), (0, 1), (1, 0), (1, 1), stopping once more than 31 pairs were seen
// and four times the pairs per pass reach min_area; the pair count is then estimated as
// four times the pairs per pass, rounded up.
Correlation ReferenceCorrelation(const Bytes& second, uint32_t w2, uint32_t h2, const Bytes& first, uint32_t w,
                                 uint32_t h, int32_t dx, int32_t dy, uint32_t min_area, uint32_t size_weight,
                                 bool sampled) {
  const Box b2 = ValidBox(second, w2, h2), b1 = ValidBox(first, w, h);
  const int64_t rows = std::min(b1.y1 + dy, b2.y1) - std::max(b1.y0 + dy, b2.y0) + 1;
  const int64_t columns = std::min(b1.x1 + dx, b2.x1) - std::max(b1.x0 + dx, b2.x0) + 1;
  if (rows <= 0 || columns <= 0 || rows * columns < min_area) return {0, 0};
  uint64_t sum = 0, pairs = 0, passes = 0;
  for (int pass = 0; pass < (sampled ? 4 : 1); ++pass) {
    for (int64_t y = 0; y < h2; ++y) {
      for (int64_t x = 0; x < w2; ++x) {
        if (sampled && ((y & 1) != pass / 2 || (x & 1) != pass % 2)) continue;
        const int64_t x1 = x - dx, y1 = y - dy;
        if (x1 < 0 || y1 < 0 || x1 >= w || y1 >= h) continue;
        const uint8_t* b = &second[2 * (y * w2 + x)];
        const uint8_t* a = &first[2 * (y1 * w + x1)];
        if (a[1] == 0 || b[1] == 0) continue;
        sum += Agreement(a, b);
        ++pairs;
      }
    }
    ++passes;
    if (sampled && pairs > 31 && 4 * pairs >= min_area * passes) break;
  }
  const uint64_t estimated = sampled ? (4 * pairs + passes - 1) / passes : pairs;
  const uint64_t score = sum * 32768 / (std::max<uint64_t>(pairs, 20) * 441);
  const uint64_t g = SaturatedRoot(size_weight * SaturatedRoot(estimated * 4096));
  const uint64_t scaled = g * score;
  return {scaled >= (uint64_t{1} << 23) ? 32767u : static_cast<uint32_t>(scaled / 256),
          static_cast<uint32_t>(estimated)};
}

TEST(ScoreReferenceTest, CorrelationMatchesTheReferenceOnRandomMapsAndOffsets) {
  std::mt19937 random(4001);
  uint32_t compared = 0, scored = 0, saturated = 0;
  for (int trial = 0; trial < 24; ++trial) {
    std::uniform_int_distribution<uint32_t> side(4, 40);
    const uint32_t w2 = side(random), h2 = side(random), w = side(random), h = side(random);
    const Bytes second = RandomMap(&random, w2, h2), first = RandomMap(&random, w, h);
    // Agreeing maps too: the first a noisy copy of the second, so scores reach the cap.
    const bool copy = trial % 3 == 0;
    const Bytes& a = copy ? second : first;
    const uint32_t aw = copy ? w2 : w, ah = copy ? h2 : h;
    const uint32_t size_weight = trial % 2 == 0 ? 64 : 181;
    const uint32_t min_area = trial % 4 == 0 ? 0 : (trial % 4 == 2 ? 200 : 30);
    for (const uint32_t mode : {0u, 1u, 2u, 3u}) {
      const uint32_t per_row = mode & 1, sampled = mode >> 1;
      kq_qox_extent_record e2, e1;
      kq_qox_extents(second.data(), w2, h2, &e2, per_row);
      kq_qox_extents(a.data(), aw, ah, &e1, per_row);
      for (int32_t dy = -3 * static_cast<int32_t>(ah / 3); dy <= static_cast<int32_t>(h2); dy += 3) {
        for (int32_t dx = -2 * static_cast<int32_t>(aw / 2); dx <= static_cast<int32_t>(w2); dx += 2) {
          uint32_t score = 99;
          const uint32_t pairs = kq_qox_correlate(second.data(), w2, h2, &e2, a.data(), aw, ah, &e1, dx, dy, &score,
                                                  min_area, sampled, size_weight);
          const Correlation want =
              ReferenceCorrelation(second, w2, h2, a, aw, ah, dx, dy, min_area, size_weight, sampled != 0);
          ASSERT_EQ(score, want.score) << "trial " << trial << " mode " << mode << " at " << dx << "," << dy;
          ASSERT_EQ(pairs, want.pairs) << "trial " << trial << " mode " << mode << " at " << dx << "," << dy;
          ++compared;
          scored += want.score > 0 ? 1 : 0;
          saturated += want.score == 32767 ? 1 : 0;
        }
      }
    }
  }
  // The table reaches every branch of the rule: no overlap, scores and the cap.
  EXPECT_GT(scored, compared / 4);
  EXPECT_LT(scored, compared);
  EXPECT_GT(saturated, 0u);
}

struct Image {
  uint32_t rows, cols;
  Bytes pixels;  // {orientation, frequency} per pixel, stride 2 x cols
};

Image RandomImage(std::mt19937* random, uint32_t rows, uint32_t cols) {
  Image image{rows, cols, RandomMap(random, cols, rows)};
  return image;
}

// Floor division toward minus infinity.
int64_t Floor(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

kq_ridgemap_pose ReferenceOverlap(const Image& b, const kq_ridgemap_box& box_b, const Image& a,
                                  const kq_ridgemap_box& box_a, kq_ridgemap_pose pose) {
  // A's frame centred on B's, moved by the whole pixels of the pose.
  const int64_t ox = Floor(pose.tx, 32) - (int64_t{a.cols} - int64_t{b.cols}) / 2;
  const int64_t oy = Floor(pose.ty, 32) - (int64_t{a.rows} - int64_t{b.rows}) / 2;
  const int64_t x0 = std::max<int64_t>(box_a.x0 + ox, box_b.x0), x1 = std::min<int64_t>(box_a.x1 + ox, box_b.x1);
  const int64_t y0 = std::max<int64_t>(box_a.y0 + oy, box_b.y0), y1 = std::min<int64_t>(box_a.y1 + oy, box_b.y1);
  pose.score = 0;
  pose.count = 0;
  // An overlap of one row or one column counts as none.
  if (x1 <= x0 || y1 <= y0) return pose;
  uint64_t sum = 0, n = 0;
  for (int64_t y = 0; y < b.rows; ++y) {
    for (int64_t x = 0; x < b.cols; ++x) {
      if (x < x0 || x > x1 || y < y0 || y > y1) continue;
      const uint8_t* pb = &b.pixels[2 * (y * b.cols + x)];
      const uint8_t* pa = &a.pixels[2 * ((y - oy) * a.cols + (x - ox))];
      if (pb[1] == 0 || pa[1] == 0) continue;
      sum += Agreement(pb, pa);
      ++n;
    }
  }
  if (n == 0) return pose;
  const uint64_t n_prime = std::max<uint64_t>(n, 20);
  const uint64_t q = sum * 32768 / (441 * n_prime) / 2;
  const uint64_t score = q * SaturatedRoot(59 * SaturatedRoot(4096 * n_prime));
  EXPECT_LE(score, uint64_t{INT32_MAX}) << "the score must fit its 32-bit field";
  pose.score = static_cast<int32_t>(score);
  pose.count = static_cast<int32_t>(n);
  return pose;
}

TEST(ScoreReferenceTest, OverlapScoreMatchesTheReferenceOnRandomImagesAndPoses) {
  std::mt19937 random(4003);
  uint32_t compared = 0, scored = 0;
  for (int trial = 0; trial < 16; ++trial) {
    std::uniform_int_distribution<uint32_t> side(6, 90);
    // One draw per statement: the order of a call's arguments is the compiler's.
    const auto random_image = [&] {
      const uint32_t rows = side(random);
      const uint32_t cols = side(random);
      return RandomImage(&random, rows, cols);
    };
    Image b = random_image();
    Image a = trial % 4 == 0 ? b : random_image();
    kq_ridgemap_image ib{b.pixels.data(), b.rows, b.cols, 2 * b.cols};
    kq_ridgemap_image ia{a.pixels.data(), a.rows, a.cols, 2 * a.cols};
    // Boxes inside each image, from the whole image down to a few pixels.
    const auto box_of = [&](const Image& im) {
      std::uniform_int_distribution<int32_t> x(0, static_cast<int32_t>(im.cols) - 1),
          y(0, static_cast<int32_t>(im.rows) - 1);
      if (trial % 2 == 0) return kq_ridgemap_box{0, 0, static_cast<int32_t>(im.cols) - 1, static_cast<int32_t>(im.rows) - 1};
      int32_t xa = x(random), xb = x(random), ya = y(random), yb = y(random);
      return kq_ridgemap_box{std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
    };
    const kq_ridgemap_box box_b = box_of(b), box_a = box_of(a);
    std::uniform_int_distribution<int32_t> shift(-32 * 100, 32 * 100);
    for (int k = 0; k < 60; ++k) {
      kq_ridgemap_pose pose{};
      // Near-centred poses (including negative sub-pixel shifts) and far ones.
      pose.tx = k < 20 ? k - 10 : shift(random) / (k < 40 ? 4 : 1);
      pose.ty = k < 20 ? 10 - k : shift(random) / (k < 40 ? 4 : 1);
      const kq_ridgemap_pose want = ReferenceOverlap(b, box_b, a, box_a, pose);
      kq_ridgemap_overlap_score(&ib, &box_b, &ia, &box_a, &pose);
      ASSERT_EQ(pose.score, want.score) << "trial " << trial << " pose " << pose.tx << "," << pose.ty;
      ASSERT_EQ(pose.count, want.count) << "trial " << trial << " pose " << pose.tx << "," << pose.ty;
      ++compared;
      scored += want.score > 0 ? 1 : 0;
    }
  }
  EXPECT_GT(scored, compared / 4);
  EXPECT_LT(scored, compared);
}

}  // namespace
}  // namespace matcher_testing
