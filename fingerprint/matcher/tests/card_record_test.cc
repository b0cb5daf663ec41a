/*
 * Exercises conversions between ISO minutiae records and compact cards, which are nested
 * tag-length-value structures with outer tag 7F2E, and the composites that join a card with a
 * spectral section and an image. IsoRecord writes a record, CardOf turns it into a card, and Find
 * reaches into the result; from there the tests convert back or build composites and compare byte
 * strings. Positions change scale on the way, so a round trip may move a point by a pixel. Buffers
 * handed out by the library go back through kq_free, which Out calls in its destructor.
 */
#include "fingerprint/matcher/extract/card_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/composite.h"
#include "fingerprint/matcher/extract/fmr_record.h"
#include "fingerprint/matcher/extract/minutiae_formats.h"
#include "fingerprint/matcher/extract/spectral_section.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class CardRecordTest : public MatcherTest {};

uint32_t Size(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

// Owns a buffer handed out by the operations under test.
struct Out {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  ~Out() { kq_free(bytes); }
  // Bytes made this way outlive the buffer, so CardOf(...).Copy() stays usable after the temporary
  // Out has been destroyed. A null buffer gives an empty vector.
  Bytes Copy() const { return bytes == nullptr ? Bytes() : Bytes(bytes, bytes + length); }
};

// A written ISO record (version 20 or 30) with optional core/delta and zonal blocks.
Bytes IsoRecord(const kq_minutiae_record& r, uint32_t version, const kq_point_list* cores = nullptr,
                const kq_point_list* deltas = nullptr, const kq_sample_grid* zonal = nullptr) {
  uint8_t* bytes = nullptr;
  EXPECT_EQ(version == 20 ? kq_fmr_write_iso2005(&r, &bytes) : kq_fmr_write_iso2011(&r, &bytes), 0u);
  if (cores != nullptr || deltas != nullptr) {
    // The address of bytes is passed so that the call can replace the buffer; keep no other
    // pointer into the record across it.
    EXPECT_EQ(kq_fmr_add_core_delta(&bytes, cores, deltas), 0u);
  }
  if (zonal != nullptr) {
    EXPECT_EQ(kq_fmr_add_zonal_quality(&bytes, zonal, 2), 0u);
  }
  const uint32_t length = kq_fmr_record_length(bytes, 12);
  Bytes out(bytes, bytes + length);
  kq_free(bytes);
  return out;
}

kq_tlv_element Find(const Bytes& card, uint32_t tag) {
  // The lookup status is dropped. e starts zeroed, and callers recognise an absent tag by its null
  // value.
  kq_tlv_element e{};
  kq_card_find(card.data(), Size(card), 1, tag, &e);
  return e;
}

Out CardOf(const Bytes& record, uint32_t limit = 255) {
  Out card;
  EXPECT_EQ(kq_card_from_fmr(record.data(), Size(record), limit, &card.bytes, &card.length), 0u);
  return card;
}

TEST_F(CardRecordTest, KeepsAtMost128MinutiaeInTheVersionsElement) {
  kq_minutiae_record many = MinutiaeRecord({});
  // 200 entries exceed the cap although the default limit of 255 would admit them. At three bytes
  // per entry, the 384 bytes expected below are 128 minutiae.
  for (int i = 0; i < 200; ++i) many.minutiae[many.count++] = {int16_t(i), int16_t(i), 0, 1, 50, 0};
  const Out v20 = CardOf(IsoRecord(many, 20));
  const Bytes c20 = v20.Copy();
  EXPECT_EQ(Find(c20, 0x90).length, 384u);
  EXPECT_EQ(Find(c20, 0x81).value, nullptr);
  kq_tlv_element a1{};
  ASSERT_EQ(kq_card_find(c20.data(), Size(c20), 1, 0xA1, &a1), 0u);  // 90 sits under A1

  const Out v30 = CardOf(IsoRecord(many, 30));
  const Bytes c30 = v30.Copy();
  EXPECT_EQ(Find(c30, 0x81).length, 384u);
  EXPECT_EQ(Find(c30, 0xA1).value, nullptr);  // 81 sits directly under 7F2E
  EXPECT_EQ(Find(CardOf(IsoRecord(many, 20), 30).Copy(), 0x90).length, 90u);  // the limit
}

TEST_F(CardRecordTest, ShiftsPositionsIntoTheCardRangeAndConvertsAngles) {
  // A minutia lists y before x, a card entry x before y. The shift of 108 is 600 - 492, which
  // brings the largest x down to 492. The third byte carries the type in its top two bits and the
  // angle in steps of 4, rounded: 250 gives 252 / 4 = 63, and 254 gives 64, which wraps to 0 and
  // leaves 0x80.
  const struct {
    const char* name;
    std::vector<kq_minutia> minutiae;
    Bytes card;
  } cases[] = {
      // x spans 200..600: shifted by 108, so 600 gives ((492 x 800 / 197) + 4) / 8 = 250.
      {"shifted", {{10, 200, 0, 1, 0, 0}, {10, 600, 254, 2, 0, 0}, {10, 400, 250, 1, 0, 0}},
       {47, 5, 0x40, 250, 5, 0x80, 148, 5, 0x40 | 63}},
      // The same in y.
      {"shifted in y", {{600, 5, 4, 1, 0, 0}, {200, 5, 1, 1, 0, 0}}, {3, 250, 0x41, 3, 47, 0x40}},
      // A spread over 492 pixels is not shifted; 600 would pass 255 and is left out.
      {"spread too wide", {{10, 0, 128, 1, 0, 0}, {10, 600, 0, 1, 0, 0}}, {0, 5, 0x40 | 32}},
  };
  for (const auto& c : cases) {
    kq_minutiae_record r = MinutiaeRecord({});
    for (const kq_minutia& m : c.minutiae) r.minutiae[r.count++] = m;
    const Bytes card = CardOf(IsoRecord(r, 20)).Copy();
    EXPECT_EQ(ValueOf(Find(card, 0x90)), c.card) << c.name;
  }
}

TEST_F(CardRecordTest, ConvertsACardIntoAnIso2005Record) {
  const Bytes card = El(0x7F2E, El(0xA1, El(0x90, {10, 20, 0x40 | 63})));
  Out record;
  ASSERT_EQ(kq_card_to_iso2005(card.data(), Size(card), &record.bytes, &record.length), 0u);
  const Bytes expected = {'F', 'M', 'R', 0, ' ', '2', '0', 0, 0, 0, 0, 36,
                          0, 0, 0, 22, 0, 40, 0, 197, 0, 197,  // width (20 + 2), height 40
                          1, 0, 0, 0, 0, 1,
                          0x40, 20, 0, 39, 252, 0,  // x = (10 x 1576 / 100 + 4) >> 3
                          0, 0};
  EXPECT_EQ(record.Copy(), expected);

  kq_minutiae_record back{};
  ASSERT_EQ(kq_card_to_record(card.data(), Size(card), &back), 0u);
  ASSERT_EQ(back.count, 1);
  EXPECT_EQ(back.minutiae[0].angle, 252);
  EXPECT_EQ(back.minutiae[0].type, 1);

  // No minutiae: the image is 2 x 2.
  const Bytes empty = El(0x7F2E, El(0x81, {}));
  Out none;
  ASSERT_EQ(kq_card_to_iso2005(empty.data(), Size(empty), &none.bytes, &none.length), 0u);
  EXPECT_EQ(Bytes(none.bytes + 14, none.bytes + 18), Bytes({0, 2, 0, 2}));
}

TEST_F(CardRecordTest, CarriesCoresDeltasAndZonalQualityBothWays) {
  kq_point_list cores{};
  cores.count = 1;
  // The trailing 1 marks the angle 7 as valid, so the card entry takes five bytes and carries 0x40
  // in its first; the delta below ends in 0 and its entry has no angle byte.
  cores.entries[0] = {100, 200, 7, {0, 0}, 1};
  kq_point_list deltas{};
  deltas.count = 1;
  deltas.entries[0] = {50, 60, 0, {0, 0}, 0};  // not valid: four bytes only
  uint8_t cells[6] = {10, 40, 70, 100, 1, 35};
  kq_sample_grid zonal{1, cells, 2, 3, 16, 16};
  const kq_minutiae_record r = MinutiaeRecord({{20, 30, 8, 1, 60, 0}});
  for (uint32_t version : {20u, 30u}) {
    SCOPED_TRACE(version);
    const Bytes card = CardOf(IsoRecord(r, version, &cores, &deltas, &zonal)).Copy();
    // Positions rescaled to 0.1 mm, rounded: 200 -> 102, 100 -> 51, 60 -> 30, 50 -> 25.
    EXPECT_EQ(ValueOf(Find(card, 0x92)), Bytes({1, 0x40, 102, 0, 51, 7}));
    EXPECT_EQ(ValueOf(Find(card, 0x93)), Bytes({1, 0, 30, 0, 25}));
    // 1970 / 16 = 123 cells per 10 cm, ceil(300 / 16) = 19 columns, ceil(400 / 16) = 25 rows.
    const Bytes z = ValueOf(Find(card, 0x94));
    // Four leading bytes, then the six cells at two bits each: 12 bits, rounded up to two bytes.
    ASSERT_EQ(z.size(), 6u);
    EXPECT_EQ(Bytes(z.begin(), z.begin() + 4), Bytes({123, 19, 25, 2}));
    if (version == 20) {
      kq_tlv_element group{};
      // Find reached 94 through the card, yet A1 does not hold it: zonal quality lies beside the
      // group, not in it. Status 1 means not found.
      ASSERT_EQ(kq_card_find(card.data(), Size(card), 1, 0xA1, &group), 0u);
      kq_tlv_element inside{};
      EXPECT_EQ(kq_tlv_find(group.value, group.length, 0x94, &inside), 1u);
    }

    Out back;
    ASSERT_EQ(kq_card_to_iso2005(card.data(), Size(card), &back.bytes, &back.length), 0u);
    const Bytes iso = back.Copy();
    // The size comes back from the grid, 19 x 16 by 25 x 16, so the width grows from 300 to a
    // whole number of cells.
    EXPECT_EQ(Bytes(iso.begin() + 14, iso.begin() + 18), Bytes({0x01, 0x30, 0x01, 0x90}));  // 304 x 400
    // A block's own length leaves out its four-byte header: 6 bytes for the core part and 5 for
    // the delta part make the 11 below.
    const uint8_t* points = kq_fmr_extended_find(iso.data(), iso.size(), KQ_FMR_BLOCK_CORE_DELTA);
    ASSERT_NE(points, nullptr);
    // Back in pixels: 102 -> 201, 51 -> 100, 30 -> 59, 25 -> 49.
    EXPECT_EQ(Bytes(points, points + 15),
              Bytes({0x00, 0x02, 0, 11, 1, 0x40, 201, 0, 100, 7, 1, 0, 59, 0, 49}));
    const uint8_t* quality = kq_fmr_extended_find(iso.data(), iso.size(), KQ_FMR_BLOCK_ZONAL_QUALITY);
    ASSERT_NE(quality, nullptr);
    // The packed cell values pass through unchanged; the cell size is recovered as 1970 / 123 =
    // 16.
    EXPECT_EQ(Bytes(quality, quality + 9), Cat({{0x00, 0x03, 0, 5, 16, 16, 2}, Bytes(z.begin() + 4, z.end())}));
    // The total follows the 28 bytes before the first minutia and that one 6-byte minutia. Unlike
    // the block lengths it includes the headers, so the blocks count as 15 and 9 bytes.
    EXPECT_EQ(iso[28 + 6 + 0] * 256 + iso[28 + 6 + 1], 15 + 9);  // the extended total
    kq_minutiae_record read{};
    ASSERT_EQ(kq_fmr_read_iso2005(iso.data(), iso.size(), &read), 0u);
    EXPECT_EQ(read.count, 1);
  }
}

TEST_F(CardRecordTest, RefusesRecordsItCannotConvert) {
  const Bytes good = IsoRecord(MinutiaeRecord({{20, 30, 8, 1, 60, 0}}), 20);
  // The patched offsets follow the 2005 header: byte 6 is the last version digit, byte 22 the
  // number of views, and bytes 19 and 21 the low halves of the two resolutions.
  Bytes other_version = good;
  other_version[6] = '1';
  Bytes two_views = good;
  two_views[22] = 2;
  Bytes resolution = good;
  resolution[19] = 100;
  resolution[21] = 100;
  const Bytes truncated(good.begin(), good.end() - 1);
  Bytes zero_cells = IsoRecord(MinutiaeRecord({}), 20);
  {
    // The record is copied to memory from kq_malloc because the call may swap the buffer and
    // kq_free releases it afterwards.
    uint8_t* bytes = static_cast<uint8_t*>(kq_malloc(zero_cells.size()));
    std::copy(zero_cells.begin(), zero_cells.end(), bytes);
    uint8_t cell = 5;
    kq_sample_grid grid{1, &cell, 1, 1, 0, 16};  // cell height 0
    ASSERT_EQ(kq_fmr_add_zonal_quality(&bytes, &grid, 2), 0u);
    zero_cells.assign(bytes, bytes + kq_fmr_record_length(bytes, 12));
    kq_free(bytes);
  }
  const struct {
    const char* name;
    Bytes record;
    kq_status status;
  } cases[] = {
      {"version 21", other_version, 4}, {"two finger views", two_views, 4},
      {"resolution 100", resolution, 13}, {"truncated", truncated, 4},
      {"zonal cell of height 0", zero_cells, 4}, {"empty", {}, 4},
  };
  for (const auto& c : cases) {
    Out card;
    EXPECT_EQ(kq_card_from_fmr(c.record.data(), Size(c.record), 128, &card.bytes, &card.length),
              c.status)
        << c.name;
    EXPECT_EQ(card.bytes, nullptr) << c.name;
  }
  Out card;
  // kq_card_from_fmr goes by the record's version; the 2011 entry point must refuse version 20.
  EXPECT_EQ(kq_card_from_iso2011(good.data(), Size(good), 128, &card.bytes, &card.length), 4u);
}

TEST_F(CardRecordTest, RefusesCardsItCannotConvert) {
  // A valid element, so that in the cases for 92, 93 and 94 the other element is the sole reason
  // for refusal.
  const Bytes minutiae = El(0x90, {10, 20, 0x40});
  // Point lists must fill their value exactly: the 92 case announces two points but has the bytes
  // of one, and the 93 case has a byte left after zero points. A count of 256 does not fit the
  // single count byte of the ISO view.
  const struct {
    const char* name;
    Bytes card;
  } cases[] = {
      {"no minutiae", El(0x7F2E, El(0xA1, El(0x92, {0})))},
      {"minutiae not whole entries", El(0x7F2E, El(0xA1, El(0x90, {1, 2, 3, 4})))},
      {"more than 255 minutiae", El(0x7F2E, El(0x81, Bytes(256 * 3, 1)))},
      {"94 with 0 cells per 10 cm", El(0x7F2E, El(0xA1, Cat({minutiae, El(0x94, {0, 1, 1, 2, 0})})))},
      {"94 too short", El(0x7F2E, El(0xA1, Cat({minutiae, El(0x94, {123, 1, 1})})))},
      {"92 entries pass its value", El(0x7F2E, El(0xA1, Cat({minutiae, El(0x92, {2, 0, 1, 0, 1})})))},
      {"93 with bytes after its entries", El(0x7F2E, El(0xA1, Cat({minutiae, El(0x93, {0, 9})})))},
      {"not a card", El(0xE1, El(0x81, {10, 20, 0x40}))},
  };
  for (const auto& c : cases) {
    Out record;
    EXPECT_EQ(kq_card_to_iso2005(c.card.data(), Size(c.card), &record.bytes, &record.length), 4u)
        << c.name;
    EXPECT_EQ(record.bytes, nullptr) << c.name;
    kq_minutiae_record read{};
    EXPECT_EQ(kq_card_to_record(c.card.data(), Size(c.card), &read), 4u) << c.name;
  }
  const Bytes good = El(0x7F2E, El(0xA1, minutiae));
  Out record;
  EXPECT_EQ(kq_card_to_iso2005(good.data(), Size(good) - 1, &record.bytes, &record.length), 4u);
}

TEST_F(CardRecordTest, AddsTheQualityElement) {
  kq_minutiae_record r = MinutiaeRecord({{0, 0, 0, 1, 100, 3}, {0, 0, 0, 1, 50, 0x1F}, {0, 0, 0, 1, 6, 2}});
  // The same bytes are expected in all three cases, because the element is derived from r and not
  // from the card. The value is seven bytes long for three minutiae.
  const Bytes quality = {0x82, 7, 0x98, 0xEC, 0x15, 0xE1, 0xF3, 0x8F, 0x02};
  const Bytes minutiae = El(0x90, Bytes(9, 1));
  // The number of kept elements decides the layout: two are grouped under A1, a single one stands
  // directly under 7F2E even if it came from an A1, as in the third case. An existing 82 is
  // replaced, not repeated, and A2 is dropped.
  const struct {
    const char* name;
    Bytes card;
    Bytes expected;
  } cases[] = {
      {"two elements go into a new A1", El(0x7F2E, El(0xA1, Cat({minutiae, El(0x92, {0})}))),
       El(0x7F2E, Cat({El(0xA1, Cat({minutiae, El(0x92, {0})})), quality}))},
      {"one element stays directly under 7F2E",
       El(0x7F2E, Cat({El(0x81, Bytes(9, 1)), El(0x82, {1, 2})})),
       El(0x7F2E, Cat({El(0x81, Bytes(9, 1)), quality}))},
      {"the composite's sections are not kept",
       El(0x7F2E, Cat({El(0xA1, minutiae), El(0xA2, El(0xC1, {1}))})),
       El(0x7F2E, Cat({minutiae, quality}))},
  };
  for (const auto& c : cases) {
    // The function replaces the buffer behind the pointer, so the card must come from kq_malloc
    // and not from a vector.
    uint8_t* card = static_cast<uint8_t*>(kq_malloc(c.card.size()));
    std::copy(c.card.begin(), c.card.end(), card);
    uint32_t length = 0;
    ASSERT_EQ(kq_card_add_quality(&card, Size(c.card), &r, &length), 0u) << c.name;
    EXPECT_EQ(Bytes(card, card + length), c.expected) << c.name;
    kq_free(card);
  }

  const Bytes not_card = El(0xA1, minutiae);
  uint8_t* bytes = static_cast<uint8_t*>(kq_malloc(not_card.size()));
  std::copy(not_card.begin(), not_card.end(), bytes);
  uint32_t length = 0;
  EXPECT_EQ(kq_card_add_quality(&bytes, Size(not_card), &r, &length), 4u);
  kq_free(bytes);

  const Bytes card_bytes = cases[0].card;
  ForEachAllocationFailure([&] {
    uint8_t* held = static_cast<uint8_t*>(kq_malloc(card_bytes.size()));
    // The injected failure can strike this allocation, before there is anything to test.
    if (held == nullptr) return;
    std::copy(card_bytes.begin(), card_bytes.end(), held);
    uint8_t* before = held;
    uint32_t size = 0;
    const kq_status status = kq_card_add_quality(&held, Size(card_bytes), &r, &size);
    if (status == 0) {
      EXPECT_EQ(Bytes(held, held + size), cases[0].expected);
    } else {
      EXPECT_EQ(status, 9u);
      EXPECT_EQ(held, before);  // the old card is kept
      EXPECT_EQ(Bytes(held, held + card_bytes.size()), card_bytes);
    }
    kq_free(held);
  });
}

// Two block maps of 2 x 2 cells; fine maps hold cell + the offsets of kFineOffsets in turn.
struct Maps {
  // map1 and map2 point into this object, so a copied Maps would still refer to the arrays of its
  // source. fine_map stays null, and the fine arrays unset, until AddFineMaps has run.
  uint8_t orientation[4] = {10, 20, 30, 200};
  uint8_t frequency[4] = {50, 60, 70, 80};
  uint8_t fine_orientation[36];
  uint8_t fine_frequency[36];
  kq_block_map map1{3, orientation, 2, 2, 12, 4, -3, nullptr};
  kq_block_map map2{3, frequency, 2, 2, 12, 4, -3, nullptr};

  // The offsets probe the rounding to steps of 4: halves go away from zero, so 2 gives 1, 6 gives
  // 2 and -6 gives -2. 20 would be 5 steps and is held at 2.
  static constexpr int kFineOffsets[9] = {0, 1, 2, 3, 5, 6, -2, -6, 20};
  // The steps of 4 the delta code keeps of each offset.
  static constexpr int kCodedSteps[9] = {0, 0, 1, 1, 1, 2, -1, -2, 2};

  void AddFineMaps() {
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 6; ++c) {
        const int cell = (r / 3) * 2 + c / 3;
        const int offset = kFineOffsets[(r * 6 + c) % 9];
        fine_orientation[r * 6 + c] = static_cast<uint8_t>(orientation[cell] + offset);
        // The frequency moves against the orientation, so swapping the two maps, or losing a sign,
        // would show.
        fine_frequency[r * 6 + c] = static_cast<uint8_t>(frequency[cell] - offset);
      }
    }
    map1.fine_map = fine_orientation;
    map2.fine_map = fine_frequency;
  }
};

