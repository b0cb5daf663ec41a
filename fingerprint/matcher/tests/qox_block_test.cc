#include "fingerprint/matcher/verify/qox_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/histogram_entropy.h"

namespace matcher_testing {
namespace {

class QoxBlockTest : public MatcherTest {};

// A grid of cells {orientation, frequency}.
struct Grid {
  uint32_t w = 0, h = 0;
  Bytes cells;
  uint8_t* At(uint32_t x, uint32_t y) { return &cells[2 * (y * w + x)]; }
};

// Random orientations and frequencies (60..120) inside an ellipse, empty outside.
Grid RandomGrid(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Grid g{w, h, Bytes(2 * w * h, 0)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double ex = (x - (w - 1) / 2.0) / (w / 2.0), ey = (y - (h - 1) / 2.0) / (h / 2.0);
      const uint8_t o = static_cast<uint8_t>(rng()), f = static_cast<uint8_t>(60 + rng() % 61);
      if (ex * ex + ey * ey > 1) continue;
      g.At(x, y)[0] = o;
      g.At(x, y)[1] = f;
    }
  }
  return g;
}

// A smooth orientation and frequency field, as ridge maps have, inside an ellipse.
Grid SmoothGrid(uint32_t w, uint32_t h, uint32_t seed) {
  Grid g{w, h, Bytes(2 * w * h, 0)};
  const double phase = seed * 0.7;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double ex = (x - (w - 1) / 2.0) / (w / 2.0), ey = (y - (h - 1) / 2.0) / (h / 2.0);
      if (ex * ex + ey * ey > 1) continue;
      const double o = 128 + 70 * std::sin(0.35 * x + 0.2 * y + phase) + 45 * std::cos(0.3 * y - 0.15 * x);
      const double f = 85 + 25 * std::sin(0.25 * x + phase) * std::cos(0.3 * y);
      g.At(x, y)[0] = static_cast<uint8_t>(static_cast<int>(o) & 0xFF);
      g.At(x, y)[1] = static_cast<uint8_t>(f);
    }
  }
  return g;
}

// The grid moved by (dx, dy) cells: cells that leave the grid are gone.
Grid Shifted(const Grid& g, int dx, int dy) {
  Grid out{g.w, g.h, Bytes(g.cells.size(), 0)};
  for (uint32_t y = 0; y < g.h; ++y) {
    for (uint32_t x = 0; x < g.w; ++x) {
      const int sx = int(x) - dx, sy = int(y) - dy;
      if (sx < 0 || sy < 0 || sx >= int(g.w) || sy >= int(g.h)) continue;
      out.cells[2 * (y * g.w + x)] = g.cells[2 * (sy * g.w + sx)];
      out.cells[2 * (y * g.w + x) + 1] = g.cells[2 * (sy * g.w + sx) + 1];
    }
  }
  return out;
}

struct BlockOptions {
  uint8_t s = 12;
  uint16_t f = 500;
  const Bytes* fine = nullptr;
  Bytes side;
  int tail = -1;
  bool check = false;
};

Bytes MakeBlock(const Grid& g, const BlockOptions& o = {}) {
  Bytes b = {0x5B, 0xDA, 2, o.s, static_cast<uint8_t>(o.f >> 8), static_cast<uint8_t>(o.f),
             static_cast<uint8_t>(g.w), static_cast<uint8_t>(g.h), 0, 0};
  b.insert(b.end(), g.cells.begin(), g.cells.end());
  if (o.fine != nullptr) b.insert(b.end(), o.fine->begin(), o.fine->end());
  b.insert(b.end(), o.side.begin(), o.side.end());
  if (o.tail >= 0) b.push_back(static_cast<uint8_t>(o.tail));
  if (o.check) {
    b[8] = 0x01;  // then make the XOR of all bytes 0 through byte 9
    uint8_t x = 0;
    for (size_t i = 0; i < b.size(); ++i) {
      if (i != 9) x ^= b[i];
    }
    b[9] = x;
  }
  return b;
}

