#include "fingerprint/matcher/verify/minutiae_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/test_pattern.h"
#include "fingerprint/matcher/image/card_minutiae.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class MinutiaeMapTest : public MatcherTest {};

struct Point {
  double x, y;
  double angle;  // 256ths of a turn
};

// A card 7F2E { A1 { 90 } } of the points (angles rounded to 64ths), optionally with the
// quality element (quality byte q for every minutia).
Bytes Card(const std::vector<Point>& points, int quality = -1) {
  Bytes minutiae;
  for (const Point& p : points) {
    const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
    const int a = static_cast<int>(std::lround(p.angle / 4.0)) & 63;
    minutiae.insert(minutiae.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                     static_cast<uint8_t>(0x40 | a)});
  }
  Bytes body = El(0xA1, El(0x90, minutiae));
  if (quality >= 0) {
    Bytes q = {0x98, 0xEC, 0x15, 0xE1};
    q.insert(q.end(), points.size(), static_cast<uint8_t>(quality));
    body = Cat({body, El(0x82, q)});
  }
  return El(0x7F2E, body);
}

// n minutiae spread over a 200 x 200 card area, at least 8 units apart.
std::vector<Point> RandomPoints(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coordinate(28, 228), angle(0, 256);
  std::vector<Point> points;
  while (points.size() < n) {
    const Point p = {coordinate(rng), coordinate(rng), angle(rng)};
    bool apart = true;
    for (const Point& q : points) apart = apart && std::hypot(p.x - q.x, p.y - q.y) >= 8;
    if (apart) points.push_back(p);
  }
  return points;
}

// The points turned by degrees about (128, 128) and moved by (dx, dy).
std::vector<Point> Moved(const std::vector<Point>& points, double degrees, double dx, double dy) {
  const double t = degrees * M_PI / 180;
  std::vector<Point> out;
  for (const Point& p : points) {
    const double x = p.x - 128, y = p.y - 128;
    // Card angles turn with y up; the card's y runs like the record's rows, so a turn by
    // +t moves angles by -t.
    out.push_back({128 + std::cos(t) * x - std::sin(t) * y + dx,
                   128 + std::sin(t) * x + std::cos(t) * y + dy, p.angle});
  }
  return out;
}

struct Match {
  uint32_t status = 99;
  uint16_t result[KQ_MINUTIAE_MAP_RESULT_VALUES] = {0, 10, 0};
  uint8_t decision = 7;
  kq_minutiae_alignment alignment{};
};

Match MapMatch(const Bytes& first, const Bytes& second, uint8_t mode, uint8_t level = 1) {
  Match m;
  m.status = kq_minutiae_map_match(first.data(), static_cast<uint32_t>(first.size()), second.data(),
                                   static_cast<uint32_t>(second.size()), m.result, level, &m.decision,
                                   &m.alignment, mode);
  return m;
}

struct Built {
  uint32_t status = 99;
  std::vector<uint8_t> map = std::vector<uint8_t>(KQ_MINUTIAE_MAP_BYTES, 0xEE);
  uint16_t length = 0;
};

Built Build(const Bytes& card) {
  Built b;
  std::vector<uint8_t> work(KQ_MINUTIAE_MAP_WORK_BYTES);
  b.status = kq_minutiae_map_build(work.data(), static_cast<uint32_t>(work.size()), card.data(),
                                   static_cast<uint32_t>(card.size()), b.map.data(), KQ_MINUTIAE_MAP_BYTES,
                                   &b.length, kq_buffer_put_bounded);
  return b;
}

