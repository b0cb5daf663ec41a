#include "fingerprint/matcher/extract/minutiae_formats.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fingerprint/matcher/extract/fmr_record.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class MinutiaeFormatsTest : public MatcherTest {};

// Owns a record buffer of the writers.
struct Written {
  uint8_t* bytes = nullptr;
  ~Written() { kq_free(bytes); }
  Bytes Copy(size_t n) const { return Bytes(bytes, bytes + n); }
};

const kq_minutiae_record kTwo = MinutiaeRecord({{100, 200, 64, 1, 80, 3}, {0x3FFF, 5, 255, 2, 101, 0}});

TEST_F(MinutiaeFormatsTest, Iso2005GoldenBytes) {
  Written w;
  ASSERT_EQ(kq_fmr_write_iso2005(&kTwo, &w.bytes), 0u);
  const Bytes expected = {'F', 'M', 'R', 0, ' ', '2', '0', 0, 0, 0, 0, 42,  // length 42
                          0, 0, 0x01, 0x2C, 0x01, 0x90, 0, 197, 0, 197,     // size, res
                          1, 0, 2, 0x01, 77, 2,                             // view
                          0x40, 200, 0, 100, 64, 80,                        // ending
                          0x80, 5, 0x3F, 0xFF, 255, 101,                    // bifurcation
                          0, 0};
  EXPECT_EQ(w.Copy(42), expected);
  kq_minutiae_record back{};
  ASSERT_EQ(kq_fmr_read_iso(w.bytes, 42, &back), 0u);
  ASSERT_EQ(back.count, 2);
  EXPECT_EQ(back.minutiae[1].y, 0x3FFF);
  EXPECT_EQ(back.minutiae[1].x, 5);
  EXPECT_EQ(back.minutiae[1].quality, 101);
  EXPECT_EQ(back.minutiae[0].period_code, 5);
  EXPECT_EQ(back.product_id, uint32_t{KQ_FMR_ISO2005_PRODUCT_VENDOR} << 16);
  EXPECT_EQ(back.finger_quality, 77);
  EXPECT_EQ(back.image_width, 300);
}

TEST_F(MinutiaeFormatsTest, EmptyRecordsAndLengths) {
  kq_minutiae_record empty = MinutiaeRecord({});
  Written iso, ansi;
  ASSERT_EQ(kq_fmr_write_iso2005(&empty, &iso.bytes), 0u);
  EXPECT_EQ(kq_fmr_record_length(iso.bytes, 30), 30u);
  EXPECT_EQ(iso.bytes[28], 0);
  EXPECT_EQ(iso.bytes[29], 0);
  uint32_t length = 0;
  ASSERT_EQ(kq_fmr_write_ansi2004(&empty, &ansi.bytes, &length), 0u);
  EXPECT_EQ(length, 32u);
  kq_minutiae_record back{};
  EXPECT_EQ(kq_fmr_read_ansi(ansi.bytes, 32, &back), 0u);
  EXPECT_EQ(back.count, 0);
  // A stated length below the layout, above the bytes given, or short of the minutiae: 4.
  Bytes b = Written{}.Copy(0);
  Bytes a(ansi.bytes, ansi.bytes + 32);
  a[9] = 31;
  EXPECT_EQ(kq_fmr_read_ansi(a.data(), a.size(), &back), 4u);
  EXPECT_EQ(kq_fmr_read_ansi(ansi.bytes, 31, &back), 4u);
  a[9] = 32;
  a[29] = 1;  // one minutia stated, none there
  EXPECT_EQ(kq_fmr_read_ansi(a.data(), a.size(), &back), 4u);
}

TEST_F(MinutiaeFormatsTest, AnsiAnglesInTwoDegreeUnits) {
  kq_minutiae_record r = MinutiaeRecord({{10, 10, 255, 1, 50, 0}, {10, 30, 0, 1, 50, 0}});
  Written w;
  uint32_t length = 0;
  ASSERT_EQ(kq_fmr_write_ansi2004(&r, &w.bytes, &length), 0u);
  EXPECT_EQ(w.bytes[30 + 4], 179);
  EXPECT_EQ(w.bytes[36 + 4], 0);
  kq_minutiae_record back{};
  ASSERT_EQ(kq_fmr_read_ansi2004(w.bytes, length, &back), 0u);
  EXPECT_EQ(back.minutiae[0].angle, 255);
  EXPECT_EQ(back.minutiae[1].angle, 0);
}