struct Parsed {
  uint32_t status = 99, w = 0, h = 0, s = 0, f = 0;
  const uint8_t* cells = nullptr;
  const uint8_t* fine = nullptr;
  const uint8_t* side = nullptr;
  uint8_t tail = 99;
};

Parsed ParseBlock(const Bytes& b) {
  Parsed p;
  p.status = kq_qox_block_parse(b.data(), b.size(), &p.w, &p.h, &p.s, &p.f, &p.cells, &p.fine, &p.tail,
                                &p.side);
  return p;
}

TEST_F(QoxBlockTest, ParsesBlocksAndTheirOptionalParts) {
  const Grid g = RandomGrid(4, 3, 1);
  const Bytes fine(18 * 12, 7);
  BlockOptions all;
  all.fine = &fine;
  all.side = {1, 2, 3, 4};
  all.tail = 9;
  const Bytes full = MakeBlock(g, all);
  const Parsed p = ParseBlock(full);
  ASSERT_EQ(p.status, 0u);
  EXPECT_EQ(p.w, 4u);
  EXPECT_EQ(p.h, 3u);
  EXPECT_EQ(p.s, 12u);
  EXPECT_EQ(p.f, 500u);
  EXPECT_EQ(p.cells, full.data() + 10);
  EXPECT_EQ(p.fine, full.data() + 34);
  EXPECT_EQ(p.side, full.data() + 34 + 216);
  EXPECT_EQ(p.tail, 9);
  const Parsed plain = ParseBlock(MakeBlock(g));
  ASSERT_EQ(plain.status, 0u);
  EXPECT_EQ(plain.fine, nullptr);
  EXPECT_EQ(plain.side, nullptr);
  EXPECT_EQ(plain.tail, 0);
  BlockOptions tail_only;
  tail_only.tail = 5;
  EXPECT_EQ(ParseBlock(MakeBlock(g, tail_only)).tail, 5);
  BlockOptions checked;
  checked.check = true;
  EXPECT_EQ(ParseBlock(MakeBlock(g, checked)).status, 0u);

  Bytes bad_check = MakeBlock(g, checked);
  bad_check[12] ^= 1;
  Bytes two_left = MakeBlock(g);
  two_left.insert(two_left.end(), {1, 2});
  Bytes wrong_magic = MakeBlock(g);
  wrong_magic[1] = 0xDB;
  Bytes version = MakeBlock(g);
  version[2] = 3;
  Bytes zero_s = MakeBlock(g);
  zero_s[3] = 0;
  Bytes zero_f = MakeBlock(g);
  zero_f[4] = zero_f[5] = 0;
  Bytes short_cells = MakeBlock(g);
  short_cells.resize(short_cells.size() - 2 - 1);  // a cell and a half short... then 1 byte tail
  const Grid wide{128, 1, Bytes(256, 0)};
  const Bytes plain_bytes = MakeBlock(g);
  const struct {
    const char* name;
    Bytes block;
  } refused[] = {
      {"9 bytes", Bytes(plain_bytes.begin(), plain_bytes.begin() + 9)},
      {"wrong magic", wrong_magic},
      {"version 3", version},
      {"s 0", zero_s},
      {"f 0", zero_f},
      {"two bytes left", two_left},
      {"check word that does not XOR to 0", bad_check},
      {"cells past the end", short_cells},
      {"128 cells per row", MakeBlock(wide)},
  };
  for (const auto& c : refused) EXPECT_EQ(ParseBlock(c.block).status, 1u) << c.name;
  // Only the width is limited (the row stride of 2 W bytes is kept in 8 bits): any row count
  // of the height byte parses.
  for (uint32_t rows : {127u, 128u, 255u}) {
    const Grid tall{1, rows, Bytes(2 * rows, 0)};
    const Parsed t = ParseBlock(MakeBlock(tall));
    EXPECT_EQ(t.status, 0u) << rows;
    EXPECT_EQ(t.h, rows);
  }
}

