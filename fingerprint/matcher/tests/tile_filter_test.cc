/*
 * Checks the tile-wise spectral filter of an image, the weight tables it uses and the band-pass
 * enhancement built on both. Small callbacks stand in for the real filter: one leaves the spectrum
 * alone, one replaces it by a flat tile, one fails, so that transform loss, overlap blending and
 * error passing can be looked at separately. The expected pixels of the blending tests are worked
 * out again here in integer arithmetic and compared exactly. The last tests freeze the tables and
 * rebuild the enhancement from its padding, filtering and cropping steps.
 */
#include "fingerprint/matcher/image/tile_filter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "fingerprint/matcher/toolbox/binary_image.h"
#include "fingerprint/matcher/toolbox/filter_tables.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class TileFilterTest : public MatcherTest {};

// Returning 0 without touching the spectrum means success, so whatever changes in the image comes
// from the transforms and the blending.
uint32_t Identity(int32_t*, int32_t*, uint32_t, uint8_t*, uint32_t, const void*) { return 0; }

// Replaces each tile by a constant: the next value of the list in the context.
struct ConstantTiles {
  const uint8_t* values;
  // A pointer, because the callback receives its context as const and still has to advance the
  // position from tile to tile.
  int* next;
};
// Clears the half spectrum of n rows by n / 2 + 1 columns (64 * 33 = 2112 values for n = 64) and
// sets its first term alone. With 64-point tiles the value 50 gives (50 - 128) * 4096 = -319488,
// which must come back as a flat tile of 50. There is no bounds check: the list needs one value
// per tile.
uint32_t Constant(int32_t* re, int32_t* im, uint32_t n, uint8_t*, uint32_t, const void* c) {
  const auto* tiles = static_cast<const ConstantTiles*>(c);
  const size_t count = size_t{n} * (n / 2 + 1);
  std::memset(re, 0, count * sizeof(int32_t));
  std::memset(im, 0, count * sizeof(int32_t));
  re[0] = (int32_t{tiles->values[(*tiles->next)++]} - 128) * 4096;
  return 0;
}

// The non-zero status must end the filter and come back to its caller unchanged.
uint32_t Stop(int32_t*, int32_t*, uint32_t, uint8_t*, uint32_t, const void*) { return 5; }

TEST_F(TileFilterTest, WorkspaceSizes) {
  EXPECT_EQ(kq_img_tile_filter_workspace(32), 11652u);
  EXPECT_EQ(kq_img_tile_filter_workspace(64), 45828u);
}

TEST_F(TileFilterTest, IdentityFilterKeepsTheImage) {
  // The third number is the base-2 logarithm of the tile size: 6 selects 64-point tiles, 5 selects
  // 32-point ones. The shapes cover an image of exactly one tile and sizes that are no multiple of
  // the tile step.
  for (auto [h, w, l] : {std::tuple{64u, 64u, 6u}, {100u, 90u, 6u}, {57u, 41u, 5u}}) {
    const Plane in = RandomPlane(h, w, h + w);
    Plane out(in.size(), 0);
    // Three spare bytes let the workspace begin at an odd address and still be large enough: the
    // calls below pass data() + 1 and two bytes more than required. The filter therefore may not
    // rely on the caller for alignment.
    std::vector<uint8_t> ws(kq_img_tile_filter_workspace(1u << l) + 3);
    const uint32_t s = l == 6 ? kq_img_tile_filter64(out.data(), in.data(), h, w, 32,
                                                     ws.data() + 1, ws.size() - 1, Identity,
                                                     nullptr)
                              : kq_img_tile_filter32(out.data(), in.data(), h, w, 16,
                                                     ws.data() + 1, ws.size() - 1, Identity,
                                                     nullptr);
    ASSERT_EQ(s, 0u);
    // What the floored stages lose on the way there and back: up to 4 grey levels through
    // the 64-point kernels (their last stages floor the finest twiddles' products), 1 through
    // the 32-point ones, over 40 random planes of each shape.
    const int tolerance = l == 6 ? 4 : 3;
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_NEAR(out[i], in[i], tolerance) << h << "x" << w;
    }
  }
}

