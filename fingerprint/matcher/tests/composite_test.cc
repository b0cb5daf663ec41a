#include "fingerprint/matcher/extract/composite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class CompositeTest : public MatcherTest {};

const Bytes kMinutiae = {0x10, 0x20, 0x45, 0x30, 0x40, 0xBF};
const Bytes kSpectral = {0x08, 0xFD, 0x01, 0x05, 0x01, 0x11, 0x22};
const Bytes kImage = {'K', 'Q', 'I', 'T', 0, 1, 0, 1, 0, 1, 0x01, 0xF4, 0x01, 0xF4, 0, 0x80};
const Bytes kImageSize = {1, 1, 0, 1, 0, 7};

struct Parts {
  kq_status status = 99;
  kq_tlv_element card{}, c1{}, c2{}, c3{};
};

Parts Split(const Bytes& bytes) {
  Parts p;
  p.status = kq_composite_split(bytes.data(), static_cast<uint32_t>(bytes.size()), &p.card, &p.c1,
                                &p.c2, &p.c3);
  return p;
}

TEST_F(CompositeTest, CurrentAndOlderLayoutsSplitIntoTheSameParts) {
  const Bytes a1 = El(0xA1, El(0x90, kMinutiae));
  const Bytes current = El(0x7F2E, Cat({a1, El(0xA2, Cat({El(0x82, {1, 2}), El(0xC1, kSpectral),
                                                           El(0xC2, kImage),
                                                           El(0xC3, kImageSize)}))}));
  const Bytes older_card = El(0x7F2E, a1);
  const Bytes older =
      El(0xE1, Cat({older_card, El(0xC1, kSpectral), El(0xC2, kImage), El(0xC3, kImageSize)}));

  const Parts now = Split(current);
  ASSERT_EQ(now.status, 0u);
  EXPECT_EQ(now.card.tag, 0x7F2Eu);
  EXPECT_EQ(now.card.value, current.data() + 3);
  EXPECT_EQ(now.card.length, current.size() - 3);
  const Parts before = Split(older);
  ASSERT_EQ(before.status, 0u);
  EXPECT_EQ(before.card.tag, 0x7F2Eu);
  EXPECT_EQ(ValueOf(before.card), a1);
  for (const Parts* p : {&now, &before}) {
    EXPECT_EQ(p->c1.tag, 0xC1u);
    EXPECT_EQ(ValueOf(p->c1), kSpectral);
    EXPECT_EQ(ValueOf(p->c2), kImage);
    EXPECT_EQ(ValueOf(p->c3), kImageSize);
  }
}

TEST_F(CompositeTest, AbsentPartsComeBackEmpty) {
  const Bytes card_only = El(0x7F2E, El(0xA1, El(0x90, kMinutiae)));
  const Parts p = Split(card_only);
  ASSERT_EQ(p.status, 0u);
  EXPECT_EQ(ValueOf(p.card), El(0xA1, El(0x90, kMinutiae)));
  EXPECT_EQ(p.c1.length, 0u);
  EXPECT_EQ(p.c2.length, 0u);
  EXPECT_EQ(p.c3.length, 0u);

  // C3 under the card but outside A2 is not the composite's image size record.
  const Bytes misplaced =
      El(0x7F2E, Cat({El(0xA2, El(0xC1, kSpectral)), El(0xC3, kImageSize)}));
  const Parts outside = Split(misplaced);
  ASSERT_EQ(outside.status, 0u);
  EXPECT_EQ(ValueOf(outside.c1), kSpectral);
  EXPECT_EQ(outside.c3.length, 0u);

  // Null outputs are allowed.
  EXPECT_EQ(kq_composite_split(card_only.data(), static_cast<uint32_t>(card_only.size()), nullptr,
                               nullptr, nullptr, nullptr),
            0u);
}

TEST_F(CompositeTest, RefusesBytesThatAreNotAComposite) {
  const Bytes good = El(0x7F2E, El(0xA2, El(0xC1, kSpectral)));
  Bytes trailing = good;
  trailing.push_back(0x00);
  const Bytes truncated(good.begin(), good.end() - 1);
  Bytes overlong = good;
  overlong[2] += 1;  // the outer length passes the input
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"another outer tag", El(0xA2, El(0xC1, kSpectral))},
      {"bytes after the outer element", trailing},
      {"truncated", truncated},
      {"outer length past the input", overlong},
      {"a lone tag byte", {0xE1}},
  };
  for (const auto& c : cases) {
    Parts p = Split(c.bytes);
    EXPECT_EQ(p.status, 5u) << c.name;
    EXPECT_EQ(p.card.value, nullptr) << c.name;
    EXPECT_EQ(p.c1.value, nullptr) << c.name;
  }
  EXPECT_EQ(kq_composite_split(nullptr, 4, nullptr, nullptr, nullptr, nullptr), 5u);
}

