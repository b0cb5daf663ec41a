#include "fingerprint/matcher/verify/ridgemap_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace matcher_testing {
namespace {

class RidgemapCompareTest : public MatcherTest {};

// The format-77 data of the 128 x 128 window at (row, column) of a generated print.
Bytes Coded(const fpsynth::Impression& print, uint32_t row, uint32_t column) {
  Bytes window(128 * 128);
  for (uint32_t y = 0; y < 128; ++y) {
    for (uint32_t x = 0; x < 128; ++x) window[y * 128 + x] = print.pixels[(row + y) * print.width + column + x];
  }
  kq_ridgemap_params p;
  kq_ridgemap_default_params(&p);
  uint8_t* data = nullptr;
  uint16_t length = 0;
  EXPECT_EQ(kq_ridgemap_extract(window.data(), 128, 128, &data, &length, nullptr, nullptr, &p), 0u);
  Bytes out(data, data + length);
  kq_free(data);
  return out;
}

struct Compared {
  uint32_t status = 99;
  int16_t features[KQ_RIDGEMAP_FEATURES] = {};
  uint8_t count = KQ_RIDGEMAP_FEATURES;
  kq_ridgemap_alignment alignment{};
};

Compared Compare(const Bytes& a, const Bytes& b, kq_ridgemap_alignment start = {},
                 const kq_ridgemap_match_params* params = nullptr) {
  Compared c;
  c.alignment = start;
  c.status = kq_ridgemap_compare(a.data(), a.size(), b.data(), b.size(), c.features, &c.count, &c.alignment, params);
  return c;
}

class CompareOnAPrint : public RidgemapCompareTest {
 protected:
  static void SetUpTestSuite() { print_ = new fpsynth::Impression(MakePrint(71, 160, 160)); }
  static void TearDownTestSuite() {
    delete print_;
    print_ = nullptr;
  }
  static fpsynth::Impression* print_;
};
fpsynth::Impression* CompareOnAPrint::print_ = nullptr;

TEST_F(CompareOnAPrint, IdenticalMapsGive441) {
  const Bytes a = Coded(*print_, 16, 16);
  const Compared c = Compare(a, a);
  ASSERT_EQ(c.status, 0u);
  EXPECT_EQ(c.count, 27);
  EXPECT_GE(c.features[1], 20);
  EXPECT_EQ(c.features[2], 441);
  EXPECT_EQ(c.features[15], 441);
  EXPECT_EQ(c.features[4], 0);
  EXPECT_EQ(c.features[5], 0);
  EXPECT_EQ(c.features[7], 0);
  EXPECT_EQ(c.features[12], 8);          // all df in bin 0: median 8/16 of a bin
  EXPECT_EQ(c.features[13], 8);
  EXPECT_EQ(c.features[14], 16 * 21 + 8);  // all w = 441 in bin 21
  // Feature 0 of an exact overlap: q = 2^14, times floor(sqrt(59 floor(sqrt(4096 N)))) / 256.
  const double n = c.features[1];
  const int t = static_cast<int>(std::sqrt(59.0 * std::floor(std::sqrt(4096.0 * n))));
  EXPECT_EQ(c.features[0], 64 * t);
  EXPECT_EQ(c.alignment.angle, 0);
  EXPECT_EQ(c.alignment.x, 0);
  EXPECT_EQ(c.alignment.y, 0);
}

TEST_F(CompareOnAPrint, ZeroLimitsKeepTheStartPoseAndTheClimbFindsAShift) {
  const Bytes a = Coded(*print_, 16, 16), b = Coded(*print_, 16, 24);  // b's window 8 px right
  kq_ridgemap_match_params fixed = kq_ridgemap_default_match_params();
  fixed.max_rotation = 0;
  fixed.max_shift = 0;
  const kq_ridgemap_alignment start = {3, 5, -4};
  const Compared kept = Compare(a, b, start, &fixed);
  ASSERT_EQ(kept.status, 0u);
  EXPECT_LE(std::abs(int(kept.alignment.x) - 5), 1);
  EXPECT_LE(std::abs(int(kept.alignment.y) + 4), 1);
  EXPECT_LE(std::abs(int(static_cast<int8_t>(kept.alignment.angle - 3))), 1);

  // Searching from the identity finds the 8-pixel (two-block) shift, within max_shift.
  const Compared found = Compare(a, b);
  ASSERT_EQ(found.status, 0u);
  EXPECT_LE(std::abs(std::abs(int(found.alignment.x)) - 8), 2) << found.alignment.x;
  EXPECT_LE(std::abs(int(found.alignment.y)), 2);
  const Compared at_zero = Compare(a, b, {}, &fixed);
  EXPECT_GT(found.features[0], at_zero.features[0]);
  // max_shift bounds the climb: one block of 32 at most.
  kq_ridgemap_match_params short_reach = kq_ridgemap_default_match_params();
  short_reach.max_shift = 32;
  const Compared bounded = Compare(a, b, {}, &short_reach);
  EXPECT_LE(std::abs(int(bounded.alignment.x)), 5);
}

// The search from the identity finds a window's move with its direction: with B's window dx
// columns right of and dy rows below A's, a point at (x, y) in A's window lies at
// (x - dx, y - dy) in B's, so the alignment (A to B) is x = -dx, y = -dy.
TEST_F(CompareOnAPrint, TheSearchFindsTheDirectionOfAMove) {
  struct Move {
    uint32_t row, column;  // of B's window; A's is at (16, 16)
    int x, y;
  };
  const Move moves[] = {{16, 24, -8, 0}, {24, 16, 0, -8}, {8, 20, -4, 8}, {12, 8, 8, 4}};
  const Bytes a = Coded(*print_, 16, 16);
  for (const Move& move : moves) {
    SCOPED_TRACE(testing::Message() << "B at " << move.row << ", " << move.column);
    const Compared found = Compare(a, Coded(*print_, move.row, move.column));
    ASSERT_EQ(found.status, 0u);
    EXPECT_NEAR(found.alignment.x, move.x, 2);
    EXPECT_NEAR(found.alignment.y, move.y, 2);
    EXPECT_LE(std::abs(int(static_cast<int8_t>(found.alignment.angle))), 1);
  }
}

TEST_F(CompareOnAPrint, MinOverlapAndArgumentChecks) {
  const Bytes a = Coded(*print_, 16, 16);
  kq_ridgemap_match_params strict = kq_ridgemap_default_match_params();
  strict.min_overlap = 30000;
  const Compared none = Compare(a, a, {}, &strict);
  ASSERT_EQ(none.status, 0u);
  EXPECT_EQ(none.count, 27);
  for (int16_t f : none.features) EXPECT_EQ(f, 0);

  int16_t features[27];
  uint8_t count = 26;
  kq_ridgemap_alignment alignment{};
  EXPECT_EQ(kq_ridgemap_compare(a.data(), a.size(), a.data(), a.size(), features, &count, &alignment, nullptr), 13u);
  count = 27;
  EXPECT_EQ(kq_ridgemap_compare(a.data(), a.size(), a.data(), a.size(), nullptr, &count, &alignment, nullptr), 13u);
  EXPECT_EQ(kq_ridgemap_compare(a.data(), a.size(), a.data(), a.size(), features, &count, nullptr, nullptr), 13u);
  kq_ridgemap_match_params negative = kq_ridgemap_default_match_params();
  negative.contrast_tolerance = -1;
  EXPECT_EQ(Compare(a, a, {}, &negative).status, 13u);
  kq_ridgemap_match_params wide = kq_ridgemap_default_match_params();
  wide.frequency_tolerance = 22;
  wide.orientation_tolerance = 21;  // 462 would pass the last histogram bin
  EXPECT_EQ(Compare(a, a, {}, &wide).status, 13u);
  Bytes other_step = a;
  other_step[3] = 5;
  const kq_ridgemap_alignment start = {9, 9, 9};
  const Compared steps = Compare(a, other_step, start);
  EXPECT_EQ(steps.status, 13u);
  EXPECT_EQ(steps.alignment.x, 9);  // unchanged
  // Equal block sizes of 0 (stored data) are refused too: the poses divide by the size.
  Bytes zero_a = a, zero_b = a;
  zero_a[3] = 0;
  zero_b[3] = 0;
  const Compared zero = Compare(zero_a, zero_b, start);
  EXPECT_EQ(zero.status, 13u);
  EXPECT_EQ(zero.alignment.x, 9);
  Bytes bad = a;
  bad[0] = 0;
  EXPECT_EQ(Compare(a, bad).status, 3u);
  ForEachAllocationFailure([&] {
    const Compared c = Compare(a, a);
    EXPECT_EQ(c.status, kq_alloc_failure_hit() ? 9u : 0u);
  });
}

// The side of the search's rendering frame is frame_scale / 256 of map A's larger side: up
// to twice that side (room for A at every rotation) it is checked like the other
// parameters, and beyond it, or below 0, refused with 13 before anything is sized by it
// (the 32 cached renderings of a side near 128 times the map's would pass 32-bit sizes).
TEST_F(CompareOnAPrint, FrameScaleIsCheckedLikeTheOtherParameters) {
  const Bytes a = Coded(*print_, 16, 16);
  const struct {
    int16_t frame_scale;
    uint32_t status;
  } cases[] = {{-1, 13}, {-256, 13}, {INT16_MIN, 13}, {513, 13}, {INT16_MAX, 13},
               {0, 0},   {1, 0},     {256, 0},       {512, 0}};
  const kq_ridgemap_alignment start = {9, 9, 9};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame_scale);
    kq_ridgemap_match_params p = kq_ridgemap_default_match_params();
    p.frame_scale = c.frame_scale;
    const Compared compared = Compare(a, a, start, &p);
    EXPECT_EQ(compared.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(compared.alignment.angle, 9) << "unchanged";
      EXPECT_EQ(compared.alignment.x, 9) << "unchanged";
      EXPECT_EQ(compared.alignment.y, 9) << "unchanged";
    }
  }
}

