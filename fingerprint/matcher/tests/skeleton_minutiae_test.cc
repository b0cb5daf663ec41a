#include "fingerprint/matcher/extract/skeleton_minutiae.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class SkeletonMinutiaeTest : public MatcherTest {};

struct Skeleton {
  uint32_t rows, columns;
  std::vector<uint8_t> on;  // 0 = on, 1 = off
  Skeleton(uint32_t r, uint32_t c) : rows(r), columns(c), on(r * c, 1) {}
  void Set(int r, int c) { on[r * columns + c] = 0; }
  // A straight or diagonal line of n pixels from (r, c) (exclusive) in steps (dr, dc).
  void Line(int r, int c, int dr, int dc, int n) {
    for (int k = 1; k <= n; ++k) Set(r + k * dr, c + k * dc);
  }
};

struct Detection {
  std::vector<kq_minutia> minutiae;
  std::vector<uint8_t> scratch;
};

Detection Detect(Skeleton& s, uint8_t quality, uint32_t scale, uint8_t ending = 0,
                 uint8_t orientation = 64) {
  std::vector<uint8_t> o(s.on.size(), orientation), q(s.on.size(), quality);
  Detection d;
  d.minutiae.resize(KQ_MAX_MINUTIAE);
  d.scratch.resize(s.on.size());
  uint8_t count = 0;
  kq_minutiae_detect(s.on.data(), o.data(), s.rows, s.columns, ending, q.data(),
                     d.minutiae.data(), &count, d.scratch.data(), scale);
  d.minutiae.resize(count);
  return d;
}

TEST_F(SkeletonMinutiaeTest, YJunctionGivesOneMinutiaBetweenTheClosestBranches) {
  Skeleton s(80, 80);
  s.Set(40, 40);
  s.Line(40, 40, -1, -1, 30);  // up-left: angle 96
  s.Line(40, 40, -1, 1, 30);   // up-right: angle 32
  s.Line(40, 40, 1, 0, 30);    // down: angle 192
  Detection d = Detect(s, 90, 1);
  ASSERT_EQ(d.minutiae.size(), 1u);
  EXPECT_EQ(d.minutiae[0].y, 40);
  EXPECT_EQ(d.minutiae[0].x, 40);
  EXPECT_EQ(d.minutiae[0].angle, 64);
  EXPECT_EQ(d.minutiae[0].type, KQ_MINUTIA_BIFURCATION);
  EXPECT_EQ(d.minutiae[0].quality, 90);
  // The same skeleton as a valley skeleton gives a ridge ending.
  Skeleton v(80, 80);
  v.Set(40, 40);
  v.Line(40, 40, -1, -1, 30);
  v.Line(40, 40, -1, 1, 30);
  v.Line(40, 40, 1, 0, 30);
  EXPECT_EQ(Detect(v, 90, 1, 1).minutiae[0].type, KQ_MINUTIA_ENDING);
}

TEST_F(SkeletonMinutiaeTest, LinesReachingTheImageEdgeStopInsideTheFrame) {
  // Branches run into the first row and column: the detector switches the outermost frame
  // off, so no walk steps onto it and past the image (the sanitizer build sees any read
  // beyond the skeleton).
  Skeleton s(12, 12);
  s.Set(4, 4);
  s.Line(4, 4, -1, -1, 4);  // to (0, 0)
  s.Line(4, 4, -1, 1, 4);   // to (0, 8)
  s.Line(4, 4, 0, -1, 4);   // to (4, 0)
  s.Line(4, 4, 1, 1, 7);    // to (11, 11)
  Detect(s, 90, 1);
  for (uint32_t k = 0; k < 12; ++k) {
    for (uint32_t at : {k, 11 * 12 + k, k * 12, k * 12 + 11}) EXPECT_EQ(s.on[at], 1) << at;
  }
}

TEST_F(SkeletonMinutiaeTest, SpursGoAtBothScales) {
  for (uint32_t scale : {1u, 2u}) {
    // A diagonal line with a one-pixel spur off its side (an end point of its own).
    Skeleton s(60, 60);
    s.Set(30, 30);
    s.Line(30, 30, -1, -1, 25);
    s.Line(30, 30, 1, 1, 25);
    s.Set(29, 31);
    Detection d = Detect(s, 90, scale);
    EXPECT_TRUE(d.minutiae.empty()) << scale;
    EXPECT_EQ(s.on[29 * 60 + 31], 1) << scale;  // the spur is switched off
    EXPECT_EQ(s.on[31 * 60 + 31], 0) << scale;  // the line stays
    EXPECT_EQ(d.scratch[30 * 60 + 30], 2) << scale;
  }
}

