#include <algorithm>
#include <set>
#include <utility>

#include "fingerprint/matcher/image/polygon.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace {

using matcher_testing::MatcherTest;

class PolygonTest : public MatcherTest {};

struct PolygonDeleter {
  void operator()(kq_polygon* p) const { kq_polygon_free(p); }
};
using PolygonPtr = std::unique_ptr<kq_polygon, PolygonDeleter>;

PolygonPtr Make(std::initializer_list<kq_point> points) {
  PolygonPtr p(kq_polygon_create());
  std::vector<kq_point> v(points);
  EXPECT_EQ(kq_polygon_append(p.get(), v.data(), static_cast<int32_t>(v.size())), 0u);
  return p;
}

std::set<std::pair<int, int>> PointSet(const kq_polygon* p) {
  std::set<std::pair<int, int>> s;
  for (int32_t i = 0; i < p->count; ++i) s.insert({p->points[i].x, p->points[i].y});
  return s;
}

TEST_F(PolygonTest, SignedArea) {
  const kq_point ccw[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  const kq_point cw[4] = {{0, 2}, {2, 2}, {2, 0}, {0, 0}};
  EXPECT_EQ(kq_polygon_signed_area(ccw, 4), 4);
  EXPECT_EQ(kq_polygon_signed_area(cw, 4), -4);
  // Each term is halved with truncation before it is added.
  const kq_point odd[3] = {{0, 0}, {3, 0}, {0, 3}};
  EXPECT_EQ(kq_polygon_signed_area(odd, 3), 4);
  auto two = Make({{0, 0}, {5, 5}});
  EXPECT_EQ(kq_polygon_area(two.get()), 0);
}

// Terms are halved toward zero (not floored), and the closing term, last vertex to first,
// is counted: the triangle helper behind the side tests and the general loop agree on both.
TEST_F(PolygonTest, SignedAreaTermsTruncateAndWrap) {
  struct Case {
    std::vector<kq_point> points;
    int32_t area;
  };
  const Case cases[] = {
      {{{0, 0}, {0, 3}, {3, 0}}, -4},                 // -9 / 2 is -4, a floor would give -5
      {{{2, 1}, {5, 1}, {5, 4}}, 5},                  // terms -1, 7 and the closing -1
      {{{5, 4}, {5, 1}, {2, 1}}, -5},
      {{{-3, -2}, {4, -1}, {1, 5}, {-2, 3}}, 27},     // terms 5, 10, 6 and the closing 6
      {{{3, 5}}, 0},
      {{{1, 2}, {4, 7}}, 0},                          // terms -0.5 and 0.5, each truncated to 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kq_polygon_signed_area(c.points.data(), static_cast<int32_t>(c.points.size())), c.area)
        << c.points.size() << " points from (" << c.points[0].x << ", " << c.points[0].y << ")";
  }
  // The side of a point is the sign of a triangle's area with the same truncated terms: each
  // term of (0,0) (1,0) (0,1) halves 0, 1, 0 to 0, so the point counts as on the line.
  const kq_point segment[2] = {{0, 0}, {1, 0}};
  EXPECT_EQ(kq_points_same_side(segment, kq_point{0, 1}, kq_point{0, -5}), 1u);
  EXPECT_EQ(kq_points_same_side(segment, kq_point{0, 2}, kq_point{0, -5}), 0u);
}

TEST_F(PolygonTest, Crossing) {
  const kq_point s[2] = {{0, 0}, {4, 4}}, x[2] = {{0, 4}, {4, 0}}, touch[2] = {{4, 4}, {8, 0}},
                 collinear[2] = {{5, 5}, {6, 6}};
  EXPECT_EQ(kq_segments_cross(s, x), 1u);
  EXPECT_EQ(kq_segments_cross(s, touch), 0u);
  EXPECT_EQ(kq_segments_cross(s, collinear), 0u);
}

TEST_F(PolygonTest, Containment) {
  const kq_point square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_EQ(kq_polygon_contains({5, 5}, square, 4), 1u);
  EXPECT_EQ(kq_polygon_contains({10, 10}, square, 4), 1u);  // a vertex
  EXPECT_EQ(kq_polygon_contains({0, 5}, square, 4), 1u);    // left edge: the ray crosses the right one
  EXPECT_EQ(kq_polygon_contains({15, 5}, square, 4), 0u);
  EXPECT_EQ(kq_polygon_contains({-1, 5}, square, 4), 0u);
  EXPECT_EQ(kq_polygon_contains({5, 5}, square, 2), 0u);
  // The ray crosses only the closing edge, from the last vertex back to the first.
  const kq_point rotated[4] = {{10, 10}, {0, 10}, {0, 0}, {10, 0}};
  EXPECT_EQ(kq_polygon_contains({5, 5}, rotated, 4), 1u);
  EXPECT_EQ(kq_polygon_contains({15, 5}, rotated, 4), 0u);
}

TEST_F(PolygonTest, ConvexHull) {
  const kq_point pts[5] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}};
  PolygonPtr hull(kq_polygon_convex_hull(pts, 5));
  EXPECT_EQ(PointSet(hull.get()), (std::set<std::pair<int, int>>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  EXPECT_EQ(kq_polygon_area(hull.get()), 100);
  const kq_point line[3] = {{0, 0}, {1, 1}, {2, 2}};
  PolygonPtr collinear(kq_polygon_convex_hull(line, 3));
  EXPECT_EQ(collinear->count, 3);
  PolygonPtr one(kq_polygon_convex_hull(pts, 1));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->count, 0);
  kq_alloc_fail_nth(2);
  PolygonPtr failed(kq_polygon_convex_hull(pts, 5));
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->count, 0);
}

