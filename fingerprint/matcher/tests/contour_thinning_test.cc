#include "fingerprint/matcher/image/contour_thinning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <vector>

#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class ContourThinningTest : public MatcherTest {};

// A binary image (1 = background, 0 = object) with its row table.
struct Binary {
  uint32_t rows, columns;
  Plane pixels;
  std::vector<uint8_t*> table;
  Binary(uint32_t r, uint32_t c) : rows(r), columns(c), pixels(r * c, 1), table(r) {
    kq_img_row_table(pixels.data(), r, c, table.data());
  }
  uint8_t& at(uint32_t r, uint32_t c) { return pixels[r * columns + c]; }
  void Fill(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) {
    for (uint32_t r = r0; r <= r1; ++r) {
      for (uint32_t c = c0; c <= c1; ++c) at(r, c) = 0;
    }
  }
  uint32_t Thin() { return kq_thin_contours(table.data(), rows, columns); }
};

// 8-connected components of the object pixels.
uint32_t Components(Binary& b) {
  std::vector<int> label(b.pixels.size(), 0);
  uint32_t n = 0;
  for (uint32_t start = 0; start < b.pixels.size(); ++start) {
    if (b.pixels[start] == 1 || label[start]) continue;
    ++n;
    std::vector<uint32_t> stack = {start};
    label[start] = 1;
    while (!stack.empty()) {
      uint32_t p = stack.back();
      stack.pop_back();
      int r = p / b.columns, c = p % b.columns;
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          int rr = r + dr, cc = c + dc;
          if (rr < 0 || cc < 0 || rr >= static_cast<int>(b.rows) ||
              cc >= static_cast<int>(b.columns)) {
            continue;
          }
          uint32_t q = rr * b.columns + cc;
          if (b.pixels[q] == 1 || label[q]) continue;
          label[q] = 1;
          stack.push_back(q);
        }
      }
    }
  }
  return n;
}

