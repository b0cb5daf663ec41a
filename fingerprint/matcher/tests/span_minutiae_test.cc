// The skeleton minutiae extractor within row spans, the neighbour lists, and the small
// integer and image utilities beside them.
#include "fingerprint/matcher/assess/span_minutiae.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

using Pixels = std::vector<uint8_t>;

TEST(SpanMinutiaeUtilitiesTest, SineAndCosineFollowTheTableForEveryInput) {
  // The range runs past both ends of the table, so wrapping is tested by more than one turn: -300
  // becomes 210 after two additions of 255, and 600 becomes 90 after two subtractions. A full turn
  // is 255 units here, and 255 itself is left alone, which still gives a sine of 0.
  for (int a = -300; a <= 600; ++a) {
    int w = a;
    while (w < 0) w += 255;
    while (w > 255) w -= 255;
    SCOPED_TRACE(a);
    EXPECT_EQ(kq_sin255(a), std::lround(1024.0 * std::sin(2 * M_PI * w / 255.0)));
    EXPECT_EQ(kq_cos255(a), std::lround(1024.0 * std::cos(2 * M_PI * w / 255.0)));
  }
  EXPECT_EQ(kq_cos255(0), 1024);
  EXPECT_EQ(kq_sin255(255), 0);
}

TEST(SpanMinutiaeUtilitiesTest, DirectionsHalveLargeVectorsTogether) {
  // The first argument is the vertical component and a turn is 256 units, so (1, 0) gives 64 and
  // (0, -1) gives 128. The exact angle of (1000, -3) is about 64.1 units, yet 65 is expected: that
  // is the angle of (31, -1), which five halvings of both components, rounded down, leave behind.
  struct Case {
    int a, b;
    uint8_t expected;
  } cases[] = {{0, 1, 0},       {1, 0, 64},   {0, -1, 128},    {-1, 0, 192},  {-1, -1, 160},
               {100, 100, 32},  {0, 0, 0},    {1000, -3, 65},  {-32, 31, 223}, {31, -32, 97}};
  for (const Case& c : cases) EXPECT_EQ(kq_atan2_64(c.a, c.b), c.expected) << c.a << "," << c.b;
}

TEST(SpanMinutiaeUtilitiesTest, NewtonRootRoundsAndStartsFromOne) {
  // The result is neither a plain floor nor always the nearest integer: 8 gives 3 and 99 gives 10,
  // 265 (root 16.28) gives 16, and 2 gives 2. Zero gives 1, and the largest input gives 65536,
  // which no longer fits in 16 bits.
  struct Case {
    uint32_t n, root;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {8, 3}, {99, 10}, {100, 10}, {265, 16}, {0xFFFFFFFFu, 65536}};
  for (const Case& c : cases) EXPECT_EQ(kq_isqrt_newton(c.n), c.root) << c.n;
}

TEST(SpanMinutiaeUtilitiesTest, HistogramGivesShares) {
  const Pixels img = {0, 0, 5, 255};
  // Both outputs start with values that no histogram could produce, so the check that pdf[1] is 0
  // proves that entries for absent grey levels are written too, not merely left alone.
  std::vector<float> pdf(256, -1.0f);
  std::vector<uint32_t> counts(256, 77);
  ASSERT_EQ(kq_histogram_pdf(img.data(), 2, 2, pdf.data(), counts.data()), KQ_STATUS_OK);
  EXPECT_FLOAT_EQ(pdf[0], 0.5f);
  EXPECT_FLOAT_EQ(pdf[5], 0.25f);
  EXPECT_FLOAT_EQ(pdf[255], 0.25f);
  EXPECT_FLOAT_EQ(pdf[1], 0.0f);
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(kq_histogram_pdf(img.data(), 0, 2, pdf.data(), counts.data()), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_histogram_pdf(nullptr, 2, 2, pdf.data(), counts.data()), KQ_STATUS_INVALID_ARGUMENT);
}

