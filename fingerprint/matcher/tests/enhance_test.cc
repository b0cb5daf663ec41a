/*
 * Checks the frequency-domain enhancement of ridge images, from the packed filter tables up to
 * whole images. The first tests unpack the tables, pin how period, orientation and quality select
 * a filter, and run single filters on a tiny spectrum. The later ones build a striped Context,
 * enhance it and judge the output by correlation, by counting zero pixels or by equality with
 * ReferenceEnhance. Output buffers are mostly prefilled with 5, so a pixel the enhancer fails to
 * write cannot pass for a 0.
 */
#include "fingerprint/matcher/extract/enhance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "fingerprint/matcher/extract/block_orientation.h"
#include "fingerprint/matcher/extract/filter_banks.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/toolbox/fft.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace matcher_testing {
namespace {

class EnhanceTest : public MatcherTest {};

// Decodes one filter into its cell gains; the code's length through *used.
std::vector<int> Decode(const uint8_t* code, size_t* used) {
  std::vector<int> cells;
  const uint8_t* start = code;
  // A byte with the top bit set is followed by as many literal gains as its low seven bits say;
  // without that bit it stands for a run of zero cells, and a 0 byte ends the code. The bytes
  // 0x83, 128, 64, 255, 6, 0 thus give 128, 64, 255 and then six zeros.
  while (*code != 0) {
    uint32_t run = *code & 0x7F;
    if (*code++ & 0x80) {
      for (uint32_t k = 0; k < run; ++k) cells.push_back(*code++);
    } else {
      cells.insert(cells.end(), run, 0);
    }
  }
  *used = static_cast<size_t>(code - start) + 1;
  return cells;
}

TEST_F(EnhanceTest, FilterBanksCoverEveryCellWithTheDescribedShape) {
  struct Bank {
    uint32_t n;
    const uint8_t* data;
    const uint16_t* offsets;
    uint32_t size;
  };
  const Bank banks[] = {
      {32, kq_filter_bank32, kq_filter_bank32_offsets, kq_filter_bank32_size},
      {16, kq_filter_bank16, kq_filter_bank16_offsets, kq_filter_bank16_size},
  };
  for (const Bank& bank : banks) {
    // The spectrum of a real image is symmetric, so a filter stores n / 2 + 1 columns for each of
    // its n rows: 17 for n = 32 and 9 for n = 16.
    const uint32_t half = bank.n / 2 + 1;
    int largest = 0;
    size_t total = 0;
    for (uint32_t p = 0; p < 11; ++p) {
      for (uint32_t o = 0; o < 9; ++o) {
        size_t used = 0;
        const uint32_t index = p * 9 + o;
        // Filters lie back to back, nine orientations to a period bin, so each offset must equal
        // the summed length of the codes before it.
        EXPECT_EQ(bank.offsets[index], total);
        std::vector<int> g = Decode(bank.data + bank.offsets[index], &used);
        // The length includes the closing 0 byte, without which the running total would drift by
        // one for each filter.
        total += used;
        ASSERT_EQ(g.size(), bank.n * half) << bank.n << " filter " << index;
        EXPECT_EQ(g[0], 72 + 5 * static_cast<int>(p));  // zero-frequency pass
        for (int v : g) largest = std::max(largest, v);
        if (o == 0) {
          // Wave vector along the columns: the peak of row 0 sits at 32 / period cycles.
          int best = 1;
          // The search leaves out column 0, whose gain is the zero-frequency pass and says nothing
          // about the ridge period.
          for (uint32_t v = 1; v < half; ++v) {
            if (g[v] > g[best]) best = static_cast<int>(v);
          }
          // Period bin p stands for a period of p + 5 pixels, so the peak moves from 6.4 at p = 0
          // to about 2.1 at p = 10. Both banks share these positions: 16 samples taken two pixels
          // apart span the same 32 pixels as the larger window.
          EXPECT_NEAR(best, 32.0 / (p + 5), 0.6) << bank.n << " period bin " << p;
          EXPECT_GE(g[best], 180);
        }
      }
    }
    EXPECT_EQ(total, bank.size);
    EXPECT_EQ(largest, 212) << bank.n;
  }
  // Stored templates depend on the enhancement: the generated banks are frozen.
  EXPECT_EQ(kq_crc32(kq_filter_bank32, kq_filter_bank32_size), 0x490E1D65u);
  EXPECT_EQ(kq_crc32(kq_filter_bank16, kq_filter_bank16_size), 0xDABAA7CCu);
}

// The index is the orientation bin plus 16 times the period bin plus 176 times the quality band.
// Periods are clamped to 5..15 before 5 is subtracted. Orientation bins are 8 codes wide, centred
// on 128 and wrap modulo 16, so 132 gives 1 and 100 gives 13. Period 15, orientation 191 and
// quality 0 give 8 + 160 + 352 = 520, which is 8 + 16 * 32.
TEST_F(EnhanceTest, FilterIndexBins) {
  struct Case {
    uint8_t period, orientation, quality;
    uint32_t index;
  };
  // The quality values sit on both sides of the band limits: 76 and above is band 0, 31 to 75 is
  // band 1, and 30 or less is band 2.
  const Case cases[] = {
      {9, 64, 90, 8 + 16 * 4},    {9, 128, 90, 0 + 16 * 4},  {9, 132, 90, 1 + 16 * 4},
      {9, 191, 90, 8 + 16 * 4},   {9, 100, 90, 13 + 16 * 4}, {4, 128, 90, 0},
      {5, 128, 90, 0},            {15, 128, 90, 16 * 10},    {40, 128, 90, 16 * 10},
      {5, 128, 30, 16 * 22},      {5, 128, 31, 16 * 11},     {5, 128, 76, 0},
      {5, 128, 75, 16 * 11},      {15, 191, 0, 8 + 16 * 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kq_enhance_filter_index(c.period, c.orientation, c.quality, 1), c.index)
        << int{c.period} << " " << int{c.orientation} << " " << int{c.quality};
    // With the last argument 0 the quality is ignored, which leaves the index within the first
    // 176.
    EXPECT_EQ(kq_enhance_filter_index(c.period, c.orientation, c.quality, 0), c.index % 176);
  }
}

TEST_F(EnhanceTest, ApplyFilterRepeatsGainsAndMirrorsRows) {
  // 4-point half spectrum: 4 rows of 3 cells. Row 0 passes at 128 and 64, row 1 at 255,
  // the rest is blocked.
  const uint8_t filter[] = {0x83, 128, 64, 255, 0x83, 255, 255, 255, 6, 0};
  std::vector<int32_t> re(12), im(12), out_re(12, 7), out_im(12, 7);
  for (int i = 0; i < 12; ++i) {
    re[i] = 1024 * (i + 1);
    im[i] = -1024 * (i + 1);
  }
  // A repeat of 0 still applies the filter once, so the gain of 128 / 256 takes 1024 to 512, 256
  // and 128 for repeats 0, 1 and 2.
  for (uint32_t repeat : {0u, 1u, 2u}) {
    kq_spectrum_apply_filter(filter, 4, 0, repeat, re.data(), im.data(), out_re.data(),
                             out_im.data());
    int32_t expected = 1024;
    for (uint32_t r = 0; r <= repeat; ++r) expected = (expected * 128) >> 8;
    EXPECT_EQ(out_re[0], expected);
    EXPECT_EQ(out_im[0], -expected);
    // Cell 11 lies in the zero run, and its prefill of 7 shows that blocked cells are written and
    // not merely skipped.
    EXPECT_EQ(out_re[11], 0);
  }
  kq_spectrum_apply_filter(filter, 4, 1, 0, re.data(), im.data(), out_re.data(), out_im.data());
  // Filter row 1 acts on spectrum row 3; rows 1 and 2 are blocked.
  EXPECT_EQ(out_re[9], (re[9] * 255) >> 8);
  // Mirroring maps filter row r to spectrum row (4 - r) % 4, so row 0 stays in place while
  // spectrum row 1 takes the blocked filter row 3.
  EXPECT_EQ(out_re[3], 0);
  EXPECT_EQ(out_re[0], (re[0] * 128) >> 8);
  // A code cut short leaves the remaining cells at 0.
  const uint8_t cut[] = {0x81, 200, 0};
  kq_spectrum_apply_filter(cut, 4, 0, 0, re.data(), im.data(), out_re.data(), out_im.data());
  EXPECT_EQ(out_re[0], (1024 * 200) >> 8);
  // The buffer still holds results of the mirrored call, such as a non-zero cell 9, so these zeros
  // prove that the cells after the early end are cleared.
  for (int i = 1; i < 12; ++i) EXPECT_EQ(out_re[i], 0);
}

// Input for one enhancement call. The image, period, orientation and quality planes hold one value
// per pixel, while the mask holds one per b by b block, nbr rows of nbc. Pixels beyond the last
// whole block have no mask entry.
struct Context {
  uint32_t rows, columns, b, nbr, nbc;
  Plane image, period, orientation, quality, mask;
};

Context Stripes(uint32_t rows, uint32_t columns, double gradient_angle, double wavelength,
                uint32_t b) {
  // The period map is constant at the rounded wavelength, quality 90 falls into the band with a
  // single filter pass, and all blocks start as foreground. Tests overwrite these planes to get
  // other conditions.
  Context c{rows, columns, b, rows / b, columns / b, Plane(rows * columns),
            Plane(rows * columns, static_cast<uint8_t>(std::lround(wavelength))),
            Plane(rows * columns), Plane(rows * columns, 90), Plane((rows / b) * (columns / b), 1)};
  // Angles count 256 to a full turn, so 0 varies the grey level along x and 64 varies it along y.
  const double a = gradient_angle * 2 * M_PI / 256;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      double phase = 2 * M_PI * (x * std::cos(a) + y * std::sin(a)) / wavelength;
      c.image[y * columns + x] = static_cast<uint8_t>(std::lround(128 + 60 * std::cos(phase)));
    }
  }
  // The orientation map is estimated from the stripes and spread to pixels by the library's own
  // functions instead of being set from the angle, so these inputs carry real estimation error.
  std::vector<uint8_t> codes(c.nbr * c.nbc), coherence(c.nbr * c.nbc);
  EXPECT_EQ(kq_block_orientation(c.image.data(), rows, columns, nullptr, codes.data(),
                                 coherence.data(), c.nbr, c.nbc, b, nullptr, 0),
            0u);
  EXPECT_EQ(kq_orientation_upsample(codes.data(), c.nbr, c.nbc, b, c.orientation.data(), rows,
                                    columns),
            0u);
  return c;
}

