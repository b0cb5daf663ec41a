#include "fingerprint/matcher/verify/ridgemap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class RidgemapTest : public MatcherTest {};

struct MapDeleter {
  void operator()(kq_ridgemap* m) const { kq_ridgemap_delete(m); }
};
using MapPtr = std::unique_ptr<kq_ridgemap, MapDeleter>;

kq_ridgemap_params Defaults() {
  kq_ridgemap_params p;
  kq_ridgemap_default_params(&p);
  return p;
}

MapPtr Analyse(const Bytes& pixels, uint32_t rows, uint32_t cols, const kq_ridgemap_params& p = Defaults()) {
  kq_ridgemap* map = nullptr;
  EXPECT_EQ(kq_ridgemap_analyse(pixels.data(), rows, cols, &p, &map), 0u);
  return MapPtr(map);
}

// A sinusoidal grating across the columns (ridges run along the rows).
Bytes Grating(uint32_t rows, uint32_t cols, double period) {
  Bytes pixels(rows * cols);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      pixels[y * cols + x] = static_cast<uint8_t>(std::lround(128 + 80 * std::cos(2 * M_PI * x / period)));
    }
  }
  return pixels;
}

const uint8_t* Cell(const kq_ridgemap& m, uint32_t r, uint32_t c) {
  return m.cells + KQ_RIDGEMAP_CELL_BYTES * (r * m.cols + c);
}

TEST_F(RidgemapTest, DefaultsAndCreation) {
  const kq_ridgemap_params p = Defaults();
  EXPECT_EQ(p.step, 4);
  EXPECT_EQ(p.max_period, 4608);
  EXPECT_EQ(p.min_period, 1208);
  EXPECT_EQ(p.field_bits[2], 6);
  EXPECT_EQ(p.field_superblock[5], 3);
  MapPtr m(kq_ridgemap_create(3, 5, -2, 1));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->magic, 0x5BDB);
  EXPECT_EQ(m->version, 1);
  EXPECT_EQ(m->step, 0);
  EXPECT_EQ(m->col_offset, -2);
  EXPECT_EQ(m->row_offset, 1);
  EXPECT_EQ(m->field_count, 6);
  EXPECT_EQ(Bytes(m->cells, m->cells + 105), Bytes(105, 0));
}

TEST_F(RidgemapTest, AUniformImageHasNoValidCell) {
  const MapPtr m = Analyse(Bytes(64 * 64, 100), 64, 64);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->rows, 16);
  EXPECT_EQ(m->step, 4);
  for (uint32_t i = 0; i < 256u; ++i) {
    const uint8_t* c = m->cells + 7 * i;
    EXPECT_EQ(c[KQ_RIDGEMAP_VALID], 0);
    EXPECT_EQ(c[KQ_RIDGEMAP_FREQUENCY], 0);
    EXPECT_EQ(c[KQ_RIDGEMAP_STRENGTH], 0);
  }
}

TEST_F(RidgemapTest, AGratingOfPeriod8GivesFrequency128) {
  const MapPtr m = Analyse(Grating(64, 64, 8), 64, 64);
  ASSERT_NE(m, nullptr);
  std::set<uint8_t> orientations;
  for (uint32_t r = 4; r < 12; ++r) {
    for (uint32_t c = 4; c < 12; ++c) {
      const uint8_t* cell = Cell(*m, r, c);
      ASSERT_EQ(cell[KQ_RIDGEMAP_VALID], 1) << r << "," << c;
      EXPECT_EQ(cell[KQ_RIDGEMAP_FREQUENCY], 128) << r << "," << c;
      orientations.insert(cell[KQ_RIDGEMAP_ORIENTATION]);
    }
  }
  EXPECT_EQ(orientations.size(), 1u);
  // Turned by a quarter (ridges along the columns): the orientation moves by half its range.
  Bytes turned(64 * 64);
  const Bytes g = Grating(64, 64, 8);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) turned[y * 64 + x] = g[x * 64 + y];
  }
  const MapPtr t = Analyse(turned, 64, 64);
  EXPECT_EQ(static_cast<uint8_t>(Cell(*t, 8, 8)[KQ_RIDGEMAP_ORIENTATION] - *orientations.begin()), 128);
  // Periods 20 (radius test) and 4 (below 4.72 pixels) give no valid block away from the
  // border (a border window sees only part of a wave, whose peak moves outwards).
  for (double period : {20.0, 4.0}) {
    const MapPtr none = Analyse(Grating(64, 64, period), 64, 64);
    uint32_t valid = 0;
    for (uint32_t r = 2; r < 14; ++r) {
      for (uint32_t c = 2; c < 14; ++c) valid += Cell(*none, r, c)[KQ_RIDGEMAP_VALID];
    }
    EXPECT_EQ(valid, 0u) << period;
  }
}