TEST(SpanMinutiaeUtilitiesTest, StridedMeanUsesOnlySamplesInsideTheImage) {
  const Pixels src = {0, 30, 90};
  Pixels dst(3, 0);
  // The last two arguments are the radius and the step. With 2 and 2, pixel 0 would sample columns
  // -2, 0 and 2; only 0 and 90 exist, so the mean is 45. Pixel 1 finds only itself and stays 30.
  ASSERT_EQ(kq_strided_local_mean(src.data(), dst.data(), 3, 1, 2, 2), KQ_STATUS_OK);
  EXPECT_EQ(dst, (Pixels{45, 30, 45}));
  // The divisor shrinks at the borders: (0 + 30) / 2 = 15 at the left, 120 / 3 = 40 in the middle
  // and (30 + 90) / 2 = 60 at the right.
  ASSERT_EQ(kq_strided_local_mean(src.data(), dst.data(), 3, 1, 1, 1), KQ_STATUS_OK);
  EXPECT_EQ(dst, (Pixels{15, 40, 60}));
  // Radius 0 averages each pixel with itself and so copies the image, whereas a step of 0 is
  // refused below.
  ASSERT_EQ(kq_strided_local_mean(src.data(), dst.data(), 3, 1, 0, 1), KQ_STATUS_OK);
  EXPECT_EQ(dst, src);
  EXPECT_EQ(kq_strided_local_mean(src.data(), dst.data(), 3, 1, 2, 0), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_strided_local_mean(src.data(), nullptr, 3, 1, 2, 1), KQ_STATUS_INVALID_ARGUMENT);
}

TEST(SpanMinutiaeUtilitiesTest, ResizeAlignsCornersAndRoundsHalfUp) {
  // Aligned corners map target column i to i * (sw - 1) / (dw - 1). Going from 2 to 3 columns puts
  // the middle one at 0.5, so {0, 1} gives 0.5 there and rounds up to 1. Going from 4 to 2 picks
  // columns 0 and 3 and averages nothing in between. A 1 x 1 target has no second corner and takes
  // the top left pixel.
  struct Case {
    Pixels src;
    uint32_t sw, sh, dw, dh;
    Pixels expected;
  } cases[] = {
      {{0, 100}, 2, 1, 3, 1, {0, 50, 100}},
      {{0, 1}, 2, 1, 3, 1, {0, 1, 1}},
      {{0, 100, 100, 200}, 2, 2, 3, 3, {0, 50, 100, 50, 100, 150, 100, 150, 200}},
      {{10, 20, 30, 40}, 2, 2, 2, 2, {10, 20, 30, 40}},
      {{10, 20, 30, 40}, 2, 2, 1, 1, {10}},
      {{0, 30, 60, 90}, 4, 1, 2, 1, {0, 90}},
  };
  for (const Case& c : cases) {
    Pixels dst(c.dw * c.dh, 7);
    ASSERT_EQ(kq_img_resize_bilinear(c.src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh), KQ_STATUS_OK);
    EXPECT_EQ(dst, c.expected);
  }
  Pixels dst(4, 7);
  EXPECT_EQ(kq_img_resize_bilinear(dst.data(), 2, 2, dst.data(), 0, 2), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_img_resize_bilinear(nullptr, 2, 2, dst.data(), 2, 2), KQ_STATUS_INVALID_ARGUMENT);
}

kq_span_minutia MinutiaAt(int x, int y, int direction) {
  kq_span_minutia m{};
  m.x = static_cast<int16_t>(x);
  m.y = static_cast<int16_t>(y);
  m.direction = static_cast<uint16_t>(direction);
  m.type = KQ_SPAN_ENDING;
  return m;
}