TEST_F(MinutiaeFormatsTest, QualityAbove100ByLayout) {
  kq_minutiae_record r = MinutiaeRecord({{10, 10, 3, 1, 101, 0}});
  r.finger_quality = 101;
  Written a, b;
  uint32_t la = 0, lb = 0;
  ASSERT_EQ(kq_fmr_write_ansi2004(&r, &a.bytes, &la), 0u);
  ASSERT_EQ(kq_fmr_write_ansi030(&r, &b.bytes, &lb), 0u);
  EXPECT_EQ(lb, 46u);
  kq_minutiae_record back{};
  ASSERT_EQ(kq_fmr_read_ansi(a.bytes, la, &back), 0u);
  EXPECT_EQ(back.minutiae[0].quality, 101);
  EXPECT_EQ(back.finger_quality, 101);
  ASSERT_EQ(kq_fmr_read_ansi(b.bytes, lb, &back), 0u);
  EXPECT_EQ(back.minutiae[0].quality, 0);
  EXPECT_EQ(back.finger_quality, 0);
  EXPECT_EQ(back.product_id, 0x11223344u);
}

TEST_F(MinutiaeFormatsTest, Iso2011FiveByteMinutiaeHaveNoQuality) {
  kq_minutiae_record r = MinutiaeRecord({{10, 20, 30, 2, 60, 0}, {11, 21, 31, 1, 61, 0}});
  Written w;
  ASSERT_EQ(kq_fmr_write_iso2011_guarded(&r, &w.bytes), 0u);
  const uint32_t length = kq_fmr_record_length(w.bytes, 66);
  ASSERT_EQ(length, 66u);
  EXPECT_EQ(w.bytes[50], 0x60);
  kq_minutiae_record back{};
  ASSERT_EQ(kq_fmr_read_iso(w.bytes, length, &back), 0u);
  EXPECT_EQ(back.minutiae[1].quality, 61);
  EXPECT_EQ(back.product_id, 0x11223344u);
  // The same minutiae in 5-byte fields: two bytes shorter each.
  Bytes five(w.bytes, w.bytes + 52);
  five[50] = 0x50;
  for (int i = 0; i < 2; ++i) five.insert(five.end(), w.bytes + 52 + 6 * i, w.bytes + 57 + 6 * i);
  five.insert(five.end(), {0, 0});
  five[11] = static_cast<uint8_t>(five.size());
  ASSERT_EQ(kq_fmr_read_iso(five.data(), five.size(), &back), 0u);
  EXPECT_EQ(back.minutiae[0].quality, 0);
  EXPECT_EQ(back.minutiae[1].quality, 0);
  EXPECT_EQ(back.minutiae[1].x, 21);
  // Field lengths other than 5 and 6 are refused.
  five[50] = 0x70;
  EXPECT_EQ(kq_fmr_read_iso(five.data(), five.size(), &back), 4u);
  // A quality block count that runs past the record.
  Bytes many(w.bytes, w.bytes + length);
  many[33] = 200;
  EXPECT_EQ(kq_fmr_read_iso(many.data(), many.size(), &back), 4u);
  many[33] = 1;
  many[14] = 1;
  many[39] = 250;  // certification blocks beyond the end
  EXPECT_EQ(kq_fmr_read_iso(many.data(), many.size(), &back), 4u);
}

TEST_F(MinutiaeFormatsTest, ResolutionChecks) {
  kq_minutiae_record r = kTwo;
  r.resolution = 196;
  uint64_t before = LiveBlocks();
  uint8_t* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(kq_fmr_write_iso2005(&r, &out), 5u);
  EXPECT_EQ(kq_fmr_write_iso2011_guarded(&r, &out), 5u);
  EXPECT_EQ(kq_fmr_write_ansi2004(&r, &out, &length), 5u);
  EXPECT_EQ(kq_fmr_write_ansi030(&r, &out, &length), 5u);
  EXPECT_EQ(LiveBlocks(), before);
  Written w;
  ASSERT_EQ(kq_fmr_write_iso2005(&kTwo, &w.bytes), 0u);
  w.bytes[21] = 198;
  kq_minutiae_record back{};
  EXPECT_EQ(kq_fmr_read_iso(w.bytes, 42, &back), 13u);
}

