// Keypoint descriptors: the generated tables, table selection, packing and Hamming
// distances, the border rules of each kind, exact invariance under quarter turns (where the
// Q14 and Q7 trigonometry is exact), and allocation failure.
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/descriptor_tables.h"
#include "fingerprint/matcher/verify/descriptors.h"

namespace {

using matcher_testing::ForEachAllocationFailure;
using matcher_testing::MatcherTest;

class DescriptorsTest : public MatcherTest {};

bool Bit(const uint8_t* descriptor, uint32_t k) { return (descriptor[k / 8] >> (k % 8)) & 1; }

// A set over caller-owned records (the tests own the storage).
kq_vessa_keypoints SetOf(std::vector<kq_vessa_keypoint>& records, uint16_t rows,
                         uint16_t columns) {
  kq_vessa_keypoints set{};
  set.rows = rows;
  set.columns = columns;
  set.count = static_cast<uint32_t>(records.size());
  set.keypoints = records.data();
  return set;
}

kq_vessa_keypoint At(uint16_t x, uint16_t y, uint8_t orientation) {
  kq_vessa_keypoint k{};
  k.x = x;
  k.y = y;
  k.orientation = orientation;
  k.keypoint_class = 3;
  return k;
}

std::vector<uint8_t> RandomImage(uint32_t rows, uint32_t columns, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> image(static_cast<size_t>(rows) * columns);
  // Smooth structure, so that gradients and comparisons are not pure noise.
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c)
      image[r * columns + c] = static_cast<uint8_t>(
          128 + 60 * ((r * 7 + c * 3) % 11 < 5 ? 1 : -1) + static_cast<int>(rng() % 40) - 20);
  return image;
}

// A quarter turn about the centre of an odd square image: out(i, j) = in(n - 1 - j, i).
std::vector<uint8_t> QuarterTurn(const std::vector<uint8_t>& in, uint32_t n) {
  std::vector<uint8_t> out(in.size());
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) out[i * n + j] = in[(n - 1 - j) * n + i];
  return out;
}

TEST_F(DescriptorsTest, TablesKeepListedEntriesAndAreFrozen) {
  const int8_t head[8][4] = {{-6, -10, -6, 12}, {0, 8, 10, 8},  {-10, -8, 6, -12},
                             {4, 8, 4, 12},     {8, -8, 8, 6},  {8, -6, 8, -2},
                             {-6, 0, 6, -12},   {-6, 4, 6, -2}};
  EXPECT_EQ(memcmp(kq_tables::kPairPattern, head, sizeof(head)), 0);
  for (int v : kq_tables::kPairPattern) {
    EXPECT_GE(v, -14);
    EXPECT_LE(v, 14);
  }
  const uint8_t t_head[8] = {27, 2, 3, 54, 62, 7, 4, 30};
  const int8_t pw_head[8] = {-83, -16, 7, 82, 89, 19, -12, -81};
  EXPECT_EQ(memcmp(kq_tables::kGradientThreshold, t_head, 8), 0);
  EXPECT_EQ(memcmp(kq_tables::kProjectionWeight, pw_head, 8), 0);
  for (int v : kq_tables::kGradientThreshold) EXPECT_GE(v, 1);
  for (int v : kq_tables::kProjectionWeight) EXPECT_GE(v, -122);
  const uint8_t row0[16] = {10, 18, 30, 45, 62, 80, 94, 102, 102, 94, 80, 62, 45, 30, 18, 10};
  const uint8_t row7[16] = {102, 180, 255, 255, 255, 255, 255, 255,
                            255, 255, 255, 255, 255, 255, 180, 102};
  const uint8_t* g = kq_tables::kGradientWeight;
  EXPECT_EQ(memcmp(g, row0, 16), 0);
  EXPECT_EQ(memcmp(g + 15 * 16, row0, 16), 0);
  EXPECT_EQ(memcmp(g + 7 * 16, row7, 16), 0);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      ASSERT_EQ(g[r * 16 + c], g[(15 - r) * 16 + c]);
      ASSERT_EQ(g[r * 16 + c], g[r * 16 + 15 - c]);
    }
  // Stored templates depend on these tables: a change here is a format change.
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(kq_tables::kPairPattern), 512), 0xbcd7a58cu);
  EXPECT_EQ(crc32(0, g, 256), 0x5e2bc523u);
  EXPECT_EQ(crc32(0, kq_tables::kGradientThreshold, 128), 0xbd4c9388u);
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(kq_tables::kProjectionWeight), 128), 0x4c263197u);
}

