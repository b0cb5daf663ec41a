#include "fingerprint/matcher/extract/ridge_tracing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace matcher_testing {
namespace {

class RidgeTracingTest : public MatcherTest {};

constexpr uint32_t kFeatures = KQ_TRACE_WANT_FEATURES;
constexpr uint32_t kSummary = KQ_TRACE_WANT_SUMMARY;

// A skeleton (0 = on, 1 = off) with an all-foreground block mask.
struct Skeleton {
  Skeleton(uint32_t rows_in, uint32_t columns_in, uint32_t b_in = 10)
      : rows(rows_in), columns(columns_in), b(b_in), pixels(rows_in * columns_in, 1),
        mask((rows_in / b_in) * (columns_in / b_in), 1) {}
  void Set(int r, int c) { pixels[static_cast<size_t>(r) * columns + c] = 0; }
  uint8_t At(int r, int c) const { return pixels[static_cast<size_t>(r) * columns + c]; }
  uint32_t Trace(kq_extract_context* set, uint32_t margin = 0, uint32_t slot = 0) {
    const kq_trace_descriptor descriptor = {rows, columns, 197, rows, columns, 0, 0};
    return kq_trace_ridges(&descriptor, pixels.data(), mask.data(), b, margin, set, slot);
  }
  uint32_t rows, columns, b;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> mask;
};

ExtractContextPtr NewSet(uint32_t options) {
  ExtractContextPtr set(kq_extract_context_create());
  set->options = options;
  return set;
}

std::vector<int> Entry(const kq_extract_context& set, uint32_t slot) {
  const kq_trace_feature& entry = set.trace_features[slot];
  return std::vector<int>(entry.bytes, entry.bytes + entry.length);
}

uint32_t EntryCount(const kq_extract_context& set) {
  uint32_t n = 0;
  for (const kq_trace_feature& entry : set.trace_features) n += entry.length > 0 ? 1 : 0;
  return n;
}

void VerticalLine(Skeleton* s, int column, int top, int bottom) {
  for (int r = top; r <= bottom; ++r) s->Set(r, column);
}

// A clean Y: up, down-right and down-left branches of 30 pixels from (50, 50).
Skeleton MakeY() {
  Skeleton s(100, 100);
  s.Set(50, 50);
  for (int i = 1; i <= 30; ++i) {
    s.Set(50 - i, 50);
    s.Set(50 + i, 50 + i);
    s.Set(50 + i, 50 - i);
  }
  return s;
}

TEST_F(RidgeTracingTest, EmptySkeletonGivesTheEmptySummaryAndNoEntry) {
  Skeleton s(80, 80);
  ExtractContextPtr set = NewSet(kSummary | kFeatures);
  ASSERT_EQ(s.Trace(set.get()), 0u);
  const uint8_t empty[4] = {0, 0x80, 0, 0xFF};
  EXPECT_EQ(std::memcmp(set->tracing_summary, empty, 4), 0);
  EXPECT_EQ(EntryCount(*set), 0u);
}

TEST_F(RidgeTracingTest, BackgroundBlocksMakePixelsInvalid) {
  Skeleton s(100, 100);
  VerticalLine(&s, 50, 20, 79);
  std::fill(s.mask.begin(), s.mask.end(), 0);
  ExtractContextPtr set = NewSet(kSummary | kFeatures);
  ASSERT_EQ(s.Trace(set.get()), 0u);
  EXPECT_EQ(EntryCount(*set), 0u);
  EXPECT_EQ(set->tracing_summary[1], 0x80);
  EXPECT_EQ(s.At(50, 50), 255);  // rejected
}

TEST_F(RidgeTracingTest, StraightRidgeEndsSequencesAndFlatVertex) {
  Skeleton s(100, 100);
  VerticalLine(&s, 50, 20, 79);
  ExtractContextPtr set = NewSet(kSummary | kFeatures);
  ASSERT_EQ(s.Trace(set.get()), 0u);
  // The head (20, 50) is met first; samples point 12 pixels along the ridge.
  EXPECT_EQ(Entry(*set, 5), (std::vector<int>{50, 20, 64, 50, 79, 192}));
  EXPECT_EQ(Entry(*set, 9), (std::vector<int>{50, 32, 64, 50, 67, 192}));
  EXPECT_EQ(Entry(*set, 13), (std::vector<int>{50, 44, 64, 50, 55, 192}));
  EXPECT_EQ(Entry(*set, 17), (std::vector<int>{50, 56, 64, 50, 43, 192}));
  // Straight everywhere: vertex angle 128, one class-19 sample (the last vertex shares the
  // first one's column), no class 18 and no flattest point or jump.
  EXPECT_EQ(Entry(*set, 19), (std::vector<int>{50, 36, 192}));
  EXPECT_EQ(EntryCount(*set), 5u);
  // Six windows of 50 points, each off its middle point by half a pixel: deviation 18.
  EXPECT_EQ(set->tracing_summary[1], 0);
  EXPECT_EQ(set->tracing_summary[2], 18);
  EXPECT_EQ(set->tracing_summary[3], 0);
  EXPECT_GE(set->tracing_summary[0], 252);  // the normal just above +x, rows growing down
  for (int r = 20; r <= 79; ++r) EXPECT_EQ(s.At(r, 50), 255) << r;
}

TEST_F(RidgeTracingTest, FlagsChooseTheProducts) {
  struct Case {
    uint32_t options;
    bool summary;
    bool entries;
  } cases[] = {{kSummary, true, false}, {kFeatures, false, true}, {kSummary | kFeatures, true, true}};
  for (const Case& c : cases) {
    Skeleton s(100, 100);
    VerticalLine(&s, 50, 20, 79);
    ExtractContextPtr set = NewSet(c.options);
    ASSERT_EQ(s.Trace(set.get()), 0u);
    EXPECT_EQ(set->tracing_summary[2] == 18, c.summary) << c.options;
    EXPECT_EQ(EntryCount(*set) > 0, c.entries) << c.options;
  }
}

TEST_F(RidgeTracingTest, ShortRidgesGiveNoCurvatureAndTheMiddleSample) {
  // 20 points < min(R/2, C/2) = 50 and < 2d = 24: class 0 to the middle, no curvature.
  Skeleton s(100, 100);
  VerticalLine(&s, 50, 40, 59);
  ExtractContextPtr set = NewSet(kSummary | kFeatures);
  ASSERT_EQ(s.Trace(set.get()), 0u);
  EXPECT_EQ(set->tracing_summary[1], 0x80);
  EXPECT_EQ(set->tracing_summary[3], 0xFF);
  EXPECT_EQ(Entry(*set, 0), (std::vector<int>{50, 40, 64, 50, 59, 192}));
  EXPECT_EQ(Entry(*set, 5), (std::vector<int>{50, 40, 64, 50, 59, 192}));
  EXPECT_TRUE(Entry(*set, 9).empty());
}

TEST_F(RidgeTracingTest, MarginKeepsTheBorderUntraced) {
  // With margin 4 and s = 1 a pixel needs 4 < column < C - 5; a traced 60-point line leaves
  // curvature records. Its ends qualify for samples only with the margin raised by 4 more.
  struct Case {
    int column;
    bool traced;
    bool sampled;
  } cases[] = {{3, false, false}, {4, false, false}, {5, true, false}, {8, true, false},
               {9, true, true},   {90, true, true},  {91, true, false}, {94, true, false},
               {95, false, false}};
  for (const Case& c : cases) {
    Skeleton s(100, 100);
    VerticalLine(&s, c.column, 20, 79);
    ExtractContextPtr set = NewSet(kFeatures | kSummary);
    ASSERT_EQ(s.Trace(set.get(), 4, 28), 0u);
    EXPECT_EQ(set->tracing_summary[3] != 0xFF, c.traced) << c.column;
    EXPECT_EQ(set->trace_features[28 + 5].length > 0, c.sampled) << c.column;
    for (uint32_t slot = 0; slot < 28; ++slot) EXPECT_EQ(set->trace_features[slot].length, 0u);
  }
}

TEST_F(RidgeTracingTest, CleanBifurcationJoinsTheClosestPair) {
  Skeleton s = MakeY();
  ExtractContextPtr set = NewSet(kFeatures);
  ASSERT_EQ(s.Trace(set.get()), 0u);
  // Free ends in scan order: down-right, down-left, up.
  EXPECT_EQ(Entry(*set, 5), (std::vector<int>{80, 80, 160, 20, 80, 224, 50, 20, 64}));
  EXPECT_EQ(Entry(*set, 9), (std::vector<int>{71, 71, 160, 29, 71, 224, 50, 32, 64}));
  EXPECT_EQ(Entry(*set, 13), (std::vector<int>{63, 63, 160, 37, 63, 224}));
  // At the bifurcation the down-right (32) and down-left (96) branches are closest: they
  // become classes 2 and 3; the up branch (192) stays in class 4.
  EXPECT_EQ(Entry(*set, 2), (std::vector<int>{50, 50, 32}));
  EXPECT_EQ(Entry(*set, 3), (std::vector<int>{50, 50, 96}));
  EXPECT_EQ(Entry(*set, 4), (std::vector<int>{50, 50, 192}));
  EXPECT_EQ(Entry(*set, 6), (std::vector<int>{59, 59, 32}));
  EXPECT_EQ(Entry(*set, 10), (std::vector<int>{67, 67, 32}));
  EXPECT_EQ(Entry(*set, 7), (std::vector<int>{41, 59, 96}));
  EXPECT_EQ(Entry(*set, 11), (std::vector<int>{33, 67, 96}));
  EXPECT_EQ(Entry(*set, 8), (std::vector<int>{50, 38, 192}));
  // The branches have 31 points: arc length 36 is out of reach.
  EXPECT_TRUE(Entry(*set, 12).empty());
  EXPECT_TRUE(Entry(*set, 14).empty());
  EXPECT_TRUE(Entry(*set, 16).empty());
  // The joined list turns by a quarter turn at the bifurcation: the sharpest vertex lies in
  // 56..72, so it appears in both 18 and 19, near (50, 50). Joined lists give no 23 to 27.
  for (uint32_t code : {18u, 19u}) {
    const std::vector<int> e = Entry(*set, code);
    ASSERT_FALSE(e.empty()) << code;
    EXPECT_LE(std::abs(e[0] - 50), 4) << code;
    EXPECT_LE(std::abs(e[1] - 50), 4) << code;
  }
  for (uint32_t code = 23; code < 28; ++code) EXPECT_TRUE(Entry(*set, code).empty()) << code;
}

TEST_F(RidgeTracingTest, TwoBranchesGoToClassesTwoAndThreeBySign) {
  // Drop the up branch: the remaining two meet at (50, 50) with angles 32 and 96.
  Skeleton s = MakeY();
  for (int i = 1; i <= 30; ++i) s.pixels[static_cast<size_t>(50 - i) * 100 + 50] = 1;
  ExtractContextPtr set = NewSet(kFeatures);
  ASSERT_EQ(s.Trace(set.get()), 0u);
  // The down-right line passes through the corner into the down-left line: one ridge.
  EXPECT_EQ(Entry(*set, 5).size(), 6u);
  EXPECT_TRUE(Entry(*set, 2).empty());
}

TEST_F(RidgeTracingTest, FeatureCoordinatesWrapAtTheByte) {
  Skeleton s(100, 300);
  VerticalLine(&s, 280, 20, 79);
  ExtractContextPtr set = NewSet(kFeatures);
  ASSERT_EQ(s.Trace(set.get()), 0u);
  EXPECT_EQ(Entry(*set, 5), (std::vector<int>{280 - 256, 20, 64, 280 - 256, 79, 192}));
}

TEST_F(RidgeTracingTest, HalfScaleDoublesCoordinatesAndHalvesTheStep) {
  Skeleton s(100, 100);
  VerticalLine(&s, 50, 20, 79);
  ExtractContextPtr set = NewSet(kFeatures | KQ_TRACE_HALF_SCALE);
  ASSERT_EQ(s.Trace(set.get()), 0u);
  // d = 6: the end samples reach 6 pixels; coordinates are doubled (and wrap).
  EXPECT_EQ(Entry(*set, 5), (std::vector<int>{100, 40, 64, 100, (79 * 2) & 0xFF, 192}));
  EXPECT_EQ(Entry(*set, 9), (std::vector<int>{100, 52, 64, 100, (73 * 2) & 0xFF, 192}));
}

TEST_F(RidgeTracingTest, SecondRunReplacesItsOwnSlotsOnly) {
  Skeleton a(100, 100);
  VerticalLine(&a, 50, 20, 79);
  ExtractContextPtr set = NewSet(kFeatures);
  ASSERT_EQ(a.Trace(set.get(), 0, 0), 0u);
  Skeleton b(100, 100);
  VerticalLine(&b, 50, 40, 59);
  ASSERT_EQ(b.Trace(set.get(), 0, 28), 0u);
  EXPECT_EQ(Entry(*set, 5).size(), 6u);
  EXPECT_EQ(Entry(*set, 28 + 0).size(), 6u);
  Skeleton c(100, 100);
  ASSERT_EQ(c.Trace(set.get(), 0, 0), 0u);  // an empty skeleton clears slots 0..27
  for (uint32_t slot = 0; slot < 28; ++slot) EXPECT_EQ(set->trace_features[slot].length, 0u);
  EXPECT_EQ(Entry(*set, 28 + 0).size(), 6u);
}

TEST_F(RidgeTracingTest, SecondRunWritesTheSummaryAgain) {
  // As on the pipeline's valley skeleton: the later run's summary is the one that stays,
  // also when it has no curvature record.
  Skeleton ridge(100, 100);
  VerticalLine(&ridge, 50, 20, 79);
  ExtractContextPtr set = NewSet(kSummary | kFeatures);
  ASSERT_EQ(ridge.Trace(set.get(), 0, 0), 0u);
  ASSERT_EQ(set->tracing_summary[2], 18);
  Skeleton valley(100, 100);
  VerticalLine(&valley, 50, 40, 59);  // too short for a curvature window
  ASSERT_EQ(valley.Trace(set.get(), 4, 28), 0u);
  const uint8_t empty[4] = {0, 0x80, 0, 0xFF};
  EXPECT_EQ(std::memcmp(set->tracing_summary, empty, 4), 0);
}

// The validity rule written out: inside the frame narrowed by m and the blocks m pixels to
// the left, right, above and below all foreground (a position past the last whole block is
// background).
bool ReferenceValid(const Skeleton& s, const std::vector<uint8_t>& mask, int r, int c, int m) {
  const int rows = static_cast<int>(s.rows), columns = static_cast<int>(s.columns);
  const int b = static_cast<int>(s.b), grid_rows = rows / b, grid_columns = columns / b;
  if (!(m < c && c < columns - 1 - m && m < r && r < rows - 1 - m)) return false;
  auto foreground = [&](int rr, int cc) {
    if (rr / b >= grid_rows || cc / b >= grid_columns) return false;
    return mask[static_cast<size_t>(rr / b) * grid_columns + cc / b] != 0;
  };
  return foreground(r, c - m) && foreground(r, c + m) && foreground(r - m, c) &&
         foreground(r + m, c);
}

// On a skeleton with no on-pixel, the scan marks exactly the invalid pixels of its rings
// 255: random masks, sizes that leave partial blocks, the margins 0 and 4 and the half scale
// (margin 4 becomes 2).
TEST_F(RidgeTracingTest, ScanMarksExactlyTheInvalidPixels) {
  struct Case {
    uint32_t rows, columns, b, margin, options;
  };
  const Case cases[] = {{40, 40, 10, 0, kSummary},         {47, 53, 10, 0, kSummary},
                        {47, 53, 10, 4, kSummary},         {61, 38, 12, 4, kFeatures},
                        {36, 50, 6, 4, kSummary | 0x1000}, {50, 36, 6, 0, kSummary | 0x1000},
                        {13, 90, 12, 0, kSummary},         {90, 13, 6, 4, kSummary}};
  uint32_t seed = 7;
  for (const Case& c : cases) {
    Skeleton s(c.rows, c.columns, c.b);
    for (uint8_t& m : s.mask) {
      seed = seed * 1103515245u + 12345u;
      m = (seed >> 16) % 4 != 0 ? 1 : 0;
    }
    const int scale = (c.options & 0x1000) ? 2 : 1;
    const int m = static_cast<int>(c.margin) / scale;
    const int rows = static_cast<int>(c.rows), columns = static_cast<int>(c.columns);
    std::vector<bool> visited(c.rows * c.columns, false);
    for (int k = 2; k <= std::min(rows / 2, columns / 2); ++k) {
      for (int r = k - 1; r <= rows - k; ++r) visited[r * columns + k - 1] = true;
      for (int r = k - 1; r <= rows - k; ++r) visited[r * columns + columns - k] = true;
      for (int cc = k; cc <= columns - k - 1; ++cc) visited[(k - 1) * columns + cc] = true;
      for (int cc = k; cc <= columns - k - 1; ++cc) visited[(rows - k) * columns + cc] = true;
    }
    ExtractContextPtr set = NewSet(c.options);
    ASSERT_EQ(s.Trace(set.get(), c.margin), 0u);
    uint32_t marked = 0;
    for (int r = 0; r < rows; ++r) {
      for (int cc = 0; cc < columns; ++cc) {
        const bool invalid = visited[r * columns + cc] && !ReferenceValid(s, s.mask, r, cc, m);
        EXPECT_EQ(s.At(r, cc), invalid ? 255 : 1)
            << c.rows << "x" << c.columns << " b " << c.b << " at " << r << "," << cc;
        marked += invalid ? 1 : 0;
      }
    }
    EXPECT_GT(marked, 0u);
  }
}

struct TracePoint {
  int row, column;
};

// The curvature records of one traced ridge and the summary over them, written out from
// their definitions: every window of w points summed afresh.
struct CurvatureReference {
  std::vector<int64_t> rows, columns, deviations;