TEST_F(MinutiaeFormatsTest, RoundTripsOfRandomSets) {
  std::mt19937 rng(34);
  for (int round = 0; round < 30; ++round) {
    kq_minutiae_record r = MinutiaeRecord({});
    r.count = static_cast<uint8_t>(rng() % 256);
    for (uint32_t i = 0; i < r.count; ++i) {
      r.minutiae[i] = {static_cast<int16_t>(rng() % 16384), static_cast<int16_t>(rng() % 16384),
                       static_cast<uint8_t>(rng()), static_cast<uint8_t>(1 + rng() % 2),
                       static_cast<uint8_t>(rng() % 101), 5};
    }
    struct Form {
      bool ansi;
      int version;
    };
    for (Form f : {Form{false, 2005}, Form{false, 2011}, Form{true, 2004}, Form{true, 30}}) {
      Written w;
      uint32_t length = 0;
      uint32_t s = f.version == 2005   ? kq_fmr_write_iso2005(&r, &w.bytes)
                   : f.version == 2011 ? kq_fmr_write_iso2011(&r, &w.bytes)
                   : f.version == 2004 ? kq_fmr_write_ansi2004(&r, &w.bytes, &length)
                                       : kq_fmr_write_ansi030(&r, &w.bytes, &length);
      ASSERT_EQ(s, 0u);
      if (!f.ansi) length = kq_fmr_record_length(w.bytes, 12);
      kq_minutiae_record back{};
      ASSERT_EQ(f.ansi ? kq_fmr_read_ansi(w.bytes, length, &back)
                       : kq_fmr_read_iso(w.bytes, length, &back),
                0u);
      ASSERT_EQ(back.count, r.count);
      for (uint32_t i = 0; i < r.count; ++i) {
        EXPECT_EQ(back.minutiae[i].x, r.minutiae[i].x);
        EXPECT_EQ(back.minutiae[i].y, r.minutiae[i].y);
        EXPECT_EQ(back.minutiae[i].type, r.minutiae[i].type);
        EXPECT_EQ(back.minutiae[i].quality, r.minutiae[i].quality);
        int d = static_cast<uint8_t>(back.minutiae[i].angle - r.minutiae[i].angle);
        if (d > 128) d = 256 - d;
        EXPECT_LE(d, f.ansi ? 1 : 0);
      }
      // Cut short anywhere: refused, never read past the end.
      for (uint32_t cut : {length - 1, length / 2, 8u, 0u}) {
        std::vector<uint8_t> head(w.bytes, w.bytes + cut);
        EXPECT_NE(f.ansi ? kq_fmr_read_ansi(head.data(), head.size(), &back)
                         : kq_fmr_read_iso(head.data(), head.size(), &back),
                  0u);
      }
    }
  }
}