TEST_F(TileFilterTest, OverlapsBlendWithLinearRamps) {
  // 64 x 96 with overlap 32: two tiles side by side, origins 0 and 32.
  const uint8_t values[] = {50, 200};
  int next = 0;
  const ConstantTiles tiles = {values, &next};
  // The input content is irrelevant, as Constant overwrites the spectrum of each tile.
  const Plane in(64 * 96, 0);
  Plane out(in.size(), 0);
  std::vector<uint8_t> ws(kq_img_tile_filter_workspace(64));
  ASSERT_EQ(kq_img_tile_filter64(out.data(), in.data(), 64, 96, 32, ws.data(), ws.size(),
                                 Constant, &tiles),
            0u);
  EXPECT_EQ(next, 2);
  // 65536 / 33 = 1985, the ramp step for an overlap of 32 columns; dividing by 33 keeps both ends
  // of the ramp short of full weight.
  const int64_t qx = 65536 / 33;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 96; ++x) {
      int want = x < 32 ? 50 : 200;
      // Columns 32 to 63 belong to both tiles. At x = 32 the weight is 1985 >> 8 = 7 and the pixel
      // 50 + ((7 * 150 + 128) >> 8) = 54; at x = 63 the weight is 248 and the pixel 195. The step
      // to 200 comes at column 64.
      if (x >= 32 && x < 64) {
        const int64_t wx = ((x - 32 + 1) * qx) >> 8;
        want = static_cast<int>(50 + ((wx * (200 - 50) + 128) >> 8));
      }
      ASSERT_EQ(out[y * 96 + x], want) << y << "," << x;
    }
  }
}

TEST_F(TileFilterTest, OverlapsBlendDownwardsAndInTheCorner) {
  // 96 x 96 with overlap 32: 2 x 2 tiles with origins 0 and 32 on both axes. The expected
  // output follows the blending rule tile by tile: rows below the top overlap and columns
  // right of the left overlap copied, the overlaps ramped with qy, qx and P = qy qx >> 16.
  const uint8_t values[] = {50, 200, 120, 30};
  // Tiles are visited row by row, so the list reads top left, top right, bottom left, bottom
  // right.
  int next = 0;
  const ConstantTiles tiles = {values, &next};
  const Plane in(96 * 96, 0);
  Plane out(in.size(), 0);
  std::vector<uint8_t> ws(kq_img_tile_filter_workspace(64));
  ASSERT_EQ(kq_img_tile_filter64(out.data(), in.data(), 96, 96, 32, ws.data(), ws.size(),
                                 Constant, &tiles),
            0u);
  EXPECT_EQ(next, 4);
  std::vector<int64_t> want(96 * 96, 0);
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      const int64_t t = values[2 * a + b];
      // The first tile on an axis has no earlier neighbour there; an overlap of 0 makes the ramp
      // branches below false for it.
      const int oy = a == 0 ? 0 : 32, ox = b == 0 ? 0 : 32;
      // With both overlaps at 32, qy = qx = 1985 and p = 3940225 >> 16 = 60. The corner weight
      // then runs from 60 >> 8 = 0 to (32 * 32 * 60) >> 8 = 240.
      const int64_t qy = 65536 / (oy + 1), qx = 65536 / (ox + 1), p = (qy * qx) >> 16;
      for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 64; ++j) {
          int64_t& o = want[(32 * a + i) * 96 + 32 * b + j];
          // 256 marks a plain copy. The ramps end at 248 and the corner at 240, so no blended
          // pixel is mistaken for one.
          int64_t w = 256;
          if (i < oy && j < ox) {
            w = (int64_t{i + 1} * (j + 1) * p) >> 8;
          } else if (i < oy) {
            w = ((i + 1) * qy) >> 8;
          } else if (j < ox) {
            w = ((j + 1) * qx) >> 8;
          }
          // The floor matters when a tile is darker than what lies under it. For t = 30 over o =
          // 200 with w = 7 the quotient is -1062 / 256 = -4.15, which must become -5 and give 195;
          // integer division would cut it to -4. Since o holds the result of the earlier tiles,
          // the tile order is part of the expected value.
          o = w == 256 ? t : o + static_cast<int64_t>(std::floor((w * (t - o) + 128) / 256.0));
        }
      }
    }
  }
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) ASSERT_EQ(out[y * 96 + x], want[y * 96 + x]) << y << "," << x;
  }
}

