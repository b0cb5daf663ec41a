#include "fingerprint/matcher/image/singular_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class SingularPointsTest : public MatcherTest {};

struct Singularity {
  double x, y;
  double winding;  // +1/2 core, -1/2 delta, +1 whorl
};

// Orientation bytes (128 per half turn) of a field whose angle turns by winding times the
// polar angle around each singular point, plus a constant.
std::vector<uint8_t> Field(uint32_t rows, uint32_t columns, const std::vector<Singularity>& s,
                           double base) {
  std::vector<uint8_t> o(rows * columns);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      double theta = base;
      for (const Singularity& p : s) theta += p.winding * std::atan2(y - p.y, x - p.x);
      long v = std::lround(theta * 128 / M_PI);
      o[y * columns + x] = static_cast<uint8_t>(((v % 128) + 128) % 128);
    }
  }
  return o;
}

std::vector<kq_singular_candidate> Detect(const std::vector<uint8_t>& orientation,
                                          const std::vector<uint8_t>& quality, uint32_t rows,
                                          uint32_t columns, uint32_t maximum = 16) {
  std::vector<kq_singular_candidate> c(maximum);
  uint32_t n = 99;
  EXPECT_EQ(kq_singular_points_detect(orientation.data(), quality.data(), rows, columns,
                                      c.data(), &n, maximum),
            0u);
  c.resize(n);
  return c;
}

TEST_F(SingularPointsTest, PoincareClasses) {
  struct Case {
    double winding;
    uint8_t kind;
  };
  // Wrapped steps sum to a multiple of 128; a double delta (-256) is inconsistent.
  for (const Case& c : {Case{0.5, KQ_POINT_CORE}, Case{-0.5, KQ_POINT_DELTA},
                        Case{1.0, KQ_POINT_WHORL}, Case{0.0, KQ_POINT_REGULAR},
                        Case{-1.0, KQ_POINT_INCONSISTENT}}) {
    std::vector<uint8_t> o = Field(9, 9, {{4, 4, c.winding}}, 0.3);
    EXPECT_EQ(kq_orientation_poincare(o.data(), 9, 4 * 9 + 4), c.kind) << c.winding;
  }
  // Steps of exactly 64 are not wrapped: 0, 64, 0, 64, ... sums to 0. Steps of 65 are.
  std::vector<uint8_t> ring = {0, 64, 0, 64, 9, 64, 0, 64, 0};
  EXPECT_EQ(kq_orientation_poincare(ring.data(), 3, 4), KQ_POINT_REGULAR);
  std::vector<uint8_t> wrapped = {0, 65, 0, 65, 9, 65, 0, 65, 0};
  // Each +65 becomes -63 and each -65 becomes +63: the sum is 0 as well.
  EXPECT_EQ(kq_orientation_poincare(wrapped.data(), 3, 4), KQ_POINT_REGULAR);
}

// The detection scan as a plain loop: every interior pixel in row order through the one-pixel
// Poincare class, the row flags and the skipped column, then the stable sort by quality.
std::vector<kq_singular_candidate> ReferenceScan(const std::vector<uint8_t>& o,
                                                 const std::vector<uint8_t>& q, uint32_t rows,
                                                 uint32_t columns, uint32_t maximum) {
  std::vector<kq_singular_candidate> found;
  std::vector<uint8_t> previous(columns, 0), current(columns, 0);
  for (uint32_t r = 1; r + 1 < rows; ++r) {
    for (uint32_t c = 1; c + 1 < columns; ++c) {
      const uint32_t index = r * columns + c;
      if (q[index] <= 40 || previous[c] != 0 || found.size() >= maximum) continue;
      const uint8_t kind = kq_orientation_poincare(o.data(), columns, index);
      if (kind != KQ_POINT_CORE && kind != KQ_POINT_WHORL && kind != KQ_POINT_DELTA) continue;
      found.push_back({index, kind, 0});
      current[c - 1] = current[c] = current[c + 1] = 1;
      ++c;
    }
    previous.swap(current);
    std::fill(current.begin(), current.end(), 0);
  }
  std::stable_sort(found.begin(), found.end(),
                   [&q](const kq_singular_candidate& a, const kq_singular_candidate& b) {
                     return q[a.index] > q[b.index];
                   });
  return found;
}