TEST_F(CompositeTest, ReadsImageSizeRecords) {
  uint16_t rows = 0;
  uint16_t columns = 0;
  uint8_t extra = 99;
  const Bytes six = {1, 0x10, 0x02, 0xA0, 0x00, 0x2A};
  ASSERT_EQ(kq_image_size_read(six.data(), 6, &rows, &columns, &extra), 0u);
  EXPECT_EQ(rows, 0x0210);
  EXPECT_EQ(columns, 0x00A0);
  EXPECT_EQ(extra, 0x2A);
  // Exactly five bytes: no extra byte.
  extra = 99;
  ASSERT_EQ(kq_image_size_read(six.data(), 5, &rows, &columns, &extra), 0u);
  EXPECT_EQ(rows, 0x0210);
  EXPECT_EQ(extra, 0);
  EXPECT_EQ(kq_image_size_read(six.data(), 6, nullptr, nullptr, nullptr), 0u);

  const Bytes wrong_kind = {2, 0x10, 0x02, 0xA0, 0x00, 0x2A};
  EXPECT_EQ(kq_image_size_read(six.data(), 4, &rows, &columns, &extra), 5u);
  EXPECT_EQ(kq_image_size_read(wrong_kind.data(), 6, &rows, &columns, &extra), 5u);
  EXPECT_EQ(kq_image_size_read(nullptr, 6, &rows, &columns, &extra), 5u);
}


// 7F2E { 82, A1 { 90, 92 }, A2 { C1, 90 }, 93 }: the two 90 elements differ.
const Bytes kCard = El(0x7F2E, Cat({El(0x82, {0x82}), El(0xA1, Cat({El(0x90, {0xA1}), El(0x92, {0x92})})),
                                    El(0xA2, Cat({El(0xC1, {0xC1}), El(0x90, {0xA2})})),
                                    El(0x93, {0x93})}));

TEST_F(CompositeTest, CardLookupFollowsTheGroupRules) {
  const struct {
    uint32_t under_a1;
    uint32_t tag;
    kq_status status;
    uint8_t value;  // the one value byte of the element found
  } cases[] = {
      {0, 0x82, 0, 0x82}, {1, 0x82, 0, 0x82},  // 82 always directly under 7F2E first
      {1, 0x90, 0, 0xA1}, {0, 0x90, 0, 0xA2},  // A1's or A2's 90
      {1, 0x93, 0, 0x93}, {0, 0x93, 4, 0},     // directly under 7F2E only with the flag
      {1, 0x92, 0, 0x92}, {0, 0x92, 4, 0},
      {0, 0xC1, 0, 0xC1}, {1, 0xC1, 4, 0},
      {0, 0x95, 4, 0},
  };
  for (const auto& c : cases) {
    kq_tlv_element found{};
    ASSERT_EQ(kq_card_find(kCard.data(), static_cast<uint32_t>(kCard.size()), c.under_a1, c.tag,
                           &found),
              c.status)
        << std::hex << c.tag << " flag " << c.under_a1;
    if (c.status == 0) {
      EXPECT_EQ(ValueOf(found), Bytes({c.value})) << std::hex << c.tag << " flag " << c.under_a1;
    }
  }
  kq_tlv_element found{};
  const Bytes not_card = El(0xE1, El(0x82, {1}));
  EXPECT_EQ(kq_card_find(not_card.data(), static_cast<uint32_t>(not_card.size()), 0, 0x82, &found), 4u);
  EXPECT_EQ(kq_card_find(kCard.data(), static_cast<uint32_t>(kCard.size()) - 1, 0, 0x82, &found), 4u);

  const uint16_t path[] = {0xA2, 0x90};
  ASSERT_EQ(kq_card_find_path(kCard.data(), static_cast<uint32_t>(kCard.size()), path, 2, &found), 0u);
  EXPECT_EQ(ValueOf(found), Bytes({0xA2}));
  const uint16_t missing[] = {0xA1, 0xC1};
  EXPECT_EQ(kq_card_find_path(kCard.data(), static_cast<uint32_t>(kCard.size()), missing, 2, &found), 4u);

  EXPECT_EQ(kq_card_is_tlv(kCard.data(), static_cast<uint32_t>(kCard.size())), 1u);
  EXPECT_EQ(kq_card_is_tlv(not_card.data(), static_cast<uint32_t>(not_card.size())), 0u);
  EXPECT_EQ(kq_card_is_tlv(kCard.data(), 1), 0u);
}

