/*
 * Checks the 3x3 binary filters, the plane clean-up passes, the crop, pad and align helpers and
 * the block percentile threshold against expected pixels that are either written out by hand or
 * recomputed by a slow, direct model. The random inputs come from fixed seeds, so a failure
 * repeats with the same data. Kernels report through status codes: 0 is success, while 7, 9 and 14
 * are the failures provoked here. Buffers that a kernel allocates are handed back through a raw
 * pointer and have to go back through kq_free.
 */
#include "fingerprint/matcher/toolbox/binary_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class BinaryImageTest : public MatcherTest {};

// Lets a unique_ptr own an image allocated by a kernel. The buffer must be released with kq_free,
// not delete, and unique_ptr skips the deleter when the pointer is null.
struct FreeImage {
  void operator()(uint8_t* p) const { kq_free(p); }
};
using OwnedImage = std::unique_ptr<uint8_t, FreeImage>;

Plane RandomBinary(uint32_t rows, uint32_t columns, uint32_t seed) {
  Plane p = RandomPlane(rows, columns, seed, 0, 2);
  for (auto& v : p) v = v == 0 ? 0 : 1;  // two thirds ones
  return p;
}

// Ones of the clipped window around (y, x), centre excluded, and the neighbours there.
void Neighbours(const Plane& p, uint32_t rows, uint32_t columns, uint32_t y, uint32_t x,
                int* set, int* total) {
  *set = *total = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      // Widened to signed 64 bits before the offset is added, so row 0 with dy = -1 becomes -1 and
      // is rejected below instead of wrapping round to a huge unsigned row.
      const int64_t yy = int64_t{y} + dy, xx = int64_t{x} + dx;
      if ((dy == 0 && dx == 0) || yy < 0 || xx < 0 || yy >= rows || xx >= columns) continue;
      // Only neighbours inside the image count, so total is 8 in the interior, 5 on an edge and 3
      // in a corner. The rules below recognise the border by these totals.
      ++*total;
      *set += p[yy * columns + xx] != 0;
    }
}

TEST_F(BinaryImageTest, MorphologyMatchesBruteForceInAndOutOfPlace) {
  using Rule = std::function<uint8_t(uint8_t, int, int, bool)>;
  // Arguments are the pixel, the number of set neighbours, the number of neighbours that exist,
  // and whether the pixel is off the border. The result is the expected output pixel.
  struct Op {
    const char* name;
    uint32_t (*fn)(const uint8_t*, uint32_t, uint32_t, uint8_t*);
    Rule rule;
  };
  const Op ops[] = {
      {"majority", kq_binary_majority3x3,
       [](uint8_t v, int set, int total, bool) -> uint8_t {
         set += v != 0;
         // The centre has just been added to set, so a corner window holds 4 pixels and must be
         // all ones, while 6-pixel edge windows and 9-pixel interior windows need 5. A corner with
         // 3 ones out of 4 therefore becomes 0.
         return total + 1 == 4 ? set == 4 : set >= 5;
       }},
      {"erode", kq_binary_erode3x3,
       [](uint8_t v, int set, int total, bool) -> uint8_t {
         // Comparing with total rather than 8 means pixels beyond the border do not erode: a
         // corner one survives when its 3 real neighbours are ones.
         return v == 1 ? set == total : v;
       }},
      {"dilate", kq_binary_dilate3x3,
       [](uint8_t v, int set, int, bool) -> uint8_t { return v == 0 ? set > 0 : v; }},
      {"isolated", kq_binary_remove_isolated,
       [](uint8_t v, int set, int total, bool interior) -> uint8_t {
         // This filter leaves the border as it was, even where a border pixel has no equal
         // neighbour. Inside, a pixel flips only if all 8 neighbours disagree with it.
         if (!interior) return v;
         if (v == 1 && set == 0) return 0;
         if (v != 1 && set == total) return 1;
         return v;
       }},
  };
  // The 2 x 2 plane consists of corners only, so it exercises the clipped windows with no interior
  // pixel at all.
  for (auto [rows, columns] : {std::pair{2u, 2u}, {3u, 5u}, {8u, 7u}, {13u, 16u}}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const Plane src = RandomBinary(rows, columns, rows * 10 + seed);
      for (const Op& op : ops) {
        Plane expected(src.size());
        for (uint32_t y = 0; y < rows; ++y)
          for (uint32_t x = 0; x < columns; ++x) {
            int set, total;
            Neighbours(src, rows, columns, y, x, &set, &total);
            const bool interior = y > 0 && x > 0 && y + 1 < rows && x + 1 < columns;
            expected[y * columns + x] = op.rule(src[y * columns + x], set, total, interior);
          }
        // Prefilled with 9, which no rule returns for these 0/1 planes, so a pixel the kernel
        // fails to write shows up in the comparison.
        Plane out(src.size(), 9);
        ASSERT_EQ(op.fn(src.data(), rows, columns, out.data()), 0u);
        EXPECT_EQ(out, expected) << op.name << " " << rows << "x" << columns;
        // Input and output now share one buffer. A kernel that read neighbours it had already
        // overwritten would differ from expected, which was computed from the untouched src.
        Plane in_place = src;
        ASSERT_EQ(op.fn(in_place.data(), rows, columns, in_place.data()), 0u);
        EXPECT_EQ(in_place, expected) << op.name << " in place";
      }
      // Opening has to equal an erosion followed by a dilation. The dilation runs in place on the
      // eroded plane, which relies on the in-place behaviour checked just above.
      Plane eroded(src.size()), opened(src.size());
      ASSERT_EQ(kq_binary_erode3x3(src.data(), rows, columns, eroded.data()), 0u);
      ASSERT_EQ(kq_binary_dilate3x3(eroded.data(), rows, columns, eroded.data()), 0u);
      ASSERT_EQ(kq_binary_open3x3(src.data(), rows, columns, opened.data()), 0u);
      EXPECT_EQ(opened, eroded);
    }
  }
}