// Correlation of the enhanced image with the centred input over the pixels written.
double Correlation(const Context& c, const std::vector<int8_t>& out, uint32_t step) {
  double sxy = 0, sxx = 0, syy = 0;
  // A border of 16 pixels is left out, since windows near the edge are partly filled with padding.
  // Adding 16 to y instead of subtracting it from rows keeps the unsigned comparison from wrapping
  // on small images.
  for (uint32_t y = 16; y + 16 < c.rows; y += step) {
    for (uint32_t x = 16; x + 16 < c.columns; x += step) {
      double a = c.image[y * c.columns + x] - 128.0, e = out[y * c.columns + x];
      sxy += a * e;
      sxx += a * a;
      syy += e * e;
    }
  }
  // The small term keeps an all-zero output from dividing 0 by 0; such an output scores 0 and
  // fails the thresholds.
  return sxy / std::sqrt(sxx * syy + 1e-9);
}

TEST_F(EnhanceTest, StripesComeBackCleanOnEveryPath) {
  for (double angle : {0.0, 40.0, 64.0, 100.0}) {
    for (double wavelength : {7.0, 10.0}) {
      Context c = Stripes(96, 96, angle, wavelength, 12);
      std::vector<int8_t> out(c.image.size(), 5);
      ASSERT_EQ(kq_enhance_tiles(c.image.data(), c.rows, c.columns, c.period.data(),
                                 c.orientation.data(), c.mask.data(), c.quality.data(), c.nbr,
                                 c.nbc, c.b, out.data()),
                0u);
      EXPECT_GT(Correlation(c, out, 1), 0.9) << angle << " " << wavelength;
      for (uint32_t f : {1u, 2u}) {
        std::vector<int8_t> reduced(c.image.size(), 5);
        ASSERT_EQ(kq_enhance_tiles_reduced(c.image.data(), c.rows, c.columns, c.period.data(),
                                           c.orientation.data(), c.mask.data(), c.nbr, c.nbc,
                                           c.b, reduced.data(), f),
                  0u);
        // With f = 2 a tile samples every second pixel and smoothing fills the rest, so the bound
        // is looser. Correlating with step 1 includes those filled pixels.
        EXPECT_GT(Correlation(c, reduced, 1), f == 1 ? 0.9 : 0.8)
            << angle << " " << wavelength << " f " << f;
      }
    }
  }
}