bool HasSquare(Binary& b) {
  for (uint32_t r = 0; r + 1 < b.rows; ++r) {
    for (uint32_t c = 0; c + 1 < b.columns; ++c) {
      if (b.at(r, c) == 0 && b.at(r + 1, c) == 0 && b.at(r, c + 1) == 0 &&
          b.at(r + 1, c + 1) == 0) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(ContourThinningTest, TablesHoldTheListedCodes) {
  uint32_t deletes = 0, restores = 0;
  for (uint32_t code = 0; code < 256; ++code) {
    deletes += kq_thin_deletes(static_cast<uint8_t>(code));
    if (kq_thin_restores(static_cast<uint8_t>(code))) {
      ++restores;
      EXPECT_EQ(std::bitset<8>(code).count(), 2u) << code;
      EXPECT_EQ(kq_thin_deletes(static_cast<uint8_t>(code)), 0u) << code;
    }
  }
  EXPECT_EQ(deletes, 66u);
  EXPECT_EQ(restores, 10u);
  EXPECT_EQ(kq_thin_deletes(7), 1u);
  EXPECT_EQ(kq_thin_deletes(252), 1u);
  EXPECT_EQ(kq_thin_deletes(255), 0u);
  EXPECT_EQ(kq_thin_restores(136), 1u);
}

TEST_F(ContourThinningTest, NeighbourCodeBits) {
  Binary b(3, 3);
  const uint8_t bits[3][3] = {{0x80, 0x40, 0x20}, {0x10, 0, 0x08}, {0x04, 0x02, 0x01}};
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t c = 0; c < 3; ++c) {
      if (r == 1 && c == 1) continue;
      Binary one(3, 3);
      one.at(r, c) = (r + c) % 2 ? 0 : 2;  // 0 and 2 both count as object
      EXPECT_EQ(kq_skel_neighbour_code(one.table.data(), 1, 1), bits[r][c]);
    }
  }
  b.at(1, 1) = 0;
  EXPECT_EQ(kq_skel_is_isolated(b.table.data(), 1, 1), 1u);
  b.at(0, 0) = 0;
  EXPECT_EQ(kq_skel_is_isolated(b.table.data(), 1, 1), 0u);
  EXPECT_EQ(kq_skel_is_isolated(b.table.data(), 2, 2) + 0, 0u + 0);
}

TEST_F(ContourThinningTest, StepTriesTheStatesNeighboursClockwise) {
  struct Case {
    uint32_t state;
    int dr, dc;          // the only object neighbour
    uint32_t new_state;  // 0: stays
  };
  const Case cases[] = {
      {KQ_TRACE_NORTH, -1, -1, KQ_TRACE_NORTH_WEST}, {KQ_TRACE_NORTH, 1, 0, KQ_TRACE_SOUTH},
      {KQ_TRACE_NORTH, 0, -1, 0},                    {KQ_TRACE_NORTH, 1, -1, 0},
      {KQ_TRACE_SOUTH, 1, 1, KQ_TRACE_SOUTH_EAST},   {KQ_TRACE_SOUTH, -1, 0, KQ_TRACE_NORTH},
      {KQ_TRACE_SOUTH, 0, 1, 0},                     {KQ_TRACE_WEST, 1, -1, KQ_TRACE_SOUTH_WEST},
      {KQ_TRACE_WEST, 1, 0, 0},                      {KQ_TRACE_EAST, -1, 1, KQ_TRACE_NORTH_EAST},
      {KQ_TRACE_EAST, -1, 0, 0},                     {KQ_TRACE_NORTH_WEST, 1, -1, KQ_TRACE_SOUTH_WEST},
      {KQ_TRACE_NORTH_WEST, 1, 1, KQ_TRACE_SOUTH_EAST}, {KQ_TRACE_NORTH_WEST, 1, 0, 0},
      {KQ_TRACE_SOUTH_WEST, 0, -1, KQ_TRACE_WEST},   {KQ_TRACE_SOUTH_WEST, 0, 1, 0},
      {KQ_TRACE_NORTH_EAST, 1, 0, KQ_TRACE_SOUTH},   {KQ_TRACE_NORTH_EAST, 0, -1, 0},
      {KQ_TRACE_SOUTH_EAST, -1, 1, KQ_TRACE_NORTH_EAST}, {KQ_TRACE_SOUTH_EAST, -1, 0, 0},
  };
  for (const Case& c : cases) {
    Binary b(3, 3);
    b.at(1, 1) = 0;
    b.at(1 + c.dr, 1 + c.dc) = 0;
    uint32_t row = 1, column = 1, state = c.state;
    kq_contour_step(b.table.data(), &row, &column, &state);
    if (c.new_state == 0) {
      EXPECT_EQ(state, c.state) << c.state << " " << c.dr << "," << c.dc;
      EXPECT_EQ(row * 3 + column, 4u);
    } else {
      EXPECT_EQ(state, c.new_state) << c.state << " " << c.dr << "," << c.dc;
      EXPECT_EQ(row, 1u + c.dr);
      EXPECT_EQ(column, 1u + c.dc);
    }
  }
  // Every neighbour an object: the state's first neighbour wins.
  Binary full(3, 3);
  full.Fill(0, 2, 0, 2);
  uint32_t row = 1, column = 1, state = KQ_TRACE_SOUTH_WEST;
  kq_contour_step(full.table.data(), &row, &column, &state);
  EXPECT_EQ(state, KQ_TRACE_SOUTH_EAST);
}

TEST_F(ContourThinningTest, TraceRingAndCut) {
  Binary b(7, 7);
  b.Fill(2, 4, 2, 4);
  std::vector<uint8_t> chain(49);
  uint32_t fill = 0;
  kq_contour_trace(b.table.data(), 2, 2, KQ_TRACE_NORTH_EAST, 49, chain.data(), &fill);
  // The eight boundary pixels: the start's 5 and seven moves, the closing move removed.
  ASSERT_EQ(fill, 8u);
  EXPECT_EQ(chain[0], 5);
  int r = 2, c = 2;
  for (uint32_t k = 1; k < fill; ++k) {
    r += chain[k] % 4 - 1;
    c += chain[k] / 4 - 1;
    EXPECT_EQ(b.at(r, c), 2);
  }
  EXPECT_EQ(std::abs(r - 2) + std::abs(c - 2), 1);  // last pixel next to the start
  EXPECT_EQ(b.at(3, 3), 0);
  // Single pixel: one code.
  Binary dot(5, 5);
  dot.at(2, 2) = 0;
  fill = 0;
  kq_contour_trace(dot.table.data(), 2, 2, KQ_TRACE_NORTH_EAST, 25, chain.data(), &fill);
  EXPECT_EQ(fill, 1u);
  EXPECT_EQ(chain[0], 5);
  // Cut at the buffer's end, and nothing at all when it is full.
  Binary again(7, 7);
  again.Fill(2, 4, 2, 4);
  fill = 0;
  kq_contour_trace(again.table.data(), 2, 2, KQ_TRACE_NORTH_EAST, 3, chain.data(), &fill);
  EXPECT_EQ(fill, 3u);
  kq_contour_trace(again.table.data(), 2, 2, KQ_TRACE_NORTH_EAST, 3, chain.data(), &fill);
  EXPECT_EQ(fill, 3u);
  // A buffer that fills with the code of the move back to the start: the trace stops there,
  // before the step that would close the ring, so that code stays. One more byte and the
  // ring closes as above.
  for (uint32_t capacity : {9u, 10u}) {
    Binary ring(7, 7);
    ring.Fill(2, 4, 2, 4);
    std::vector<uint8_t> codes(capacity, 0xEE);
    fill = 0;
    kq_contour_trace(ring.table.data(), 2, 2, KQ_TRACE_NORTH_EAST, capacity, codes.data(), &fill);
    ASSERT_EQ(fill, capacity == 9 ? 9u : 8u) << capacity;
    EXPECT_EQ(std::vector<uint8_t>(codes.begin(), codes.begin() + 8), std::vector<uint8_t>(chain.begin(), chain.begin() + 8));
    if (capacity == 9) {
      int rr = 2, cc = 2;
      for (uint32_t k = 1; k < fill; ++k) {
        rr += codes[k] % 4 - 1;
        cc += codes[k] / 4 - 1;
      }
      EXPECT_EQ(rr, 2);  // the last code leads back to the start
      EXPECT_EQ(cc, 2);
    }
  }
}

// The thinning's own tracer (on rows a stride apart) against kq_contour_trace: the same
// codes, fill and marks for rings, lines and dots, at every buffer size around their length
// and from a partly filled buffer.
TEST_F(ContourThinningTest, FlatTracerTracesAsTheRowTableTracer) {
  const struct {
    const char* name;
    uint32_t start_row, start_column;
    void (*draw)(Binary&);
  } shapes[] = {
      {"block", 2, 2, [](Binary& b) { b.Fill(2, 5, 2, 7); }},  // a ring of its border
      {"line", 4, 2, [](Binary& b) { b.Fill(4, 4, 2, 8); }},   // traced both ways
      {"dot", 4, 4, [](Binary& b) { b.at(4, 4) = 0; }},
      {"bent line", 2, 3, [](Binary& b) {
         b.Fill(2, 6, 3, 3);
         b.Fill(6, 6, 3, 8);
         b.at(7, 9) = 0;
       }},
  };
  for (const auto& shape : shapes) {
    for (uint32_t start_fill : {0u, 5u}) {
      for (uint32_t capacity = start_fill; capacity <= start_fill + 40; ++capacity) {
        Binary rows(9, 11), flat(9, 11);
        shape.draw(rows);
        shape.draw(flat);
        std::vector<uint8_t> codes_rows(capacity + 1, 0xEE), codes_flat(capacity + 1, 0xEE);
        uint32_t fill_rows = start_fill, fill_flat = start_fill;
        kq_contour_trace(rows.table.data(), shape.start_row, shape.start_column, KQ_TRACE_NORTH_EAST, capacity,
                         codes_rows.data(), &fill_rows);
        kq_internal::ContourTraceFlat(flat.pixels.data(), static_cast<ptrdiff_t>(flat.columns), shape.start_row,
                                      shape.start_column, KQ_TRACE_NORTH_EAST, capacity, codes_flat.data(),
                                      &fill_flat);
        ASSERT_EQ(fill_flat, fill_rows) << shape.name << " " << capacity;
        EXPECT_EQ(codes_flat, codes_rows) << shape.name << " " << capacity;
        EXPECT_EQ(flat.pixels, rows.pixels) << shape.name << " " << capacity;
      }
    }
  }
}

TEST_F(ContourThinningTest, IsolatedPixelAndThinLinesStay) {
  Binary b(9, 12);
  b.at(4, 4) = 0;
  b.Fill(2, 2, 7, 10);  // a one-pixel line on an even row
  Plane before = b.pixels;
  ASSERT_EQ(b.Thin(), 0u);
  EXPECT_EQ(b.pixels, before);
}

// Skeleton properties on shapes: no marks left, one pixel wide, inside the shape, the same
// components, and thinning a skeleton again changes nothing.
TEST_F(ContourThinningTest, SkeletonProperties) {
  struct Shape {
    const char* name;
    std::vector<std::array<uint32_t, 4>> rects;
  };
  const Shape shapes[] = {
      {"bar", {{{4, 9, 3, 30}}}},
      {"tall", {{{3, 30, 10, 15}}}},
      {"cross", {{{4, 8, 3, 30}}, {{2, 28, 14, 18}}}},
      {"ring", {{{3, 5, 3, 25}}, {{20, 22, 3, 25}}, {{3, 22, 3, 5}}, {{3, 22, 23, 25}}}},
      {"two blobs", {{{3, 12, 3, 12}}, {{18, 28, 18, 30}}}},
      {"L", {{{3, 25, 3, 8}}, {{20, 25, 3, 30}}}},
  };
  for (const Shape& s : shapes) {
    Binary b(32, 34);
    for (const auto& r : s.rects) b.Fill(r[0], r[1], r[2], r[3]);
    const Plane original = b.pixels;
    const uint32_t components = Components(b);
    ASSERT_EQ(b.Thin(), 0u) << s.name;
    uint32_t left = 0;
    for (size_t i = 0; i < b.pixels.size(); ++i) {
      EXPECT_NE(b.pixels[i], 2) << s.name;
      if (b.pixels[i] == 0) {
        ++left;
        EXPECT_EQ(original[i], 0) << s.name;
      }
    }
    EXPECT_GT(left, 0u) << s.name;
    EXPECT_FALSE(HasSquare(b)) << s.name;
    EXPECT_EQ(Components(b), components) << s.name;
    const Plane skeleton = b.pixels;
    ASSERT_EQ(b.Thin(), 0u);
    EXPECT_EQ(b.pixels, skeleton) << s.name;
  }
}

TEST_F(ContourThinningTest, RandomBlobsThinToValidSkeletons) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    Binary b(40, 44);
    Plane noise = RandomPlane(40, 44, seed, 0, 99);
    // Smooth blobs: threshold a 2-pass box mean of random values.
    Plane smooth(noise.size());
    for (int pass = 0; pass < 3; ++pass) {
      for (uint32_t r = 0; r < 40; ++r) {
        for (uint32_t c = 0; c < 44; ++c) {
          uint32_t sum, count;
          WindowSum(noise, 40, 44, r, c, 2, &sum, &count);
          smooth[r * 44 + c] = static_cast<uint8_t>(sum / count);
        }
      }
      noise = smooth;
    }
    for (uint32_t r = 2; r + 2 < 40; ++r) {
      for (uint32_t c = 2; c + 2 < 44; ++c) b.at(r, c) = smooth[r * 44 + c] > 50 ? 0 : 1;
    }
    const Plane original = b.pixels;
    ASSERT_EQ(b.Thin(), 0u);
    for (size_t i = 0; i < b.pixels.size(); ++i) {
      ASSERT_NE(b.pixels[i], 2) << seed;
      if (b.pixels[i] == 0) {
        ASSERT_EQ(original[i], 0) << seed;
      }
    }
    EXPECT_FALSE(HasSquare(b)) << seed;
    const Plane skeleton = b.pixels;
    ASSERT_EQ(b.Thin(), 0u);
    EXPECT_EQ(b.pixels, skeleton) << seed;
  }
}