TEST_F(QoxBlockTest, HistogramsAndTheirIntersection) {
  Grid g{16, 1, Bytes(32, 0)};
  const uint8_t orientations[16] = {242, 255, 0, 10, 11, 31, 32, 128, 129, 200, 231, 232, 241, 5, 5, 5};
  for (uint32_t i = 0; i < 16; ++i) {
    g.At(i, 0)[0] = orientations[i];
    g.At(i, 0)[1] = static_cast<uint8_t>(i == 15 ? 0 : 57 + 11 * i);
  }
  uint32_t hist[12];
  EXPECT_EQ(kq_qox_orientation_hist(g.cells.data(), 16, 1, hist), 15u);
  // 242, 255, 0, 10, 5, 5 in bin 0 (the last 5 is empty); 11 and 31 in 1; 32 in 2; 128 in 6;
  // 129 in 6; 200 in 10; 231 in 11; 232 in 11; 241 in 11.
  const uint32_t expected[12] = {6, 2, 1, 0, 0, 0, 2, 0, 0, 0, 1, 3};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(hist[i], expected[i]) << i;
  uint32_t freq[12];
  kq_qox_frequency_hist(g.cells.data(), 16, 1, freq);
  // Codes 57 + 11 i: bins 2 (11 i) / 21, clamped to 11.
  EXPECT_EQ(freq[0], 1u);   // 57 (68 is in bin 1)
  EXPECT_EQ(freq[11], 4u);  // 178 and up
  uint32_t shifted[12];
  for (int i = 0; i < 12; ++i) shifted[(i + 5) % 12] = hist[i];
  uint32_t out[12];
  EXPECT_EQ(kq_hist_circular_intersection(hist, shifted, out), 15u);
  EXPECT_EQ(out[5], 15u);
  EXPECT_LT(out[0], 15u);

  const uint32_t one[4] = {10, 0, 0, 0}, two[4] = {5, 5, 0, 0};
  EXPECT_EQ(kq_histogram_entropy(one, 4, 1), 0);
  EXPECT_EQ(kq_histogram_entropy(two, 4, 1), 100);
  EXPECT_EQ(kq_histogram_entropy(two, 4, 2), 0);  // one group
}

TEST_F(QoxBlockTest, ExtentsAndOverlapRows) {
  Grid g{6, 5, Bytes(60, 0)};
  g.At(2, 1)[1] = 1;
  g.At(4, 2)[1] = 1;
  g.At(1, 3)[1] = 1;
  kq_qox_extent_record e{};
  EXPECT_EQ(kq_qox_extents(g.cells.data(), 6, 5, &e, 0), 3u * 4u);
  EXPECT_EQ(e.first_row, 1);
  EXPECT_EQ(e.last_row, 3);
  EXPECT_EQ(e.first_column, 1);
  EXPECT_EQ(e.last_column, 4);
  ASSERT_EQ(kq_qox_extents(g.cells.data(), 6, 5, &e, 1), 12u);
  EXPECT_EQ(e.row_first[0], 2);
  EXPECT_EQ(e.row_last[1], 4);
  EXPECT_EQ(e.row_first[2], 1);
  Grid empty{6, 5, Bytes(60, 0)};
  EXPECT_EQ(kq_qox_extents(empty.cells.data(), 6, 5, &e, 0), 0u);
  Grid tall{1, 90, Bytes(180, 0)};
  tall.At(0, 85)[1] = 1;
  EXPECT_EQ(kq_qox_extents(tall.cells.data(), 1, 90, &e, 1), 0u);
  EXPECT_EQ(kq_qox_extents(tall.cells.data(), 1, 90, &e, 0), 1u);

  kq_qox_extent_record a{}, b{};
  kq_qox_extents(g.cells.data(), 6, 5, &a, 1);
  kq_qox_extents(g.cells.data(), 6, 5, &b, 1);
  EXPECT_EQ(kq_qox_overlap_rows(&a, &b, 2), 1);  // rows 3 of b with row 1 of a
  EXPECT_EQ(a.first_row, 1);
  EXPECT_EQ(a.last_row, 1);
  EXPECT_EQ(b.first_row, 3);
  EXPECT_EQ(a.row_first[0], 2);
  kq_qox_extents(g.cells.data(), 6, 5, &a, 1);
  kq_qox_extents(g.cells.data(), 6, 5, &b, 1);
  EXPECT_EQ(kq_qox_overlap_rows(&a, &b, 4), -1);
}