  void AddRidge(const std::vector<TracePoint>& ridge, int w, int q) {
    const int64_t g = 1800 / w;
    for (size_t start = 0; start + w <= ridge.size(); start += q) {
      int64_t sum_row = 0, sum_column = 0;
      for (size_t i = start; i < start + w; ++i) {
        sum_row += ridge[i].row;
        sum_column += ridge[i].column;
      }
      const TracePoint& middle = ridge[start + w / 2];
      const int64_t vr = g * sum_row / w - g * middle.row;
      const int64_t vc = g * sum_column / w - g * middle.column;
      const uint32_t dev = kq_isqrt_round(static_cast<uint32_t>(vr * vr + vc * vc));
      const TracePoint& first = ridge[start];
      const TracePoint& last = ridge[start + w - 1];
      const int chord_rows = last.row - first.row;
      const int chord_columns = last.column == first.column ? 1 : last.column - first.column;
      if (dev >= 256 || chord_rows * chord_rows + chord_columns * chord_columns <= 18 * q * 18 * q) {
        continue;
      }
      const int k = chord_rows * 100 / -chord_columns;
      const uint8_t a = kq_atan2_trunc_byte(100, k), b = kq_atan2_trunc_byte(-100, -k);
      const uint8_t direction = kq_atan2_trunc_byte(static_cast<int32_t>(vr), static_cast<int32_t>(vc));
      const uint8_t normal =
          kq_angle_distance_byte(a, direction) < kq_angle_distance_byte(b, direction) ? a : b;
      rows.push_back((kq_sin_byte_q14(normal) * static_cast<int32_t>(dev)) >> 14);
      columns.push_back((kq_cos_byte_q14(normal) * static_cast<int32_t>(dev)) >> 14);
      deviations.push_back(dev);
    }
  }