// 0xFD is the -3 of the maps as a byte. After five leading bytes the cells alternate orientation
// and frequency: 10, 50 for the first, 200, 80 for the last.
const Bytes kPlainSection = {12, 0xFD, 2, 4, 2, 10, 50, 20, 60, 30, 70, 200, 80};

TEST_F(CardRecordTest, BuildsTheSpectralSectionWithItsDeltaCodedFineGrid) {
  Maps maps;
  Out plain;
  ASSERT_EQ(kq_spectral_section_build(&maps.map1, &maps.map2, &plain.bytes, &plain.length), 0u);
  EXPECT_EQ(plain.Copy(), kPlainSection);

  maps.AddFineMaps();
  Out fine;
  ASSERT_EQ(kq_spectral_section_build(&maps.map1, &maps.map2, &fine.bytes, &fine.length), 0u);
  const Bytes section = fine.Copy();
  ASSERT_GT(section.size(), 4 + kPlainSection.size() + 3);
  // With a fine grid the plain section is embedded behind its own length, 13, written as four
  // bytes with the high byte first.
  EXPECT_EQ(Bytes(section.begin(), section.begin() + 4), Bytes({0, 0, 0, 13}));
  EXPECT_EQ(Bytes(section.begin() + 4, section.begin() + 17), kPlainSection);
  EXPECT_EQ(section[17], 2);  // kind 2
  EXPECT_EQ(section[18] * 256 + section[19], int(section.size()) - 20);

  // The reader gives back every fine entry as cell + 4 x the coded step.
  uint8_t* expanded = nullptr;
  uint16_t length = 0;
  ASSERT_EQ(kq_spectral_section_expand(section.data(), section.size(), &expanded, &length, nullptr,
                                       nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            0u);
  ASSERT_EQ(length, 10 + 8 + 72);
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) {
      const int cell = (r / 3) * 2 + c / 3;
      // The middle of each 3 x 3 group takes the cell value itself: entry (1, 1) has offset -6 and
      // would code as -2 steps, yet its orientation reads back as 10.
      const bool centre = r % 3 == 1 && c % 3 == 1;
      const int step = centre ? 0 : Maps::kCodedSteps[(r * 6 + c) % 9];
      const uint8_t* entry = expanded + 18 + 2 * (r * 6 + c);
      // For r = 0, c = 5 the cell is 1 and the step 2: 20 + 8 = 28, where the fine map held 26.
      // The coding loses detail.
      EXPECT_EQ(entry[0], uint8_t(maps.orientation[cell] + 4 * step)) << r << "," << c;
      EXPECT_EQ(entry[1], uint8_t(maps.frequency[cell] - 4 * step)) << r << "," << c;
    }
  }
  kq_free(expanded);

  // Maps that do not pair up.
  Maps other;
  other.map2.columns = 1;
  Out refused;
  EXPECT_EQ(kq_spectral_section_build(&other.map1, &other.map2, &refused.bytes, &refused.length), 3u);
  EXPECT_EQ(kq_spectral_section_build(&other.map1, nullptr, &refused.bytes, &refused.length), 3u);
  other.map1.block_map = nullptr;
  // Passing map1 twice rules out a size mismatch, leaving the null block map as the reason.
  EXPECT_EQ(kq_spectral_section_build(&other.map1, &other.map1, &refused.bytes, &refused.length), 3u);
  EXPECT_EQ(refused.bytes, nullptr);
}