TEST_F(QoxBlockTest, RotatesMaps) {
  const Grid g = RandomGrid(9, 7, 2);
  Bytes out(g.cells.size());
  kq_qox_rotate_map(g.cells.data(), 9, 7, out.data(), 9, 7, 0, 0, 0, 32, 32);
  EXPECT_EQ(out, g.cells);
  // Half a turn (256 in 1/512 turn) turns the grid about its centre and adds 256 = 0 mod 256.
  kq_qox_rotate_map(g.cells.data(), 9, 7, out.data(), 9, 7, 256, 0, 0, 32, 32);
  for (uint32_t y = 0; y < 7; ++y) {
    for (uint32_t x = 0; x < 9; ++x) {
      EXPECT_EQ(out[2 * (y * 9 + x) + 1], g.cells[2 * ((6 - y) * 9 + (8 - x)) + 1]) << x << "," << y;
    }
  }
  // A quarter turn adds 128 to every orientation.
  kq_qox_rotate_map(g.cells.data(), 9, 7, out.data(), 9, 7, 128, 0, 0, 32, 32);
  EXPECT_EQ(out[2 * (3 * 9 + 4)], static_cast<uint8_t>(g.cells[2 * (3 * 9 + 4)] + 128));
  // A whole-cell shift of 32/32 moves the grid by one cell.
  kq_qox_rotate_map(g.cells.data(), 9, 7, out.data(), 9, 7, 0, 32, 0, 32, 32);
  EXPECT_EQ(out[2 * (3 * 9 + 5) + 1], g.cells[2 * (3 * 9 + 4) + 1]);
}

TEST_F(QoxBlockTest, CorrelationPeaksAtTheTrueOffset) {
  const Grid g = RandomGrid(20, 20, 3);
  const Grid moved = Shifted(g, 3, -2);
  kq_qox_extent_record e1{}, e2{};
  kq_qox_extents(g.cells.data(), 20, 20, &e1, 0);
  kq_qox_extents(moved.cells.data(), 20, 20, &e2, 0);
  uint32_t best = 0, at_true = 0, score = 0;
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      kq_qox_correlate(moved.cells.data(), 20, 20, &e2, g.cells.data(), 20, 20, &e1, dx, dy, &score, 1, 0, 59);
      if (dx == 3 && dy == -2) at_true = score;
      if (!(dx == 3 && dy == -2) && score > best) best = score;
    }
  }
  EXPECT_GT(at_true, 2 * best);
  // A minimum area larger than the overlap gives nothing.
  EXPECT_EQ(kq_qox_correlate(moved.cells.data(), 20, 20, &e2, g.cells.data(), 20, 20, &e1, 3, -2, &score,
                             100000, 0, 59),
            0u);
  EXPECT_EQ(score, 0u);
  // Sampling estimates the pair count from fewer passes.
  const uint32_t all = kq_qox_correlate(moved.cells.data(), 20, 20, &e2, g.cells.data(), 20, 20, &e1, 3,
                                        -2, &score, 1, 0, 59);
  const uint32_t estimated = kq_qox_correlate(moved.cells.data(), 20, 20, &e2, g.cells.data(), 20, 20,
                                              &e1, 3, -2, &score, 1, 1, 59);
  EXPECT_NEAR(double(estimated), double(all), all * 0.25);
}