  std::vector<int> Summary() const {
    const size_t n = deviations.size();
    int64_t sum_row = 0, sum_column = 0, sum_dev = 0;
    for (size_t i = 0; i < n; ++i) {
      sum_row += rows[i];
      sum_column += columns[i];
      sum_dev += deviations[i];
    }
    const int64_t mean = sum_dev / static_cast<int64_t>(n);
    const uint8_t d = (sum_row == 0 && sum_column == 0)
                          ? 0
                          : kq_atan2_trunc_byte(static_cast<int32_t>(sum_row),
                                                static_cast<int32_t>(sum_column));
    uint64_t spread = 0, dev_spread = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t a = (rows[i] == 0 && columns[i] == 0)
                            ? 0
                            : kq_atan2_trunc_byte(static_cast<int32_t>(rows[i]),
                                                  static_cast<int32_t>(columns[i]));
      const int64_t da = static_cast<int8_t>(static_cast<uint8_t>(d - a));
      spread += static_cast<uint64_t>(da * da);
      dev_spread += static_cast<uint64_t>((mean - deviations[i]) * (mean - deviations[i]));
    }
    return {d, static_cast<int>(kq_isqrt_round(static_cast<uint32_t>(spread / n))),
            static_cast<int>(mean),
            static_cast<int>(kq_isqrt_round(static_cast<uint32_t>(dev_spread / n)))};
  }
};

