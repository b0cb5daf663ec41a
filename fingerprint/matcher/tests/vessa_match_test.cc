// The keypoint match kernel on templates written from known keypoint sets: identity and
// translation recovered, missing descriptor kinds, no putative pair, unreadable bytes, an
// empty inlier list, the single-pair consensus, class ranges with class 1 skipped, the
// alignment-based mode, and allocation failure.
#include <cstring>
#include <random>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/vessa_match.h"
#include "fingerprint/matcher/verify/vessa_template.h"

namespace {

using matcher_testing::Bytes;
using matcher_testing::ForEachAllocationFailure;
using matcher_testing::MatcherTest;

class VessaMatchTest : public MatcherTest {};

struct Point {
  int x, y;
  uint8_t cls;
};

// Keypoints scattered over a 120 x 120 image with distinct random descriptors.
std::vector<Point> Scatter(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Point> points;
  for (uint32_t i = 0; i < n; ++i) {
    points.push_back({static_cast<int>(10 + rng() % 100), static_cast<int>(10 + rng() % 100),
                      static_cast<uint8_t>(1 + rng() % 3)});
  }
  return points;
}

// Descriptor of keypoint k: random bits from its own seed, so equal k give equal bits.
Bytes Write(const std::vector<Point>& points, int dx, int dy, uint32_t mask,
            uint32_t descriptor_seed = 0) {
  std::vector<kq_vessa_keypoint> records(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    kq_vessa_keypoint& k = records[i];
    k.x = static_cast<uint16_t>(points[i].x + dx);
    k.y = static_cast<uint16_t>(points[i].y + dy);
    k.keypoint_class = points[i].cls;
    k.strength = static_cast<uint8_t>(100 + i % 50);
    std::mt19937 rng(static_cast<uint32_t>(i * 7919 + 1 + descriptor_seed));
    for (auto& kind : k.descriptors)
      for (auto& byte : kind) byte = static_cast<uint8_t>(rng());
  }
  kq_vessa_keypoints set{};
  set.columns = 140;
  set.rows = 140;
  set.descriptor_mask = mask;
  set.count = static_cast<uint32_t>(records.size());
  set.keypoints = records.data();
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(kq_vessa_write(&set, &bytes, &length), 0u);
  Bytes out(bytes, bytes + length);
  kq_free(bytes);
  return out;
}

kq_vessa_match_params Params() { return {0, 0, 0, 0, 200, 0, 2}; }
constexpr kq_vessa_transform kIdentity = {0, 0, 16384, 0};

struct Result {
  uint32_t status;
  uint32_t count;
  uint16_t score;
  kq_vessa_transform transform;
};

Result MatchBytes(const Bytes& a, const Bytes& b, kq_vessa_match_params params,
           kq_vessa_transform start = kIdentity) {
  Result r{};
  r.transform = start;
  uint16_t* scores = nullptr;
  r.status = kq_vessa_match(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                            static_cast<uint32_t>(b.size()), &scores, &r.count, &r.transform,
                            &params);
  if (scores != nullptr) r.score = scores[0];
  EXPECT_EQ(r.status == 0, scores != nullptr);
  kq_free(scores);
  return r;
}

TEST_F(VessaMatchTest, IdenticalTemplatesKeepTheIdentity) {
  Bytes t = Write(Scatter(40, 1), 0, 0, 2);
  Result r = MatchBytes(t, t, Params());
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(r.transform.tx, 0);
  EXPECT_EQ(r.transform.ty, 0);
  EXPECT_NEAR(r.transform.c, 16384, 1);
  EXPECT_NEAR(r.transform.s, 0, 1);
  EXPECT_GT(r.score, 0);
  // Against unrelated descriptors and positions the score is far lower.
  Result other = MatchBytes(t, Write(Scatter(40, 2), 0, 0, 2, 99), Params());
  ASSERT_EQ(other.status, 0u);
  EXPECT_LT(other.score, r.score / 4);
}

TEST_F(VessaMatchTest, TranslationIsRecoveredFromADistantStart) {
  std::vector<Point> points = Scatter(50, 3);
  Bytes a = Write(points, 0, 0, 3);
  Bytes b = Write(points, 9, -4, 3);
  kq_vessa_match_params params = Params();
  params.descriptor_mask = 3;
  Result r = MatchBytes(a, b, params, {60, 60, 16384, 0});
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.transform.tx, 9);
  EXPECT_EQ(r.transform.ty, -4);
  EXPECT_NEAR(r.transform.c, 16384, 2);
  EXPECT_NEAR(r.transform.s, 0, 2);
  EXPECT_GT(r.score, 0);
}