const Bytes kPixels = {1, 2, 3, 4, 5, 6};

Bytes SourceCard() {
  kq_point_list cores{};
  cores.count = 1;
  cores.entries[0] = {100, 200, 7, {0, 0}, 1};
  return CardOf(IsoRecord(MinutiaeRecord({{20, 30, 8, 1, 60, 0}, {40, 50, 9, 2, 60, 0}}), 20, &cores)).Copy();
}

TEST_F(CardRecordTest, BuildsCompositesInBothLayouts) {
  const Bytes card = SourceCard();
  // An 82 element is placed beside A1 to see where it goes: the composite moves it into A2.
  const Bytes with_82 = El(0x7F2E, Cat({El(0xA1, ValueOf(Find(card, 0xA1))), El(0x82, {0x82})}));
  Maps maps;
  Out composite;
  ASSERT_EQ(kq_composite_build(with_82.data(), Size(with_82), &maps.map1, &maps.map2, kPixels.data(),
                               2, 3, 4, 0x2A, &composite.bytes, &composite.length),
            0u);
  Bytes image;
  {
    // The image record comes from the library's own builder, so this test checks where it is
    // placed, not its format.
    Out record;
    ASSERT_EQ(kq_image_record_build(kPixels.data(), 2, 3, 4, &record.bytes, &record.length), 0u);
    image = record.Copy();
  }
  // C3 holds the two sizes low byte first and ends with the 0x2A passed above.
  const Bytes expected =
      El(0x7F2E, Cat({El(0xA1, Cat({El(0x90, ValueOf(Find(card, 0x90))), El(0x92, ValueOf(Find(card, 0x92)))})),
                      El(0xA2, Cat({El(0x82, {0x82}), El(0xC1, kPlainSection), El(0xC2, image),
                                    El(0xC3, {1, 2, 0, 3, 0, 0x2A})}))}));
  EXPECT_EQ(composite.Copy(), expected);

  // Without pixels no C2; without a size neither C2 nor C3; without map 2 no C1.
  Out small;
  ASSERT_EQ(kq_composite_build(card.data(), Size(card), &maps.map1, nullptr, nullptr, 2, 3, 0, 0,
                               &small.bytes, &small.length),
            0u);
  // Not initialised, so the zero lengths below depend on the split writing its outputs even for
  // absent sections.
  kq_tlv_element parts[4];
  const Bytes small_bytes = small.Copy();
  ASSERT_EQ(kq_composite_split(small_bytes.data(), Size(small_bytes), &parts[0], &parts[1], &parts[2],
                               &parts[3]),
            0u);
  EXPECT_EQ(parts[1].length, 0u);
  EXPECT_EQ(parts[2].length, 0u);
  EXPECT_EQ(ValueOf(parts[3]), Bytes({1, 2, 0, 3, 0, 0}));
  Out unsized;
  ASSERT_EQ(kq_composite_build(card.data(), Size(card), &maps.map1, &maps.map2, kPixels.data(), 0, 3, 0,
                               0, &unsized.bytes, &unsized.length),
            0u);
  const Bytes unsized_bytes = unsized.Copy();
  ASSERT_EQ(kq_composite_split(unsized_bytes.data(), Size(unsized_bytes), nullptr, &parts[1], &parts[2],
                               &parts[3]),
            0u);
  EXPECT_EQ(ValueOf(parts[1]), kPlainSection);
  EXPECT_EQ(parts[2].length + parts[3].length, 0u);

  // The older layout splits into the same card and section, and both read the same minutiae.
  Out older;
  ASSERT_EQ(kq_composite_build_e1(card.data(), Size(card), &maps.map1, &maps.map2, &older.bytes,
                                  &older.length),
            0u);
  // This layout nests the complete card under E1 with C1 beside it, whereas the current one keeps
  // 7F2E outermost.
  EXPECT_EQ(older.Copy(), El(0xE1, Cat({card, El(0xC1, kPlainSection)})));
  kq_minutiae_record from_card{}, from_current{}, from_older{};
  ASSERT_EQ(kq_card_to_record(card.data(), Size(card), &from_card), 0u);
  ASSERT_EQ(kq_composite_to_record(composite.bytes, composite.length, &from_current), 0u);
  ASSERT_EQ(kq_composite_to_record_entry(older.bytes, older.length, &from_older), 0u);
  ASSERT_EQ(from_card.count, 2);
  // Comparison is with the card and not with the source minutiae, since scaling to card units
  // already shifts them: x = 50 becomes 25 and then 49.
  for (const kq_minutiae_record* r : {&from_current, &from_older}) {
    ASSERT_EQ(r->count, from_card.count);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(r->minutiae[i].x, from_card.minutiae[i].x);
      EXPECT_EQ(r->minutiae[i].y, from_card.minutiae[i].y);
      EXPECT_EQ(r->minutiae[i].angle, from_card.minutiae[i].angle);
    }
  }
  // 50 pixels -> card 25 -> 49 pixels.
  EXPECT_EQ(from_card.minutiae[1].x, 49);
}