TEST_F(MinutiaeMapTest, BuildsTheMapHeadAndNeighbourRecords) {
  const Built ten = Build(Card(RandomPoints(10, 1)));
  ASSERT_EQ(ten.status, 0u);
  EXPECT_EQ(ten.length, 258 + 330);
  EXPECT_EQ(ten.map[0], 10);
  EXPECT_EQ(ten.map[257], 0);
  EXPECT_EQ(Bytes(ten.map.begin() + 41, ten.map.begin() + 257), Bytes(216, 0));  // minutiae 10..63

  const std::vector<Point> close = {{100, 100, 0}, {105, 101, 0}, {100, 105, 0}, {130, 130, 0}};
  // Squared distances from minutia 0: 26, 25, 1800; from 1: 41 to minutia 2.
  const Built b = Build(Card(close));
  ASSERT_EQ(b.status, 0u);
  const uint8_t* r0 = b.map.data() + 258;
  EXPECT_EQ(r0[0], 1);         // only minutia 3 (1800)
  EXPECT_EQ(r0[25], 1u << 3);  // index set {3}
  const uint8_t* r1 = b.map.data() + 258 + 33;
  EXPECT_EQ(r1[0], 2);  // minutiae 2 (41) and 3 (1625)
  EXPECT_EQ(r1[25], (1u << 2) | (1u << 3));
  // The relative angle of minutia 0 towards 3: 0 - atan2(-30, -30).
  EXPECT_EQ(r0[1], static_cast<uint8_t>(0 - 160));

  // The squared distance bounds: 29 and 12221 are out, 32 and 12200 in.
  const struct {
    std::vector<Point> points;
    uint8_t neighbours;
  } bounds[] = {
      {{{100, 100, 0}, {105, 102, 0}}, 0},
      {{{100, 100, 0}, {104, 104, 0}}, 1},
      {{{10, 10, 0}, {120, 20, 0}}, 1},
      {{{10, 10, 0}, {120, 21, 0}}, 0},
  };
  for (const auto& c : bounds) EXPECT_EQ(Build(Card(c.points)).map[258], c.neighbours);
}

// The index set of minutia 0's neighbourhood record, whose count must be 24.
uint64_t FullNeighbourSetOfFirst(const std::vector<Point>& points) {
  const Built b = Build(Card(points));
  EXPECT_EQ(b.status, 0u);
  const uint8_t* r0 = b.map.data() + 258;
  EXPECT_EQ(r0[0], 24);
  uint64_t set = 0;
  for (int i = 0; i < 8; ++i) set |= uint64_t{r0[25 + i]} << (8 * i);
  return set;
}

TEST_F(MinutiaeMapTest, KeepsTheNearest24Neighbours) {
  // Minutia 0 in the middle of a ring of 30 at growing distances: the 24 nearest stay.
  std::vector<Point> ring = {{128, 128, 0}};
  for (int k = 0; k < 30; ++k) {
    const double t = 2 * M_PI * k / 30, d = 30 + 2 * (29 - k);  // later ones nearer
    ring.push_back({128 + d * std::cos(t), 128 + d * std::sin(t), 0});
  }
  const uint64_t set = FullNeighbourSetOfFirst(ring);
  // The six farthest (indices 1..6) are gone.
  EXPECT_EQ(set & 0x7E, 0u);
  EXPECT_EQ(set >> 7, (uint64_t{1} << 24) - 1);
}

TEST_F(MinutiaeMapTest, AFullListComparesNeighboursByTheirRoundedDistance) {
  // 23 near neighbours of minutia 0, then 24 at squared distance 2500 and 25 at 2525: both
  // have the distance 50 (the 16-bit root, rounded), so 25 is not farther than the farthest
  // held and takes 24's place.
  std::vector<Point> points = {{128, 128, 0}};
  for (int k = 0; k < 23; ++k) {
    const double t = 2 * M_PI * k / 23;
    points.push_back({std::round(128 + 32 * std::cos(t)), std::round(128 + 32 * std::sin(t)), 0});
  }
  points.push_back({128, 178, 0});
  points.push_back({178, 133, 0});
  EXPECT_EQ(FullNeighbourSetOfFirst(points), ((uint64_t{1} << 24) - 2) | (uint64_t{1} << 25));
}