// The sharpening and peak list of one block by the rules, cell by cell: H in wrapping
// 32-bit arithmetic where G exceeds E / 128, then the scan with its candidates (at least
// each of the eight neighbours, above the fifth entry) and insertion behind equal values.
void ReferencePeaks(const std::vector<uint32_t>& g, uint32_t energy, std::vector<int32_t>* h,
                    kq_internal::RidgemapPeak* peaks) {
  constexpr uint32_t kColumns = kq_internal::kRidgemapGridColumns;
  const auto G = [&g](uint32_t i, uint32_t j) { return g[i * kColumns + j]; };
  h->assign(kq_internal::kRidgemapGridRows * kColumns, 0);
  for (uint32_t i = 10; i <= 22; ++i) {
    for (uint32_t j = 10; j <= 17; ++j) {
      if (G(i, j) <= energy / 128) continue;
      const uint32_t v = 2 * (8 * G(i, j) - G(i - 1, j) - G(i + 1, j) - G(i, j - 1) - G(i, j + 1)) -
                         (G(i - 1, j - 1) + G(i - 1, j + 1) + G(i + 1, j - 1) + G(i + 1, j + 1) + G(i - 2, j) +
                          G(i + 2, j) + G(i, j - 2) + G(i, j + 2));
      (*h)[i * kColumns + j] = static_cast<int32_t>(v);
    }
  }
  for (uint32_t e = 0; e < kq_internal::kRidgemapPeaks; ++e) peaks[e] = {0, 0, 0};
  for (uint32_t i = 10; i <= 22; ++i) {
    for (uint32_t j = 10; j <= (i <= 15 ? 16u : 15u); ++j) {
      const int32_t v = (*h)[i * kColumns + j];
      bool candidate = v > peaks[kq_internal::kRidgemapPeaks - 1].value;
      for (uint32_t a = i - 1; a <= i + 1; ++a) {
        for (uint32_t c = j - 1; c <= j + 1; ++c) candidate = candidate && v >= (*h)[a * kColumns + c];
      }
      if (!candidate) continue;
      uint32_t at = 0;
      while (peaks[at].value >= v) ++at;
      for (uint32_t k = kq_internal::kRidgemapPeaks - 1; k > at; --k) peaks[k] = peaks[k - 1];
      peaks[at] = {v, static_cast<uint8_t>(i), static_cast<uint8_t>(j)};
    }
  }
}