struct SearchRun {
  uint32_t status = 99;
  uint16_t result[KQ_QOX_RESULT_VALUES] = {0, 18, 0};
  uint8_t decision = 99;
  kq_qox_alignment alignment{};
};

SearchRun Search(const Bytes& a, const Bytes& b, uint32_t level, uint32_t flags, size_t work = 1 << 16) {
  SearchRun r;
  std::vector<uint8_t> area(work);
  r.status = kq_qox_search(area.data(), area.size(), a.data(), a.size(), b.data(), b.size(), level,
                           r.result, &r.decision, &r.alignment, flags);
  return r;
}

TEST_F(QoxBlockTest, SearchFindsTheShiftBetweenTwoMaps) {
  const Grid g = SmoothGrid(24, 24, 4);
  const Bytes first = MakeBlock(g);
  for (const auto& shift : {std::make_pair(0, 0), std::make_pair(2, 1), std::make_pair(-3, 2)}) {
    const Bytes second = MakeBlock(Shifted(g, shift.first, shift.second));
    const SearchRun r = Search(first, second, 6, KQ_QOX_FILL_RESULT | KQ_QOX_RAW_SCORE);
    ASSERT_EQ(r.status, 0u);
    // Scores saturate near the true offset and the search keeps the first saturated one,
    // so the alignment lies within a cell (12 pixels) of it.
    EXPECT_LE(std::abs(static_cast<int8_t>(r.alignment.angle)), 4);
    EXPECT_NEAR(r.alignment.x, 12 * shift.first, 12) << shift.first;
    EXPECT_NEAR(r.alignment.y, 12 * shift.second, 12) << shift.second;
    EXPECT_EQ(r.result[2], 17);
    EXPECT_GT(r.result[3], 200u);  // compared pairs
    EXPECT_GE(r.result[5], 25);    // mean fa + oa, 42 for identical cells
    EXPECT_EQ(r.decision, 1);
  }
  // The exact overlap of identical maps: every compared pair has fa + oa = 42.
  {
    std::vector<uint8_t> area(1 << 16);
    SearchRun exact;
    exact.alignment = {0, 0, 0};
    ASSERT_EQ(kq_qox_search(area.data(), area.size(), first.data(), first.size(), first.data(), first.size(),
                            6, exact.result, nullptr, &exact.alignment,
                            KQ_QOX_FROM_ALIGNMENT | KQ_QOX_FILL_RESULT | KQ_QOX_RAW_SCORE),
              0u);
    EXPECT_EQ(exact.result[2], 17);
    EXPECT_EQ(exact.result[5], 42);
    EXPECT_EQ(exact.result[7], 0);
    EXPECT_EQ(exact.result[8], 0);
    EXPECT_EQ(exact.result[16], 21);
    EXPECT_EQ(exact.result[17], 21);
    EXPECT_EQ(exact.result[9], 0);  // equal orientation entropies
    EXPECT_EQ(exact.result[0], 32767);
  }
  // Unrelated maps do not pass the decision.
  const SearchRun other = Search(first, MakeBlock(RandomGrid(24, 24, 5)), 6, KQ_QOX_RAW_SCORE);
  ASSERT_EQ(other.status, 0u);
  EXPECT_EQ(other.decision, 2);
  const Bytes second = MakeBlock(Shifted(g, 2, 1));
  // Level 0 never stops early and decides 0.
  EXPECT_EQ(Search(first, second, 0, 0).decision, 0);
}