TEST_F(RidgemapCompareTest, PosesRingsAndMedians) {
  const kq_ridgemap_pose start{0, 0, 0, 0, 0};
  kq_ridgemap_pose same = start, near{1, 96, -96, 0, 0}, far{0, 97, 0, 0, 0}, turned{8, 0, 0, 0, 0};
  EXPECT_EQ(kq_ridgemap_pose_in_range(&same, &start, 96, 7), 0u);
  EXPECT_EQ(kq_ridgemap_pose_in_range(&near, &start, 96, 7), 1u);
  EXPECT_EQ(kq_ridgemap_pose_in_range(&far, &start, 96, 7), 0u);
  EXPECT_EQ(kq_ridgemap_pose_in_range(&turned, &start, 96, 7), 0u);
  kq_ridgemap_ring ring{};
  EXPECT_EQ(kq_ridgemap_pose_seen(&near, &start, &ring), 0u);
  EXPECT_EQ(kq_ridgemap_pose_seen(&near, &start, &ring), 1u);
  for (int i = 1; i <= 16; ++i) {
    kq_ridgemap_pose p{0, 32 * i, 0, 0, 0};
    kq_ridgemap_pose_seen(&p, &start, &ring);
  }
  EXPECT_EQ(kq_ridgemap_pose_seen(&near, &start, &ring), 0u);  // pushed out of the ring

  // Negative translations: the block part floors, the fraction stays in 0..31.
  int32_t m[6], m_whole[6];
  const kq_ridgemap_pose minus_one{0, -1, 0, 0, 0}, plus_31{0, 31, 0, 0, 0};
  kq_ridgemap_pose_matrix(&minus_one, 10, 10, 10, 10, m);
  kq_ridgemap_pose_matrix(&plus_31, 10, 10, 10, 10, m_whole);
  EXPECT_EQ(m[4], m_whole[4]);

  uint32_t h[22] = {};
  h[3] = 4;
  EXPECT_EQ(kq_histogram_median(h), 16 * 3 + 8);
  h[5] = 4;  // half is 4: bin 3 holds it, (4 - 0) / 4 of a bin
  EXPECT_EQ(kq_histogram_median(h), 16 * 3 + 16);
  const uint32_t empty[22] = {};
  EXPECT_EQ(kq_histogram_median(empty), 0);
}