TEST_F(TileFilterTest, RefusalsAndCallbackStatus) {
  const Plane in(70 * 70, 9);
  Plane out(in.size());
  std::vector<uint8_t> ws(kq_img_tile_filter_workspace(64));
  // A height of 63 is one row short of a tile and gives 14, a workspace five bytes too small gives
  // 1, and the callback's own 5 passes through. The calls differ in one respect each, so a status
  // can be tied to its cause.
  EXPECT_EQ(kq_img_tile_filter64(out.data(), in.data(), 63, 70, 32, ws.data(), ws.size(),
                                 Identity, nullptr),
            14u);
  EXPECT_EQ(kq_img_tile_filter64(out.data(), in.data(), 70, 70, 32, ws.data(), ws.size() - 5,
                                 Identity, nullptr),
            1u);
  EXPECT_EQ(kq_img_tile_filter64(out.data(), in.data(), 70, 70, 32, ws.data(), ws.size(), Stop,
                                 nullptr),
            5u);
  EXPECT_EQ(kq_img_tile_filter(out.data(), in.data(), 70, 70, 32, ws.data(), ws.size(), 4,
                               nullptr, nullptr, Identity, nullptr),
            7u);
}

// The weight acts as (w + 1) / 256: weight 0 turns 256 into 1 and -512 into -2, while weight 255
// leaves 256 as it is. The filter takes a null scratch pointer of size 0.
TEST_F(TileFilterTest, WeightZeroStillPassesOne256th) {
  std::vector<int32_t> re(32 * 17, 256), im(32 * 17, -512);
  std::vector<uint8_t> w(32 * 17, 0);
  w[1] = 255;
  ASSERT_EQ(kq_fft_weight_filter(re.data(), im.data(), 32, nullptr, 0, w.data()), 0u);
  EXPECT_EQ(re[0], 1);
  EXPECT_EQ(im[0], -2);
  EXPECT_EQ(re[1], 256);
}

