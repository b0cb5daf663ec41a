/*
 * Drives block segmentation, the quality measures and the image difference count with images whose
 * right answer is known. The mask tests paint a small block grid, render it to pixels, segment it
 * and count foreground blocks in chosen rectangles. The score, area, pixel map and centroid tests
 * skip segmentation and pass hand-made masks and block maps, so their numbers can be worked out on
 * paper. The analysis tests run the whole chain on rendered prints and repeat it with failing
 * allocations.
 */
#include "fingerprint/matcher/image/segmentation.h"

#include <gtest/gtest.h>

#include <vector>

#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/print_fixtures.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class SegmentationTest : public MatcherTest {};

// The block ranges in the mask tests assume this 24 x 24 grid; with 6-pixel blocks the rendered
// image is 144 x 144.
constexpr uint32_t kGrid = 24;
constexpr uint32_t kCell = 6;

using Cells = std::vector<uint8_t>;

// Both ends of each range are inclusive. The cells are taken by value and returned, so nested
// calls paint later rectangles over earlier ones.
Cells Rect(Cells cells, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, uint8_t v) {
  for (uint32_t r = r0; r <= r1; ++r) {
    for (uint32_t c = c0; c <= c1; ++c) cells[r * kGrid + c] = v;
  }
  return cells;
}

Cells Segment(const Cells& cells) {
  Plane image = CellPattern(cells, kGrid, kGrid, kCell);
  // Prefilled with 9, neither background 0 nor foreground 1, so a block left unwritten upsets the
  // sums taken by Count.
  Cells mask(kGrid * kGrid, 9);
  EXPECT_EQ(kq_segment_blocks(image.data(), kGrid * kCell, kGrid * kCell, kGrid, kGrid, kCell,
                              mask.data(), 2),
            0u);
  return mask;
}

// Adds the mask values, which equals the number of foreground blocks as long as the mask holds
// just 0 and 1.
uint32_t Count(const Cells& mask, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) {
  uint32_t n = 0;
  for (uint32_t r = r0; r <= r1; ++r) {
    for (uint32_t c = c0; c <= c1; ++c) n += mask[r * kGrid + c];
  }
  return n;
}

TEST_F(SegmentationTest, LoneCornerBlockGoesAndEnclosedHoleIsFilled) {
  Cells cells = Rect(Cells(kGrid * kGrid, 0), 3, 20, 3, 20, 1);
  cells = Rect(cells, 11, 12, 11, 12, 0);
  cells[0] = 1;
  Cells mask = Segment(cells);
  EXPECT_EQ(mask[0], 0);
  EXPECT_EQ(Count(mask, 11, 12, 11, 12), 4u);
  // The print spans blocks 3 to 20, but the check covers 5 to 18: its two outermost rings are left
  // free to change.
  EXPECT_EQ(Count(mask, 5, 18, 5, 18), 14u * 14u);
  EXPECT_EQ(Count(mask, 0, 1, 0, kGrid - 1), 0u);
}

TEST_F(SegmentationTest, LargestComponentWinsAndTiesKeepTheFirst) {
  // 7 x 20 on the left against 11 x 20 on the right: the right one stays.
  Cells cells = Rect(Rect(Cells(kGrid * kGrid, 0), 2, 21, 1, 7, 1), 2, 21, 12, 22, 1);
  Cells mask = Segment(cells);
  // The left area has 140 blocks and the right one 220. The right one may lose some at its edges,
  // hence the bound of 180 rather than an exact count.
  EXPECT_EQ(Count(mask, 0, kGrid - 1, 0, 9), 0u);
  EXPECT_GT(Count(mask, 2, 21, 12, 22), 180u);
  // Two equal squares: the one met first in row-major order stays.
  cells = Rect(Rect(Cells(kGrid * kGrid, 0), 2, 9, 14, 21, 1), 13, 20, 2, 9, 1);
  mask = Segment(cells);
  // Both squares have 64 blocks. The winner starts at row 2 but column 14, the loser at row 13 but
  // column 2, so a column-first scan would keep the wrong one.
  EXPECT_GT(Count(mask, 2, 9, 14, 21), 50u);
  EXPECT_EQ(Count(mask, 12, 23, 0, 11), 0u);
}