TEST_F(PolygonTest, AppendGrowsAndRemoveShifts) {
  PolygonPtr p(kq_polygon_create());
  const kq_point a[1] = {{1, 1}};
  for (int i = 0; i < 9; ++i) ASSERT_EQ(kq_polygon_append(p.get(), a, 1), 0u);
  EXPECT_EQ(p->count, 9);
  EXPECT_GE(p->capacity, 9);
  const kq_point b[1] = {{2, 2}};
  ASSERT_EQ(kq_polygon_append(p.get(), b, 1), 0u);
  kq_polygon_remove_point(p.get(), 0);
  EXPECT_EQ(p->count, 9);
  EXPECT_EQ(p->points[8].x, 2);
  kq_polygon_remove_point(p.get(), 99);
  EXPECT_EQ(p->count, 9);
  uint16_t capacity = p->capacity;
  kq_alloc_fail_nth(1);
  std::vector<kq_point> many(capacity, kq_point{3, 3});
  EXPECT_EQ(kq_polygon_append(p.get(), many.data(), capacity), KQ_STATUS_OUT_OF_MEMORY);
  EXPECT_EQ(p->count, 9);
}

TEST_F(PolygonTest, Clipping) {
  auto square = Make({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  PolygonPtr self(kq_polygon_clip(square.get(), square.get()));
  EXPECT_EQ(PointSet(self.get()), PointSet(square.get()));
  EXPECT_EQ(kq_polygon_area(self.get()), 100);
  auto far = Make({{20, 20}, {30, 20}, {30, 30}, {20, 30}});
  PolygonPtr disjoint(kq_polygon_clip(square.get(), far.get()));
  ASSERT_NE(disjoint, nullptr);
  EXPECT_EQ(disjoint->count, 0);
  auto shifted = Make({{5, 5}, {15, 5}, {15, 15}, {5, 15}});
  PolygonPtr overlap(kq_polygon_clip(shifted.get(), square.get()));
  // Intersections are placed in 1/4096 steps and truncated: within a unit square.
  EXPECT_NEAR(kq_polygon_area(overlap.get()), 25, 2);
  auto clockwise = Make({{0, 10}, {10, 10}, {10, 0}, {0, 0}});
  PolygonPtr overlap_cw(kq_polygon_clip(shifted.get(), clockwise.get()));
  EXPECT_NEAR(kq_polygon_area(overlap_cw.get()), 25, 2);
  matcher_testing::ForEachAllocationFailure([&] { kq_polygon_free(kq_polygon_clip(shifted.get(), square.get())); });
}

}  // namespace