// Two touches of one finger with a known rigid transform between them (first -> second,
// as the carried-over alignment reads: angle in 1/256 turn, x along the columns, y along
// the rows, in pixels). At that alignment, without search, the comparison pairs the cells
// that lie on each other: its pair count and mean agreement (features 1 and 2) follow a
// plain pairing that maps every cell centre of map B (pixel 4c + 1.5 of its 4-pixel block)
// through the inverse transform onto the nearest cell of map A. The alignment turned and
// moved the other way pairs cells that do not lie on each other and agrees less.
struct KnownMove {
  double rotation;  // radians, the second touch turned against the first
  double dx, dy;    // pixels, the second touch's centre moved on the finger
};

struct PlainPairs {
  int pairs = 0;
  int mean_w = 0;
};

PlainPairs PairByGeometry(const Bytes& first, const Bytes& second, const fpsynth::RigidTransform& t) {
  kq_ridgemap* a = nullptr;
  kq_ridgemap* b = nullptr;
  EXPECT_EQ(kq_ridgemap_decode(first.data(), first.size(), &a), 0u);
  EXPECT_EQ(kq_ridgemap_decode(second.data(), second.size(), &b), 0u);
  PlainPairs out;
  if (a == nullptr || b == nullptr) {
    kq_ridgemap_delete(a);
    kq_ridgemap_delete(b);
    return out;
  }
  const double c = std::cos(t.rotation), s = std::sin(t.rotation);
  const int turn = static_cast<int>(std::lround(t.rotation / (2 * M_PI) * 512));  // orientation steps
  long sum_w = 0;
  for (int r = 0; r < b->rows; ++r) {
    for (int col = 0; col < b->cols; ++col) {
      const double qx = 4 * col + 1.5 - t.tx, qy = 4 * r + 1.5 - t.ty;
      const double px = c * qx + s * qy, py = -s * qx + c * qy;
      const int ac = static_cast<int>(std::floor((px - 1.5) / 4 + 0.5));
      const int ar = static_cast<int>(std::floor((py - 1.5) / 4 + 0.5));
      if (ar < 0 || ac < 0 || ar >= a->rows || ac >= a->cols) continue;
      const uint8_t* cb = b->cells + KQ_RIDGEMAP_CELL_BYTES * (r * b->cols + col);
      const uint8_t* ca = a->cells + KQ_RIDGEMAP_CELL_BYTES * (ar * a->cols + ac);
      if (cb[KQ_RIDGEMAP_VALID] == 0 || ca[KQ_RIDGEMAP_VALID] == 0) continue;
      if (cb[KQ_RIDGEMAP_FREQUENCY] == 0 || ca[KQ_RIDGEMAP_FREQUENCY] == 0) continue;
      if (cb[KQ_RIDGEMAP_SEPARATION] < 4 || ca[KQ_RIDGEMAP_SEPARATION] < 4) continue;
      const uint8_t turned = static_cast<uint8_t>(ca[KQ_RIDGEMAP_ORIENTATION] + turn);
      const int dt = std::abs(static_cast<int>(static_cast<int8_t>(static_cast<uint8_t>(cb[KQ_RIDGEMAP_ORIENTATION] - turned))));
      const int df = std::abs(int{cb[KQ_RIDGEMAP_FREQUENCY]} - int{ca[KQ_RIDGEMAP_FREQUENCY]});
      sum_w += std::max(21 - dt, 0) * std::max(21 - df, 0);
      ++out.pairs;
    }
  }
  out.mean_w = static_cast<int>(sum_w / std::max(out.pairs, 20));
  kq_ridgemap_delete(a);
  kq_ridgemap_delete(b);
  return out;
}