// The detection finds the candidates of the plain scan, in its order, on random fields of
// every byte value and on smooth fields with singular points and sparse noise, for widths
// around the eight-pixel strips (tails of 0 to 7 columns) and with the maximum reached or
// not.
TEST_F(SingularPointsTest, DetectionMatchesThePlainScan) {
  struct Case {
    uint32_t rows, columns;
    bool random_field;
    int top;  // largest orientation byte of a random field
    uint32_t maximum;
  };
  const Case cases[] = {
      {3, 3, true, 255, 16},     {4, 10, true, 127, 16},   {5, 11, true, 255, 255},
      {9, 12, true, 127, 255},   {12, 17, true, 255, 255}, {20, 18, true, 255, 16},
      {31, 23, true, 127, 255},  {16, 26, true, 255, 4},   {40, 40, false, 0, 16},
      {41, 45, false, 0, 255},   {57, 66, false, 0, 16},   {64, 73, false, 0, 255},
  };
  uint32_t seed = 1;
  uint64_t total = 0;
  for (const Case& c : cases) {
    for (int variant = 0; variant < 4; ++variant, ++seed) {
      std::vector<uint8_t> o;
      if (c.random_field) {
        o = RandomPlane(c.rows, c.columns, seed, 0, c.top);
      } else {
        o = Field(c.rows, c.columns,
                  {{c.columns * 0.3 + variant, c.rows * 0.4, 0.5},
                   {c.columns * 0.7, c.rows * 0.6 - variant, -0.5},
                   {c.columns * 0.5, c.rows * 0.2 + variant, 1.0}},
                  0.1 * variant);
        const Plane noise = RandomPlane(c.rows, c.columns, seed + 1000, 0, 99);
        const Plane values = RandomPlane(c.rows, c.columns, seed + 2000, 0, 255);
        for (size_t i = 0; i < o.size(); ++i) {
          if (noise[i] < 3) o[i] = values[i];
        }
      }
      // Mostly above the floor of 41, with the floor itself and 40 among the values.
      std::vector<uint8_t> q = RandomPlane(c.rows, c.columns, seed + 3000, 38, 99);
      const std::vector<kq_singular_candidate> expected =
          ReferenceScan(o, q, c.rows, c.columns, c.maximum);
      const std::vector<kq_singular_candidate> got =
          Detect(o, q, c.rows, c.columns, c.maximum);
      ASSERT_EQ(got.size(), expected.size()) << c.rows << "x" << c.columns << " " << variant;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, expected[i].index) << c.rows << "x" << c.columns << " " << i;
        EXPECT_EQ(got[i].kind, expected[i].kind) << c.rows << "x" << c.columns << " " << i;
      }
      total += got.size();
    }
  }
  EXPECT_GT(total, 100u);  // the cases do reach the candidate rules
}

TEST_F(SingularPointsTest, UniformFieldHasNoCandidate) {
  std::vector<uint8_t> o(40 * 40, 37), q(40 * 40, 99);
  EXPECT_TRUE(Detect(o, q, 40, 40).empty());
}

TEST_F(SingularPointsTest, OnePointGivesOneCandidateAboveTheQualityFloor) {
  std::vector<uint8_t> o = Field(40, 40, {{20.5, 20.5, 0.5}}, 0);
  std::vector<uint8_t> q(40 * 40, 41);
  auto c = Detect(o, q, 40, 40);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].kind, KQ_POINT_CORE);
  EXPECT_EQ(c[0].index, 20u * 40 + 20);
  std::fill(q.begin(), q.end(), 40);
  EXPECT_TRUE(Detect(o, q, 40, 40).empty());
}

TEST_F(SingularPointsTest, DirectionTurnsWithThePattern) {
  // Rotating a core pattern by alpha turns the field by alpha too: theta = phi / 2 + alpha / 2.
  for (double winding : {0.5, -0.5}) {
    uint8_t directions[3];
    for (int k = 0; k < 3; ++k) {
      double alpha = k * M_PI / 2;
      double base = winding > 0 ? alpha / 2 : 1.5 * alpha;
      std::vector<uint8_t> o = Field(41, 41, {{20.5, 20.5, winding}}, base);
      std::vector<uint8_t> q(41 * 41, 90);
      auto c = Detect(o, q, 41, 41);
      ASSERT_EQ(c.size(), 1u) << winding << " " << k;
      directions[k] = c[0].direction;
    }
    // A core's direction turns with the pattern; a delta's direction is a third of its
    // doubled field angle, so it turns by a third as much on top of the fixed offset.
    auto turn = [](uint8_t a, uint8_t b) {
      int d = static_cast<uint8_t>(b - a);
      return d > 128 ? 256 - d : d;
    };
    int expected = winding > 0 ? 64 : 0;
    if (winding > 0) {
      EXPECT_NEAR(turn(directions[0], directions[1]), expected, 4) << int{directions[0]};
      EXPECT_NEAR(turn(directions[0], directions[2]), 128, 4);
    } else {
      EXPECT_NE(directions[0], directions[1]);
    }
  }
}