TEST_F(DescriptorsTest, SelectTakesKindsInOrderAndIgnoresHighBits) {
  const kq_descriptor_methods* tables[3] = {};
  EXPECT_EQ(kq_descriptor_select(0, tables), 0u);
  ASSERT_EQ(kq_descriptor_select(6, tables), 2u);
  EXPECT_EQ(tables[0], &kq_descriptor_methods_pairs);
  EXPECT_EQ(tables[1], &kq_descriptor_methods_texture);
  ASSERT_EQ(kq_descriptor_select(0xFFFFFFF9u, tables), 1u);
  EXPECT_EQ(tables[0], &kq_descriptor_methods_gradient);
  ASSERT_EQ(kq_descriptor_select(7, tables), 3u);
  EXPECT_EQ(tables[2], &kq_descriptor_methods_texture);
  EXPECT_EQ(tables[0]->compute, kq_desc_gradient_compute);
  EXPECT_EQ(tables[1]->size(), 16u);
}

TEST_F(DescriptorsTest, GetSetAndPackMoveTheirOwnKind) {
  std::vector<kq_vessa_keypoint> records(5);
  for (size_t i = 0; i < records.size(); ++i)
    for (uint32_t kind = 0; kind < 3; ++kind)
      for (uint32_t b = 0; b < 16; ++b)
        records[i].descriptors[kind][b] = static_cast<uint8_t>(i * 50 + kind * 16 + b);
  kq_vessa_keypoints set = SetOf(records, 10, 10);
  const kq_descriptor_methods* tables[3];
  kq_descriptor_select(7, tables);
  for (uint32_t kind = 0; kind < 3; ++kind) {
    uint8_t out[16];
    EXPECT_EQ(tables[kind]->get(&records[2], out), 0u);
    EXPECT_EQ(memcmp(out, records[2].descriptors[kind], 16), 0);
    kq_vessa_keypoint fresh{};
    EXPECT_EQ(tables[kind]->set(out, nullptr, &fresh), 0u);
    EXPECT_EQ(memcmp(fresh.descriptors[kind], out, 16), 0);
    for (uint32_t other = 0; other < 3; ++other)
      if (other != kind) {
        EXPECT_EQ(fresh.descriptors[other][0], 0);
      }

    uint8_t* block = nullptr;
    ASSERT_EQ(tables[kind]->pack(&set, &block), 0u);
    const uint8_t* array = kq_descriptor_packed_array(block);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array) % 16, 0u);
    EXPECT_LT(array - block, 16);
    for (size_t i = 0; i < records.size(); ++i)
      EXPECT_EQ(memcmp(array + 16 * i, records[i].descriptors[kind], 16), 0);
    kq_free(block);
  }
}

TEST_F(DescriptorsTest, DistancesAreBitCountsOfTheXor) {
  std::mt19937 rng(7);
  std::vector<kq_vessa_keypoint> a(6), b(9);
  for (auto* v : {&a, &b})
    for (auto& k : *v)
      for (auto& byte : k.descriptors[1]) byte = static_cast<uint8_t>(rng());
  memcpy(b[3].descriptors[1], a[2].descriptors[1], 16);  // identical: 0
  for (int i = 0; i < 16; ++i) b[4].descriptors[1][i] = static_cast<uint8_t>(~a[2].descriptors[1][i]);
  kq_vessa_keypoints sa = SetOf(a, 1, 1), sb = SetOf(b, 1, 1);
  const kq_descriptor_methods& m = kq_descriptor_methods_pairs;
  uint8_t* pa = nullptr;
  uint8_t* pb = nullptr;
  ASSERT_EQ(m.pack(&sa, &pa), 0u);
  ASSERT_EQ(m.pack(&sb, &pb), 0u);
  const uint8_t* da = kq_descriptor_packed_array(pa);
  const uint8_t* db = kq_descriptor_packed_array(pb);
  uint8_t out[9];
  memset(out, 0xEE, sizeof(out));
  ASSERT_EQ(m.distance(2, 1, 7, da, db, out), 0u);
  for (int k = 0; k < 7; ++k) {
    int expected = 0;
    for (int bit = 0; bit < 128; ++bit)
      expected += Bit(a[2].descriptors[1], bit) != Bit(b[1 + k].descriptors[1], bit);
    EXPECT_EQ(out[k], expected) << k;
  }
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 128);
  EXPECT_EQ(out[7], 0xEE);
  memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(m.distance(0, 0, 0, da, db, out), 0u);
  EXPECT_EQ(m.distance(0, 0, -3, da, db, out), 0u);
  EXPECT_EQ(out[0], 0xEE);
  // Arrays off the 16-byte grid are refused: 33 inside the library, 17 outside.
  EXPECT_EQ(m.distance(0, 0, 1, da + 1, db, out), 33u);
  EXPECT_EQ(m.distance(0, 0, 1, da, db + 8, out), 33u);
  EXPECT_EQ(kq_status_from_internal(33), KQ_STATUS_FAILED);
  kq_free(pa);
  kq_free(pb);
}