// Grids of ones with a few zeros (sharpened values of 1, 0 and -1, ties and flat tops), of
// powers near the energy floor and of any 32-bit powers (wrapping sums).
TEST_F(RidgemapTest, SharpeningAndPeakListFollowTheRules) {
  constexpr uint32_t kCells = kq_internal::kRidgemapGridRows * kq_internal::kRidgemapGridColumns;
  uint32_t seed = 40;
  const auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  uint32_t small_peaks = 0, full_lists = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int kind = trial % 3;
    std::vector<uint32_t> g(kCells, 0);
    for (uint32_t i = 8; i <= 24; ++i) {
      for (uint32_t j = 8; j <= 19; ++j) {
        const uint32_t r = next() >> 8;
        g[i * kq_internal::kRidgemapGridColumns + j] = kind == 0 ? (r % 32 != 0) : (kind == 1 ? 1000 + r % 40 : next());
      }
    }
    uint32_t energy = kind == 1 ? 128 * (1000 + trial % 40) : next() % 512;
    if (kind == 2) energy = next();
    std::vector<int32_t> h;
    kq_internal::RidgemapPeak want[kq_internal::kRidgemapPeaks];
    ReferencePeaks(g, energy, &h, want);
    std::vector<int32_t> ours(kCells, 0);
    kq_internal::RidgemapPeak got[kq_internal::kRidgemapPeaks];
    kq_internal::RidgemapSharpenedPeaks(g.data(), energy, ours.data(), got);
    ASSERT_EQ(ours, h) << "trial " << trial;
    for (uint32_t e = 0; e < kq_internal::kRidgemapPeaks; ++e) {
      ASSERT_EQ(got[e].value, want[e].value) << "trial " << trial << " entry " << e;
      ASSERT_EQ(got[e].row, want[e].row) << "trial " << trial << " entry " << e;
      ASSERT_EQ(got[e].column, want[e].column) << "trial " << trial << " entry " << e;
    }
    for (const kq_internal::RidgemapPeak& peak : want) small_peaks += peak.value == 1 ? 1 : 0;
    full_lists += want[kq_internal::kRidgemapPeaks - 1].value > 0 ? 1 : 0;
  }
  // The tables reach the cases that matter: entries of value 1, and full lists.
  EXPECT_GT(small_peaks, 10u);
  EXPECT_GT(full_lists, 100u);
}

TEST_F(RidgemapTest, HalfResolutionCoherenceChangesOnlyTheCoherenceByte) {
  const fpsynth::Impression print = MakePrint(61, 96, 96);
  const MapPtr full = Analyse(print.pixels, 96, 96);
  kq_ridgemap_params half = Defaults();
  half.half_res_coherence = 1;
  const MapPtr other = Analyse(print.pixels, 96, 96, half);
  uint32_t coherence_differs = 0;
  for (uint32_t i = 0; i < 24u * 24u; ++i) {
    for (uint32_t f = 0; f < 7; ++f) {
      if (f == KQ_RIDGEMAP_COHERENCE) {
        coherence_differs += full->cells[7 * i + f] != other->cells[7 * i + f];
      } else {
        EXPECT_EQ(full->cells[7 * i + f], other->cells[7 * i + f]) << i << " " << f;
      }
    }
  }
  EXPECT_GT(coherence_differs, 0u);
}