TEST_F(MinutiaeMapTest, BuildRefusals) {
  const Bytes card = Card(RandomPoints(10, 2));
  std::vector<uint8_t> work(KQ_MINUTIAE_MAP_WORK_BYTES), map(KQ_MINUTIAE_MAP_BYTES);
  uint16_t length = 0;
  EXPECT_EQ(kq_minutiae_map_build(work.data(), 2064, card.data(), static_cast<uint32_t>(card.size()),
                                  map.data(), 2369, &length, kq_buffer_put_bounded),
            26u);
  EXPECT_EQ(length, 2370);
  EXPECT_EQ(kq_minutiae_map_build(work.data(), 1025, card.data(), static_cast<uint32_t>(card.size()),
                                  map.data(), 2370, &length, kq_buffer_put_bounded),
            25u);
  const auto failing = [](uint8_t*, uint32_t, const uint8_t*, uint32_t) -> uint32_t { return 1; };
  EXPECT_EQ(kq_minutiae_map_build(work.data(), 2064, card.data(), static_cast<uint32_t>(card.size()),
                                  map.data(), 2370, &length, failing),
            27u);
  const Bytes no_minutiae = El(0x7F2E, El(0xA1, El(0x92, {0})));
  EXPECT_EQ(kq_minutiae_map_build(work.data(), 2064, no_minutiae.data(),
                                  static_cast<uint32_t>(no_minutiae.size()), map.data(), 2370, &length,
                                  kq_buffer_put_bounded),
            4u);
  // The smallest work area builds in batches of (1026 - 258) / 33 = 23 records: the same map.
  const Built whole = Build(Card(RandomPoints(64, 3)));
  std::vector<uint8_t> small(1026), batched(KQ_MINUTIAE_MAP_BYTES, 0xEE);
  const Bytes many = Card(RandomPoints(64, 3));
  ASSERT_EQ(kq_minutiae_map_build(small.data(), 1026, many.data(), static_cast<uint32_t>(many.size()),
                                  batched.data(), 2370, &length, kq_buffer_put_bounded),
            0u);
  EXPECT_EQ(length, 258 + 33 * 64);
  EXPECT_EQ(batched, whole.map);

  uint8_t buffer[KQ_MINUTIAE_MAP_BYTES] = {};
  const uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(kq_buffer_put_bounded(buffer, 2366, bytes, 4), 0u);
  EXPECT_EQ(buffer[2369], 4);
  EXPECT_EQ(kq_buffer_put_bounded(buffer, 2367, bytes, 4), 1u);
  EXPECT_EQ(kq_buffer_put_bounded(buffer, 0xFFFFFFFFu, bytes, 4), 1u);
}

TEST_F(MinutiaeMapTest, CompareRefusals) {
  const Bytes card = Card(RandomPoints(20, 4));
  Built b = Build(card);
  ASSERT_EQ(b.status, 0u);
  std::vector<uint8_t> work(KQ_MINUTIAE_MAP_WORK_BYTES);
  const uint32_t size = static_cast<uint32_t>(card.size());
  uint8_t decision = 0;
  uint16_t result[11] = {0, 10, 0};
  EXPECT_EQ(kq_minutiae_map_compare(work.data(), 2064, b.map.data(), card.data(), size, result, 13,
                                    &decision, nullptr, 0),
            14u);
  EXPECT_EQ(kq_minutiae_map_compare(work.data(), 2064, b.map.data(), card.data(), size, result, 0,
                                    &decision, nullptr, 0),
            14u);
  // Without a decision the level is not looked at.
  EXPECT_EQ(kq_minutiae_map_compare(work.data(), 2064, b.map.data(), card.data(), size, result, 13,
                                    nullptr, nullptr, 0),
            0u);
  EXPECT_EQ(kq_minutiae_map_compare(work.data(), 2047, b.map.data(), card.data(), size, result, 1,
                                    &decision, nullptr, 0),
            25u);
  const struct {
    const char* name;
    size_t at;
    uint8_t value;
  } broken[] = {
      {"65 minutiae", 0, 65},
      {"a record claiming 25 neighbours", 258, 25},
      {"a set of 5 indices for a count of 4", 258, 4},
  };
  for (const auto& c : broken) {
    std::vector<uint8_t> map = b.map;
    if (c.at == 258 && c.value == 25) {
      map[258] = 25;
      std::memset(&map[258 + 25], 0xFF, 3);
      map[258 + 28] = 0x01;  // 25 bits set
    } else if (c.at == 258) {
      map[258] = 4;
      std::memset(&map[258 + 25], 0, 8);
      map[258 + 25] = 0x1F;
    } else {
      map[c.at] = c.value;
    }
    EXPECT_EQ(kq_minutiae_map_compare(work.data(), 2064, map.data(), card.data(), size, result, 1,
                                      &decision, nullptr, 0),
              28u)
        << c.name;
  }
  const Bytes not_card = {1, 2, 3};
  EXPECT_EQ(kq_minutiae_map_compare(work.data(), 2064, b.map.data(), not_card.data(), 3, result, 1,
                                    &decision, nullptr, 0),
            4u);
}