// A uniform image: every pattern pair inside the padded copy compares equal (bit set); pairs
// leaving it (more than 8 pixels beyond the image) give 0.
TEST_F(DescriptorsTest, PairsOutsideThePaddedCopyGiveZeroBits) {
  const uint32_t rows = 3, columns = 4;
  std::vector<uint8_t> image(rows * columns, 90);
  std::vector<kq_vessa_keypoint> records = {At(0, 0, 0), At(3, 2, 0), At(1, 1, 128)};
  kq_vessa_keypoints set = SetOf(records, rows, columns);
  ASSERT_EQ(kq_desc_pairs_compute(&set, image.data(), rows, columns), 0u);
  for (const kq_vessa_keypoint& k : records) {
    const int sign = k.orientation == 128 ? -1 : 1;
    for (uint32_t i = 0; i < 128; ++i) {
      const int8_t* p = kq_tables::kPairPattern + 4 * i;
      auto inside = [&](int ox, int oy) {
        int x = k.x + 8 + sign * ox, y = k.y + 8 + sign * oy;
        return x >= 0 && y >= 0 && x < static_cast<int>(columns) + 16 &&
               y < static_cast<int>(rows) + 16;
      };
      EXPECT_EQ(Bit(k.descriptors[1], i), inside(p[0], p[1]) && inside(p[2], p[3]))
          << "keypoint " << k.x << "," << k.y << " pair " << i;
    }
  }
}

TEST_F(DescriptorsTest, TextureOfAFlatPatchCountsOnlyCodeZero) {
  const uint32_t n = 40;
  std::vector<uint8_t> image(n * n, 200);
  std::vector<kq_vessa_keypoint> records = {At(20, 20, 0), At(20, 20, 37)};
  kq_vessa_keypoints set = SetOf(records, n, n);
  ASSERT_EQ(kq_desc_texture_compute(&set, image.data(), n, n), 0u);
  for (const kq_vessa_keypoint& k : records)
    for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(Bit(k.descriptors[2], i), i % 8 == 0) << i;
}

// Samples outside the padded copy read 128: on a black image a keypoint far right of it sees
// 128 everywhere (a flat patch again), one at the edge sees a brighter right-hand side.
TEST_F(DescriptorsTest, TextureSamplesOutsideThePaddedCopyAre128) {
  const uint32_t n = 8;
  std::vector<uint8_t> image(n * n, 0);
  std::vector<kq_vessa_keypoint> records = {At(200, 4, 0), At(20, 4, 0), At(4, 4, 0)};
  kq_vessa_keypoints set = SetOf(records, n, n);
  ASSERT_EQ(kq_desc_texture_compute(&set, image.data(), n, n), 0u);
  for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(Bit(records[0].descriptors[2], i), i % 8 == 0);
  // x = 20: patch columns 0..21 sample padded columns 25..46; 39 and beyond are outside.
  // Cells whose right neighbour is outside (and they are not) get code 1, bin 1.
  EXPECT_TRUE(Bit(records[1].descriptors[2], 8 * 2 + 1));
  // x = 4: the whole patch lies inside the padded copy: all black.
  for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(Bit(records[2].descriptors[2], i), i % 8 == 0);
}

TEST_F(DescriptorsTest, FlatGradientHasNoBitsAndProjectsIntoByteSix) {
  const uint32_t n = 24;
  std::vector<uint8_t> image(n * n, 77);
  std::vector<kq_vessa_keypoint> records = {At(12, 12, 0), At(3, 20, 99)};
  memset(records[0].descriptors[0], 0xFF, 16);
  kq_vessa_keypoints set = SetOf(records, n, n);
  ASSERT_EQ(kq_desc_gradient_compute(&set, image.data(), n, n), 0u);
  for (const kq_vessa_keypoint& k : records)
    for (uint32_t b = 0; b < 16; ++b) EXPECT_EQ(k.descriptors[0][b], 0);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(set.projection[i], i == 6 ? 2 : 0) << i;
}