// Deletions are applied two contour pixels late, so two neighbouring contour pixels that
// are each deletable can both go: here the start (6, 3) and (6, 4) leave (5, 4) alone.
// Kept as the peeling defines it; pinned so that a change shows.
TEST_F(ContourThinningTest, LateDeletionCanCutASpur) {
  const char* before[] = {"....#.##..", "...##.#...", "....##...."};
  const char* after[] = {"....#..#..", "......#...", "....##...."};
  Binary b(10, 10);
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t c = 0; c < 10; ++c) b.at(5 + r, c) = before[r][c] == '#' ? 0 : 1;
  }
  ASSERT_EQ(b.Thin(), 0u);
  for (uint32_t r = 0; r < 10; ++r) {
    for (uint32_t c = 0; c < 10; ++c) {
      bool object = r >= 5 && r < 8 && after[r - 5][c] == '#';
      EXPECT_EQ(b.at(r, c), object ? 0 : 1) << r << "," << c;
    }
  }
}

TEST_F(ContourThinningTest, AllocationFailureLeavesNoMarks) {
  ForEachAllocationFailure([&] {
    Binary b(32, 34);
    b.Fill(3, 12, 3, 12);
    b.Fill(18, 28, 18, 30);
    b.Fill(4, 8, 20, 30);
    uint32_t s = b.Thin();
    EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
    for (uint8_t v : b.pixels) ASSERT_NE(v, 2);
  });
}