// The curvature summary of two bent ridges (one step per column, so each traces as one line
// from either end; 101 points, so both ends see the same windows) against the records and
// summary written out, at both scales: two-point window steps, and one-point steps at half
// scale.
TEST_F(RidgeTracingTest, CurvatureSummaryMatchesTheDefinition) {
  const uint32_t size = 166;  // w = 83 points, odd: a window's middle is the same from both ends
  std::vector<std::vector<TracePoint>> ridges(2);
  for (int t = 0; t <= 100; ++t) {
    ridges[0].push_back({40 + t * t / 200, 20 + t});
    ridges[1].push_back({140 - t * t / 210, 30 + t});
  }
  for (const uint32_t scale_flag : {0u, static_cast<uint32_t>(KQ_TRACE_HALF_SCALE)}) {
    Skeleton s(size, size, 10);
    for (const auto& ridge : ridges) {
      for (const TracePoint& p : ridge) s.Set(p.row, p.column);
    }
    CurvatureReference reference;
    for (const auto& ridge : ridges) reference.AddRidge(ridge, size / 2, scale_flag ? 1 : 2);
    ASSERT_GE(reference.deviations.size(), 20u);
    ExtractContextPtr set = NewSet(kSummary | scale_flag);
    ASSERT_EQ(s.Trace(set.get()), 0u);
    const std::vector<int> got(set->tracing_summary, set->tracing_summary + 4);
    EXPECT_EQ(got, reference.Summary()) << "scale flag " << scale_flag;
  }
}