TEST(MinutiaNeighboursTest, ListsAreSortedByDistanceAndCutAtTheKeepDistance) {
  const kq_span_minutia m[] = {MinutiaAt(10, 10, 0), MinutiaAt(13, 14, 0), MinutiaAt(10, 30, 200),
                               MinutiaAt(200, 200, 0)};
  kq_neighbour_list out[4], work[4];
  // One call fills two sets of lists: work takes neighbours up to the wider distance 25, out keeps
  // those up to 10. Minutia 0 has neighbours at 5 and 20, so work[0] holds two and out[0] one.
  ASSERT_EQ(kq_minutia_neighbours(m, 4, out, 10, work, 25), KQ_STATUS_OK);
  ASSERT_EQ(work[0].count, 2);
  EXPECT_EQ(work[0].distance[0], 5);
  EXPECT_EQ(work[0].index[0], 1);
  EXPECT_EQ(work[0].angle[0], 38);  // atan2(4, 3)
  EXPECT_EQ(work[0].distance[1], 20);
  EXPECT_EQ(work[0].angle[1], 64);
  ASSERT_EQ(out[0].count, 1);
  EXPECT_EQ(out[0].index[0], 1);
  // Minutia 2 first meets 0 (20) and then 1 (16): the sort puts 1 first.
  ASSERT_EQ(work[2].count, 2);
  EXPECT_EQ(work[2].index[0], 1);
  // The offset from minutia 2 to minutia 1 is (3, -16), whose length 16.28 rounds to 16.
  EXPECT_EQ(work[2].distance[0], 16);
  EXPECT_EQ(work[2].index[1], 0);
  // Toward 0 is 192; 192 - 200 wraps by 255.
  EXPECT_EQ(work[2].angle[1], 247);
  EXPECT_EQ(out[2].count, 0);
  EXPECT_EQ(work[3].count, 0);
  EXPECT_EQ(out[3].count, 0);
}

TEST(MinutiaNeighboursTest, AListHoldsAtMostThirtyAndErrorsAreRefused) {
  std::vector<kq_span_minutia> m;
  // The grid is 8 by 5 with a spacing of one pixel, so each minutia has 39 others well inside the
  // distance limit and only the capacity of the list can stop it.
  for (int i = 0; i < 40; ++i) m.push_back(MinutiaAt(100 + i % 8, 100 + i / 8, 0));
  std::vector<kq_neighbour_list> out(40), work(40);
  ASSERT_EQ(kq_minutia_neighbours(m.data(), 40, out.data(), 255, work.data(), 255), KQ_STATUS_OK);
  for (const kq_neighbour_list& l : work) {
    EXPECT_EQ(l.count, KQ_MAX_NEIGHBOURS);
    for (int k = 0; k + 1 < l.count; ++k) EXPECT_LE(l.distance[k], l.distance[k + 1]);
  }
  // With a count of zero, null lists are accepted; with minutiae present, the null output list in
  // the next call is refused.
  EXPECT_EQ(kq_minutia_neighbours(m.data(), 0, nullptr, 10, nullptr, 10), KQ_STATUS_OK);
  EXPECT_EQ(kq_minutia_neighbours(m.data(), 40, nullptr, 10, work.data(), 10), KQ_STATUS_INVALID_ARGUMENT);
  std::vector<kq_span_minutia> many(256, MinutiaAt(0, 0, 0));
  std::vector<kq_neighbour_list> big(256);
  EXPECT_EQ(kq_minutia_neighbours(many.data(), 256, big.data(), 10, big.data(), 10),
            KQ_STATUS_INVALID_ARGUMENT);
}

// A 120 x 160 skeleton with spans 2..117 on every row pair, orientation code 5 everywhere.
class SkeletonMinutiaeTest : public MatcherTest {
 protected:
  static constexpr int kW = 120, kH = 160;
  // 255 is background and 0 is ridge, so a new fixture holds an empty skeleton until Row or Set
  // draws on it.
  Pixels skeleton = Pixels(kW * kH, 255);
  Pixels orientation = Pixels(kW * kH, 5);
  kq_span spans[KQ_SPAN_COUNT];
  kq_span_minutiae_block out;