TEST_F(VessaMatchTest, RefusalsAndTheirCodes) {
  Bytes kind1 = Write(Scatter(10, 4), 0, 0, 2);
  kq_vessa_match_params want_kind0 = Params();
  want_kind0.descriptor_mask = 1;
  EXPECT_EQ(MatchBytes(kind1, kind1, want_kind0).status, 13u);
  // Class-1 keypoints of A look only at B's classes 1 and 3: B holds class 2 only.
  std::vector<Point> ones = {{20, 20, 1}, {40, 40, 1}}, twos = {{20, 20, 2}, {40, 40, 2}};
  EXPECT_EQ(MatchBytes(Write(ones, 0, 0, 2), Write(twos, 0, 0, 2), Params()).status, 13u);
  Bytes broken = kind1;
  broken[3] = 0;  // mask 0: the reader's 3
  EXPECT_EQ(MatchBytes(broken, kind1, Params()).status, 3u);
  EXPECT_EQ(MatchBytes(kind1, Bytes(), Params()).status, 14u);
}

TEST_F(VessaMatchTest, NoInliersScoreZeroWithCountOne) {
  Bytes t = Write(Scatter(20, 5), 0, 0, 2);
  kq_vessa_match_params params = Params();
  params.max_hypotheses = 0;  // keep the incoming transform, far off the image
  Result r = MatchBytes(t, t, params, {500, 500, 16384, 0});
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.transform.tx, 500);
}

// One kept pair cannot give two different draws: the incoming transform stays.
TEST_F(VessaMatchTest, SinglePairKeepsTheIncomingTransform) {
  std::vector<Point> one = {{30, 30, 3}};
  Result r = MatchBytes(Write(one, 0, 0, 2), Write(one, 5, 5, 2), Params(), {1, 2, 16384, 0});
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.transform.tx, 1);
  EXPECT_EQ(r.transform.ty, 2);
}

// Keypoints closer than 4 pixels never form a hypothesis: all 4000 draws are used up and
// the incoming transform stays.
TEST_F(VessaMatchTest, CrowdedKeypointsExhaustTheDraws) {
  std::vector<Point> crowd = {{30, 30, 3}, {31, 30, 3}, {30, 31, 3}, {32, 31, 3}};
  kq_vessa_match_params params = Params();
  params.max_hypotheses = 1000000;
  Result r = MatchBytes(Write(crowd, 0, 0, 2), Write(crowd, 20, 0, 2), params, {3, 0, 16384, 0});
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.transform.tx, 3);
}

// With class 1 skipped, B's ranges are those of the keypoints loaded; the stored count of
// class 1 must not shift them (ASan checks the rows and the keypoint array).
TEST_F(VessaMatchTest, SkippingClassOneUsesTheLoadedRanges) {
  std::vector<Point> points = Scatter(60, 6);
  Bytes a = Write(points, 0, 0, 2);
  kq_vessa_match_params params = Params();
  params.skip_class1 = 1;
  params.max_hypotheses = 25;
  Result r = MatchBytes(a, a, params);
  ASSERT_EQ(r.status, 0u);
  EXPECT_GT(r.score, 0);
  EXPECT_EQ(r.transform.tx, 0);
  params.parser_param = 10;  // the reader keeps the 10 strongest
  r = MatchBytes(a, a, params);
  ASSERT_EQ(r.status, 0u);
}

TEST_F(VessaMatchTest, AlignmentBasedInliersScoreTheSamePrint) {
  std::vector<Point> points = Scatter(40, 7);
  Bytes a = Write(points, 0, 0, 6);
  Bytes b = Write(points, 4, 6, 6);
  kq_vessa_match_params params = Params();
  params.alignment_inliers = 1;
  params.descriptor_mask = 6;
  Result same = MatchBytes(a, b, params);
  ASSERT_EQ(same.status, 0u);
  EXPECT_EQ(same.transform.tx, 4);
  EXPECT_EQ(same.transform.ty, 6);
  EXPECT_GT(same.score, 0);
  Result other = MatchBytes(a, Write(Scatter(40, 8), 0, 0, 6, 77), params);
  ASSERT_EQ(other.status, 0u);
  EXPECT_LT(other.score, same.score / 4);
  params.no_overlap_count = 1;
  ASSERT_EQ(MatchBytes(a, b, params).status, 0u);
}

TEST_F(VessaMatchTest, AllocationFailureReleasesEverything) {
  std::vector<Point> points = Scatter(30, 9);
  Bytes a = Write(points, 0, 0, 7);
  Bytes b = Write(points, 2, 3, 7);
  for (int mode : {0, 1}) {
    kq_vessa_match_params params = Params();
    params.alignment_inliers = mode;
    params.descriptor_mask = 7;
    ForEachAllocationFailure([&] {
      Result r = MatchBytes(a, b, params);
      EXPECT_TRUE(r.status == 0 || r.status == 9) << r.status;
    });
  }
}

}  // namespace