// The generated tables: the listed radial samples exact, the symmetries, frozen CRCs.
TEST_F(TileFilterTest, FilterTablesAreFrozen) {
  struct Table {
    const uint8_t* data;
    uint32_t n;
    std::vector<uint8_t> row0_head;
  };
  const Table tables[] = {
      {kq_tables::kBandpass338, 64, {0, 9, 33, 68, 108, 147, 181, 208, 227, 239}},
      {kq_tables::kBandpass374, 64, {0, 10, 39, 80, 124, 165, 199, 222, 238, 247}},
      {kq_tables::kBandpass508, 64, {0, 19, 68, 128, 181, 218, 239, 249, 253, 255}},
      {kq_tables::kBandpass1000, 64, {0, 66, 178, 238, 253, 255, 237, 194, 136, 75}},
      {kq_tables::kWeight500, 32, {60, 64, 77, 105, 159, 240, 228, 92, 25, 6}},
      {kq_tables::kWeight363, 32, {93, 95, 102, 114, 132, 159, 196, 236, 255, 221}},
      {kq_tables::kWeight420, 32, {56, 58, 65, 77, 98, 132, 185, 247, 251, 158}},
  };
  // Stored templates depend on these tables: a change here is a format change.
  const uint32_t frozen[] = {0x4d613112, 0xb23b6a2e, 0xce3f574c, 0x89716d08,
                             0x07930ed2, 0xb880c507, 0x20a28cea};
  int index = 0;
  for (const Table& t : tables) {
    // The tables store n rows of n / 2 + 1 columns, like the spectra they multiply.
    const uint32_t half = t.n / 2 + 1;
    EXPECT_EQ(std::vector<uint8_t>(t.data, t.data + t.row0_head.size()), t.row0_head);
    // Rows ky and n - ky hold opposite vertical frequencies and must match, for example 1 and 63
    // when n = 64. Row 0 is left out because its partner would be row n, past the end.
    for (uint32_t ky = 1; ky < t.n; ++ky)
      for (uint32_t kx = 0; kx < half; ++kx)
        ASSERT_EQ(t.data[ky * half + kx], t.data[(t.n - ky) * half + kx]);
    // Swapping the axes is checked on the square where both indices are stored columns.
    for (uint32_t ky = 0; ky < half; ++ky)
      for (uint32_t kx = 0; kx < half; ++kx)
        ASSERT_EQ(t.data[ky * half + kx], t.data[kx * half + ky]);
    // The checksum covers the whole table, 2112 bytes for n = 64 and 544 for n = 32, and so
    // catches changes that the first samples and the symmetries would let through.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, t.data, t.n * half));
    EXPECT_EQ(crc, frozen[index]) << "table " << index << " crc 0x" << std::hex << crc;
    ++index;
  }
}

TEST_F(TileFilterTest, BandpassBands) {
  const Plane img = RandomPlane(80, 70, 3);
  Plane out(img.size());
  // These resolutions lie outside the accepted bands. 356 and 357 form the gap between the first
  // two tables, as 355 and 358 are accepted below.
  for (uint32_t dpi : {322u, 356u, 357u, 391u, 400u, 491u, 525u, 983u, 1017u}) {
    EXPECT_EQ(kq_img_bandpass_enhance(img.data(), 80, 70, dpi, out.data()), 13u) << dpi;
  }
  struct Band {
    uint32_t dpi;
    const uint8_t* table;
  };
  for (Band b : {Band{355, kq_tables::kBandpass338}, Band{358, kq_tables::kBandpass374},
                 Band{500, kq_tables::kBandpass508}, Band{1000, kq_tables::kBandpass1000}}) {
    ASSERT_EQ(kq_img_bandpass_enhance(img.data(), 80, 70, b.dpi, out.data()), 0u);
    // Expected output built by hand: 4 pixels of smooth border on each side turn 80 x 70 into 88 x
    // 78, the padded image is filtered, and the centre is cut out again.
    Plane padded(88 * 78), filtered(88 * 78), expected(img.size());
    kq_img_extend_smooth(img.data(), 80, 70, 88, 78, 4, 4, padded.data());
    std::vector<uint8_t> ws(kq_img_tile_filter_workspace(64));
    ASSERT_EQ(kq_img_tile_filter64(filtered.data(), padded.data(), 88, 78, 32, ws.data(),
                                   ws.size(), kq_fft_weight_filter, b.table),
              0u);
    kq_img_copy_window_centred(filtered.data(), 88, 78, 80, 70, expected.data());
    EXPECT_EQ(out, expected) << b.dpi;
  }
  // 55 rows grow to 63 with the border, one short of a 64-point tile, hence the same status 14 as
  // in RefusalsAndCallbackStatus.
  EXPECT_EQ(kq_img_bandpass_enhance(img.data(), 55, 70, 500, out.data()), 14u);
  ForEachAllocationFailure([&] {
    // Filling the output with 1 makes a partial write visible: after a failed allocation the
    // caller's image must be as it was.
    Plane o(img.size(), 1);
    const uint32_t s = kq_img_bandpass_enhance(img.data(), 80, 70, 500, o.data());
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(s, 9u);
      EXPECT_EQ(o, Plane(img.size(), 1));
    }
  });
}

}  // namespace
}  // namespace matcher_testing