TEST_F(SkeletonMinutiaeTest, BranchLengthThresholdFollowsQuality) {
  struct Case {
    int branch;
    uint32_t scale;
    uint8_t quality;
    size_t minutiae;
  };
  // Quality 10 needs 10 pixels, and keeps a count only beyond 16 (its quality would fall
  // to 9 or less); quality 90 needs 2 pixels (at half scale, where they are no spur).
  const Case cases[] = {{6, 1, 10, 0}, {6, 1, 90, 1}, {20, 1, 10, 1}, {2, 2, 90, 1},
                        {2, 2, 10, 0}};
  for (const Case& c : cases) {
    Skeleton s(60, 60);
    s.Set(30, 30);
    s.Line(30, 30, 0, -1, c.branch);
    s.Line(30, 30, -1, 1, c.branch);
    s.Line(30, 30, 1, 1, c.branch);
    Detection d = Detect(s, c.quality, c.scale);
    EXPECT_EQ(d.minutiae.size(), c.minutiae)
        << c.branch << " " << c.scale << " " << int{c.quality};
    if (!d.minutiae.empty()) {
      EXPECT_GT(d.minutiae[0].quality, 9);
    }
  }
}

TEST_F(SkeletonMinutiaeTest, ShortBranchAcrossTheFlowIsABridge) {
  // Horizontal ridges (code 64): the vertical arm of 4 pixels crosses the flow and goes;
  // with vertical ridges it stays and the junction gives a minutia.
  for (uint8_t orientation : {64, 128}) {
    Skeleton s(40, 40);
    s.Set(20, 20);
    s.Line(20, 20, -1, -1, 4);
    s.Line(20, 20, -1, 1, 4);
    s.Line(20, 20, 1, 0, 4);
    Detection d = Detect(s, 90, 1, 0, orientation);
    EXPECT_EQ(d.minutiae.size(), orientation == 64 ? 0u : 1u);
    EXPECT_EQ(s.on[24 * 40 + 20], orientation == 64 ? 1 : 0);
  }
}

TEST_F(SkeletonMinutiaeTest, OnlyTheFirst255CandidatesCount) {
  // 16 x 16 clean Y junctions: the last one in scan order is not considered.
  // Arms of 4 pixels are no spurs at full scale; with vertical ridges (code 128) no arm
  // crosses the flow, so none is taken for a bridge.
  Skeleton s(172, 172);
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      int r = 6 + 10 * i, c = 6 + 10 * j;
      s.Set(r, c);
      s.Line(r, c, -1, -1, 4);
      s.Line(r, c, -1, 1, 4);
      s.Line(r, c, 1, 0, 4);
    }
  }
  Detection d = Detect(s, 90, 1, 0, 128);
  ASSERT_EQ(d.minutiae.size(), 255u);
  EXPECT_EQ(d.minutiae[254].y, 6 + 10 * 15);
  EXPECT_EQ(d.minutiae[254].x, 6 + 10 * 14);
  for (const kq_minutia& m : d.minutiae) EXPECT_EQ(m.angle, 64);
}

std::vector<kq_minutia> Entries(std::initializer_list<kq_minutia> list) { return list; }

TEST_F(SkeletonMinutiaeTest, MergeEndingAndBifurcationWithinSevenPixels) {
  struct Case {
    int dx;
    uint32_t scale;
    bool merged;
  };
  for (const Case& c : {Case{7, 1, true}, Case{8, 1, false}, Case{7, 2, false},
                        Case{3, 2, true}}) {
    std::vector<kq_minutia> e = Entries({{50, 50, 20, KQ_MINUTIA_ENDING, 60, 0},
                                         {90, 10, 100, KQ_MINUTIA_ENDING, 60, 0},
                                         {50, static_cast<int16_t>(50 + c.dx), 30,
                                          KQ_MINUTIA_BIFURCATION, 70, 0},
                                         {10, 10, 0, KQ_MINUTIA_BIFURCATION, 70, 0}});
    uint32_t n = kq_minutiae_merge_pairs(e.data(), 4, c.scale);
    if (c.merged) {
      ASSERT_EQ(n, 3u);
      EXPECT_EQ(e[0].x, (100 + c.dx) / 2);
      EXPECT_EQ(e[0].y, 50);
      EXPECT_EQ(e[0].type, KQ_MINUTIA_BIFURCATION);
      EXPECT_EQ(e[0].angle, 25);
      EXPECT_EQ(e[0].quality, 60);
      EXPECT_EQ(e[2].x, 10);
    } else {
      EXPECT_EQ(n, 4u);
    }
  }
  // Directions 14 apart do not merge.
  std::vector<kq_minutia> e = Entries({{50, 50, 20, KQ_MINUTIA_ENDING, 60, 0},
                                       {50, 52, 34, KQ_MINUTIA_BIFURCATION, 70, 0}});
  EXPECT_EQ(kq_minutiae_merge_pairs(e.data(), 2, 1), 2u);
}

struct EndingScene {
  uint32_t rows = 100, columns = 100;
  std::vector<uint8_t> ridge, scratch, period;
  EndingScene() : ridge(100 * 100, 1), scratch(100 * 100, 0), period(100 * 100, 9) {
    scratch[50 * 100 + 45] = 1;  // the valley end point ahead of the ending
  }
  void RidgeRow(int r) {
    for (int c = 5; c < 95; ++c) ridge[r * 100 + c] = 0;
  }
  uint32_t Check(std::vector<kq_minutia>& e) {
    return kq_minutiae_check_endings(e.data(), static_cast<uint32_t>(e.size()), ridge.data(),
                                     scratch.data(), period.data(), rows, columns, 1);
  }
};