TEST_F(ContourThinningTest, GrowBrightByNeighboursAboveTheLevel) {
  // 4 x 4, level 100: the interior 150 at (1, 1) has neighbours 200, 90, 120 above / at the
  // level in the pattern below.
  Plane image = {200, 90, 120, 50,   //
                 90,  150, 100, 101, //
                 30,  110, 60,  40,  //
                 100, 101, 255, 20};
  Plane want = image;
  // (1, 1): neighbours above 100: 200, 120, 110 -> n = 3: 150 + 105 * 3 / 8 = 189.
  want[5] = 150 + (105 * 3) / 8;
  // (2, 1): 110, neighbours above 100: 150, 255, 101 -> n = 3: 110 + 145 * 3 / 8 = 164.
  want[9] = 110 + (145 * 3) / 8;
  // Border pixels above the level become 255.
  for (int i : {0, 2, 7, 13, 14}) want[i] = 255;
  kq_img_grow_bright(image.data(), 4, 4, 100);
  EXPECT_EQ(image, want);
}

Plane ThreeModes(bool with_middle) {
  Plane p(64 * 64);
  for (uint32_t i = 0; i < p.size(); ++i) {
    uint32_t k = (i * 7) % 10;
    if (k < 3) {
      p[i] = 40;
    } else if (k < 6 && with_middle) {
      p[i] = 120;
    } else if (k < 9 || !with_middle) {
      p[i] = 200;
    } else {
      p[i] = 230;
    }
  }
  return p;
}