TEST_F(QoxBlockTest, SearchRefusalsAndTheGivenAlignment) {
  const Grid g = SmoothGrid(16, 16, 6);
  const Bytes first = MakeBlock(g), second = MakeBlock(Shifted(g, 1, 1));
  EXPECT_EQ(Search(first, second, 13, 0).status, 1u);
  EXPECT_EQ(Search(first, Bytes(5, 0), 1, 0).status, 1u);
  EXPECT_EQ(kq_qox_work_size(first.data(), first.size(), second.data(), second.size(), 0), 2u * 16 * 16);
  EXPECT_EQ(Search(first, second, 1, 0, 2 * 16 * 16 - 1).status, 1u);
  EXPECT_EQ(Search(first, second, 1, 0, 2 * 16 * 16).status, 0u);

  // With flag 0x1 only the given alignment is evaluated: the true one scores, a wrong one not.
  SearchRun at_true;
  std::vector<uint8_t> area(1 << 16);
  at_true.alignment = {0, 12, 12};
  ASSERT_EQ(kq_qox_search(area.data(), area.size(), first.data(), first.size(), second.data(), second.size(),
                          1, at_true.result, nullptr, &at_true.alignment, KQ_QOX_FROM_ALIGNMENT | KQ_QOX_RAW_SCORE),
            0u);
  SearchRun wrong;
  wrong.alignment = {0, -36, 24};
  ASSERT_EQ(kq_qox_search(area.data(), area.size(), first.data(), first.size(), second.data(), second.size(),
                          1, wrong.result, nullptr, &wrong.alignment, KQ_QOX_FROM_ALIGNMENT | KQ_QOX_RAW_SCORE),
            0u);
  EXPECT_GT(at_true.result[0], 3 * wrong.result[0]);
  EXPECT_EQ(at_true.alignment.x, 12);
}

TEST_F(QoxBlockTest, NoAnglePassingGivesTheZeroAlignment) {
  // First map all near orientation 0, second all near 128: the histograms meet only at a
  // quarter turn, which the three candidate angles do not reach.
  Grid a = SmoothGrid(16, 16, 7), b = SmoothGrid(16, 16, 8);
  for (size_t i = 0; i < a.cells.size(); i += 2) {
    a.cells[i] = static_cast<uint8_t>(a.cells[i] % 8);
    b.cells[i] = static_cast<uint8_t>(128 + b.cells[i] % 8);
  }
  const SearchRun r = Search(MakeBlock(a), MakeBlock(b), 3, KQ_QOX_RAW_SCORE);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.result[0], 0);
  EXPECT_EQ(r.alignment.angle, 0);
  EXPECT_EQ(r.alignment.x, 0);
  EXPECT_EQ(r.alignment.y, 0);
}

TEST_F(QoxBlockTest, ComparesHistograms) {
  const Grid g = SmoothGrid(10, 10, 9);
  const Bytes block = MakeBlock(g);
  uint32_t similarity = 0, intersection = 0;
  ASSERT_EQ(kq_qox_compare(block.data(), block.size(), block.data(), block.size(), &similarity, &intersection), 0u);
  uint32_t hist[12];
  const uint32_t valid = kq_qox_orientation_hist(g.cells.data(), 10, 10, hist);
  EXPECT_EQ(similarity, valid);
  EXPECT_EQ(intersection, valid);
  EXPECT_EQ(kq_qox_compare(block.data(), 3, block.data(), block.size(), &similarity, &intersection), 1u);
}

}  // namespace
}  // namespace matcher_testing