TEST_F(MinutiaeMapTest, TheTestTemplateScoresZero) {
  Bytes minutiae(kq_test_template_minutiae, kq_test_template_minutiae + sizeof(kq_test_template_minutiae));
  const Bytes test_card = El(0x7F2E, El(0xA1, El(0x90, minutiae)));
  ASSERT_EQ(kq_card_is_test_template(test_card.data(), test_card.size()), 1u);
  const Match m = MapMatch(test_card, test_card, 3);
  ASSERT_EQ(m.status, 0u);
  EXPECT_EQ(m.result[0], 0);
  EXPECT_EQ(m.decision, 0);
  EXPECT_EQ(m.result[2], 0);  // no statistics
}

TEST_F(MinutiaeMapTest, ASelfMatchHasNoRotationOrTranslation) {
  for (uint32_t seed : {5u, 6u, 7u}) {
    const Bytes card = Card(RandomPoints(40, seed));
    const Match m = MapMatch(card, card, KQ_MINUTIAE_MAP_FILL_RESULT);
    ASSERT_EQ(m.status, 0u);
    EXPECT_GT(m.result[0], 496) << seed;  // above the strictest threshold
    EXPECT_EQ(m.decision, 1);
    EXPECT_EQ(m.alignment.angle, 0);
    EXPECT_EQ(m.alignment.x, 0);
    EXPECT_EQ(m.alignment.y, 0);
    EXPECT_EQ(m.result[2], 9);  // statistics filled
    // Matched pairs: the 614-link store holds the links of about 25 minutiae with 24
    // neighbours each; the search ends there.
    EXPECT_GE(m.result[4], 25);
    EXPECT_EQ(m.result[5], 0);   // equal counts
    const Match strict = MapMatch(card, card, 0, 12);
    EXPECT_EQ(strict.decision, 1);
    EXPECT_EQ(strict.result[2], 0);  // not asked to fill
  }
}