TEST_F(ContourThinningTest, ConditioningNeedsThreeModes) {
  Plane out(64 * 64);
  Plane two = ThreeModes(false);
  EXPECT_EQ(kq_img_condition_background(two.data(), 64, 64, out.data(), 8), 0u);
  EXPECT_EQ(out, two);
  Plane flat(64 * 64, 90);
  EXPECT_EQ(kq_img_condition_background(flat.data(), 64, 64, out.data(), 8), 0u);
  EXPECT_EQ(out, flat);
  Plane three = ThreeModes(true);
  EXPECT_EQ(kq_img_condition_background(three.data(), 64, 64, out.data(), 8), 1u);
  uint32_t brightened = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (three[i] == 40) {
      EXPECT_EQ(out[i], 40);
    } else {
      EXPECT_GE(out[i], three[i]);
      brightened += out[i] > three[i];
    }
  }
  EXPECT_GT(brightened, out.size() / 2);
  // In place gives the same.
  Plane in_place = three;
  EXPECT_EQ(kq_img_condition_background(in_place.data(), 64, 64, in_place.data(), 8), 1u);
  EXPECT_EQ(in_place, out);
}

// Without its working memory the conditioning says so: 9 with the output a plain copy of the
// input (the block means or the growth's two rows); the growth alone leaves the image as it
// was and answers 9 too.
TEST_F(ContourThinningTest, ConditioningReportsMissingMemory) {
  const Plane three = ThreeModes(true);
  Plane expected(three.size());
  ASSERT_EQ(kq_img_condition_background(three.data(), 64, 64, expected.data(), 8), 1u);
  uint32_t failures = 0;
  ForEachAllocationFailure([&] {
    Plane out(three.size(), 7);
    const uint32_t result = kq_img_condition_background(three.data(), 64, 64, out.data(), 8);
    if (kq_alloc_failure_hit()) {
      ++failures;
      EXPECT_EQ(result, 9u);
      EXPECT_EQ(out, three);
    } else {
      EXPECT_EQ(result, 1u);
      EXPECT_EQ(out, expected);
    }
  });
  EXPECT_EQ(failures, 3u) << "the block means and the growth's two rows";
  ForEachAllocationFailure([&] {
    Plane image = three;
    const uint32_t result = kq_img_grow_bright(image.data(), 64, 64, 100);
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(result, 9u);
      EXPECT_EQ(image, three);
    } else {
      EXPECT_EQ(result, 0u);
      EXPECT_NE(image, three);
    }
  });
}

