// Keypoint histogram similarity and the transform conversion.
#include <algorithm>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/vessa_pair.h"
#include "fingerprint/matcher/verify/vessa_template.h"

namespace {

using matcher_testing::Bytes;
using matcher_testing::ForEachAllocationFailure;
using matcher_testing::MatcherTest;
using matcher_testing::TransformPtr;

// Checks how two keypoint sets are compared through 16 x 32 histograms of orientation and
// strength, and how a transform turns into a fixed-point record and back. Key and SetOf build sets
// in memory for the histogram and similarity calls. The pair match takes template bytes instead,
// so its test first writes a set with kq_vessa_write and matches the result with itself. Expected
// values are small enough to work out by hand.
class VessaPairTest : public MatcherTest {};

kq_vessa_keypoint Key(uint16_t x, uint16_t y, uint8_t orientation, uint8_t strength) {
  kq_vessa_keypoint k{};
  k.x = x;
  k.y = y;
  k.orientation = orientation;
  k.strength = strength;
  k.keypoint_class = 3;
  return k;
}

// The set points into records and owns nothing, so the vector must outlive it and must not grow
// while the set is in use.
kq_vessa_keypoints SetOf(std::vector<kq_vessa_keypoint>& records) {
  kq_vessa_keypoints set{};
  set.count = static_cast<uint32_t>(records.size());
  set.keypoints = records.data();
  set.descriptor_mask = 2;
  set.columns = set.rows = 100;
  set.class_counts[3] = set.count;
  return set;
}

TEST_F(VessaPairTest, HistogramBinsWrapOnBothAxes) {
  // Both axes round to the nearest bin and wrap: the row is (orientation + 8) / 16 modulo 16, the
  // column (strength + 4) / 8 modulo 32. Orientation 255 gives 263 / 16 = 16, so row 0; strength
  // 252 gives 256 / 8 = 32, so column 0.
  std::vector<kq_vessa_keypoint> k = {Key(0, 0, 248, 0), Key(0, 0, 255, 252),
                                      Key(0, 0, 7, 255), Key(0, 0, 8, 3), Key(0, 0, 24, 12)};
  uint16_t h[16 * 32];
  EXPECT_EQ(kq_vessa_keypoint_histogram(k.data(), 5, h), 5u);
  EXPECT_EQ(h[0], 3);            // 248, (255, 252) and (7, 255) -> row 0, column 0
  EXPECT_EQ(h[1 * 32 + 0], 1);   // 8 -> row 1, strength 3 -> column 0
  EXPECT_EQ(h[2 * 32 + 2], 1);   // 24 -> row 2, strength 12 -> column 2
  // Zero and negative counts return 0 yet still clear the histogram: h[0] held 3 until here.
  EXPECT_EQ(kq_vessa_keypoint_histogram(k.data(), 0, h), 0u);
  EXPECT_EQ(kq_vessa_keypoint_histogram(k.data(), -4, h), 0u);
  EXPECT_EQ(h[0], 0);
}

TEST_F(VessaPairTest, OrientationShiftsAreSearchedStrengthShiftsAreNot) {
  std::vector<kq_vessa_keypoint> a, rotated, stronger;
  for (uint32_t i = 0; i < 30; ++i) {
    // Adding 48 to an orientation moves its row by exactly 3, and adding 56 to a strength moves
    // its column by exactly 7, both with wrap. The derived sets are therefore pure shifts of the
    // first histogram.
    const uint8_t o = static_cast<uint8_t>(i * 37), s = static_cast<uint8_t>(i * 53);
    a.push_back(Key(static_cast<uint16_t>(i), 0, o, s));
    rotated.push_back(Key(static_cast<uint16_t>(200 - i), 9, static_cast<uint8_t>(o + 48), s));
    stronger.push_back(Key(0, 0, o, static_cast<uint8_t>(s + 8 * 7)));
  }
  kq_vessa_keypoints sa = SetOf(a), sr = SetOf(rotated), ss = SetOf(stronger);
  for (uint32_t i = 0; i < 12; ++i) {
    sa.projection[i] = static_cast<uint8_t>(i * 3);
    sr.projection[i] = static_cast<uint8_t>(30 - i);
  }
  uint16_t values[2] = {};
  uint8_t count = 0;
  EXPECT_EQ(kq_vessa_histogram_similarity(&sa, &sa, values, &count), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(values[0], 30);
  EXPECT_EQ(kq_vessa_histogram_similarity(&sa, &sr, values, &count), 0u);
  EXPECT_EQ(values[0], 30);  // positions do not matter; a 3-row shift is found
  uint32_t shared = 0;
  // The second value sums the smaller of each two projection entries: i * 3 up to i = 7 gives 84,
  // then 30 - i gives 22 + 21 + 20 + 19 = 82, together 166.
  for (uint32_t i = 0; i < 12; ++i) shared += std::min<uint32_t>(i * 3, 30 - i);
  EXPECT_EQ(values[1], shared);
  EXPECT_EQ(kq_vessa_histogram_similarity(&sa, &ss, values, &count), 0u);
  EXPECT_LT(values[0], 30);
}

TEST_F(VessaPairTest, PairMatchReadsBothTemplates) {
  std::vector<kq_vessa_keypoint> a = {Key(1, 2, 10, 20), Key(3, 4, 100, 200)};
  // One record in class 1 and one in class 3, so that skip_class1 below lowers the self-match from
  // 2 to 1.
  a[0].keypoint_class = 1;
  kq_vessa_keypoints set = SetOf(a);
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(kq_vessa_write(&set, &bytes, &length), 0u);
  Bytes t(bytes, bytes + length);
  kq_free(bytes);
  kq_vessa_match_params params = {0, 0, 0, 0, 200, 0, 2};
  uint16_t values[2] = {};
  uint8_t count = 0;
  ASSERT_EQ(kq_vessa_pair_match(t.data(), length, t.data(), length, values, &count, &params), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(values[0], 2);
  params.skip_class1 = 1;
  ASSERT_EQ(kq_vessa_pair_match(t.data(), length, t.data(), length, values, &count, &params), 0u);
  EXPECT_EQ(values[0], 1);
  Bytes broken = t;
  // Byte 1 is the low byte of the version, so the template now claims version 9. The refusal must
  // also reset the count, which the calls before left at 2.
  broken[1] = 9;
  EXPECT_EQ(kq_vessa_pair_match(t.data(), length, broken.data(), length, values, &count, &params),
            13u);
  EXPECT_EQ(count, 0);
  ForEachAllocationFailure([&] {
    uint32_t status =
        kq_vessa_pair_match(t.data(), length, t.data(), length, values, &count, &params);
    EXPECT_TRUE(status == 0 || status == 9);
  });
}

TEST_F(VessaPairTest, TransformConversionRoundTrips) {
  kq_vessa_transform record{};
  // A null transform yields the identity; 16384 is the fixed-point form of a cosine of 1.
  kq_vessa_transform_from(&record, nullptr);
  EXPECT_EQ(record.tx, 0);
  EXPECT_EQ(record.c, 16384);
  EXPECT_EQ(record.s, 0);
  for (uint32_t angle : {0u, 1u, 64u, 100u, 200u, 255u}) {
    TransformPtr t(kq_transform_create(-37, 120, angle, 500));
    ASSERT_NE(t, nullptr);
    kq_vessa_transform_from(&record, t.get());
    EXPECT_EQ(record.tx, -37);
    EXPECT_EQ(record.ty, 120);
    TransformPtr back(kq_vessa_transform_to(&record));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(kq_transform_get_x(back.get()), -37);
    EXPECT_EQ(kq_transform_get_y(back.get()), 120);
    // The angle passes through a rounded cosine and sine, so it may come back one step of 256 off.
    EXPECT_LE(kq_angle_distance_byte(kq_transform_get_angle(back.get()), angle), 1u) << angle;
  }
  record = {70000, -5, 16384, 0};  // translations are cut to 16 bits
  TransformPtr cut(kq_vessa_transform_to(&record));
  // 70000 - 65536 = 4464 is what the low 16 bits keep.
  EXPECT_EQ(kq_transform_get_x(cut.get()), static_cast<int16_t>(70000));
  kq_alloc_fail_nth(1);
  EXPECT_EQ(kq_vessa_transform_to(&record), nullptr);
  kq_alloc_fail_nth(0);
}

}  // namespace