TEST_F(MinutiaeMapTest, FindsTranslationsAndLargeRotationsOnlyWhenAsked) {
  const std::vector<Point> points = RandomPoints(36, 8);
  // Shifted by (12, -9): the alignment moves the first onto the second.
  const Match shifted = MapMatch(Card(points), Card(Moved(points, 0, 12, -9)), 0);
  ASSERT_EQ(shifted.status, 0u);
  EXPECT_GT(shifted.result[0], 200);
  EXPECT_NEAR(shifted.alignment.x, 12, 1);
  EXPECT_NEAR(shifted.alignment.y, -9, 1);
  EXPECT_EQ(shifted.alignment.angle, 0);

  // Turned by 60 degrees (about 43 units): every pair fails the angle test at tolerance 32.
  std::vector<Point> turned = Moved(points, 60, 0, 0);
  for (Point& p : turned) p.angle = std::fmod(p.angle + 256 - 60 * 256.0 / 360, 256);
  std::vector<Point> kept;
  for (const Point& p : turned) {
    if (p.x >= 0 && p.x <= 255 && p.y >= 0 && p.y <= 255) kept.push_back(p);
  }
  const Match narrow = MapMatch(Card(points), Card(kept), 0);
  ASSERT_EQ(narrow.status, 0u);
  EXPECT_EQ(narrow.result[0], 0);
  const Match wide = MapMatch(Card(points), Card(kept), KQ_MINUTIAE_MAP_ALL_ROTATIONS);
  ASSERT_EQ(wide.status, 0u);
  EXPECT_GT(wide.result[0], 100);
  // The rotation of the first onto the second: first angles minus second angles.
  EXPECT_LE(std::abs(static_cast<int8_t>(static_cast<uint8_t>(wide.alignment.angle - 43))), 3);
}

TEST_F(MinutiaeMapTest, UnrelatedTemplatesScoreLow) {
  uint32_t above = 0;
  for (uint32_t seed = 20; seed < 40; ++seed) {
    const Match m = MapMatch(Card(RandomPoints(35, seed)), Card(RandomPoints(35, seed + 100)), 1);
    ASSERT_EQ(m.status, 0u);
    if (m.result[0] >= 96) ++above;
  }
  EXPECT_LE(above, 2u);
}

TEST_F(MinutiaeMapTest, QualityCodesMustAgreeWhenBothCarryThem) {
  const std::vector<Point> points = RandomPoints(30, 9);
  // Period codes 3 and 7: no pair passes; 3 and 4 pass.
  const Match apart = MapMatch(Card(points, 0xF3), Card(points, 0xF7), 0);
  ASSERT_EQ(apart.status, 0u);
  EXPECT_EQ(apart.result[0], 0);
  const Match near = MapMatch(Card(points, 0xF3), Card(points, 0xF4), 0);
  EXPECT_GT(near.result[0], 496);
}

TEST_F(MinutiaeMapTest, ADenseTemplateFillsTheLinkStoreAndStillScores) {
  // 64 minutiae 10 units apart: every minutia has 24 neighbours, more links than the store
  // holds for all of them.
  std::vector<Point> grid;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) grid.push_back({60.0 + 10 * c, 60.0 + 10 * r, double((r * 8 + c) * 37 % 256)});
  }
  const Bytes card = Card(grid);
  const Match m = MapMatch(card, card, 2);
  ASSERT_EQ(m.status, 0u);
  EXPECT_GT(m.result[0], 0);
  EXPECT_EQ(m.alignment.angle, 0);
}

TEST_F(MinutiaeMapTest, EmptyTemplatesScoreZeroAndMemoryFailuresGive9) {
  const Bytes empty = El(0x7F2E, El(0xA1, El(0x90, {})));
  const Bytes card = Card(RandomPoints(20, 10));
  for (const auto& pair : {std::make_pair(empty, card), std::make_pair(card, empty)}) {
    const Match m = MapMatch(pair.first, pair.second, 3);
    ASSERT_EQ(m.status, 0u);
    EXPECT_EQ(m.result[0], 0);
    EXPECT_EQ(m.alignment.x, 0);
  }
  ForEachAllocationFailure([&] {
    uint16_t result[11] = {0, 10, 0};
    const uint32_t status = kq_minutiae_map_match(card.data(), static_cast<uint32_t>(card.size()),
                                                  card.data(), static_cast<uint32_t>(card.size()),
                                                  result, 1, nullptr, nullptr, 0);
    EXPECT_EQ(status, kq_alloc_failure_hit() ? 9u : 0u);
  });
}