TEST_F(BinaryImageTest, ClearMarginsSetsBandsInBothPlanes) {
  Plane a(6 * 7, 0), b(6 * 7, 0);
  // Despite the name, the bands are set to 1, not 0. With margins of 1 before and 2 after on a 6 x
  // 7 plane, rows 1 to 3 and columns 1 to 4 are what stays 0.
  kq_binary_clear_margins(a.data(), b.data(), 6, 7, 1, 2, 1, 2);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 7; ++x) {
      const bool band = y < 1 || y >= 4 || x < 1 || x >= 5;
      EXPECT_EQ(a[y * 7 + x], band ? 1 : 0) << y << "," << x;
      EXPECT_EQ(b[y * 7 + x], band ? 1 : 0);
    }
  Plane c(12, 0), d(12, 0);
  kq_binary_clear_margins(c.data(), d.data(), 3, 4, 9, 9, 9, 9);  // wider than the plane
  EXPECT_EQ(c, Plane(12, 1));
}

TEST_F(BinaryImageTest, CoherenceCleanupInvertsOutliersWithTheirTwin) {
  Plane plane(25, 0), twin(25, 0), coherence(25, 20);
  // Index 12 is the centre (2, 2) of the 5 x 5 plane. All four of its direct neighbours differ
  // from it and its coherence of 20 is above the limit, so it flips in both planes.
  plane[12] = 1;
  twin[12] = 1;
  kq_binary_coherence_cleanup(plane.data(), twin.data(), coherence.data(), 5, 5);
  EXPECT_EQ(plane, Plane(25, 0));
  EXPECT_EQ(twin, Plane(25, 0));
  plane[12] = 1;
  // The limit is exclusive: 15 still blocks the flip, 16 would be the first value to allow it.
  coherence[12] = 15;  // not coherent enough
  kq_binary_coherence_cleanup(plane.data(), twin.data(), coherence.data(), 5, 5);
  EXPECT_EQ(plane[12], 1);
  // A full row of ones: each pixel differs from two of its four neighbours only, kept.
  Plane line(25, 0), twin2(25, 0), coh(25, 20);
  for (int x = 10; x < 15; ++x) line[x] = 1;
  const Plane before = line;
  kq_binary_coherence_cleanup(line.data(), twin2.data(), coh.data(), 5, 5);
  EXPECT_EQ(line, before);
}