TEST_F(CardRecordTest, RefusesCompositeInputs) {
  const Bytes card = SourceCard();
  Maps maps;
  Maps uneven;
  uneven.map2.rows = 1;
  const Bytes not_card = El(0xE1, El(0x81, {}));
  Out out;
  kq_minutiae_record read{};
  // Status 5 stands for an unusable card, 3 for maps that do not fit.
  EXPECT_EQ(kq_composite_build(not_card.data(), Size(not_card), &maps.map1, &maps.map2, nullptr, 1, 1, 0,
                               0, &out.bytes, &out.length),
            5u);
  EXPECT_EQ(kq_composite_build_e1(card.data(), Size(card) - 1, &maps.map1, &maps.map2, &out.bytes,
                                  &out.length),
            5u);
  EXPECT_EQ(kq_composite_build_e1(card.data(), Size(card), &uneven.map1, &uneven.map2, &out.bytes,
                                  &out.length),
            3u);
  // kq_composite_build accepts a null second map and omits C1; this layout requires both.
  EXPECT_EQ(kq_composite_build_e1(card.data(), Size(card), &maps.map1, nullptr, &out.bytes, &out.length),
            3u);
  uneven.map1.rows = 0;
  EXPECT_EQ(kq_composite_build_e1(card.data(), Size(card), &uneven.map1, &uneven.map1, &out.bytes,
                                  &out.length),
            3u);
  EXPECT_EQ(out.bytes, nullptr);
  const Bytes not_composite = El(0xA2, El(0xC1, kPlainSection));
  EXPECT_EQ(kq_composite_to_record(not_composite.data(), Size(not_composite), &read), 5u);
  // The outer E1 is accepted, then the search for a card fails, hence 4 instead of 5.
  const Bytes no_card = El(0xE1, El(0xC1, kPlainSection));
  EXPECT_EQ(kq_composite_to_record(no_card.data(), Size(no_card), &read), 4u);
}

