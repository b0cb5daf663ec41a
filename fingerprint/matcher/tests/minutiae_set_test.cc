/*
 * Tests the extraction context: that it starts zeroed, gives back the maps hung onto it, and can
 * be fitted to the column range of a card. The fitting tests build a context with MakeSet, call
 * kq_extract_fit_card_range on it and look at the same object afterwards, since the call works in
 * place. One shift has to reach minutiae, cores, deltas, image width and maps alike, or they would
 * no longer describe the same picture.
 */
#include "fingerprint/matcher/extract/minutiae_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class MinutiaeSetTest : public MatcherTest {};

using SetPtr = ExtractContextPtr;

// Each cell holds its own index modulo 256, so a test can tell which cell ended up where. The
// block comes from kq_malloc because the context it is attached to releases it.
uint8_t* MapOf(uint32_t rows, uint32_t columns) {
  auto* m = static_cast<uint8_t*>(kq_malloc(rows * columns));
  for (uint32_t i = 0; i < rows * columns; ++i) m[i] = static_cast<uint8_t>(i);
  return m;
}

// The block map has one cell per 12 pixels, so a 600 by 600 image gets 50 by 50 cells. Every
// minutia lies in row 100 and only the columns vary, because the fit moves things sideways only.
SetPtr MakeSet(uint16_t height, uint16_t width, std::initializer_list<int> xs) {
  SetPtr set(kq_extract_context_create());
  set->record.image_height = height;
  set->record.image_width = width;
  for (int x : xs) {
    set->record.minutiae[set->record.count++] = {100, static_cast<int16_t>(x), 0, 1, 50, 0};
  }
  set->orientation_map.rows = static_cast<uint8_t>(height / 12);
  set->orientation_map.columns = static_cast<uint8_t>(width / 12);
  set->orientation_map.cell_size = 12;
  set->orientation_map.block_map = MapOf(height / 12, width / 12);
  set->orientation_map.fine_map = MapOf(4, 4);
  return set;
}

TEST_F(MinutiaeSetTest, CreatedZeroedAndReleasesItsBuffers) {
  SetPtr set(kq_extract_context_create());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->record.count, 0);
  EXPECT_EQ(set->orientation_map.block_map, nullptr);
  set->zonal_quality.cells = MapOf(2, 2);
  set->frequency_map.block_map = MapOf(2, 2);
  set->frequency_map.fine_map = MapOf(2, 2);
  set->ridge_image.pixels = MapOf(8, 8);
  // The fixture checks that every block comes back.
  kq_extract_context_release(nullptr);
}

TEST_F(MinutiaeSetTest, ShiftIntoTheCardRange) {
  SetPtr set = MakeSet(600, 600, {300, 560, 410});
  set->cores.count = 1;
  set->cores.entries[0] = {100, 400, 0, {0, 0}, 1};
  set->deltas.count = 1;
  set->deltas.entries[0] = {100, 50, 0, {0, 0}, 1};
  set->frequency_map.rows = 30;  // fewer rows than the orientation map
  set->frequency_map.columns = 50;
  set->frequency_map.cell_size = 12;
  set->frequency_map.block_map = MapOf(30, 50);
  // Read before the call, because the fit changes the map. Dropping six columns must bring cell 6
  // of row 0 to the front.
  const uint8_t first_kept = set->orientation_map.block_map[0 * 50 + 6];
  kq_extract_fit_card_range(set.get());
  // 12 * ((560 - 492) / 12 + 1) = 72 pixels, 6 map columns.
  EXPECT_EQ(set->record.minutiae[0].x, 228);
  EXPECT_EQ(set->record.minutiae[1].x, 488);
  EXPECT_EQ(set->record.minutiae[0].y, 100);
  EXPECT_EQ(set->record.image_width, 528);
  EXPECT_EQ(set->record.image_height, 600);
  EXPECT_EQ(set->orientation_map.columns, 44);
  EXPECT_EQ(set->orientation_map.rows, 50);
  EXPECT_EQ(set->orientation_map.block_map[0], first_kept);
  EXPECT_EQ(set->frequency_map.rows, 30);
  EXPECT_EQ(set->frequency_map.columns, 44);
  EXPECT_EQ(set->cores.entries[0].column, 328);
  // The delta would land at -22: kept at 0 and no longer valid.
  EXPECT_EQ(set->deltas.entries[0].column, 0);
  EXPECT_EQ(set->deltas.entries[0].valid, 0u);
  EXPECT_EQ(set->cores.entries[0].valid, 1u);
}

// In the first case the columns span 600 - 10 = 590, more than the 492 available, so no shift
// could bring both minutiae into range and the record stays as it is.
TEST_F(MinutiaeSetTest, NoShiftWhenTheSpreadIsTooWideOrTheImageSmall) {
  SetPtr wide = MakeSet(600, 620, {10, 600});
  kq_extract_fit_card_range(wide.get());
  EXPECT_EQ(wide->record.minutiae[1].x, 600);
  SetPtr small = MakeSet(480, 480, {10, 470});
  small->record.minutiae[0].x = 500;  // even beyond the range: the image decides
  kq_extract_fit_card_range(small.get());
  EXPECT_EQ(small->record.minutiae[0].x, 500);
  // The boundary itself: a largest column of exactly 492 still fits, so nothing moves.
  SetPtr inside = MakeSet(600, 600, {10, 492});
  kq_extract_fit_card_range(inside.get());
  EXPECT_EQ(inside->record.minutiae[1].x, 492);
  // A map with rows but no cell size gives no shift step: nothing moves (no division).
  SetPtr stepless = MakeSet(600, 600, {300, 560});
  stepless->orientation_map.cell_size = 0;
  kq_extract_fit_card_range(stepless.get());
  EXPECT_EQ(stepless->record.minutiae[1].x, 560);
  EXPECT_EQ(stepless->record.image_width, 600);
}

TEST_F(MinutiaeSetTest, NegativeMinutiaeAreDroppedAndLargeCropsEmptyTheMap) {
  // Spread 492 exactly with the largest at 600: shift 12 * 10 = 120 puts 108 at -12.
  SetPtr set = MakeSet(620, 620, {108, 600, 300});
  // Only the count is lowered; the buffer keeps its 51 cells per row. Ten columns are to be
  // cropped from eight, so the count has to stop at 0 instead of wrapping below it.
  set->orientation_map.columns = 8;  // a map narrower than the crop
  kq_extract_fit_card_range(set.get());
  ASSERT_EQ(set->record.count, 2);
  EXPECT_EQ(set->record.minutiae[0].x, 480);
  EXPECT_EQ(set->record.minutiae[1].x, 180);
  EXPECT_EQ(set->orientation_map.columns, 0);
}

}  // namespace
}  // namespace matcher_testing