namespace matcher_testing {
namespace {

// The fine grid of a smooth map: every cell's 3 x 3 sub-cells hold the cell itself.
Bytes FineOf(const Grid& g) {
  Bytes fine(18 * g.w * g.h);
  for (uint32_t y = 0; y < 3 * g.h; ++y) {
    for (uint32_t x = 0; x < 3 * g.w; ++x) {
      const uint8_t* cell = &g.cells[2 * ((y / 3) * g.w + x / 3)];
      fine[2 * (y * 3 * g.w + x)] = cell[0];
      fine[2 * (y * 3 * g.w + x) + 1] = cell[1];
    }
  }
  return fine;
}

TEST_F(QoxBlockTest, SearchFindsARotation) {
  Grid g = SmoothGrid(24, 24, 11);
  Grid turned{24, 24, Bytes(g.cells.size())};
  kq_qox_rotate_map(g.cells.data(), 24, 24, turned.cells.data(), 24, 24, 43, 0, 0, 32, 32);
  const SearchRun narrow = Search(MakeBlock(g), MakeBlock(turned), 6, KQ_QOX_RAW_SCORE);
  const SearchRun wide = Search(MakeBlock(g), MakeBlock(turned), 6, KQ_QOX_RAW_SCORE | KQ_QOX_ALL_ANGLES);
  ASSERT_EQ(wide.status, 0u);
  // A map turned by 43/512 turn in its (row, column) order is a picture turned the other way
  // in the transforms' (x, y) sense: -21 or -22 in the record's 1/256 turn.
  EXPECT_LE(std::abs(int(static_cast<int8_t>(wide.alignment.angle)) + 21), 4);
  EXPECT_GE(wide.result[0], narrow.result[0]);
}

TEST_F(QoxBlockTest, SearchUsesFineGridsOnlyWhenTheyFit) {
  const Grid g = SmoothGrid(20, 20, 12);
  const Grid moved = Shifted(g, 2, 1);
  const Bytes fine_g = FineOf(g), fine_moved = FineOf(moved);
  BlockOptions with_fine, with_fine_moved;
  with_fine.fine = &fine_g;
  with_fine_moved.fine = &fine_moved;
  const Bytes a = MakeBlock(g, with_fine), b = MakeBlock(moved, with_fine_moved);
  EXPECT_EQ(kq_qox_work_size(a.data(), a.size(), b.data(), b.size(), 0), 2u * 60 * 60);
  const SearchRun r = Search(a, b, 6, KQ_QOX_RAW_SCORE);
  ASSERT_EQ(r.status, 0u);
  EXPECT_NEAR(r.alignment.x, 24, 12);
  EXPECT_NEAR(r.alignment.y, 12, 12);
  // The fine grid needs 18 w h bytes of work area.
  EXPECT_EQ(Search(a, b, 6, 0, 18 * 20 * 20 - 1).status, 1u);

  // 43 cells a row: a fine grid of 129 would not fit the 8-bit rows and is left out.
  const Grid wide = SmoothGrid(43, 10, 13);
  const Bytes fine_wide = FineOf(wide);
  BlockOptions wide_fine;
  wide_fine.fine = &fine_wide;
  const Bytes w = MakeBlock(wide, wide_fine);
  ASSERT_EQ(ParseBlock(w).status, 0u);
  EXPECT_EQ(kq_qox_work_size(w.data(), w.size(), w.data(), w.size(), 0), 2u * 43 * 10);
  const SearchRun self = Search(w, w, 6, KQ_QOX_RAW_SCORE, 2 * 43 * 10);
  ASSERT_EQ(self.status, 0u);
  EXPECT_NEAR(self.alignment.x, 0, 12);

  // 43 rows of 10 cells: the fine grid's 129 rows fit (only the row length is bounded), so
  // it is used and the work area is that of the fine grid.
  const Grid tall = SmoothGrid(10, 43, 14);
  const Bytes fine_tall = FineOf(tall);
  BlockOptions tall_fine;
  tall_fine.fine = &fine_tall;
  const Bytes t = MakeBlock(tall, tall_fine);
  ASSERT_EQ(ParseBlock(t).status, 0u);
  EXPECT_EQ(kq_qox_work_size(t.data(), t.size(), t.data(), t.size(), 0), 2u * 30 * 129);
  EXPECT_EQ(Search(t, t, 6, KQ_QOX_RAW_SCORE, 18 * 10 * 43 - 1).status, 1u);
  const SearchRun tall_self = Search(t, t, 6, KQ_QOX_RAW_SCORE, 18 * 10 * 43);
  ASSERT_EQ(tall_self.status, 0u);
  EXPECT_NEAR(tall_self.alignment.y, 0, 12);
}

}  // namespace
}  // namespace matcher_testing