TEST_F(EnhanceTest, TileOfBackgroundTestBlocksIsSkipped) {
  // b = 6: the first tile covers blocks 0..2 each way; only (0, 1), not one of its five test
  // blocks, is foreground.
  Context c = Stripes(48, 48, 30, 8, 6);
  std::fill(c.mask.begin(), c.mask.end(), 0);
  c.mask[0 * c.nbc + 1] = 1;
  std::vector<int8_t> out(c.image.size(), 5);
  ASSERT_EQ(kq_enhance_tiles(c.image.data(), 48, 48, c.period.data(), c.orientation.data(),
                             c.mask.data(), c.quality.data(), c.nbr, c.nbc, 6, out.data()),
            0u);
  // The tile's corner pixels 0 and 15 fall in blocks 0 and 2, and its centre pixel 8 in block 1.
  // The foreground block (0, 1) is therefore never looked at, and its pixels become 0 with the
  // rest.
  for (int8_t v : out) EXPECT_EQ(v, 0);
  // With the centre block (1, 1) the tile is processed.
  c.mask[1 * c.nbc + 1] = 1;
  ASSERT_EQ(kq_enhance_tiles(c.image.data(), 48, 48, c.period.data(), c.orientation.data(),
                             c.mask.data(), c.quality.data(), c.nbr, c.nbc, 6, out.data()),
            0u);
  uint32_t written = 0;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) written += out[y * 48 + x] != 0;
  }
  // One foreground test block enables the whole 16 by 16 tile, including pixels of background
  // blocks, so more than half of its 256 pixels must be non-zero.
  EXPECT_GT(written, 128u);
  for (uint32_t y = 16; y < 48; ++y) EXPECT_EQ(out[y * 48 + 20], 0);
}