TEST_F(MinutiaeFormatsTest, VersionsAndExtendedBlock) {
  struct Case {
    const char text[9];
    uint32_t version;
  };
  const Case cases[] = {{"FMR\0" "030", 30}, {"FMR\0 20", 20}, {"FMR\0" "021", 0},
                        {"FMR\0 30", 30},    {"FMR\0" "020", 20}, {"FMQ\0 20", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(kq_fmr_version(reinterpret_cast<const uint8_t*>(c.text), 8), c.version);
  }
  EXPECT_EQ(kq_fmr_version(reinterpret_cast<const uint8_t*>(cases[0].text), 7), 0u);
  kq_minutiae_record three = MinutiaeRecord({{1, 1, 1, 1, 1, 0}, {2, 2, 2, 1, 1, 0}, {3, 3, 3, 1, 1, 0}});
  Written w;
  ASSERT_EQ(kq_fmr_write_iso2005(&three, &w.bytes), 0u);
  const uint8_t* block = nullptr;
  ASSERT_EQ(kq_fmr_extended_block(w.bytes, 48, &block), 0u);
  EXPECT_EQ(block - w.bytes, 46);
  EXPECT_EQ(kq_fmr_extended_block(w.bytes, 47, &block), 4u);
  EXPECT_EQ(kq_fmr_extended_find(w.bytes, 48, 2), nullptr);  // total 0
  ASSERT_EQ(kq_fmr_extended_adjust_length(w.bytes, 48, 10), 0u);
  EXPECT_EQ(w.bytes[47], 10);
  // The total now claims an area that is not there: the search stops at the end.
  EXPECT_EQ(kq_fmr_extended_find(w.bytes, 48, 2), nullptr);
}

TEST_F(MinutiaeFormatsTest, RescaleAndSmallCode) {
  uint8_t m[10] = {0x40, 100, 0, 101, 7, 0, 0x00, 101, 0xC0, 40};
  kq_fmr_minutiae_rescale(m, 2, 2, 1, 2, 0, 0);
  EXPECT_EQ(m[1], 50);
  EXPECT_EQ(m[0], 0x40);
  EXPECT_EQ(m[3], 51);
  EXPECT_EQ(m[4], 7);  // untouched extra byte
  EXPECT_EQ(m[7], 51);  // second minutia (type 0) at 6: x 101 -> 51
  EXPECT_EQ(m[8], 0);   // its y: top bits cleared, 40 -> 20
  EXPECT_EQ(m[9], 20);
  EXPECT_EQ(m[6], 0);

  const int8_t values[] = {0, 1, -1, 2, -2};
  uint8_t out[4] = {};
  int32_t length = -1;
  EXPECT_EQ(kq_small_code_encode(values, 5, 4, out, &length), 4);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(out[0], 0x1E);
  EXPECT_EQ(out[1], 0xC0);
  const int8_t ones[] = {1, 1, 1, 1, 1};
  EXPECT_EQ(kq_small_code_encode(ones, 4, 1, out, &length), 0);
  EXPECT_EQ(out[0], 0x55);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(kq_small_code_encode(ones, 5, 1, out, &length), -1);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(kq_small_code_encode(ones, 0, 1, out, &length), 0);
  EXPECT_EQ(length, 0);
}

TEST_F(MinutiaeFormatsTest, BlocksUpdateTheLengths) {
  kq_point_list cores{}, deltas{};
  cores.count = 1;
  cores.entries[0] = {120, 80, 33, {0, 0}, 1};
  deltas.count = 2;
  deltas.entries[0] = {200, 60, 10, {95, 180}, 1};
  deltas.entries[1] = {210, 70, 0, {0, 0}, 0};
  for (bool iso2011 : {false, true}) {
    Written w;
    ASSERT_EQ(iso2011 ? kq_fmr_write_iso2011(&kTwo, &w.bytes)
                      : kq_fmr_write_iso2005(&kTwo, &w.bytes),
              0u);
    const uint32_t before = kq_fmr_record_length(w.bytes, 12);
    ASSERT_EQ(kq_fmr_add_core_delta(&w.bytes, &cores, &deltas), 0u);
    // 1 + (4 + 1) + 1 + (4 + 3) + 4 = 18 data bytes plus the 4-byte header.
    const uint32_t after = kq_fmr_record_length(w.bytes, 12);
    EXPECT_EQ(after, before + 22);
    const uint8_t* area = kq_fmr_extended_find(w.bytes, after, KQ_FMR_BLOCK_CORE_DELTA);
    ASSERT_NE(area, nullptr);
    const Bytes data(area, area + 22);
    const Bytes expected = {0x00, 0x02, 0x00, 18, 1, 0x40, 80, 0, 120, 33, 2,
                            0x40, 60, 0, 200,     10, 95, 180, 0x00, 70, 0, 210};
    EXPECT_EQ(data, expected);
    if (iso2011) {
      EXPECT_EQ((w.bytes[17] << 8) | w.bytes[18], 6 * 2 + 39 + 22);
    }
    kq_sample_grid grid{};
    uint8_t cells[6] = {1, 34, 35, 68, 69, 100};
    grid.cells = cells;
    grid.grid_rows = 2;
    grid.grid_columns = 3;
    grid.cell_height = 40;
    grid.cell_width = 30;
    EXPECT_EQ(kq_fmr_add_zonal_quality(&w.bytes, &grid, 0), 14u);
    EXPECT_EQ(kq_fmr_add_zonal_quality(&w.bytes, &grid, 9), 14u);
    ASSERT_EQ(kq_fmr_add_zonal_quality(&w.bytes, &grid, 2), 0u);
    const uint32_t length = kq_fmr_record_length(w.bytes, 12);
    const uint8_t* zonal = kq_fmr_extended_find(w.bytes, length, KQ_FMR_BLOCK_ZONAL_QUALITY);
    ASSERT_NE(zonal, nullptr);
    const uint8_t* z = zonal + 4 + (iso2011 ? 4 : 0);
    EXPECT_EQ(z[0], 30);
    EXPECT_EQ(z[2], 2);
    // Codes 1, 1, 2, 2, 3, 3 from the lowest bits up: 0b10'10'01'01, 0b1111.
    EXPECT_EQ(z[3], 0xA5);
    EXPECT_EQ(z[4], 0x0F);
    // The reader still reads the minutiae behind which the blocks sit.
    kq_minutiae_record back{};
    EXPECT_EQ(kq_fmr_read_iso(w.bytes, length, &back), 0u);
    EXPECT_EQ(back.count, 2);
  }
}

TEST_F(MinutiaeFormatsTest, MapBlocksAndFailures) {
  Written w;
  ASSERT_EQ(kq_fmr_write_iso2005(&kTwo, &w.bytes), 0u);
  uint8_t cells[4] = {0, 10, 31, 40};
  kq_block_map map{1, cells, 2, 2, 12, -5, 7, nullptr};
  ASSERT_EQ(kq_fmr_add_map_a(&w.bytes, &map), 0u);
  ASSERT_EQ(kq_fmr_add_map_b(&w.bytes, &map), 0u);
  const uint32_t length = kq_fmr_record_length(w.bytes, 12);
  const uint8_t* a = kq_fmr_extended_find(w.bytes, length, KQ_FMR_BLOCK_MAP_A);
  const uint8_t* b = kq_fmr_extended_find(w.bytes, length, KQ_FMR_BLOCK_MAP_B);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Bytes(a + 4, a + 15), Bytes({12, 0, 0, 0, 7, 2, 2, 128, 181, 160, 151}));
  EXPECT_EQ(Bytes(b + 11, b + 15), Bytes({0, 10, 31, 32}));
  // A block that would push the extended total past 65535 is refused.
  kq_block_map big{1, nullptr, 255, 255, 1, 0, 0, nullptr};
  uint8_t* before = w.bytes;
  EXPECT_EQ(kq_fmr_add_map_a(&w.bytes, &big), 0u);
  EXPECT_NE(w.bytes, before);
  EXPECT_EQ(kq_fmr_add_map_b(&w.bytes, &big), 14u);
  // Out of memory keeps the old record.
  ForEachAllocationFailure([&] {
    kq_point_list cores{};
    cores.count = 1;
    cores.entries[0] = {1, 1, 1, {0, 0}, 1};
    Written local;
    if (kq_fmr_write_iso2005(&kTwo, &local.bytes) != 0) {
      EXPECT_TRUE(kq_alloc_failure_hit());
      return;
    }
    uint8_t* old = local.bytes;
    uint32_t s = kq_fmr_add_core_delta(&local.bytes, &cores, nullptr);
    if (kq_alloc_failure_hit()) {
      if (s != 0) {
        EXPECT_EQ(s, 9u);
        EXPECT_EQ(local.bytes, old);
      }
    } else {
      EXPECT_EQ(s, 0u);
    }
  });
  // A record that is not FMR 20 or 30.
  uint8_t* junk = static_cast<uint8_t*>(kq_calloc(40, 1));
  kq_point_list one{};
  one.count = 1;
  EXPECT_EQ(kq_fmr_add_core_delta(&junk, &one, nullptr), 4u);
  kq_free(junk);
}