// The two sweeps pixel by pixel, as the rule states them.
void ReferenceCoherenceCleanup(Plane* plane, Plane* twin, const Plane& coherence,
                               uint32_t rows, uint32_t columns) {
  // Works on the live plane, so a flip is seen by every pixel visited later, and the visiting
  // order is part of the result. It reads one pixel in each direction without a bounds check, so
  // callers must pass interior pixels only.
  auto visit = [&](uint32_t y, uint32_t x) {
    const size_t i = size_t{y} * columns + x;
    if (coherence[i] <= 15) return;
    const uint8_t v = (*plane)[i];
    const int differing = ((*plane)[i - 1] != v) + ((*plane)[i + 1] != v) +
                          ((*plane)[i - columns] != v) + ((*plane)[i + columns] != v);
    // At least three of the four direct neighbours must differ. The flip is 1 - v in byte
    // arithmetic, so a byte of 2 turns into 255 and 3 into 254. The twin is inverted from its own
    // value, not copied from the plane.
    if (differing < 3) return;
    (*plane)[i] = static_cast<uint8_t>(1 - v);
    (*twin)[i] = static_cast<uint8_t>(1 - (*twin)[i]);
  };
  for (uint32_t y = 1; y + 1 < rows; ++y)
    for (uint32_t x = 1; x + 1 < columns; ++x) visit(y, x);
  // The second sweep starts from the first one's result and runs in the opposite order. The
  // unsigned counters stop at 1 and so never wrap, but rows - 2 and columns - 2 need planes of at
  // least 2 x 2.
  for (uint32_t y = rows - 2; y >= 1; --y)
    for (uint32_t x = columns - 2; x >= 1; --x) visit(y, x);
}

TEST_F(BinaryImageTest, CoherenceCleanupMatchesTheSweepsPixelByPixel) {
  // Rows shorter than, equal to and longer than the groups the sweeps skip, sparse and dense
  // outliers (where flips change what later pixels see), and planes holding other bytes.
  uint32_t seed = 40;
  for (auto [rows, columns] : {std::pair{3u, 3u}, {5u, 17u}, {18u, 16u}, {9u, 18u}, {12u, 33u},
                               {40u, 47u}, {21u, 64u}}) {
    for (int style = 0; style < 3; ++style) {
      // 0: ones and zeros at random; 1: about one pixel in twenty set; 2: the bytes 0 to 3.
      Plane plane = RandomPlane(rows, columns, seed++, 0, style == 0 ? 1 : style == 1 ? 19 : 3);
      if (style == 1) {
        for (auto& p : plane) p = p == 0 ? 1 : 0;
      }
      // Drawn independently of plane, so a kernel that copied the flipped pixel into the twin
      // instead of inverting the twin's own value would be caught.
      Plane twin = RandomPlane(rows, columns, seed++, 0, 1);
      // Values from 10 to 25 lie on both sides of the limit of 15, so some pixels are open to
      // flipping and others are not.
      const Plane coherence = RandomPlane(rows, columns, seed++, 10, 25);
      // The expected planes are copied first because both the reference and the kernel modify
      // their arguments.
      Plane want = plane, want_twin = twin;
      ReferenceCoherenceCleanup(&want, &want_twin, coherence, rows, columns);
      kq_binary_coherence_cleanup(plane.data(), twin.data(), coherence.data(), rows, columns);
      EXPECT_EQ(plane, want) << rows << "x" << columns << " style " << style;
      EXPECT_EQ(twin, want_twin) << rows << "x" << columns << " style " << style;
    }
  }
}

TEST_F(BinaryImageTest, LineSmoothing) {
  Plane row = {10, 20, 30, 60, 0, 0, 0, 0};
  // Four samples are read from offset 0 and written from offset 4. Inner samples are truncated
  // means of three, (20 + 30 + 60) / 3 = 36, and the ends are means of two, (10 + 20) / 2 = 15 and
  // (30 + 60) / 2 = 45.
  kq_line_smooth3(row.data(), 4, 0, 4, 1);
  EXPECT_EQ(row, (Plane{10, 20, 30, 60, 15, 20, 36, 45}));
  Plane column = {10, 0, 20, 0, 40, 0};  // along a stride of 2, written in place
  // In place, the middle sample must still use the old first value: (10 + 20 + 40) / 3 = 23.
  // Reading the freshly written 15 would give 25. The zeros between the samples must stay
  // untouched.
  kq_line_smooth3(column.data(), 3, 0, 0, 2);
  EXPECT_EQ(column, (Plane{15, 0, 23, 0, 30, 0}));
  Plane one = {7, 0};
  // A single sample has no neighbour to average with and is copied as it is.
  kq_line_smooth3(one.data(), 1, 0, 1, 1);
  EXPECT_EQ(one, (Plane{7, 7}));
}