TEST_F(RidgemapCompareTest, AtAKnownAlignmentPairsTheCellsThatLieOnEachOther) {
  // A finger the rotation recovery test renders too: grown once for the build tree's tests.
  const std::shared_ptr<const fpsynth::MasterPrint> kept = fpsynth::FingerMaster(7001);
  ASSERT_NE(kept, nullptr);
  const fpsynth::MasterPrint& master = *kept;
  std::string error;
  fpsynth::ImpressionOptions options;
  options.width = 88;
  options.height = 112;
  options.placement = fpsynth::RandomPlacement(master, 0.3, 6, 7002);
  fpsynth::Impression first;
  ASSERT_TRUE(fpsynth::MakeImpression(master, options, 7003, &first, &error)) << error;
  const auto coded = [](const fpsynth::Impression& touch) {
    kq_ridgemap_params p;
    kq_ridgemap_default_params(&p);
    uint8_t* data = nullptr;
    uint16_t length = 0;
    EXPECT_EQ(kq_ridgemap_extract(touch.pixels.data(), static_cast<int16_t>(touch.height),
                                  static_cast<int16_t>(touch.width), &data, &length, nullptr, nullptr, &p),
              0u);
    Bytes out(data, data + length);
    kq_free(data);
    return out;
  };
  const Bytes a = coded(first);
  kq_ridgemap_match_params fixed = kq_ridgemap_default_match_params();
  fixed.max_rotation = 0;
  fixed.max_shift = 0;
  const KnownMove moves[] = {{0.1, 0, 0}, {-0.1, 0, 0}, {0.05, 3, -2}, {0, 5, 0}, {0, 0, -5}, {-0.2, -2, 4}};
  for (const KnownMove& move : moves) {
    SCOPED_TRACE(testing::Message() << "turned " << move.rotation << ", moved " << move.dx << ", " << move.dy);
    fpsynth::ImpressionOptions moved = options;
    moved.placement.rotation += move.rotation;
    moved.placement.centre_x += move.dx;
    moved.placement.centre_y += move.dy;
    fpsynth::Impression second;
    ASSERT_TRUE(fpsynth::MakeImpression(master, moved, 7003, &second, &error)) << error;
    const Bytes b = coded(second);
    const fpsynth::RigidTransform t = fpsynth::RelativeTransform(first, second);
    const int angle = static_cast<int>(std::lround(t.rotation / (2 * M_PI) * 256));
    const int x = static_cast<int>(std::lround(t.tx)), y = static_cast<int>(std::lround(t.ty));
    const PlainPairs plain = PairByGeometry(a, b, t);
    ASSERT_GT(plain.pairs, 400);
    const Compared at = Compare(a, b, {static_cast<uint8_t>(angle & 255), x, y}, &fixed);
    ASSERT_EQ(at.status, 0u);
    EXPECT_NEAR(at.features[1], plain.pairs, plain.pairs / 50);
    EXPECT_NEAR(at.features[2], plain.mean_w, plain.mean_w / 20);
    const Compared against = Compare(a, b, {static_cast<uint8_t>(-angle & 255), -x, -y}, &fixed);
    ASSERT_EQ(against.status, 0u);
    EXPECT_LT(at.features[2] > 0 ? against.features[2] * 100 / at.features[2] : 100, 90);
  }
}