TEST_F(EnhanceTest, PartialTilesAtTheImageEdge) {
  Context c = Stripes(40, 44, 10, 8, 4);
  std::vector<int8_t> out(c.image.size(), 5);
  ASSERT_EQ(kq_enhance_tiles(c.image.data(), 40, 44, c.period.data(), c.orientation.data(),
                             c.mask.data(), c.quality.data(), c.nbr, c.nbc, 4, out.data()),
            0u);
  uint32_t last_columns = 0;
  for (uint32_t y = 0; y < 40; ++y) {
    for (uint32_t x = 32; x < 44; ++x) last_columns += out[y * 44 + x] != 0;
  }
  // The tiles starting at column 32 would reach column 47, but the image ends at 43. More than
  // half of the 40 by 12 remaining pixels must still be filled.
  EXPECT_GT(last_columns, 40u * 12 / 2);
}

// Without a quality map every pixel is enhanced as of quality 0 (the weakest band, filters
// applied three times), which differs from a map of good quality.
TEST_F(EnhanceTest, NoQualityMapReadsQualityZero) {
  Context c = Stripes(48, 48, 40, 8, 8);
  auto enhance = [&](const uint8_t* quality) {
    std::vector<int8_t> out(c.image.size(), 5);
    EXPECT_EQ(kq_enhance_tiles(c.image.data(), 48, 48, c.period.data(), c.orientation.data(),
                               c.mask.data(), quality, c.nbr, c.nbc, 8, out.data()),
              0u);
    return out;
  };
  const Plane zeros(c.image.size(), 0), good(c.image.size(), 90);
  const std::vector<int8_t> without = enhance(nullptr);
  EXPECT_EQ(without, enhance(zeros.data()));
  EXPECT_NE(without, enhance(good.data()));
}