TEST_F(BinaryImageTest, CopyWindowCopiesTheOverlapOnly) {
  const Plane src = RandomPlane(5, 6, 4);
  // The 4 x 3 window slides from wholly before the 5 x 6 source to wholly past it. Offsets (1, 1)
  // put it entirely inside, and those such as (-3, -2) leave only one corner pixel overlapping.
  for (int ro = -7; ro <= 7; ro += 2) {
    for (int co = -8; co <= 8; co += 3) {
      Plane dst(4 * 3, 0xEE);
      kq_img_copy_window(src.data(), 5, 6, 4, 3, ro, co, dst.data());
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) {
          const int sy = y + ro, sx = x + co;
          const bool inside = sy >= 0 && sx >= 0 && sy < 5 && sx < 6;
          // Window pixels without a source pixel must keep the 0xEE they were filled with, since
          // the kernel may not clear them.
          EXPECT_EQ(dst[y * 3 + x], inside ? src[sy * 6 + sx] : 0xEE) << ro << "," << co;
        }
    }
  }
}

TEST_F(BinaryImageTest, CropToBlocks) {
  const Plane src = RandomPlane(37, 50, 5);
  uint8_t* raw = nullptr;
  uint32_t rows = 0, columns = 0;
  int32_t ro = 0, co = 0;
  // Each side is cut down to a multiple of 16 and the surplus is split between both ends: 37 - 32
  // = 5 drops 2 rows at the top, 50 - 48 = 2 drops 1 column at the left.
  ASSERT_EQ(kq_img_crop_to_blocks(src.data(), 37, 50, 16, &raw, &rows, &columns, &ro, &co), 0u);
  OwnedImage out(raw);
  EXPECT_EQ(rows, 32u);
  EXPECT_EQ(columns, 48u);
  EXPECT_EQ(ro, 2);
  EXPECT_EQ(co, 1);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < columns; ++x)
      ASSERT_EQ(raw[y * columns + x], src[(y + 2) * 50 + x + 1]);
  // 15 rows do not hold one block of 16, which is refused with 14, as is a block size of 0. The
  // first buffer already belongs to out, so reusing raw here cannot lose it.
  EXPECT_EQ(kq_img_crop_to_blocks(src.data(), 15, 50, 16, &raw, &rows, &columns, &ro, &co),
            14u);
  EXPECT_EQ(kq_img_crop_to_blocks(src.data(), 37, 50, 0, &raw, &rows, &columns, &ro, &co), 14u);
}

TEST_F(BinaryImageTest, ExtendSmoothGrowsRingByRing) {
  const Plane src = {10, 20, 30, 40};
  Plane out(16, 0xEE);
  // The 2 x 2 source sits at (1, 1) of the 4 x 4 output. Each side of the ring is the smoothed
  // neighbouring line, so the top gets (10 + 20) / 2 = 15 twice and the left gets (10 + 30) / 2 =
  // 20 twice. The corners equal the nearest source pixel.
  kq_img_extend_smooth(src.data(), 2, 2, 4, 4, 1, 1, out.data());
  EXPECT_EQ(out, (Plane{10, 15, 15, 20,  //
                        20, 10, 20, 30,  //
                        20, 30, 40, 30,  //
                        30, 35, 35, 40}));
  // A flat image extends flat however far the rings go.
  const Plane flat(9, 77);
  Plane wide(11 * 8, 0);
  // The padding is lopsided: 5 rows above, 3 below, none on the left and 5 columns on the right,
  // so the sides run out of rings at different times.
  kq_img_extend_smooth(flat.data(), 3, 3, 11, 8, 5, 0, wide.data());
  EXPECT_EQ(wide, Plane(wide.size(), 77));
}

TEST_F(BinaryImageTest, GroupMax) {
  Plane v = {1, 5, 2, 7, 3, 0, 4};
  // Every value is replaced by the maximum of its group of three, in place. The seventh value
  // forms a short group of its own and keeps its 4.
  kq_group_max(v.data(), 7, 3);
  EXPECT_EQ(v, (Plane{5, 5, 5, 7, 7, 7, 4}));
}