TEST_F(CardRecordTest, ReleasesEverythingWhenMemoryRunsOut) {
  kq_point_list cores{};
  cores.count = 1;
  cores.entries[0] = {100, 200, 7, {0, 0}, 1};
  uint8_t cells[6] = {10, 40, 70, 100, 1, 35};
  kq_sample_grid zonal{1, cells, 2, 3, 16, 16};
  const Bytes record = IsoRecord(MinutiaeRecord({{20, 30, 8, 1, 60, 0}}), 20, &cores, &cores, &zonal);
  const Bytes card = CardOf(record).Copy();
  Maps maps;
  maps.AddFineMaps();
  // out is taken by reference: the library call sits in the first argument and fills it before the
  // body runs, which a by-value copy could miss.
  const auto expect = [](kq_status status, kq_status on_failure, const Out& out) {
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(status, on_failure);
      EXPECT_EQ(out.bytes, nullptr);
    } else {
      EXPECT_EQ(status, 0u);
      EXPECT_NE(out.bytes, nullptr);
    }
  };
  ForEachAllocationFailure([&] {
    Out out;
    expect(kq_card_from_fmr(record.data(), Size(record), 128, &out.bytes, &out.length), 9, out);
  });
  ForEachAllocationFailure([&] {
    Out out;
    expect(kq_card_to_iso2005(card.data(), Size(card), &out.bytes, &out.length), 9, out);
  });
  ForEachAllocationFailure([&] {
    Out out;
    expect(kq_composite_build(card.data(), Size(card), &maps.map1, &maps.map2, kPixels.data(), 2, 3, 0, 0,
                              &out.bytes, &out.length),
           9, out);
  });
  ForEachAllocationFailure([&] {
    Out out;
    // This builder reports lack of memory with the same 3 it uses for unusable maps.
    expect(kq_composite_build_e1(card.data(), Size(card), &maps.map1, &maps.map2, &out.bytes, &out.length),
           3, out);
  });
  ForEachAllocationFailure([&] {
    kq_minutiae_record read{};
    const kq_status status = kq_card_to_record(card.data(), Size(card), &read);
    EXPECT_EQ(status, kq_alloc_failure_hit() ? 9u : 0u);
  });
}