// The enhancement step by step as the algorithm states it, from the public transform and
// filter operations: tiles of `tile` samples `f` pixels apart, each tested at its corner and
// centre blocks, windowed from `margin` samples before it, transformed forward once and
// back once per filter index in ascending order.
std::vector<int8_t> ReferenceEnhance(const Context& c, const Plane* quality, uint32_t f) {
  // Passing a quality map selects the full path with 32-point windows; null selects the reduced
  // path with 16-point windows and no quality bands.
  const bool full = quality != nullptr;
  const uint32_t n = full ? 32 : 16, tile = n / 2, margin = n / 4, span = tile * f;
  const int32_t divisor = full ? 8 : 32;
  const uint8_t* bank = full ? kq_filter_bank32 : kq_filter_bank16;
  const uint16_t* offsets = full ? kq_filter_bank32_offsets : kq_filter_bank16_offsets;
  Plane source = c.image;
  // Only a step of 2 is smoothed, here before sampling and again on the output. A step of 3 gets
  // neither.
  if (f == 2) {
    EXPECT_EQ(kq_img_binomial3x3_u8(c.image.data(), c.rows, c.columns, source.data()), 0u);
  }
  auto foreground = [&](uint32_t y, uint32_t x) {
    const uint32_t by = y / c.b, bx = x / c.b;
    // A position past the last whole block counts as background, which also covers tile corners
    // outside the image.
    return by < c.nbr && bx < c.nbc && c.mask[by * c.nbc + bx] != 0;
  };
  std::vector<int8_t> out(c.image.size(), 0);
  const size_t cells = n * (n / 2 + 1);
  std::vector<int32_t> window(n * n), re(cells), im(cells), fre(cells), fim(cells),
      block(n * n), scratch(cells);
  for (uint32_t ty = 0; ty < c.rows; ty += span) {
    for (uint32_t tx = 0; tx < c.columns; tx += span) {
      const uint32_t last = span - 1, centre = span / 2;
      if (!foreground(ty, tx) && !foreground(ty, tx + last) && !foreground(ty + last, tx) &&
          !foreground(ty + last, tx + last) && !foreground(ty + centre, tx + centre)) {
        continue;
      }
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) {
          // Signed 64-bit positions let the margin reach above and left of the image: the full
          // path's first sample for tile 0 is at -8, where unsigned arithmetic would wrap.
          const int64_t y = int64_t{ty} + (int64_t{i} - margin) * f;
          const int64_t x = int64_t{tx} + (int64_t{j} - margin) * f;
          const bool inside = y >= 0 && x >= 0 && y < c.rows && x < c.columns;
          // Samples outside the image become 0, the same as mid grey 128 after centring, so
          // padding adds no offset of its own.
          window[i * n + j] = inside ? (source[y * c.columns + x] - 128) * 8192 : 0;
        }
      // Pixels are grouped by filter index, so a tile needs one inverse transform per distinct
      // filter instead of one per pixel. There are 3 * 176 indices with quality bands and 176
      // without.
      std::vector<std::vector<std::pair<uint32_t, uint32_t>>> lists(full ? 528 : 176);
      for (uint32_t i = 0; i < tile; ++i)
        for (uint32_t j = 0; j < tile; ++j) {
          const size_t y = ty + i * f, x = tx + j * f;
          if (y >= c.rows || x >= c.columns) continue;
          const size_t at = y * c.columns + x;
          lists[kq_enhance_filter_index(c.period[at], c.orientation[at],
                                        full ? (*quality)[at] : 0, full)]
              .push_back({i, j});
        }
      if (full) {
        kq_fft2d_32(window.data(), re.data(), im.data());
      } else {
        kq_fft2d_16(window.data(), re.data(), im.data());
      }
      for (uint32_t index = 0; index < lists.size(); ++index) {
        if (lists[index].empty()) continue;
        // This undoes the index: 520 gives band 2, period bin 10 and orientation bin 8. Taking the
        // low four bits of the whole index works because 176 is a multiple of 16.
        const uint32_t g = index / 176, p = (index % 176) >> 4, o = index & 15;
        // Nine orientations are stored, and bins 9 to 15 reuse them mirrored: bin 13 takes filter
        // 3 with its rows reversed. The band is passed on as the repeat count, so band 2 filters
        // three times.
        const uint32_t filter = p * 9 + (o > 8 ? 16 - o : o);
        kq_spectrum_apply_filter(bank + offsets[filter], n, o > 8, g, re.data(), im.data(),
                                 fre.data(), fim.data());
        if (full) {
          kq_ifft2d_32(fre.data(), fim.data(), block.data(), scratch.data());
        } else {
          kq_ifft2d_16(fre.data(), fim.data(), block.data(), scratch.data());
        }
        for (auto [i, j] : lists[index]) {
          // The margin is skipped because a tile keeps only the middle of its window. The division
          // rounds toward zero.
          const int32_t v = block[(i + margin) * n + j + margin] / divisor;
          // Values outside the int8_t range wrap instead of saturating, so 130 becomes -126. The
          // enhancer must do the same for the outputs to be equal.
          out[(ty + i * f) * c.columns + tx + j * f] = static_cast<int8_t>(v & 0xFF);
        }
      }
    }
  }
  if (f == 2) {
    // Tiles wrote only every second pixel, and the 3 by 3 kernel reaches each gap from a written
    // neighbour. With f = 3 the gaps simply stay 0.
    EXPECT_EQ(kq_img_binomial3x3_s8_gain(out.data(), c.rows, c.columns, out.data()), 0u);
  }
  return out;
}