TEST_F(BinaryImageTest, ExtendBandMaxKeepsTheInnerImage) {
  const Plane flat(20 * 20, 90);
  Plane out(24 * 26, 0);
  ASSERT_EQ(kq_img_extend_band_max(flat.data(), 20, 20, 24, 26, 2, 3, out.data()), 0u);
  EXPECT_EQ(out, Plane(out.size(), 90));
  const Plane src = RandomPlane(20, 18, 6);
  ASSERT_EQ(kq_img_extend_band_max(src.data(), 20, 18, 24, 26, 2, 3, out.data()), 0u);
  // The outer 2 pixels of the source are left out because smoothing alters them. Everything
  // further in must arrive unchanged, shifted by the offsets 2 and 3.
  for (uint32_t y = 2; y < 18; ++y)
    for (uint32_t x = 2; x < 16; ++x) ASSERT_EQ(out[(y + 2) * 26 + x + 3], src[y * 18 + x]);
  // The padding above the image carries the top band's maximum, smoothed twice: a bright
  // first row raises it.
  Plane dark(20 * 18, 10);
  for (uint32_t x = 0; x < 18; ++x) dark[x] = 200;
  ASSERT_EQ(kq_img_extend_band_max(dark.data(), 20, 18, 24, 26, 2, 3, out.data()), 0u);
  EXPECT_GT(out[0 * 26 + 10], 150);
  EXPECT_LT(out[23 * 26 + 10], 20);
  // An output of the source's own size has no room for a row offset of 2, as 2 + 20 exceeds 20
  // rows, and the call returns 7.
  EXPECT_EQ(kq_img_extend_band_max(src.data(), 20, 18, 20, 18, 2, 0, out.data()), 7u);
}

TEST_F(BinaryImageTest, ExtendBandMaxCountsAnEarlyRowOrColumnForTheFirstBandOnly) {
  // A 12 x 12 image: its first 8 rows (or columns) bright, the last 4 dark. The bottom (or
  // right) band is the last 8 rows less those among the first 8, so only the dark 4, and the
  // padding far below (or right of) the image is dark.
  struct Case {
    bool split_rows;
    uint32_t probe_y, probe_x;
  };
  for (const Case& c : {Case{true, 19, 8}, Case{false, 8, 19}}) {
    Plane src(12 * 12);
    for (uint32_t y = 0; y < 12; ++y)
      for (uint32_t x = 0; x < 12; ++x) src[y * 12 + x] = (c.split_rows ? y : x) < 8 ? 200 : 10;
    Plane out(20 * 20, 0);
    ASSERT_EQ(kq_img_extend_band_max(src.data(), 12, 12, 20, 20, 2, 2, out.data()), 0u);
    EXPECT_EQ(out[c.probe_y * 20 + c.probe_x], 10) << (c.split_rows ? "rows" : "columns");
    // The opposite padding carries the bright first band.
    EXPECT_EQ(out[(c.split_rows ? 0 : 8) * 20 + (c.split_rows ? 8 : 0)], 200);
  }
}

TEST_F(BinaryImageTest, AlignToBlocksCropsSmallAndPadsLargeRemainders) {
  struct Case {
    uint32_t rows, columns;
    uint32_t out_rows, out_columns;
    int32_t ro, co;
  };
  // With blocks of 16, a remainder of 4 is cropped and one of 5 is padded. 100 loses 4 lines, 2 of
  // them in front, giving offset 2; 101 gains 11 to reach 112, 5 of them in front, giving offset
  // -5. Rows and columns are decided separately.
  const Case cases[] = {{100, 96, 96, 96, 2, 0},
                        {101, 96, 112, 96, -5, 0},
                        {96, 101, 96, 112, 0, -5},
                        {100, 101, 96, 112, 2, -5},
                        {96, 96, 96, 96, 0, 0}};
  for (const Case& k : cases) {
    const Plane src = RandomPlane(k.rows, k.columns, k.rows + k.columns);
    for (uint32_t mode : {0u, 1u, 2u}) {
      uint8_t* raw = nullptr;
      uint32_t rows = 0, columns = 0;
      int32_t ro = 0, co = 0;
      ASSERT_EQ(kq_img_align_to_blocks(src.data(), k.rows, k.columns, 16, mode, &raw, &rows,
                                       &columns, &ro, &co),
                0u);
      OwnedImage out(raw);
      EXPECT_EQ(rows, k.out_rows);
      EXPECT_EQ(columns, k.out_columns);
      EXPECT_EQ(ro, k.ro);
      EXPECT_EQ(co, k.co);
      // Source pixel (y + ro, x + co) lands on (y, x) inside the kept (uncropped) part of the
      // source; band maxima smooth a 2-pixel frame of that part as well.
      const int frame = mode == 1 ? 2 : 0;
      const int row_lo = std::max(k.ro, 0), col_lo = std::max(k.co, 0);
      // A cropped side keeps only as many lines as the output has, so 100 rows keep 2 to 97. A
      // padded or unchanged side keeps the whole source, so 101 rows keep 0 to 100.
      const int row_hi = k.ro > 0 ? row_lo + static_cast<int>(rows) : static_cast<int>(k.rows);
      const int col_hi =
          k.co > 0 ? col_lo + static_cast<int>(columns) : static_cast<int>(k.columns);
      for (int y = 0; y < static_cast<int>(rows); ++y)
        for (int x = 0; x < static_cast<int>(columns); ++x) {
          const int sy = y + ro, sx = x + co;
          const bool inside = sy >= row_lo && sx >= col_lo && sy < row_hi && sx < col_hi;
          const bool deep = sy >= row_lo + frame && sx >= col_lo + frame &&
                            sy < row_hi - frame && sx < col_hi - frame;
          if (deep) {
            ASSERT_EQ(raw[y * columns + x], src[sy * k.columns + sx]) << mode;
          } else if (!inside && mode == 2) {
            ASSERT_EQ(raw[y * columns + x], 0);
          }
        }
    }
  }
  uint8_t* raw = nullptr;
  uint32_t rows, columns;
  int32_t ro, co;
  const Plane small(47 * 60, 1);
  // Refused with 14, although the remainders 15 and 12 are both large enough to be padded in the
  // cases above.
  EXPECT_EQ(kq_img_align_to_blocks(small.data(), 47, 60, 16, 0, &raw, &rows, &columns, &ro, &co),
            14u);
}