TEST_F(CompositeTest, AddsAnElementUnderA2) {
  const Bytes c8 = {1, 2, 3, 4};
  const Bytes expected = El(0x7F2E, Cat({El(0x82, {0x82}),
                                         El(0xA1, Cat({El(0x90, {0xA1}), El(0x92, {0x92})})),
                                         El(0xA2, Cat({El(0xC1, {0xC1}), El(0x90, {0xA2}), El(0xC8, c8)})),
                                         El(0x93, {0x93})}));
  uint8_t* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(kq_card_add_element(kCard.data(), static_cast<uint32_t>(kCard.size()), 0xC8, 4, c8.data(),
                                &out, &length),
            0u);
  EXPECT_EQ(Bytes(out, out + length), expected);
  kq_free(out);

  const Bytes no_sections = El(0x7F2E, El(0xA1, El(0x90, {1})));
  EXPECT_EQ(kq_card_add_element(no_sections.data(), static_cast<uint32_t>(no_sections.size()), 0xC8, 4,
                                c8.data(), &out, &length),
            14u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(kq_card_add_element(kCard.data(), static_cast<uint32_t>(kCard.size()) - 1, 0xC8, 4, c8.data(),
                                &out, &length),
            5u);
  EXPECT_EQ(kq_card_add_element(kCard.data(), static_cast<uint32_t>(kCard.size()), 0xA3, 4, c8.data(), &out,
                                &length),
            2u);
  EXPECT_EQ(out, nullptr);

  ForEachAllocationFailure([&] {
    uint8_t* built = nullptr;
    uint32_t size = 0;
    const kq_status status = kq_card_add_element(kCard.data(), static_cast<uint32_t>(kCard.size()), 0xC9,
                                                 4, c8.data(), &built, &size);
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(status, 9u);
      EXPECT_EQ(built, nullptr);
    } else {
      ASSERT_EQ(status, 0u);
      EXPECT_EQ(size, expected.size());
    }
    kq_free(built);
  });
}

TEST_F(CompositeTest, BuildsImageRecords) {
  const Bytes pixels = {10, 20, 30, 40, 50, 60};
  uint8_t* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(kq_image_record_build(pixels.data(), 2, 3, 4, &out, &length), 0u);
  const Bytes expected = {'K', 'Q', 'I', 'T', 0, 1, 0, 2, 0, 3, 0x01, 0xF4, 0x01, 0xF4, 4,
                          10, 20, 30, 40, 50, 60};
  EXPECT_EQ(Bytes(out, out + length), expected);
  kq_free(out);

  const Bytes wide(300 * 2, 7);
  ASSERT_EQ(kq_image_record_build(wide.data(), 2, 300, 0, &out, &length), 0u);
  EXPECT_EQ(length, 15u + 600);
  EXPECT_EQ(Bytes(out + 6, out + 10), Bytes({0, 2, 0x01, 0x2C}));
  kq_free(out);

  EXPECT_EQ(kq_image_record_build(nullptr, 2, 3, 0, &out, &length), 2u);
  EXPECT_EQ(out, nullptr);
  ForEachAllocationFailure([&] {
    uint8_t* record = nullptr;
    const kq_status status = kq_image_record_build(pixels.data(), 2, 3, 4, &record, nullptr);
    EXPECT_EQ(status, kq_alloc_failure_hit() ? 9u : 0u);
    kq_free(record);
  });
}

// dumpasn1 reads what kq_card_add_element writes: the long-form length of a large C9 under
// A2 included.
TEST_F(CompositeTest, DumpAsn1ReadsTheCardsWeWrite) {
  ASSERT_TRUE(HaveDumpAsn1()) << "dumpasn1 (Debian package dumpasn1) is not on PATH; "
                                 "scripts/install-deps installs it";
  const Bytes big(300, 0x5A);
  uint8_t* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(kq_card_add_element(kCard.data(), static_cast<uint32_t>(kCard.size()), 0xC9,
                                static_cast<uint32_t>(big.size()), big.data(), &out, &length),
            0u);
  const Bytes written(out, out + length);
  kq_free(out);
  int rc = 0;
  const std::string text = DumpAsn1(written, &rc);
  EXPECT_EQ(rc, 0) << text;
  EXPECT_EQ(text.find("Error"), std::string::npos) << text;
  EXPECT_NE(text.find("[APPLICATION 46]"), std::string::npos) << text;
  EXPECT_NE(text.find("[PRIVATE 9]"), std::string::npos) << text;
  EXPECT_NE(text.find("300"), std::string::npos) << text;
}

}  // namespace
}  // namespace matcher_testing