TEST_F(DescriptorsTest, ProjectionByteSaturatesAt255) {
  const uint32_t n = 4;
  std::vector<uint8_t> image(n * n, 1);
  std::vector<kq_vessa_keypoint> records(300, At(1, 1, 0));
  kq_vessa_keypoints set = SetOf(records, n, n);
  ASSERT_EQ(kq_desc_gradient_compute(&set, image.data(), n, n), 0u);
  EXPECT_EQ(set.projection[6], 255);
}

TEST_F(DescriptorsTest, NoKeypointsStillChecksMemoryAndReturnsZero) {
  std::vector<uint8_t> image(16, 5);
  std::vector<kq_vessa_keypoint> none;
  kq_vessa_keypoints set = SetOf(none, 4, 4);
  EXPECT_EQ(kq_desc_gradient_compute(&set, image.data(), 4, 4), 0u);
  kq_alloc_fail_nth(1);
  EXPECT_EQ(kq_desc_gradient_compute(&set, image.data(), 4, 4), 9u);
  kq_alloc_fail_nth(0);
}

// A quarter turn of the image and of the keypoint (orientation + 64) maps every sample of all
// three kinds exactly onto the turned image, so the descriptors agree bit for bit.
TEST_F(DescriptorsTest, QuarterTurnGivesIdenticalDescriptors) {
  const uint32_t n = 65;
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::vector<uint8_t> image = RandomImage(n, n, seed);
    std::vector<uint8_t> turned = QuarterTurn(image, n);
    for (uint8_t o : {0, 64, 17}) {
      std::vector<kq_vessa_keypoint> a = {At(32, 32, o)};
      std::vector<kq_vessa_keypoint> b = {At(32, 32, static_cast<uint8_t>(o + 64))};
      kq_vessa_keypoints sa = SetOf(a, n, n), sb = SetOf(b, n, n);
      const kq_descriptor_methods* tables[3];
      kq_descriptor_select(7, tables);
      for (const kq_descriptor_methods* m : tables) {
        ASSERT_EQ(m->compute(&sa, image.data(), n, n), 0u);
        ASSERT_EQ(m->compute(&sb, turned.data(), n, n), 0u);
      }
      if (o % 64 != 0) continue;  // only quarter-turn orientations are exact
      for (uint32_t kind = 0; kind < 3; ++kind) {
        EXPECT_EQ(memcmp(a[0].descriptors[kind], b[0].descriptors[kind], 16), 0)
            << "kind " << kind << " seed " << seed << " orientation " << int{o};
        int set_bits = 0;
        for (uint32_t bit = 0; bit < 128; ++bit) set_bits += Bit(a[0].descriptors[kind], bit);
        EXPECT_GT(set_bits, 0);
        // On a noisy patch every gradient value may reach its threshold (the largest bin maps
        // to 1275) and every texture bin may repeat; pair comparisons keep some bits clear.
        if (kind == 1) {
          EXPECT_LT(set_bits, 128) << "kind " << kind;
        }
      }
      EXPECT_EQ(memcmp(sa.projection, sb.projection, 12), 0);
    }
  }
}

TEST_F(DescriptorsTest, AllocationFailureReturnsNineAndFreesEverything) {
  const uint32_t n = 20;
  std::vector<uint8_t> image = RandomImage(n, n, 9);
  const kq_descriptor_methods* tables[3];
  kq_descriptor_select(7, tables);
  for (const kq_descriptor_methods* m : tables) {
    ForEachAllocationFailure([&] {
      std::vector<kq_vessa_keypoint> records = {At(5, 6, 30), At(10, 10, 200)};
      kq_vessa_keypoints set = SetOf(records, n, n);
      uint32_t status = m->compute(&set, image.data(), n, n);
      EXPECT_TRUE(status == 0 || status == 9) << status;
      uint8_t* block = nullptr;
      status = m->pack(&set, &block);
      EXPECT_EQ(status == 0, block != nullptr);
      if (status != 0) {
        EXPECT_EQ(status, 9u);
      }
      kq_free(block);
    });
  }
}

}  // namespace