TEST_F(BinaryImageTest, PaddingRoom) {
  // The result fits growing each side by 8, rounding down to whole blocks and subtracting the
  // original area: 128 * 96 - 120 * 100 = 288. For 100 x 100 the rounded area, 96 * 96, is smaller
  // than the image, so the room is 0 instead of negative.
  EXPECT_EQ(kq_padding_room(120, 100, 16, 1), 288u);
  EXPECT_EQ(kq_padding_room(100, 100, 16, 1), 0u);
  // s = 2 grows the image by 4 instead of 8.
  EXPECT_EQ(kq_padding_room(122, 122, 16, 1), 8u * 8 * 256 - 122 * 122);
  // 122 + 4 = 126 only reaches 112, which is below the original size, while 124 + 4 = 128 just
  // makes eight blocks. A block size or scale of 0 also yields 0.
  EXPECT_EQ(kq_padding_room(122, 122, 16, 2), 0u);
  EXPECT_EQ(kq_padding_room(124, 124, 16, 2), 8u * 8 * 256 - 124 * 124);
  EXPECT_EQ(kq_padding_room(120, 100, 0, 1), 0u);
  EXPECT_EQ(kq_padding_room(120, 100, 16, 0), 0u);
}

TEST_F(BinaryImageTest, PercentileBinarisation) {
  // 2 x 2 blocks plus strips. Values uniform over the byte range, or only the last and
  // first levels of runs of 16 (value + 128 = 16 k + 15 or 16 k), where a block's count
  // reaches the share exactly at a run's end or just after it.
  struct Case {
    uint32_t b;
    bool run_edges;
  };
  const Case cases[] = {{8, false}, {8, true}, {5, true}, {12, false}, {12, true}, {1, false}};
  for (const Case& c : cases) {
    // For b = 8 this is 20 x 23: two whole blocks each way, a strip of 4 rows and one of 7
    // columns. For b = 1 it is 2 x 2 with no strip left over.
    const uint32_t b = c.b, rows = 2 * b + b / 2, columns = 3 * b - 1;  // 2 x 2 blocks
    std::vector<int8_t> image(rows * columns);
    std::mt19937 rng(3 + b);
    for (auto& v : image) {
      // One draw per statement: the order of a sum's operands is the compiler's.
      int level = 0;
      if (c.run_edges) {
        const int step = static_cast<int>(rng() % 16);
        const int edge = static_cast<int>(rng() % 2);
        level = 16 * step + 15 * edge;
      } else {
        level = static_cast<int>(rng() % 256);
      }
      v = static_cast<int8_t>(level - 128);
    }
    // One entry per whole block, row by row, so the top right block is switched off.
    const Plane mask = {1, 0, 1, 1};
    // Shares at the bottom, inside and at the top of the range, and past it (never reached).
    for (uint32_t p : {0u, 10u, 37u, 50u, 62u, 75u, 99u, 100u, 250u}) {
      SCOPED_TRACE(testing::Message() << "b " << b << " edges " << c.run_edges << " p " << p);
      Plane ridge(image.size(), 5), valley(image.size(), 5);
      ASSERT_EQ(kq_block_percentile_binarise(image.data(), nullptr, rows, columns, mask.data(),
                                             b, p, ridge.data(), valley.data()),
                0u);
      // The block that is switched off keeps threshold 0 and still takes part in the smoothing
      // below, where it influences its neighbours.
      std::vector<int8_t> thresholds(4, 0);
      for (uint32_t k = 0; k < 4; ++k) {
        if (!mask[k]) continue;
        std::vector<int> values;
        for (uint32_t y = (k / 2) * b; y < (k / 2 + 1) * b; ++y)
          for (uint32_t x = (k % 2) * b; x < (k % 2 + 1) * b; ++x)
            values.push_back(image[y * columns + x]);
        // Stays at 127 when no level exceeds the share, which is the case for p = 100 and p = 250
        // because the percentage never passes 100.
        int level = 127;
        for (int t = -128; t <= 127; ++t) {
          const auto below =
              std::count_if(values.begin(), values.end(), [t](int v) { return v <= t; });
          // The percentage is truncated before a strict comparison. With b = 8 and p = 50, 32 of
          // 64 pixels give 50 and do not suffice, while 33 give 51. With b = 12 and p = 0, one
          // pixel of 144 truncates to 0, so two are needed.
          if (100 * below / static_cast<int>(b * b) > static_cast<int>(p)) {
            level = t;
            break;
          }
        }
        thresholds[k] = static_cast<int8_t>(level);
      }
      // Thresholds are smoothed across the 2 x 2 grid of blocks before use, so a pixel is compared
      // with a blend rather than with its own block's level.
      ASSERT_EQ(kq_img_binomial3x3_s8(thresholds.data(), 2, 2, thresholds.data()), 0u);
      for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < columns; ++x) {
          const uint32_t by = y / b, bx = x / b;
          const size_t i = y * columns + x;
          // Leftover strips and switched-off blocks are 1 in both planes, the only place where the
          // two agree. The range tests come first because mask has no entry for the strips.
          if (by >= 2 || bx >= 2 || !mask[by * 2 + bx]) {
            ASSERT_EQ(ridge[i], 1);
            ASSERT_EQ(valley[i], 1);
            continue;
          }
          // Strictly below: a pixel equal to the threshold gets ridge 1 and valley 0.
          const bool below = image[i] < thresholds[by * 2 + bx];
          ASSERT_EQ(ridge[i], below ? 0 : 1) << y << " " << x;
          ASSERT_EQ(valley[i], below ? 1 : 0) << y << " " << x;
        }
    }
  }
}