TEST_F(MinutiaeFormatsTest, WritersAndBlockWritersUnderAllocationFailure) {
  ForEachAllocationFailure([&] {
    uint8_t* out = nullptr;
    const uint32_t s = kq_fmr_write_iso2005(&kTwo, &out);
    kq_free(out);
    EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
  });
  for (int kind = 1; kind < 4; ++kind) {
    ForEachAllocationFailure([&] {
      uint8_t* out = nullptr;
      uint32_t length = 0;
      uint32_t s = kind == 1   ? kq_fmr_write_iso2011(&kTwo, &out)
                   : kind == 2 ? kq_fmr_write_ansi2004(&kTwo, &out, &length)
                               : kq_fmr_write_ansi030(&kTwo, &out, &length);
      EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
      EXPECT_EQ(out == nullptr, s != 0);
      kq_free(out);
    });
  }
  uint8_t cells[4] = {1, 2, 3, 4};
  kq_block_map map{1, cells, 2, 2, 12, 0, 0, nullptr};
  kq_sample_grid grid{1, cells, 2, 2, 10, 10};
  for (int kind = 0; kind < 3; ++kind) {
    ForEachAllocationFailure([&] {
      Written w;
      if (kq_fmr_write_iso2011(&kTwo, &w.bytes) != 0) return;
      const Bytes before = w.Copy(66);
      uint8_t* old = w.bytes;
      uint32_t s = kind == 0   ? kq_fmr_add_map_a(&w.bytes, &map)
                   : kind == 1 ? kq_fmr_add_map_b(&w.bytes, &map)
                               : kq_fmr_add_zonal_quality(&w.bytes, &grid, 4);
      if (s != 0) {
        EXPECT_EQ(s, 9u);
        EXPECT_EQ(w.bytes, old);
        EXPECT_EQ(w.Copy(66), before);
      }
    });
  }
}

}  // namespace
}  // namespace matcher_testing