TEST_F(MinutiaeMapTest, NeighbourCostWeighsDistanceFourTimesAndRelativeAngleTwice) {
  const struct {
    int32_t distance, rho, beta;
    uint32_t cost;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 7}, {2, -8, 8, 208}, {-2, 8, -8, 208}, {0, 0, -8, 64},
               {0, 5, 0, 50}, {-1, 0, 0, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(kq_minutiae_neighbour_cost(c.distance, c.rho, c.beta), c.cost)
        << c.distance << "," << c.rho << "," << c.beta;
  }
}

TEST_F(MinutiaeMapTest, ClampsVectors) {
  const struct {
    int32_t a, b, ra, rb;
  } cases[] = {{100, -200, 100, -200}, {510, 0, 255, 0}, {-1000, 500, -254, 128}, {300, 300, 255, 255}};
  for (const auto& c : cases) {
    int32_t a = c.a, b = c.b;
    kq_vector_clamp255(&a, &b);
    EXPECT_EQ(a, c.ra) << c.a << "," << c.b;
    EXPECT_EQ(b, c.rb) << c.a << "," << c.b;
  }
  EXPECT_EQ(kq_minutiae_map_threshold(1), 3);
  EXPECT_EQ(kq_minutiae_map_threshold(12), 496);
  EXPECT_EQ(kq_minutiae_map_threshold(13), 0);
}

}  // namespace
}  // namespace matcher_testing

#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/extract/minutiae_extractor.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace matcher_testing {
namespace {

// The card of an impression through the type-5 request (a card from an ISO 2005 record).
Bytes CardOfImpression(const fpsynth::Impression& imp) {
  PropertiesPtr props(kq_properties_create());
  ImagePtr image(kq_image_create(static_cast<uint16_t>(imp.height), static_cast<uint16_t>(imp.width), 500, 500,
                                 imp.pixels.data(), 0));
  kq_template* out = nullptr;
  EXPECT_EQ(kq_minutiae_extract_std(props.get(), image.get(), nullptr, 5, &out), 0u);
  TemplatePtr t(out);
  return t == nullptr ? Bytes() : BytesOf(t.get());
}

// The matcher's alignment against the generator's relative transform of two impressions:
// the rotation (first minus second minutia angles) and the translation, in pixels, that
// take the first impression's coordinates onto the second's.
TEST_F(MinutiaeMapTest, AlignsGeneratorImpressionsWithTheirKnownTransform) {
  uint32_t agreeing = 0, pairs = 0;
  for (uint64_t finger = 0; finger < 6; ++finger) {
    fpsynth::MasterOptions mo;
    fpsynth::MasterPrint master;
    std::string error;
    ASSERT_TRUE(fpsynth::MasterPrint::Make(mo, 300 + finger, &master, &error)) << error;
    fpsynth::Impression imp[2];
    for (int k = 0; k < 2; ++k) {
      fpsynth::ImpressionOptions io;
      io.placement = fpsynth::RandomPlacement(master, 0.25, 10, 400 + 2 * finger + k);
      io.noise_sigma = 3;
      ASSERT_TRUE(fpsynth::MakeImpression(master, io, 500 + 2 * finger + k, &imp[k], &error)) << error;
    }
    const fpsynth::RigidTransform truth = fpsynth::RelativeTransform(imp[0], imp[1]);
    const Match m = MapMatch(CardOfImpression(imp[0]), CardOfImpression(imp[1]), KQ_MINUTIAE_MAP_FILL_RESULT);
    ASSERT_EQ(m.status, 0u);
    ++pairs;
    const double angle = static_cast<int8_t>(m.alignment.angle) * 2 * M_PI / 256;
    const double x = m.alignment.x * 1.97, y = m.alignment.y * 1.97;
    const bool close = std::fabs(angle - truth.rotation) < 0.1 && std::hypot(x - truth.tx, y - truth.ty) < 8;
    if (close) ++agreeing;
  }
  EXPECT_GE(agreeing, pairs - 1);
}

}  // namespace
}  // namespace matcher_testing