TEST_F(SegmentationTest, BandFromTopToBottomStaysBackground) {
  // A background notch from the top side into the print touches one side and is filled; a
  // band through the whole height touches two and stays.
  Cells cells = Rect(Cells(kGrid * kGrid, 1), 0, kGrid - 1, 16, 17, 0);
  cells = Rect(cells, 0, 4, 7, 8, 0);
  Cells mask = Segment(cells);
  EXPECT_EQ(Count(mask, 0, kGrid - 1, 16, 17), 0u);
  // Row 0 of the notch is left out of the check; rows 1 to 4 of its two columns must all be
  // filled.
  EXPECT_EQ(Count(mask, 1, 4, 7, 8), 8u);
  EXPECT_GT(Count(mask, 3, 20, 2, 14), 200u);
}

TEST_F(SegmentationTest, RefusesGridsThatDoNotTileOrExceedByteCells) {
  Plane image(60 * 60, 100);
  Cells mask(100);
  // Nine columns of 6 pixels cover 54 of the 60. In the next call the grid's 60 rows fall one
  // short of the 61 given.
  EXPECT_EQ(kq_segment_blocks(image.data(), 60, 60, 10, 9, 6, mask.data(), 2), 14u);
  EXPECT_EQ(kq_segment_blocks(image.data(), 61, 60, 10, 10, 6, mask.data(), 2), 14u);
  // 256 blocks of 2 pixels tile the 512 rows exactly, so the refusal here comes from the block
  // count, one more than a byte can hold.
  Plane tall(256 * 2 * 2, 100);
  Cells column(256);
  EXPECT_EQ(kq_segment_blocks(tall.data(), 512, 2, 256, 1, 2, column.data(), 2), 14u);
}

TEST_F(SegmentationTest, MasterPrintMaskCoversTheFinger) {
  // RenderMaster takes width before height while the segmentation takes rows first; the assertion
  // below pins that order.
  RenderedPrint print = RenderMaster(11, 240, 300);
  ASSERT_EQ(print.rows, 300u);
  const uint32_t b = 12, grid_rows = 25, grid_columns = 20;
  Cells mask(grid_rows * grid_columns);
  ASSERT_EQ(kq_segment_blocks(print.pixels.data(), 300, 240, grid_rows, grid_columns, b,
                              mask.data(), 1),
            0u);
  uint32_t agree = 0;
  for (uint32_t i = 0; i < grid_rows; ++i) {
    for (uint32_t j = 0; j < grid_columns; ++j) {
      // Compares each block with the true finger outline at the block's centre, x from the column
      // and y from the row. More than 450 of the 500 blocks must agree, which leaves room for
      // blocks cut by the outline.
      bool finger = print.master.InMask(j * b + b / 2.0, i * b + b / 2.0);
      agree += (mask[i * grid_columns + j] != 0) == finger;
    }
  }
  EXPECT_GT(agree, grid_rows * grid_columns * 9 / 10);
}

TEST_F(SegmentationTest, QualityScoreFromTheBlockMap) {
  // For q = 81, 99 * 81 / 256 gives 31, so q' is 32 and the quality is 2 * 100 / 60 = 3. For q =
  // 80, q' is 31 and the quality 1; q = 75 gives q' = 30, whose 0 is clamped up to 1. At q = 240,
  // q' is 93 and 105 is clamped down to 100.
  struct Case {
    uint8_t q;
    uint8_t quality;
  };
  // q' = floor(99 q / 256) + 1; quality = (mean q' - 30) * 100 / 60, clamped to 1..100.
  const Case cases[] = {{255, 100}, {0, 1},    {75, 1},   {80, 1},
                        {81, 3},    {180, 66}, {230, 98}, {240, 100}};
  const uint32_t grid_rows = 10, grid_columns = 10, b = 12;
  Cells mask(100, 0);
  for (uint32_t i = 0; i < 50; ++i) mask[i] = 1;
  for (const Case& c : cases) {
    Cells map(100, c.q);
    uint8_t quality = 0;
    uint32_t area = 0;
    // The image pointer may be null here: the mask and the block map supply what the score needs.
    ASSERT_EQ(kq_quality_score_area(nullptr, 120, 120, grid_rows, grid_columns, b, mask.data(),
                                    map.data(), 120, 120, &quality, &area, 1),
              0u);
    EXPECT_EQ(quality, c.quality) << int{c.q};
  }
}