// The rotated-map cache: keyed by the fraction of the translation and the angle, first in,
// first out, a hit neither reorders nor renders.
TEST_F(RidgemapCompareTest, CacheRendersOnAMissAndReplacesFirstInFirstOut) {
  kq_ridgemap* map = kq_ridgemap_create(5, 7, 0, 0);
  ASSERT_NE(map, nullptr);
  for (uint32_t i = 0; i < 35; ++i) {
    map->cells[KQ_RIDGEMAP_CELL_BYTES * i + KQ_RIDGEMAP_ORIENTATION] = static_cast<uint8_t>(7 * i);
    map->cells[KQ_RIDGEMAP_CELL_BYTES * i + KQ_RIDGEMAP_FREQUENCY] = static_cast<uint8_t>(60 + i);
  }
  kq_ridgemap_cache* cache = kq_ridgemap_cache_create(7);  // the larger side of the map
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->capacity, 32u);
  EXPECT_EQ(cache->hits, 0u);
  EXPECT_EQ(cache->misses, 0u);
  for (const kq_ridgemap_cache_entry* e : cache->entries) EXPECT_EQ(e->in_use, 0u);

  const kq_ridgemap_pose first{3, 5, -1, 0, 0};
  const kq_ridgemap_cache_entry* entry = kq_ridgemap_cache_get(map, cache, &first);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry, cache->entries[0]);
  EXPECT_EQ(cache->misses, 1u);
  EXPECT_EQ(entry->in_use, 1u);
  EXPECT_EQ(entry->fx, 5);
  EXPECT_EQ(entry->fy, 31);  // -1 mod 32
  EXPECT_EQ(entry->theta, 3);
  // The entry holds map A rendered for the pose into an L x L frame.
  std::vector<uint8_t> pixels(7 * 16);
  kq_ridgemap_image expected{pixels.data(), 7, 7, 16};
  kq_ridgemap_box box{};
  kq_ridgemap_render(map, &expected, &first, &box);
  ASSERT_EQ(entry->image.rows, 7u);
  ASSERT_EQ(entry->image.cols, 7u);
  ASSERT_EQ(entry->image.stride, 16u);
  EXPECT_EQ(std::vector<uint8_t>(entry->image.pixels, entry->image.pixels + 7 * 16), pixels);
  EXPECT_EQ(entry->box.x1, 6);
  EXPECT_EQ(entry->box.y1, 6);

  // Whole blocks away the fraction is the same: a hit.
  const kq_ridgemap_pose moved{3, 5 + 64, 31, 0, 0};
  EXPECT_EQ(kq_ridgemap_cache_get(map, cache, &moved), entry);
  EXPECT_EQ(cache->hits, 1u);
  EXPECT_EQ(cache->misses, 1u);

  // 31 more keys fill the cache; the first key is still held, at the back, and a hit
  // leaves it there; the next new key replaces it.
  for (int32_t k = 1; k < 32; ++k) {
    const kq_ridgemap_pose other{3 + k, 5, -1, 0, 0};
    EXPECT_EQ(kq_ridgemap_cache_get(map, cache, &other), cache->entries[0]);
  }
  EXPECT_EQ(cache->entries[31], entry);
  EXPECT_EQ(kq_ridgemap_cache_get(map, cache, &first), entry);
  EXPECT_EQ(cache->hits, 2u);
  EXPECT_EQ(cache->entries[31], entry);
  const kq_ridgemap_pose newest{-9, 0, 0, 0, 0};
  EXPECT_EQ(kq_ridgemap_cache_get(map, cache, &newest), entry);  // the oldest entry is reused
  EXPECT_EQ(cache->entries[0], entry);
  EXPECT_EQ(entry->theta, -9);
  EXPECT_EQ(cache->misses, 33u);
  EXPECT_NE(kq_ridgemap_cache_get(map, cache, &first), entry);  // the first key was dropped
  EXPECT_EQ(cache->misses, 34u);
  kq_ridgemap_cache_delete(cache);
  kq_ridgemap_delete(map);
}