  SkeletonMinutiaeTest() {
    for (kq_span& s : spans) s = {2, kW - 3};
  }
  void Row(int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) skeleton[y * kW + x] = 0;
  }
  void Set(int x, int y) { skeleton[y * kW + x] = 0; }
  // Draw before calling this: the extractor gets the skeleton itself, not a copy, and writes the
  // gaps it joins back into it. It returns 1 when the block was filled and 0 when the input was
  // refused.
  uint32_t Run(uint32_t mode = 0) {
    return kq_skeleton_minutiae(skeleton.data(), kW, kH, orientation.data(), spans, mode, &out);
  }
};

TEST_F(SkeletonMinutiaeTest, ALineGivesTwoEndingsPointingOutward) {
  Row(60, 30, 70);
  ASSERT_EQ(Run(), 1u);
  EXPECT_EQ(out.width, kW);
  EXPECT_EQ(out.height, kH);
  ASSERT_EQ(out.count, 2);
  EXPECT_EQ(out.minutiae[0].x, 30);
  EXPECT_EQ(out.minutiae[0].y, 60);
  EXPECT_EQ(out.minutiae[0].direction, 128);
  EXPECT_EQ(out.minutiae[0].type, KQ_SPAN_ENDING);
  EXPECT_EQ(out.minutiae[1].x, 70);
  EXPECT_EQ(out.minutiae[1].direction, 0);
  for (uint8_t s : out.minutiae[0].samples) EXPECT_EQ(s, 5);
  // The unused records stay filled with 0xFF.
  EXPECT_EQ(out.minutiae[2].x, -1);
  EXPECT_EQ(out.minutiae[19].samples[75], 0xFF);
}

TEST_F(SkeletonMinutiaeTest, ABifurcationIsFoundAndSamplesOutsideTheSpansStayUnknown) {
  // A left stem and two diagonal arms; rows 0..23 are outside, so the upper circles are too.
  Row(40, 30, 50);
  // Both arms start diagonally next to (50, 40), which gives that pixel three ridge neighbours:
  // one on the stem and one on each arm.
  for (int i = 1; i <= 20; ++i) Set(50 + i, 40 - i), Set(50 + i, 40 + i);
  for (int k = 0; k < 12; ++k) spans[k] = {0, 0};
  ASSERT_EQ(Run(), 1u);
  int bifurcations = 0;
  for (int i = 0; i < out.count; ++i) {
    const kq_span_minutia& m = out.minutiae[i];
    // The free ends of the stem and arms can be reported as endings in the same block, so they are
    // passed over here.
    if (m.type != KQ_SPAN_BIFURCATION) continue;
    ++bifurcations;
    EXPECT_EQ(m.x, 50);
    EXPECT_EQ(m.y, 40);
    EXPECT_EQ(m.direction, 128);  // away from the mean of the branch ends
    int unknown = 0, known = 0;
    for (uint8_t s : m.samples) (s == 0xFF ? unknown : known) += 1;
    EXPECT_GT(unknown, 0);
    EXPECT_GT(known, 0);
  }
  EXPECT_EQ(bifurcations, 1);
}

TEST_F(SkeletonMinutiaeTest, FacingEndingsAcrossAClearGapAreJoined) {
  Row(60, 20, 50);
  Row(60, 56, 90);
  ASSERT_EQ(Run(), 1u);
  ASSERT_EQ(out.count, 2);
  EXPECT_EQ(out.minutiae[0].x, 20);
  EXPECT_EQ(out.minutiae[1].x, 90);
  // The two inner endings are gone because the five missing pixels were drawn into the caller's
  // skeleton, not because the endings were merely dropped from the list.
  for (int x = 51; x <= 55; ++x) EXPECT_EQ(skeleton[60 * kW + x], 0) << x;
}

TEST_F(SkeletonMinutiaeTest, AGapCrossedByARidgePixelIsNotJoined) {
  Row(60, 20, 50);
  Row(60, 56, 90);
  Set(53, 60);
  ASSERT_EQ(Run(), 1u);
  // The lone pixel blocks the join but yields no minutia itself, so the count is the two ends of
  // each row.
  EXPECT_EQ(out.count, 4);
  EXPECT_EQ(skeleton[60 * kW + 52], 255);
}