TEST_F(SegmentationTest, AreaScalesToTheReferenceSize) {
  Cells mask(100, 0);
  for (uint32_t i = 0; i < 50; ++i) mask[i] = 1;
  Cells map(100, 200);
  uint8_t quality = 0;
  uint32_t area = 0;
  ASSERT_EQ(kq_quality_score_area(nullptr, 120, 120, 10, 10, 12, mask.data(), map.data(), 120,
                                  120, &quality, &area, 1),
            0u);
  EXPECT_EQ(area, 50u * 144u);
  ASSERT_EQ(kq_quality_score_area(nullptr, 120, 120, 10, 10, 12, mask.data(), map.data(), 125,
                                  130, &quality, &area, 1),
            0u);
  // The 7200 foreground pixels are scaled by the ratio of the reference size to the image size:
  // 7200 * (125 * 130) / (120 * 120) = 8125.
  EXPECT_EQ(area, 8125u);
  // No foreground: outputs untouched.
  quality = 77;
  area = 5;
  ASSERT_EQ(kq_quality_score_area(nullptr, 120, 120, 10, 10, 12, Cells(100, 0).data(),
                                  map.data(), 120, 120, &quality, &area, 1),
            0u);
  EXPECT_EQ(quality, 77);
  EXPECT_EQ(area, 5u);
}

TEST_F(SegmentationTest, PixelMapIsZeroInBackgroundBlocks) {
  Cells map(9, 255), mask(9, 1);
  mask[4] = 0;
  Plane pixels(36 * 36);
  ASSERT_EQ(kq_quality_pixel_map(map.data(), mask.data(), 3, 3, 12, pixels.data(), 36, 36), 0u);
  for (uint32_t y = 0; y < 36; ++y) {
    for (uint32_t x = 0; x < 36; ++x) {
      bool background = y / 12 == 1 && x / 12 == 1;
      uint8_t v = pixels[y * 36 + x];
      if (background) {
        EXPECT_EQ(v, 0);
      } else {
        // Foreground pixels stay at 1 or more even beside the background block, so 0 marks
        // background alone. The top is 99 because a map value of 255 gives 99 * 255 / 256 + 1 =
        // 99.
        EXPECT_GE(v, 1);
        EXPECT_LE(v, 99);
      }
    }
  }
  // The padded upsampling blends the border into 0, the middle of a full map stays at 99.
  std::fill(mask.begin(), mask.end(), 1);
  ASSERT_EQ(kq_quality_pixel_map(map.data(), mask.data(), 3, 3, 12, pixels.data(), 36, 36), 0u);
  EXPECT_EQ(pixels[18 * 36 + 18], 99);
  EXPECT_LT(pixels[0], 99);
}

TEST_F(SegmentationTest, CentroidOfTheForeground) {
  Cells mask(12, 0);
  uint32_t row = 0, column = 0;
  // An empty mask has no mean position, so the image centre is returned, rounded down: 37 / 2 = 18
  // and 49 / 2 = 24.
  kq_mask_centroid(mask.data(), 3, 4, 12, 37, 49, &row, &column);
  EXPECT_EQ(row, 18u);
  EXPECT_EQ(column, 24u);
  mask[1 * 4 + 3] = 1;  // block (1, 3)
  mask[2 * 4 + 0] = 1;  // block (2, 0)
  kq_mask_centroid(mask.data(), 3, 4, 12, 37, 49, &row, &column);
  // The mean block position is 1.5 in both directions; times 12, plus half a block to reach the
  // centre, it gives 24.
  EXPECT_EQ(row, 12u * 3 / 2 + 6);
  EXPECT_EQ(column, 12u * 3 / 2 + 6);
}

TEST_F(SegmentationTest, AnalysisOfEmptyAndTinyImages) {
  // The outputs start at 9, so the zeros after the first call prove that they were written. An
  // image with nothing to measure is a success with zero results, whereas a scale of 0 is refused
  // with status 7.
  uint8_t quality = 9, condition = 9;
  uint32_t area = 9;
  Plane tiny(11 * 40, 50);
  EXPECT_EQ(kq_quality_analyse(tiny.data(), 11, 40, &quality, &area, &condition, 1), 0u);
  EXPECT_EQ(quality, 0);
  EXPECT_EQ(area, 0u);
  EXPECT_EQ(condition, 0);
  Plane uniform(200 * 200, 128);
  EXPECT_EQ(kq_quality_signal_present(uniform.data(), 200, 200, 1), 0u);
  EXPECT_EQ(kq_quality_analyse(uniform.data(), 200, 200, &quality, &area, &condition, 1), 0u);
  EXPECT_EQ(quality, 0);
  EXPECT_EQ(area, 0u);
  EXPECT_EQ(condition, 0);
  EXPECT_EQ(kq_quality_analyse(uniform.data(), 200, 200, &quality, &area, &condition, 0), 7u);
}