TEST_F(RidgeTracingTest, RefusesMissingArguments) {
  Skeleton s(40, 40);
  ExtractContextPtr set = NewSet(kFeatures);
  const kq_trace_descriptor descriptor = {40, 40, 197, 40, 40, 0, 0};
  EXPECT_EQ(kq_trace_ridges(nullptr, s.pixels.data(), s.mask.data(), 10, 0, set.get(), 0), 7u);
  EXPECT_EQ(kq_trace_ridges(&descriptor, s.pixels.data(), s.mask.data(), 0, 0, set.get(), 0), 7u);
  EXPECT_EQ(kq_trace_ridges(&descriptor, s.pixels.data(), s.mask.data(), 10, 0, nullptr, 0), 7u);
}

TEST_F(RidgeTracingTest, EveryAllocationFailureGivesNineAndLeaksNothing) {
  uint32_t failures = 0;
  ForEachAllocationFailure([&] {
    Skeleton s = MakeY();
    VerticalLine(&s, 10, 20, 80);
    kq_extract_context* set = kq_extract_context_create();
    if (set == nullptr) return;
    set->options = kFeatures | kSummary;
    const uint32_t status = s.Trace(set);
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(status, 9u);
      ++failures;
    } else {
      EXPECT_EQ(status, 0u);
    }
    kq_extract_context_release(set);
  });
  EXPECT_GT(failures, 5u);
}

}  // namespace
}  // namespace matcher_testing