TEST_F(RidgemapTest, RefusesSmallImagesAndReleasesOnMemoryFailure) {
  const kq_ridgemap_params p = Defaults();
  const Bytes small(11 * 40, 9);
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  uint16_t length = 7, aux = 7;
  EXPECT_EQ(kq_ridgemap_extract(small.data(), 11, 40, &data, &length, nullptr, &aux, &p), 14u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(aux, 0);
  const fpsynth::Impression print = MakePrint(62, 48, 48);
  ForEachAllocationFailure([&] {
    uint8_t* out = nullptr;
    uint16_t size = 0;
    const uint32_t status = kq_ridgemap_extract(print.pixels.data(), 48, 48, &out, &size, nullptr, nullptr, &p);
    EXPECT_EQ(status, kq_alloc_failure_hit() ? 9u : 0u);
    EXPECT_EQ(out == nullptr, status != 0);
    kq_free(out);
  });
}

// Codes a map and decodes it again.
struct Coded {
  Bytes data;
  MapPtr back;
};
Coded RoundTrip(const kq_ridgemap& map, const kq_ridgemap_params& p = Defaults()) {
  Coded c;
  uint8_t* data = nullptr;
  uint16_t length = 0;
  EXPECT_EQ(kq_ridgemap_encode(&map, &data, &length, &p), 0u);
  c.data.assign(data, data + length);
  kq_free(data);
  kq_ridgemap* back = nullptr;
  EXPECT_EQ(kq_ridgemap_decode(c.data.data(), c.data.size(), &back), 0u);
  c.back.reset(back);
  return c;
}

TEST_F(RidgemapTest, CodesAMapWithoutValidCells) {
  MapPtr m(kq_ridgemap_create(5, 7, 0, 0));
  m->step = 4;
  const Coded c = RoundTrip(*m);
  // 35 validity bits, six empty field blocks of 23 bits, 32 zero bits: 205 bits, 26 bytes.
  EXPECT_EQ(c.data.size(), 9u + 26u);
  EXPECT_EQ(Bytes(c.data.begin(), c.data.begin() + 9), Bytes({0x5B, 0xDB, 1, 4, 5, 7, 0, 0, 6}));
  // The first field block after the 35 zero validity bits: nb 1, s 1, min 0, max 255.
  kq_bits_reader r = {c.data.data() + 9, c.data.size() - 9, 0, 0, 0, 0, 0};
  for (int i = 0; i < 35; ++i) EXPECT_EQ(kq_bits_get(&r, 1), 0);
  EXPECT_EQ(kq_bits_get(&r, 4), 1);
  EXPECT_EQ(kq_bits_get(&r, 3), 1);
  EXPECT_EQ(kq_bits_get(&r, 8), 0);
  EXPECT_EQ(kq_bits_get(&r, 8), 255);
}

TEST_F(RidgemapTest, CodesFieldsBySuperBlockAverages) {
  // 4 x 5 cells, all valid; orientation (super-block 1) holds 10, 11, 12 repeating (range 2:
  // one bit, 11 decodes as 12); frequency is 40 everywhere (one value, nb 1, bit 0);
  // contrast uses 3 x 3 super-blocks over a grid that is not a multiple of 3.
  MapPtr m(kq_ridgemap_create(4, 5, 3, -1));
  m->step = 4;
  for (uint32_t i = 0; i < 20; ++i) {
    uint8_t* c = m->cells + 7 * i;
    c[KQ_RIDGEMAP_ORIENTATION] = static_cast<uint8_t>(10 + i % 3);
    c[KQ_RIDGEMAP_FREQUENCY] = 40;
    c[KQ_RIDGEMAP_CONTRAST] = static_cast<uint8_t>(i < 10 ? 30 : 90);
    c[KQ_RIDGEMAP_VALID] = 1;
  }
  m->cells[7 * 19 + KQ_RIDGEMAP_VALID] = 0;
  const Coded c = RoundTrip(*m);
  ASSERT_NE(c.back, nullptr);
  EXPECT_EQ(c.back->row_offset, -1);
  EXPECT_EQ(c.back->col_offset, 3);
  for (uint32_t i = 0; i < 20; ++i) {
    const uint8_t* cell = c.back->cells + 7 * i;
    EXPECT_EQ(cell[KQ_RIDGEMAP_VALID], i == 19 ? 0 : 1) << i;
    const uint8_t o = static_cast<uint8_t>(10 + i % 3);
    EXPECT_EQ(cell[KQ_RIDGEMAP_ORIENTATION], i == 19 ? 0 : (o == 10 ? 10 : 12)) << i;
    EXPECT_EQ(cell[KQ_RIDGEMAP_FREQUENCY], i == 19 ? 0 : 40) << i;
  }
  // Contrast super-blocks of 3 x 3: rows 0..2 and row 3 (partial), columns 0..2 and 3..4.
  // Block (0, 0) averages cells of rows 0..2: 30, 30, then row 2's 90s.
  const uint8_t top_left = c.back->cells[7 * 0 + KQ_RIDGEMAP_CONTRAST];
  EXPECT_EQ(c.back->cells[7 * (2 * 5 + 2) + KQ_RIDGEMAP_CONTRAST], top_left);
  EXPECT_GT(c.back->cells[7 * (3 * 5 + 0) + KQ_RIDGEMAP_CONTRAST], top_left);
}

// Super-block sides outside the 3-bit field's 1 to 7 are coded as the nearest side it holds:
// the round trip stays exact for the validity bits and the one-value fields.
TEST_F(RidgemapTest, SuperBlockSidesAreKeptToTheirField) {
  MapPtr m(kq_ridgemap_create(9, 10, 0, 0));
  m->step = 4;
  for (uint32_t i = 0; i < 90; ++i) {
    m->cells[7 * i + KQ_RIDGEMAP_FREQUENCY] = 77;
    m->cells[7 * i + KQ_RIDGEMAP_VALID] = i % 7 != 0;
  }
  kq_ridgemap_params p = Defaults();
  p.field_superblock[1] = 0;
  p.field_superblock[5] = 9;
  const Coded c = RoundTrip(*m, p);
  ASSERT_NE(c.back, nullptr);
  kq_bits_reader r = {c.data.data() + 9, c.data.size() - 9, 0, 0, 0, 0, 0};
  for (int i = 0; i < 90; ++i) EXPECT_EQ(kq_bits_get(&r, 1), i % 7 != 0 ? 1 : 0);
  uint32_t sides[6] = {};
  for (uint32_t f = 0; f < 6; ++f) {
    const uint32_t nb = kq_bits_get(&r, 4);
    sides[f] = kq_bits_get(&r, 3);
    const uint32_t lo = kq_bits_get(&r, 8), hi = kq_bits_get(&r, 8);
    ASSERT_GE(sides[f], 1u);
    // One value for each super-block that holds a valid cell.
    const uint32_t s = sides[f], columns = (10 + s - 1) / s;
    std::set<uint32_t> coded;
    for (uint32_t i = 0; i < 90; ++i) {
      if (i % 7 != 0) coded.insert((i / 10 / s) * columns + (i % 10) / s);
    }
    for (size_t g = 0; g < coded.size(); ++g) kq_bits_get(&r, nb);
    if (f == 1) {
      EXPECT_EQ(lo, 77u);
      EXPECT_EQ(hi, 77u);
    }
  }
  EXPECT_EQ(sides[1], 1u);
  EXPECT_EQ(sides[5], 7u);
  for (uint32_t i = 0; i < 90; ++i) {
    EXPECT_EQ(c.back->cells[7 * i + KQ_RIDGEMAP_VALID], i % 7 != 0 ? 1 : 0) << i;
    // Super-blocks of one cell: an invalid cell's own block holds no value and decodes as 0.
    EXPECT_EQ(c.back->cells[7 * i + KQ_RIDGEMAP_FREQUENCY], i % 7 != 0 ? 77 : 0) << i;
  }
}

// The valid cells per super-block against the plain count, on grids whose sides are and are
// not multiples of the side (partial last super-blocks), for every side the coding allows.
TEST_F(RidgemapTest, CountsTheValidCellsOfEachSuperBlock) {
  uint32_t state = 3;
  for (uint32_t rows : {1u, 4u, 7u, 12u, 20u}) {
    for (uint32_t cols : {1u, 5u, 9u, 14u, 21u}) {
      MapPtr map(kq_ridgemap_create(rows, cols, 0, 0));
      ASSERT_NE(map, nullptr);
      for (uint32_t i = 0; i < rows * cols; ++i) {
        state = state * 1664525u + 1013904223u;
        map->cells[KQ_RIDGEMAP_CELL_BYTES * i + KQ_RIDGEMAP_VALID] = (state >> 28) < 9 ? 1 : 0;
      }
      for (uint32_t s = 1; s <= 7; ++s) {
        const uint32_t gr = (rows + s - 1) / s, gc = (cols + s - 1) / s;
        std::vector<uint8_t> want(gr * gc, 0), got(gr * gc, 0xEE);
        for (uint32_t r = 0; r < rows; ++r) {
          for (uint32_t c = 0; c < cols; ++c) {
            want[(r / s) * gc + c / s] += map->cells[KQ_RIDGEMAP_CELL_BYTES * (r * cols + c) + KQ_RIDGEMAP_VALID];
          }
        }
        kq_ridgemap_count_valid(map.get(), s, got.data(), gr, gc);
        EXPECT_EQ(got, want) << rows << " x " << cols << ", side " << s;
      }
    }
  }
}

TEST_F(RidgemapTest, DecodeRefusesBadData) {
  MapPtr m(kq_ridgemap_create(6, 6, 0, 0));
  for (uint32_t i = 0; i < 36; ++i) {
    m->cells[7 * i + KQ_RIDGEMAP_VALID] = i % 2;
    m->cells[7 * i] = static_cast<uint8_t>(i * 7);
  }
  const Coded c = RoundTrip(*m);
  kq_ridgemap* out = nullptr;
  Bytes wrong = c.data;
  wrong[1] = 0xDC;
  EXPECT_EQ(kq_ridgemap_decode(wrong.data(), wrong.size(), &out), 3u);
  EXPECT_EQ(out, nullptr);
  // Cut before the end of the field blocks: the reader stops at the data's end.
  EXPECT_EQ(kq_ridgemap_decode(c.data.data(), 9 + 8, &out), 3u);
  EXPECT_EQ(kq_ridgemap_decode(c.data.data(), 8, &out), 3u);
  EXPECT_EQ(out, nullptr);
  ForEachAllocationFailure([&] {
    kq_ridgemap* back = nullptr;
    const uint32_t status = kq_ridgemap_decode(c.data.data(), c.data.size(), &back);
    EXPECT_EQ(status, kq_alloc_failure_hit() ? 9u : 0u);
    kq_ridgemap_delete(back);
  });
}

TEST_F(RidgemapTest, ExtractsAndCodesAGeneratorPrint) {
  const fpsynth::Impression print = MakePrint(63, 160, 160);
  const kq_ridgemap_params p = Defaults();
  uint8_t* data = nullptr;
  uint16_t length = 0, aux = 9;
  ASSERT_EQ(kq_ridgemap_extract(print.pixels.data(), 160, 160, &data, &length, nullptr, &aux, &p), 0u);
  const Bytes coded(data, data + length);
  kq_free(data);
  kq_ridgemap* back = nullptr;
  ASSERT_EQ(kq_ridgemap_decode(coded.data(), coded.size(), &back), 0u);
  MapPtr decoded(back);
  EXPECT_EQ(decoded->rows, 40);
  EXPECT_EQ(decoded->cols, 40);
  const MapPtr direct = Analyse(print.pixels, 160, 160);
  uint32_t valid = 0;
  for (uint32_t i = 0; i < 1600; ++i) {
    EXPECT_EQ(decoded->cells[7 * i + KQ_RIDGEMAP_VALID], direct->cells[7 * i + KQ_RIDGEMAP_VALID]);
    valid += direct->cells[7 * i + KQ_RIDGEMAP_VALID];
  }
  EXPECT_GT(valid, 400u);
}

// FNV-1a over the cells and the coded bytes of every extraction below. The frames are the
// test's own (not generator prints) so that only a change of the extraction moves it; the
// value was taken from the per-pixel, all-column transform code that the faster code
// replaced bit for bit, and taken again when the 32- and 64-point transforms became
// decimations in time; fp_matcher_oracle_fft_test checks it (and the generator prints' digest
// below) with the test oracle's transforms in place of the library's.
// FNV-1a over the bytes of the frozen-digest tests.
struct Digest {
  uint64_t value = 1469598103934665603ull;
  void Fold(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
};

TEST_F(RidgemapTest, ExtractionMatchesTheFrozenDigest) {
  Digest digest;
  const auto fold = [&digest](const uint8_t* bytes, size_t n) { digest.Fold(bytes, n); };
  struct Size {
    uint32_t rows, cols;
  };
  uint32_t seed = 17, valid = 0;
  for (const Size size : {Size{160, 160}, Size{77, 101}, Size{24, 30}, Size{112, 88}}) {
    for (int kind = 0; kind < 4; ++kind) {
      Bytes pixels(size.rows * size.cols);
      for (uint32_t y = 0; y < size.rows; ++y) {
        for (uint32_t x = 0; x < size.cols; ++x) {
          seed = seed * 1103515245u + 12345u;
          const double period = 5.0 + 2.5 * kind, angle = 0.4 * kind + 0.002 * y;
          double v = 128 + 90 * std::cos(2 * M_PI * (x * std::cos(angle) + y * std::sin(angle)) / period);
          if (kind == 3) v = (seed >> 16) & 0xFF;  // noise
          if (kind == 2 && x < size.cols / 3) v = 250;  // a flat part
          pixels[y * size.cols + x] = static_cast<uint8_t>(std::lround(v) & 0xFF);
        }
      }
      for (const int16_t step : {4, 8}) {
        for (const int16_t half : {0, 1}) {
          kq_ridgemap_params p = Defaults();
          p.step = static_cast<uint16_t>(step);
          p.half_res_coherence = half;
          kq_ridgemap* map = nullptr;
          ASSERT_EQ(kq_ridgemap_analyse(pixels.data(), size.rows, size.cols, &p, &map), 0u);
          const MapPtr owned(map);
          fold(map->cells, size_t{map->rows} * map->cols * KQ_RIDGEMAP_CELL_BYTES);
          for (uint32_t i = 0; i < uint32_t{map->rows} * map->cols; ++i) valid += map->cells[7 * i + KQ_RIDGEMAP_VALID];
          uint8_t* data = nullptr;
          uint16_t length = 0;
          ASSERT_EQ(kq_ridgemap_extract(pixels.data(), static_cast<int16_t>(size.rows),
                                        static_cast<int16_t>(size.cols), &data, &length, nullptr, nullptr, &p),
                    0u);
          fold(data, length);
          kq_free(data);
        }
      }
    }
  }
  EXPECT_GT(valid, 2000u);  // the digest covers the peak analysis, not just skipped blocks
  EXPECT_EQ(digest.value, 0x698644f5f973a3b7ull) << std::hex << digest.value;
}

// Generator prints at sensor sizes, odd and even steps (windows offset by a half pixel's
// rounding), a raised variance floor and narrowed period and contrast limits: the analysed
// cells and the coded bytes, frozen from the code before the block statistics and windows
// were computed incrementally.
TEST_F(RidgemapTest, GeneratorPrintsMatchTheFrozenDigest) {
  Digest digest;
  const auto fold = [&digest](const uint8_t* bytes, size_t n) { digest.Fold(bytes, n); };
  struct Case {
    int width, height;
    uint16_t step;
    int16_t min_variance, min_period, max_period, contrast_low, contrast_high;
  };
  const Case cases[] = {
      {160, 160, 4, 16, 1208, 4608, 500, 7000},  {88, 112, 4, 16, 1208, 4608, 500, 7000},
      {64, 150, 3, 16, 1208, 4608, 500, 7000},   {64, 80, 5, 0, 1208, 4608, 500, 7000},
      {150, 96, 6, 400, 1500, 3000, 900, 2000},  {97, 131, 16, 16, 1208, 4608, 500, 7000},
      {100, 110, 32, -5, 1208, 4608, 7000, 7000},  {45, 200, 7, 16, 1208, 4608, 500, 7000},
  };
  uint32_t valid = 0, seed = 900;
  for (const Case& c : cases) {
    for (fpsynth::RidgeStyle style : {fpsynth::RidgeStyle::kPhase, fpsynth::RidgeStyle::kGrown}) {
      const fpsynth::Impression print = MakePrint(seed++, c.width, c.height, style);
      kq_ridgemap_params p = Defaults();
      p.step = c.step;
      p.min_variance = c.min_variance;
      p.min_period = c.min_period;
      p.max_period = c.max_period;
      p.contrast_low = c.contrast_low;
      p.contrast_high = c.contrast_high;
      kq_ridgemap* map = nullptr;
      ASSERT_EQ(kq_ridgemap_analyse(print.pixels.data(), static_cast<uint32_t>(c.height),
                                    static_cast<uint32_t>(c.width), &p, &map),
                0u);
      const MapPtr owned(map);
      fold(map->cells, size_t{map->rows} * map->cols * KQ_RIDGEMAP_CELL_BYTES);
      for (uint32_t i = 0; i < uint32_t{map->rows} * map->cols; ++i) valid += map->cells[7 * i + KQ_RIDGEMAP_VALID];
      uint8_t* data = nullptr;
      uint16_t length = 0;
      ASSERT_EQ(kq_ridgemap_extract(print.pixels.data(), static_cast<int16_t>(c.height),
                                    static_cast<int16_t>(c.width), &data, &length, nullptr, nullptr, &p),
                0u);
      fold(data, length);
      kq_free(data);
    }
  }
  EXPECT_GT(valid, 3000u);
  EXPECT_EQ(digest.value, 0xcfffa0c429a4ccb9ull) << std::hex << digest.value;
}

}  // namespace
}  // namespace matcher_testing