TEST_F(SingularPointsTest, SixDeltasKeepTheFourBest) {
  std::vector<Singularity> points;
  std::vector<uint8_t> q(120 * 80, 0);
  const uint8_t qualities[6] = {50, 90, 60, 95, 70, 45};
  for (int i = 0; i < 6; ++i) {
    double x = 20 + 40 * (i % 2), y = 20 + 40 * (i / 2);
    points.push_back({x + 0.5, y + 0.5, -0.5});
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dx = -3; dx <= 3; ++dx) q[(y + dy) * 80 + x + dx] = qualities[i];
    }
  }
  std::vector<uint8_t> o = Field(120, 80, points, 0.2);
  auto c = Detect(o, q, 120, 80);
  ASSERT_EQ(c.size(), 6u);
  for (size_t i = 1; i < c.size(); ++i) EXPECT_GE(q[c[i - 1].index], q[c[i].index]);
  kq_point_list cores{}, deltas{};
  cores.count = 9;
  kq_singular_points_to_lists(c.data(), 6, 80, &cores, &deltas);
  EXPECT_EQ(cores.count, 0);
  ASSERT_EQ(deltas.count, 4);
  EXPECT_EQ(q[deltas.entries[0].row * 80 + deltas.entries[0].column], 95);
  EXPECT_EQ(q[deltas.entries[3].row * 80 + deltas.entries[3].column], 60);
  for (uint32_t i = 0; i < 4; ++i) {
    const kq_singular_point& p = deltas.entries[i];
    EXPECT_EQ(p.valid, 1u);
    EXPECT_EQ(p.arms[0], static_cast<uint8_t>(p.direction + 85));
    EXPECT_EQ(p.arms[1], static_cast<uint8_t>(p.direction - 86));
  }
  // The maximum caps the candidates.
  EXPECT_EQ(Detect(o, q, 120, 80, 3).size(), 3u);
}

TEST_F(SingularPointsTest, ListsTakeCoresAndWhorlsTogether) {
  std::vector<kq_singular_candidate> c = {{10, KQ_POINT_WHORL, 1}, {21, KQ_POINT_CORE, 2},
                                          {32, KQ_POINT_CORE, 3},  {43, KQ_POINT_CORE, 4},
                                          {54, KQ_POINT_WHORL, 5}, {65, KQ_POINT_DELTA, 6}};
  kq_point_list cores{}, deltas{};
  kq_singular_points_to_lists(c.data(), 6, 10, &cores, nullptr);
  ASSERT_EQ(cores.count, 4);
  EXPECT_EQ(cores.entries[0].row, 1);
  EXPECT_EQ(cores.entries[0].column, 0);
  EXPECT_EQ(cores.entries[3].direction, 4);
  kq_singular_points_to_lists(c.data(), 6, 10, nullptr, &deltas);
  ASSERT_EQ(deltas.count, 1);
  EXPECT_EQ(deltas.entries[0].row, 6);
  EXPECT_EQ(deltas.entries[0].column, 5);
}

TEST_F(SingularPointsTest, AllocationFailure) {
  std::vector<uint8_t> o = Field(40, 40, {{20.5, 20.5, 0.5}}, 0), q(1600, 80);
  ForEachAllocationFailure([&] {
    std::vector<kq_singular_candidate> c(16);
    uint32_t n = 7;
    uint32_t s = kq_singular_points_detect(o.data(), q.data(), 40, 40, c.data(), &n, 16);
    EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
    EXPECT_EQ(n, kq_alloc_failure_hit() ? 0u : 1u);
  });
}

}  // namespace
}  // namespace matcher_testing