TEST_F(SegmentationTest, AnalysisOfMasterPrintsAtBothScales) {
  struct Case {
    int width, height, dpi;
    uint32_t s;
  };
  // Both cases show the same physical size: half the pixels at half the resolution, with s = 2.
  for (const Case& c : {Case{240, 300, 508, 1}, Case{120, 150, 254, 2}}) {
    for (uint64_t seed : {3u, 4u}) {
      RenderedPrint print = RenderMaster(seed, c.width, c.height, c.dpi);
      ASSERT_EQ(kq_quality_signal_present(print.pixels.data(), print.rows, print.columns, c.s),
                1u);
      uint8_t quality = 0, condition = 0;
      uint32_t area = 0;
      ASSERT_EQ(kq_quality_analyse(print.pixels.data(), print.rows, print.columns, &quality,
                                   &area, &condition, c.s),
                0u);
      uint32_t finger = 0;
      // Pixels other than white 255 stand for the finger. The area is compared with this count at
      // the print's own resolution, within a quarter.
      for (uint8_t v : print.pixels) finger += v != 255;
      EXPECT_GE(quality, 40) << seed;
      EXPECT_LE(quality, 100);
      EXPECT_NEAR(static_cast<double>(area), finger, finger * 0.25) << seed;
      EXPECT_GT(condition, 20);
      EXPECT_LT(condition, 80);
    }
  }
}

TEST_F(SegmentationTest, DifferenceCount) {
  RenderedPrint print = RenderMaster(5, 120, 160);
  const Plane& a = print.pixels;
  EXPECT_EQ(kq_img_difference_count(a.data(), a.data(), 160, 120, 1), 0u);
  EXPECT_EQ(kq_img_difference_count(a.data(), a.data(), 160, 120, 2), 0u);
  Plane inverted(a.size());
  for (size_t i = 0; i < a.size(); ++i) inverted[i] = static_cast<uint8_t>(255 - a[i]);
  uint32_t full = kq_img_difference_count(a.data(), inverted.data(), 160, 120, 1);
  uint32_t half = kq_img_difference_count(a.data(), inverted.data(), 160, 120, 2);
  // Halved at s = 1, so each counted pixel stands for four.
  EXPECT_EQ(full % 4, 0u);
  // Inversion moves a pixel by |255 - 2a|, which is small near mid-grey, so just over half of the
  // pixels are required to differ.
  EXPECT_GT(full, 160u * 120u / 2);
  EXPECT_LE(full, 160u * 120u);
  EXPECT_GT(half, 160u * 120u / 2);
  ForEachAllocationFailure([&] {
    uint32_t n = kq_img_difference_count(a.data(), inverted.data(), 160, 120, 1);
    // A failed allocation is reported as the largest 32-bit value, which no count over 19200
    // pixels can reach.
    EXPECT_EQ(n, kq_alloc_failure_hit() ? 0xFFFFFFFFu : full);
  });
}

TEST_F(SegmentationTest, EveryAllocationFailureOfTheAnalysis) {
  RenderedPrint print = RenderMaster(6, 120, 144);
  uint8_t want_quality = 0, want_condition = 0;
  uint32_t want_area = 0;
  ASSERT_EQ(kq_quality_analyse(print.pixels.data(), 144, 120, &want_quality, &want_area,
                               &want_condition, 1),
            0u);
  // The branches below tell the outcomes apart by zero results, so the undisturbed run must give a
  // nonzero quality and condition.
  ASSERT_GT(want_quality, 0);
  ASSERT_GT(want_condition, 0);
  int measured_without_condition = 0;
  ForEachAllocationFailure([&] {
    uint8_t quality = 1, condition = 1;
    uint32_t area = 1;
    uint32_t s = kq_quality_analyse(print.pixels.data(), 144, 120, &quality, &area, &condition,
                                    1);
    if (!kq_alloc_failure_hit()) {
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(quality, want_quality);
    } else if (s != 0) {
      EXPECT_EQ(s, 9u);
      EXPECT_EQ(quality, 0);
      EXPECT_EQ(area, 0u);
      EXPECT_EQ(condition, 0);
    } else if (quality == 0) {
      // The signal test swallows a failure: no measurable print.
      EXPECT_EQ(area, 0u);
      EXPECT_EQ(condition, 0);
    } else {
      // The condition's own scratch missing: condition 0, the rest measured as ever.
      EXPECT_EQ(quality, want_quality);
      EXPECT_EQ(area, want_area);
      EXPECT_EQ(condition, 0);
      ++measured_without_condition;
    }
  });
  // Proves that some failure did reach the last branch; otherwise its checks could pass by never
  // running.
  EXPECT_GE(measured_without_condition, 1);
}

}  // namespace
}  // namespace matcher_testing