// One saturated pixel anywhere raises the level below which blocks count to 247: here it
// lets bright blocks (236) into the histogram as a third mode beside 40 and 200, so the
// image is brightened. The pixel sits in the last row, outside every block, at columns that
// fall in every position of a 16-pixel group and in the image's last, partial group; each
// placement gives the same result (the last two rows, which its neighbours read, aside).
TEST_F(ContourThinningTest, ConditioningSeesASaturatedPixelAnywhere) {
  constexpr uint32_t kSide = 61;  // 3721 pixels: 232 groups of 16 and 9 more
  Plane base(kSide * kSide);
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      const uint32_t k = ((y * kSide + x) * 7) % 10;
      uint8_t v = k < 3 ? 40 : 200;
      if (y < 24 && x < 24) v = 236;
      base[y * kSide + x] = v;
    }
  }
  auto condition = [&](const Plane& image, uint32_t* brightened) {
    Plane out(image.size());
    *brightened = kq_img_condition_background(image.data(), kSide, kSide, out.data(), 8);
    std::fill(out.begin() + (kSide - 2) * kSide, out.end(), 0);
    return out;
  };
  uint32_t unsaturated_status = 0;
  const Plane unsaturated = condition(base, &unsaturated_status);
  Plane first = base;
  first[(kSide - 1) * kSide] = 255;
  uint32_t expected_status = 0;
  const Plane expected = condition(first, &expected_status);
  EXPECT_EQ(unsaturated_status, 0u);
  EXPECT_EQ(expected_status, 1u);
  for (uint32_t x = 1; x < kSide; ++x) {
    Plane image = base;
    image[(kSide - 1) * kSide + x] = 255;
    uint32_t status = 0;
    EXPECT_EQ(condition(image, &status), expected) << "column " << x;
    EXPECT_EQ(status, expected_status) << "column " << x;
  }
}

}  // namespace
}  // namespace matcher_testing