TEST_F(SkeletonMinutiaeTest, LongRidgesComeFirst) {
  // The short ridge lies above the long one, so a plain top-to-bottom scan would list it first;
  // only ordering by length puts row 70 ahead.
  Row(30, 30, 37);  // traced length 7
  Row(70, 20, 60);
  ASSERT_EQ(Run(), 1u);
  ASSERT_EQ(out.count, 4);
  EXPECT_EQ(out.minutiae[0].y, 70);
  EXPECT_EQ(out.minutiae[1].y, 70);
  EXPECT_EQ(out.minutiae[2].y, 30);
  EXPECT_EQ(out.minutiae[3].y, 30);
}

TEST_F(SkeletonMinutiaeTest, AtMostTwentyMinutiaeAreWritten) {
  // Fifteen separate rows offer thirty endings, ten more than the block can hold.
  for (int k = 0; k < 15; ++k) Row(20 + 6 * k, 20, 60);
  ASSERT_EQ(Run(), 1u);
  EXPECT_EQ(out.count, KQ_SPAN_MAX_MINUTIAE);
}

TEST_F(SkeletonMinutiaeTest, TheSpanMarginHoldsInBothModes) {
  // Span 10..109: an ending 6 pixels inside is kept, one 5 pixels inside is not.
  for (kq_span& s : spans) s = {10, 109};
  for (uint32_t mode : {0u, 1u}) {
    Row(40, 16, 40);
    Row(80, 15, 40);
    ASSERT_EQ(Run(mode), 1u);
    int left_ends = 0;
    for (int i = 0; i < out.count; ++i) left_ends += out.minutiae[i].x < 20;
    EXPECT_EQ(left_ends, 1) << mode;
    // The two right ends at column 40 are far inside the span and always kept, so the third
    // minutia is the left end at column 16.
    EXPECT_EQ(out.count, 3) << mode;
  }
}

TEST_F(SkeletonMinutiaeTest, TheRegionMustReachFiveRowsTowardTheNearerEdge) {
  for (int k = 0; k < 5; ++k) spans[k] = {0, 0};  // rows 0..9 outside
  for (int k = 75; k < 81; ++k) spans[k] = {0, 0};  // rows 150.. outside
  Row(14, 20, 50);   // looks at row 9: dropped
  Row(15, 60, 90);   // looks at row 10: kept
  Row(145, 20, 50);  // looks at row 150: dropped
  Row(144, 60, 90);  // looks at row 149: kept
  ASSERT_EQ(Run(), 1u);
  ASSERT_EQ(out.count, 4);
  // The rows expected to survive were drawn at columns 60 to 90 and the others at 20 to 50, so the
  // column alone tells which rows were kept.
  for (int i = 0; i < 4; ++i) EXPECT_GE(out.minutiae[i].x, 60);
}

TEST_F(SkeletonMinutiaeTest, BadInputIsRefusedAndTheBlockUntouched) {
  std::memset(&out, 0x5A, sizeof(out));
  EXPECT_EQ(kq_skeleton_minutiae(nullptr, kW, kH, orientation.data(), spans, 0, &out), 0u);
  EXPECT_EQ(kq_skeleton_minutiae(skeleton.data(), kW, kH, orientation.data(), nullptr, 0, &out), 0u);
  EXPECT_EQ(kq_skeleton_minutiae(skeleton.data(), 2, kH, orientation.data(), spans, 0, &out), 0u);
  // The buffers hold 120 * 160 = 19200 pixels and this size claims 40000, so the refusal has to
  // come before any pixel is read.
  EXPECT_EQ(kq_skeleton_minutiae(skeleton.data(), 200, 200, orientation.data(), spans, 0, &out), 0u);
  EXPECT_EQ(out.count, 0x5A5A);
  // An empty skeleton gives no minutiae.
  ASSERT_EQ(Run(), 1u);
  EXPECT_EQ(out.count, 0);
}

}  // namespace
}  // namespace matcher_testing