// The cache's renderings are one allocation sized from the side. Up to the largest frame
// the comparison asks for (510: frame_scale 512 of a 255-block map) each entry holds its own
// side x side rendering; beyond it the cache is refused before anything is sized, where the
// size would wrap: on a 32-bit target from a side of 65536 on, on any target once twice the
// side passes 32 bits.
TEST_F(RidgemapCompareTest, CacheSideIsCheckedBeforeTheBufferIsSized) {
  const struct {
    uint32_t side;
    bool made;
  } cases[] = {{1, true},           {7, true},           {KQ_RIDGEMAP_MAX_FRAME_SIDE, true},
               {511, false},        {65536, false},      {65536 + 255, false},
               {1u << 31, false},   {UINT32_MAX, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    kq_ridgemap_cache* cache = kq_ridgemap_cache_create(c.side);
    if (!c.made) {
      EXPECT_EQ(cache, nullptr);
      kq_ridgemap_cache_delete(cache);
      continue;
    }
    ASSERT_NE(cache, nullptr);
    const uint32_t stride = (2 * c.side + 7) / 8 * 8;
    std::vector<const uint8_t*> starts;
    for (const kq_ridgemap_cache_entry* e : cache->entries) {
      EXPECT_EQ(e->image.rows, c.side);
      EXPECT_EQ(e->image.cols, c.side);
      EXPECT_EQ(e->image.stride, stride);
      starts.push_back(e->image.pixels);
    }
    std::sort(starts.begin(), starts.end());
    for (size_t i = 1; i < starts.size(); ++i) {
      EXPECT_GE(static_cast<size_t>(starts[i] - starts[i - 1]), size_t{c.side} * stride) << "renderings overlap";
    }
    kq_ridgemap_cache_delete(cache);
  }

  // The first miss renders into the entry laid out last: the largest map, turned, fills the
  // largest frame inside the allocation.
  kq_ridgemap* map = kq_ridgemap_create(255, 255, 0, 0);
  ASSERT_NE(map, nullptr);
  for (uint32_t i = 0; i < 255u * 255u; ++i) map->cells[KQ_RIDGEMAP_CELL_BYTES * i + KQ_RIDGEMAP_FREQUENCY] = 60;
  kq_ridgemap_cache* cache = kq_ridgemap_cache_create(KQ_RIDGEMAP_MAX_FRAME_SIDE);
  ASSERT_NE(cache, nullptr);
  const uint8_t* last = cache->entries[KQ_RIDGEMAP_CACHE_ENTRIES - 1]->image.pixels;
  const kq_ridgemap_pose turned{64, 7, -9, 0, 0};
  const kq_ridgemap_cache_entry* entry = kq_ridgemap_cache_get(map, cache, &turned);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->image.pixels, last);
  EXPECT_EQ(entry->box.x1, static_cast<int32_t>(KQ_RIDGEMAP_MAX_FRAME_SIDE) - 1);
  const size_t centre = KQ_RIDGEMAP_MAX_FRAME_SIDE / 2;
  EXPECT_EQ(entry->image.pixels[centre * entry->image.stride + 2 * centre + 1], 60) << "the frequency at the centre";
  kq_ridgemap_cache_delete(cache);
  kq_ridgemap_delete(map);
}

}  // namespace
}  // namespace matcher_testing