TEST_F(SkeletonMinutiaeTest, FlankTestNeedsRidgesOnBothSides) {
  auto ending = [] {
    return Entries({{50, 40, 0, KQ_MINUTIA_ENDING, 60, 0},
                    {20, 20, 0, KQ_MINUTIA_BIFURCATION, 60, 0}});
  };
  EndingScene both;
  both.RidgeRow(41);
  both.RidgeRow(59);
  std::vector<kq_minutia> e = ending();
  EXPECT_EQ(both.Check(e), 2u);
  EndingScene one;
  one.RidgeRow(41);
  e = ending();
  ASSERT_EQ(one.Check(e), 1u);
  EXPECT_EQ(e[0].type, KQ_MINUTIA_BIFURCATION);
  // Without an end point within 50 pixels the entry stays unchecked.
  EndingScene none;
  none.scratch.assign(none.scratch.size(), 0);
  e = ending();
  EXPECT_EQ(none.Check(e), 2u);
  // An end point found on a ring: the nearest one counts.
  EndingScene ring;
  ring.scratch.assign(ring.scratch.size(), 0);
  ring.scratch[53 * 100 + 46] = 1;
  ring.RidgeRow(44);
  ring.RidgeRow(62);
  e = ending();
  EXPECT_EQ(ring.Check(e), 2u);
}

TEST_F(SkeletonMinutiaeTest, DirectionCheckAgainstTheField) {
  std::vector<uint8_t> o(60 * 60, 64);  // horizontal ridges
  std::vector<kq_minutia> e = Entries({{30, 30, 0, KQ_MINUTIA_ENDING, 60, 0},
                                       {30, 30, 64, KQ_MINUTIA_ENDING, 60, 0},
                                       {30, 30, 128, KQ_MINUTIA_ENDING, 60, 0},
                                       {30, 30, 10, KQ_MINUTIA_ENDING, 60, 0},
                                       {30, 30, 14, KQ_MINUTIA_ENDING, 60, 0}});
  uint32_t n = kq_minutiae_check_direction(e.data(), 5, o.data(), 60, 60, 2);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(e[0].angle, 0);
  EXPECT_EQ(e[1].angle, 128);
  EXPECT_EQ(e[2].angle, 10);
}

TEST_F(SkeletonMinutiaeTest, LineOperations) {
  Skeleton s(5, 5);
  s.Set(2, 2);
  s.Set(1, 1);
  s.Set(1, 3);
  s.Set(3, 2);
  s.Set(2, 1);
  uint32_t positions[8];
  uint8_t directions[8];
  ASSERT_EQ(kq_skeleton_neighbours(s.on.data(), 5, 12, positions, directions), 4u);
  EXPECT_EQ(directions[0], KQ_SKEL_UP_LEFT);
  EXPECT_EQ(directions[1], KQ_SKEL_UP_RIGHT);
  EXPECT_EQ(directions[2], KQ_SKEL_LEFT);
  EXPECT_EQ(directions[3], KQ_SKEL_DOWN);
  EXPECT_EQ(positions[3], 17u);
  // Incoming up-left: up is preferred, then left.
  Skeleton t(5, 5);
  t.Set(2, 2);
  t.Set(1, 2);
  t.Set(2, 1);
  uint8_t direction = KQ_SKEL_UP_LEFT;
  uint32_t position = 12;
  kq_skeleton_step(t.on.data(), 5, &direction, &position);
  EXPECT_EQ(position, 7u);
  EXPECT_EQ(direction, KQ_SKEL_UP);
  // Incoming up: nothing ahead, left is not a candidate: a dead end.
  direction = KQ_SKEL_UP;
  position = 12;
  t.on[7] = 1;
  kq_skeleton_step(t.on.data(), 5, &direction, &position);
  EXPECT_EQ(position, 12u);
  EXPECT_EQ(direction, KQ_SKEL_UP);
  // Erasing a pixel recounts line pixels and lowers the others.
  Skeleton u(5, 5);
  u.Set(2, 1);
  u.Set(2, 2);
  u.Set(2, 3);
  u.Set(1, 2);
  std::vector<uint8_t> scratch(25, 0);
  scratch[11] = 2;
  scratch[12] = 3;
  scratch[13] = 2;
  scratch[7] = 1;
  kq_skeleton_erase_pixel(u.on.data(), scratch.data(), 5, 2, 2);
  EXPECT_EQ(u.on[12], 1);
  EXPECT_EQ(scratch[12], 0);
  EXPECT_EQ(scratch[11], 1);  // recounted: only (1, 2) left around it
  EXPECT_EQ(scratch[13], 1);
  EXPECT_EQ(scratch[7], 0);   // lowered by one
  int32_t row = -1, column = -1;
  EXPECT_EQ(kq_skeleton_probe(scratch.data(), 2, 1, 5, &row, &column), 1u);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(kq_skeleton_probe(scratch.data(), 2, 5, 5, &row, &column), 0u);
  EXPECT_EQ(kq_skeleton_probe(scratch.data(), 2, -1, 5, &row, &column), 0u);
}

}  // namespace
}  // namespace matcher_testing