// dumpasn1 reads the cards and composites we write, long-form lengths included.
TEST_F(CardRecordTest, DumpAsn1ReadsCardsAndComposites) {
  ASSERT_TRUE(HaveDumpAsn1()) << "dumpasn1 (Debian package dumpasn1) is not on PATH; "
                                 "scripts/install-deps installs it";
  kq_minutiae_record many = MinutiaeRecord({});
  // 100 entries need 300 bytes, beyond the 127 that a short-form length can state.
  for (int i = 0; i < 100; ++i) many.minutiae[many.count++] = {int16_t(i), int16_t(2 * i), 0, 1, 50, 0};
  kq_point_list cores{};
  cores.count = 1;
  cores.entries[0] = {100, 200, 7, {0, 0}, 1};
  uint8_t cells[6] = {10, 40, 70, 100, 1, 35};
  kq_sample_grid zonal{1, cells, 2, 3, 16, 16};
  Maps maps;
  maps.AddFineMaps();
  const Bytes pixels(40 * 30, 0x80);
  for (uint32_t version : {20u, 30u}) {
    const Bytes card = CardOf(IsoRecord(many, version, &cores, &cores, &zonal)).Copy();
    Out composite;
    ASSERT_EQ(kq_composite_build(card.data(), Size(card), &maps.map1, &maps.map2, pixels.data(), 40, 30,
                                 0, 0, &composite.bytes, &composite.length),
              0u);
    Out older;
    ASSERT_EQ(kq_composite_build_e1(card.data(), Size(card), &maps.map1, &maps.map2, &older.bytes,
                                    &older.length),
              0u);
    for (const Bytes& written : {card, composite.Copy(), older.Copy()}) {
      int rc = 0;
      const std::string text = DumpAsn1(written, &rc);
      EXPECT_EQ(rc, 0) << text;
      EXPECT_EQ(text.find("Error"), std::string::npos) << text;
      // 7F 2E is application class, number 0x2E = 46. The older composite contains it too, as its
      // nested card.
      EXPECT_NE(text.find("[APPLICATION 46]"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace matcher_testing
