// The page-edge detector end to end on rendered page photographs, and its fallbacks.

#include "app_helpers/pagewarp/line_detector.h"

#include <math.h>

#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_helpers/pagewarp/tests/test_images.h"

namespace pagewarp {
namespace {

using pagewarp_testing::MakeTextPage;
using pagewarp_testing::ProjectPage;
using pagewarp_testing::RenderPagePhoto;
using pagewarp_testing::ToGray;

// Corners of the quadrilateral of the first line of each list.
bool CornersOf(const LineLists& lists, Corners* corners) {
  const int pairs[4][2] = {{0, 3}, {0, 1}, {1, 2}, {2, 3}};
  for (int k = 0; k < 4; ++k) {
    float x, y;
    if (!intersect(lists[pairs[k][0]][0], lists[pairs[k][1]][0], &x, &y)) return false;
    (*corners)[k] = {x, y};
  }
  return true;
}

void ExpectBorder(const LineLists& lists, int w, int h) {
  for (const auto& list : lists) ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(lists[0][0].dirX, 1);
  EXPECT_EQ(lists[1][0].pointX, w);
  EXPECT_EQ(lists[2][0].pointY, h);
  EXPECT_EQ(lists[3][0].dirY, -1);
}

struct PhotoCase {
  const char* name;
  double tilt_x, tilt_y, roll;
};

TEST(LineDetectorTest, FindsThePageOfRenderedPhotos) {
  const int w = 1000, h = 750;
  const RgbImage page = MakeTextPage(420, 594);
  const PhotoCase cases[] = {
      {"upright", 0.0, 0.0, 0.0},
      {"tilted", 0.35, 0.0, 0.0},
      {"turned", 0.2, -0.3, 0.05},
      {"rolled 30 degrees", 0.1, 0.1, 0.52},  // dominant orientation in the upper bins
  };
  for (const auto& c : cases) {
    const Corners truth = ProjectPage(w, h, 420, 594, c.tilt_x, c.tilt_y, c.roll, 1000);
    const GrayImage photo = ToGray(RenderPagePhoto(page, w, h, truth));
    const LineLists lists = detectLineGroups(photo);
    Corners found;
    ASSERT_TRUE(CornersOf(lists, &found)) << c.name;
    // The lists hold the chosen line first, and it reappears among the alternatives.
    for (const auto& list : lists) EXPECT_GE(list.size(), 2u) << c.name;
    for (int k = 0; k < 4; ++k) {
      // Corner k of the detector's clockwise order starting at the top-left; with a strong
      // roll the "top" side may be a neighbouring one, so match to the nearest true corner.
      double best = 1e9;
      for (int t = 0; t < 4; ++t) {
        best = std::min<double>(best, hypot(found[k].x - truth[t].x, found[k].y - truth[t].y));
      }
      EXPECT_LT(best, 10.0) << c.name << " corner " << k;
    }
  }
}

TEST(LineDetectorTest, AxisAlignedSheetFillsGroupsByPosition) {
  const int w = 800, h = 600;
  const RgbImage page = MakeTextPage(300, 400);
  const Corners truth = {{{250, 100}, {550, 100}, {550, 500}, {250, 500}}};
  LineGroups groups;
  ASSERT_TRUE(findLineCandidates(ToGray(RenderPagePhoto(page, w, h, truth)), &groups));
  for (int g = 0; g < 4; ++g) ASSERT_FALSE(groups[g].empty()) << g;
  // Pass 0 finds horizontal lines (normal along y): above the centre in group 0, below in 2.
  EXPECT_LT(groups[0][0]->footY, 0);
  EXPECT_GT(groups[2][0]->footY, 0);
  EXPECT_GT(groups[1][0]->footX, 0);
  EXPECT_LT(groups[3][0]->footX, 0);
  EXPECT_LT(fabsf(groups[0][0]->sinAngle), 0.1f);
}

TEST(LineDetectorTest, FlatAndNoisyImagesFallBackOrFinish) {
  GrayImage flat;
  flat.resize(640, 480);
  std::fill(flat.data(), flat.data() + flat.size(), 128);
  ExpectBorder(detectLineGroups(flat), 640, 480);

  GrayImage noise;
  noise.resize(640, 480);
  std::mt19937 rng(4);
  for (int64_t i = 0; i < noise.size(); ++i) noise.data()[i] = static_cast<uint8_t>(rng());
  const LineLists lists = detectLineGroups(noise);
  for (const auto& list : lists) EXPECT_GE(list.size(), 1u);

  GrayImage tiny;
  tiny.resize(3, 2);
  std::fill(tiny.data(), tiny.data() + tiny.size(), 0);
  ExpectBorder(detectLineGroups(tiny), 3, 2);
  ExpectBorder(detectLineGroups(GrayImage()), 0, 0);
}

TEST(LineDetectorTest, EmptyGroupGivesTheBorder) {
  GrayImage edges;
  edges.resize(100, 100);
  std::fill(edges.data(), edges.data() + edges.size(), 0);
  LineGroups groups;
  groups[0].push_back(std::make_unique<LineCandidate>(0.0f, -30.0f, edges));
  groups[1].push_back(std::make_unique<LineCandidate>(30.0f, 0.0f, edges));
  groups[2].push_back(std::make_unique<LineCandidate>(0.0f, 30.0f, edges));
  ExpectBorder(chooseQuadrilateral(groups, 400, 300), 400, 300);
}

TEST(LineDetectorTest, ScoringPenalisesParallelNeighbours) {
  // Edges only along the outline of the square from 20 to 80, three pixels thick.
  GrayImage edges;
  edges.resize(100, 100);
  std::fill(edges.data(), edges.data() + edges.size(), 0);
  for (int a = 19; a <= 81; ++a) {
    for (int t : {19, 20, 21, 79, 80, 81}) {
      edges.at(a, t) = 255;
      edges.at(t, a) = 255;
    }
  }
  const LineCandidate top(0, -30, edges), right(30, 0, edges), bottom(0, 30, edges),
      left(-30, 0, edges), top2(0, -20, edges);
  const LineCandidate* square[4] = {&top, &right, &bottom, &left};
  const LineCandidate* parallel[4] = {&top, &top2, &bottom, &left};
  const float good = scoreQuadrilateral(square);
  EXPECT_GT(good, 0.2f);
  EXPECT_LT(scoreQuadrilateral(parallel), good - 9);
}

TEST(LineDetectorTest, CentreLineAndParallelCrossingsStayDefined) {
  GrayImage edges;
  edges.resize(50, 50);
  std::fill(edges.data(), edges.data() + edges.size(), 255);
  const LineCandidate centre(0.0f, 0.0f, edges);
  EXPECT_EQ(centre.distance, 0.0f);
  const LineRay ray = toRay(centre, 50, 50);
  EXPECT_TRUE(std::isfinite(ray.dirX) && std::isfinite(ray.dirY));
  EXPECT_NEAR(hypot(ray.dirX, ray.dirY), 1.0, 1e-6);
  const LineCandidate parallel(0.0f, 10.0f, edges);
  const float t = crossing(centre, parallel);
  EXPECT_FALSE(std::isfinite(t));
  const int k = edgesUpTo(centre, t);  // clamped, never an undefined conversion
  EXPECT_GE(k, 0);
  EXPECT_EQ(edgesUpTo(centre, NAN), centre.profile[0]);
}

// The moments of the edge pixels (10..89, 30) of a 100 x 80 edge map: a horizontal line 10
// rows above the centre, whose foot from the centre is (0, -10).
Moments HorizontalLineMoments() {
  Moments m = {0, 0, 0, 0, 0, 0};
  for (int x = 10; x <= 89; ++x) {
    m.count += 1;
    m.sumX += x;
    m.sumY += 30;
    m.sumXX += x * x;
    m.sumXY += x * 30;
    m.sumYY += 30 * 30;
  }
  return m;
}

TEST(LineDetectorTest, OnlyPeaksOfAtLeastOneBecomeLines) {
  // One peak of height 1 among zeros: the upper-tail level and 40 % of the strongest both
  // come out as 0, yet the cells without a peak (here eleven with line moments of their own)
  // must not become lines.
  GrayImage edges;
  edges.resize(100, 80);
  std::fill(edges.data(), edges.data() + edges.size(), 0);
  for (const bool mirrored : {false, true}) {
    MomentGrid accumulator;
    accumulator.resize(512, 31);
    std::fill(accumulator.data(), accumulator.data() + accumulator.size(),
              Moments{0, 0, 0, 0, 0, 0});
    const Moments line = HorizontalLineMoments();
    accumulator.at(mirrored ? 511 - 50 : 50, 10) = line;
    for (int column = 120; column <= 130; ++column) accumulator.at(column, 5) = line;
    GrayImage peaks;
    peaks.resize(256, 31);
    std::fill(peaks.data(), peaks.data() + peaks.size(), 0);
    peaks.at(50, 10) = 1;
    LineGroup group;
    ASSERT_TRUE(extractLines(peaks, accumulator, edges, mirrored, &group));
    ASSERT_EQ(group.size(), 1u) << mirrored;
    EXPECT_NEAR(group[0]->footX, 0.0f, 1e-4) << mirrored;
    EXPECT_NEAR(group[0]->footY, -10.0f, 1e-4) << mirrored;
  }
}

TEST(LineDetectorTest, MomentSmoothingSumsSevenCellsExactly) {
  // Whole-numbered moments as the voting makes them, some beyond 2^24 where a float adds
  // a small value to a large one only approximately. Each smoothed cell is the exact sum of
  // its seven cells (mirrored at the ends without repeating the end cell), rounded once.
  std::vector<Moments> row(512);
  std::mt19937 rng(7);
  for (Moments& m : row) {
    m.count = static_cast<float>(rng() % 300);
    m.sumX = static_cast<float>(rng() % 150000);
    m.sumY = static_cast<float>(rng() % 150000);
    m.sumXX = static_cast<float>((rng() % 3) == 0 ? (rng() % 64) * 16777216.0 : rng() % 16);
    m.sumXY = static_cast<float>(rng() % 70000000);
    m.sumYY = static_cast<float>(rng() % 2 ? 33554432.0 : 1.0);
  }
  std::vector<Moments> smoothed = row;
  smoothMomentRow(smoothed.data());
  auto mirror = [](int i) { return i < 0 ? -i : (i > 511 ? 1022 - i : i); };
  for (int i = 0; i < 512; ++i) {
    double exact[6] = {};
    for (int k = -3; k <= 3; ++k) {
      const Moments& m = row[mirror(i + k)];
      const float values[6] = {m.count, m.sumX, m.sumY, m.sumXX, m.sumXY, m.sumYY};
      for (int f = 0; f < 6; ++f) exact[f] += values[f];
    }
    const Moments& got = smoothed[i];
    const float values[6] = {got.count, got.sumX, got.sumY, got.sumXX, got.sumXY, got.sumYY};
    for (int f = 0; f < 6; ++f) {
      ASSERT_EQ(values[f], static_cast<float>(exact[f])) << "cell " << i << " moment " << f;
    }
  }
}

TEST(LineDetectorTest, ScoringQueriesOnAKnownLine) {
  // A 100 x 100 edge map whose rows 18..22 are all edges; L is the line y = 20 (foot (0, -30)
  // from the centre), A the line x = 80.5 and B the line x = 19.5. Along L the samples run one
  // per pixel, so A and B cross it 30.5 samples either side of its foot: the profile is read
  // at indices half + 30 and half - 30, and the 60 samples between are edges.
  GrayImage edges;
  edges.resize(100, 100);
  std::fill(edges.data(), edges.data() + edges.size(), 0);
  for (int y = 18; y <= 22; ++y) std::fill(edges.row(y), edges.row(y) + 100, 255);
  const LineCandidate l(0, -30, edges), a(30.5f, 0, edges), b(-30.5f, 0, edges),
      below(0, 30, edges);
  EXPECT_NEAR(crossing(l, a), 30.5, 1e-4);
  EXPECT_NEAR(crossing(l, b), -30.5, 1e-4);
  EXPECT_NEAR(segmentLength(l, a, b), 61, 1e-4);
  EXPECT_EQ(coverage(l, a, b), 60);
  EXPECT_EQ(coverage(l, b, a), 60);  // in either order
  EXPECT_EQ(totalEdges(l), 100);     // one sample in each of the 100 columns
  EXPECT_EQ(totalEdges(below), 0);
  EXPECT_FALSE(nearlyParallel(l, a));
  EXPECT_TRUE(nearlyParallel(l, below));  // opposite normals count as parallel
  // Within 60 degrees of parallel: normals 59 degrees apart are, 61 degrees apart are not.
  for (const auto& [degrees, parallel] : {std::pair{59.0, true}, std::pair{61.0, false}}) {
    const double angle = M_PI - degrees * M_PI / 180;
    const LineCandidate m(static_cast<float>(30 * sin(angle)), static_cast<float>(30 * cos(angle)),
                          edges);
    EXPECT_EQ(nearlyParallel(l, m), parallel) << degrees;
  }
}

TEST(LineDetectorTest, ListsStartWithTheChosenLineThenTheGroupThenTheOpposite) {
  GrayImage edges;
  edges.resize(100, 100);
  std::fill(edges.data(), edges.data() + edges.size(), 0);
  for (int a = 19; a <= 81; ++a) {
    for (int t : {19, 20, 21, 79, 80, 81}) {
      edges.at(a, t) = 255;
      edges.at(t, a) = 255;
    }
  }
  LineGroups groups;
  groups[0].push_back(std::make_unique<LineCandidate>(0.0f, -10.0f, edges));  // no support
  groups[0].push_back(std::make_unique<LineCandidate>(0.0f, -30.0f, edges));  // the page top
  groups[1].push_back(std::make_unique<LineCandidate>(30.0f, 0.0f, edges));
  groups[2].push_back(std::make_unique<LineCandidate>(0.0f, 30.0f, edges));
  groups[3].push_back(std::make_unique<LineCandidate>(-30.0f, 0.0f, edges));
  const LineLists lists = chooseQuadrilateral(groups, 200, 200);
  ASSERT_EQ(lists[0].size(), 4u);  // chosen, both of group 0, then group 2's one
  auto same = [](const LineRay& a, const LineRay& b) {
    return a.pointX == b.pointX && a.pointY == b.pointY && a.dirX == b.dirX && a.dirY == b.dirY;
  };
  EXPECT_TRUE(same(lists[0][0], toRay(*groups[0][1], 200, 200)));
  EXPECT_TRUE(same(lists[0][1], toRay(*groups[0][0], 200, 200)));
  EXPECT_TRUE(same(lists[0][2], lists[0][0]));
  EXPECT_TRUE(same(lists[0][3], toRay(*groups[2][0], 200, 200)));
  // toRay scales by the ratio of the diagonals of the photograph and the candidate image.
  EXPECT_NEAR(lists[0][0].pointY, 100 - 30 * sqrt(2.0) * 200 / groups[0][1]->profile.size(), 1e-3);
  EXPECT_EQ(lists[2].size(), 4u);  // chosen bottom, group 2, then both of group 0
}

}  // namespace
}  // namespace pagewarp