TEST_F(BinaryImageTest, PercentileBinarisationRefusesBlocksOfSizeZero) {
  const std::vector<int8_t> image(16, 0);
  const Plane mask(1, 1);
  Plane ridge(16, 5), valley(16, 5);
  // A block size of 0 is reported as 7 here, whereas kq_img_crop_to_blocks answers 14 to the same
  // mistake.
  EXPECT_EQ(kq_block_percentile_binarise(image.data(), nullptr, 4, 4, mask.data(), 0, 50,
                                         ridge.data(), valley.data()),
            7u);
}

TEST_F(BinaryImageTest, AllocationFailuresReportNineAndLeakNothing) {
  const Plane src = RandomPlane(40, 41, 8);
  ForEachAllocationFailure([&] {
    uint8_t* raw = nullptr;
    uint32_t rows, columns;
    int32_t ro, co;
    const uint32_t status = kq_img_align_to_blocks(src.data(), 40, 41, 8, 1, &raw, &rows,
                                                   &columns, &ro, &co);
    // After a failed allocation the call must return 9 and have released whatever it had obtained,
    // so only the successful branch frees raw.
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(status, 9u);
    } else {
      EXPECT_EQ(status, 0u);
      kq_free(raw);
    }
  });
  ForEachAllocationFailure([&] {
    Plane out(src.size(), 3);
    const uint32_t status = kq_binary_open3x3(src.data(), 40, 41, out.data());
    EXPECT_EQ(status, kq_alloc_failure_hit() ? 9u : 0u);
  });
}

}  // namespace
}  // namespace matcher_testing