TEST_F(EnhanceTest, BothPathsMatchTheStepByStepEnhancementBitForBit) {
  // Random maps so that every period bin, orientation bin (mirrored or not) and quality band
  // turns up; sizes that leave partial tiles; a mask with background blocks.
  for (auto [rows, columns, b] : {std::tuple{48u, 56u, 8u}, {53u, 41u, 7u}}) {
    Context c = Stripes(rows, columns, 40, 9, b);
    // Seeding from the image size makes each case repeatable.
    std::mt19937 rng(rows * columns);
    const uint8_t qualities[] = {0, 30, 31, 75, 76, 99};
    for (size_t i = 0; i < c.image.size(); ++i) {
      // Periods run from 3 to 17, past both ends of the 5 to 15 range, so the clamping is
      // exercised too.
      c.period[i] = static_cast<uint8_t>(3 + rng() % 15);
      c.orientation[i] = static_cast<uint8_t>(64 + rng() % 128);
      c.quality[i] = qualities[rng() % 6];
      if (rng() % 4 == 0) c.image[i] = static_cast<uint8_t>(rng());
    }
    for (size_t k = 0; k < c.mask.size(); ++k) c.mask[k] = rng() % 3 != 0;
    SCOPED_TRACE(testing::Message() << rows << "x" << columns << " b " << b);
    std::vector<int8_t> out(c.image.size(), 5);
    ASSERT_EQ(kq_enhance_tiles(c.image.data(), rows, columns, c.period.data(),
                               c.orientation.data(), c.mask.data(), c.quality.data(), c.nbr,
                               c.nbc, b, out.data()),
              0u);
    EXPECT_EQ(out, ReferenceEnhance(c, &c.quality, 1)) << "full";
    for (uint32_t f : {1u, 2u, 3u}) {
      // The buffer is refilled before each step, or pixels left over from the previous run could
      // hide ones that were not written.
      std::fill(out.begin(), out.end(), 5);
      ASSERT_EQ(kq_enhance_tiles_reduced(c.image.data(), rows, columns, c.period.data(),
                                         c.orientation.data(), c.mask.data(), c.nbr, c.nbc, b,
                                         out.data(), f),
                0u);
      EXPECT_EQ(out, ReferenceEnhance(c, nullptr, f)) << "reduced f " << f;
    }
  }
}

// A step of 0 would give tiles that span 0 pixels, on which a walk over the image could not
// advance, so the call must return status 7.
TEST_F(EnhanceTest, ReducedPathRefusesAStepOfZero) {
  Context c = Stripes(32, 32, 30, 8, 8);
  std::vector<int8_t> out(c.image.size(), 5);
  EXPECT_EQ(kq_enhance_tiles_reduced(c.image.data(), 32, 32, c.period.data(),
                                     c.orientation.data(), c.mask.data(), c.nbr, c.nbc, 8,
                                     out.data(), 0),
            7u);
}

TEST_F(EnhanceTest, EveryAllocationFailure) {
  Context c = Stripes(32, 32, 30, 8, 8);
  ForEachAllocationFailure([&] {
    std::vector<int8_t> out(c.image.size());
    uint32_t s = kq_enhance_tiles(c.image.data(), 32, 32, c.period.data(), c.orientation.data(),
                                  c.mask.data(), c.quality.data(), c.nbr, c.nbc, 8, out.data());
    // Status 9 is required whenever an allocation failed and 0 otherwise, so a failure may not be
    // swallowed.
    EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
  });
  ForEachAllocationFailure([&] {
    std::vector<int8_t> out(c.image.size());
    uint32_t s = kq_enhance_tiles_reduced(c.image.data(), 32, 32, c.period.data(),
                                          c.orientation.data(), c.mask.data(), c.nbr, c.nbc, 8,
                                          out.data(), 2);
    // A step of 2 is used so that the smoothing belonging to that step is part of the run.
    EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
  });
}

}  // namespace
}  // namespace matcher_testing
