/*
 * Checks how a list of templates is packed to bytes and read back, using hand-written records and
 * round trips. Pack and Unpack turn lists into byte vectors and back, and smart pointers release
 * most of what the tests hold. A packed record opens with eight bytes: magic KRVT, a zero, the
 * version, the entry count and the attribute count. Several tests read next_id, refcount or
 * entries straight from the structs, so they depend on those fields as well as on the calls.
 */
#include <cstring>

#include "fingerprint/matcher/templates/multitemplate.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace {

using matcher_testing::Bytes;
using matcher_testing::BytesOf;
using matcher_testing::MakeTemplate;
using matcher_testing::MatcherTest;
using matcher_testing::MultitemplatePtr;
using matcher_testing::TemplatePtr;

class MultitemplateTest : public MatcherTest {};

// One attribute follows the header: tag 3, length 0x0004, value 0x00000001, the next id to hand
// out. Numbers are stored high byte first.
const Bytes kEmptyPack = {'K', 'R', 'V', 'T', 0x00, 0x03, 0xFF, 0x01, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01};

TemplatePtr Packed(const Bytes& bytes) { return MakeTemplate(KQ_TYPE_PACKED_MULTITEMPLATE, bytes); }

// The packed template is released on return, so the list in out has to keep the bytes it needs
// alive by itself. A refusal also drops whatever list out held.
kq_status Unpack(const Bytes& bytes, MultitemplatePtr* out) {
  TemplatePtr packed = Packed(bytes);
  kq_multitemplate* mt = nullptr;
  kq_status status = kq_multitemplate_unpack(packed.get(), &mt);
  out->reset(mt);
  return status;
}

Bytes Pack(kq_multitemplate* mt) {
  kq_template* packed = nullptr;
  EXPECT_EQ(kq_multitemplate_pack(mt, &packed), 0u);
  Bytes bytes = BytesOf(packed);
  kq_template_delete(packed);
  return bytes;
}

TEST_F(MultitemplateTest, EmptyListPacksToFifteenBytes) {
  MultitemplatePtr mt(kq_multitemplate_create());
  // Packing stores the next id as an attribute of the list itself: 1 tag byte, 2 length bytes and
  // 4 value bytes, so the size grows from 8 to 15.
  EXPECT_EQ(kq_multitemplate_packed_size(mt.get()), 8u);
  EXPECT_EQ(Pack(mt.get()), kEmptyPack);
  EXPECT_EQ(kq_multitemplate_packed_size(mt.get()), 15u);
}

TEST_F(MultitemplateTest, UnpackGoldenRecords) {
  Bytes filler = kEmptyPack;
  filler.insert(filler.end(), 23, 0xFF);
  Bytes one_entry_count_two = {'K', 'R', 'V', 'T', 0, 3, 2, 0, 0, 0, 0, 5, 0, 1, 0, 0, 0, 1, 0xAB};
  Bytes one_entry_open = one_entry_count_two;
  one_entry_open[6] = 0xFF;
  // Count 2 makes the reader look for a second entry in the filler, where the length reads
  // 0xFFFFFFFF; count 0xFF lets the same filler end the list.
  one_entry_count_two.insert(one_entry_count_two.end(), 12, 0xFF);
  one_entry_open.insert(one_entry_open.end(), 12, 0xFF);
  Bytes trailing_zero = kEmptyPack;
  trailing_zero.push_back(0x00);
  const struct {
    const char* name;
    Bytes bytes;
    kq_status status;
    uint32_t count;
  } cases[] = {
      {"empty", kEmptyPack, 0, 0},
      {"0xFF filler", filler, 0, 0},
      {"trailing 0x00", trailing_zero, 3, 0},
      {"count byte 2, one entry", one_entry_count_two, 3, 0},
      {"count byte 0xFF, one entry", one_entry_open, 0, 1},
      {"short", Bytes{'K', 'R', 'V', 'T', 0, 3, 0}, 3, 0},
      {"bad magic", Bytes{'K', 'R', 'V', 'X', 0, 3, 0, 0}, 3, 0},
      {"nonzero byte 4", Bytes{'K', 'R', 'V', 'T', 1, 3, 0, 0}, 3, 0},
      {"version 4", Bytes{'K', 'R', 'V', 'T', 0, 4, 0, 0}, 3, 0},
      {"version 0", Bytes{'K', 'R', 'V', 'T', 0, 0, 0, 0}, 3, 0},
  };
  for (const auto& c : cases) {
    MultitemplatePtr mt;
    EXPECT_EQ(Unpack(c.bytes, &mt), c.status) << c.name;
    if (c.status == 0) {
      ASSERT_NE(mt, nullptr) << c.name;
      EXPECT_EQ(kq_multitemplate_get_count(mt.get()), c.count) << c.name;
      // The entry with id 5 comes without a stored next id, so the value stays 1 rather than
      // moving to 6.
      EXPECT_EQ(mt->next_id, 1) << c.name;
    } else {
      EXPECT_EQ(mt, nullptr) << c.name;
    }
  }
}

TEST_F(MultitemplateTest, UnpackRefusesWrongKindAndMissingArguments) {
  auto other = MakeTemplate(84, kEmptyPack);
  // A non-null start shows that unpack writes null when it refuses the type.
  kq_multitemplate* mt = reinterpret_cast<kq_multitemplate*>(1);
  EXPECT_EQ(kq_multitemplate_unpack(other.get(), &mt), KQ_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(mt, nullptr);
  EXPECT_EQ(kq_multitemplate_unpack(nullptr, &mt), KQ_STATUS_INVALID_ARGUMENT);
  // The type is wrong too, so a missing argument is reported first.
  EXPECT_EQ(kq_multitemplate_unpack(other.get(), nullptr), KQ_STATUS_INVALID_ARGUMENT);
}

TEST_F(MultitemplateTest, MinusOneTravelsAs0x80000000AndMaxIdUnchanged) {
  MultitemplatePtr mt(kq_multitemplate_create());
  auto t = MakeTemplate(5, {0x11, 0x22});
  ASSERT_EQ(kq_multitemplate_add(mt.get(), -1, t.get()), 0u);
  ASSERT_EQ(kq_multitemplate_add(mt.get(), 0x7FFFFFFF, t.get()), 0u);
  Bytes bytes = Pack(mt.get());
  // next id after 0x7FFFFFFF skips the reserved 0x80000000.
  EXPECT_EQ(mt->next_id, static_cast<int32_t>(0x80000001u));
  // Entries start after 8 header bytes and the 7-byte next-id attribute. Id, format, length and
  // two data bytes take 4 + 2 + 4 + 2 = 12, so the second id starts at 27.
  const uint8_t first_entry[] = {0x80, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0x11, 0x22};
  ASSERT_GE(bytes.size(), 15u + sizeof(first_entry));
  EXPECT_EQ(std::memcmp(bytes.data() + 15, first_entry, sizeof(first_entry)), 0);
  EXPECT_EQ(bytes[27], 0x7F);
  MultitemplatePtr back;
  ASSERT_EQ(Unpack(bytes, &back), 0u);
  int32_t id = 0;
  TemplatePtr first(kq_multitemplate_get(back.get(), 0, &id));
  EXPECT_EQ(id, -1);
  EXPECT_EQ(first->type, 2u);  // the format id travels, type 5 comes back as 2
  TemplatePtr second(kq_multitemplate_get(back.get(), 1, &id));
  EXPECT_EQ(id, 0x7FFFFFFF);
}

TEST_F(MultitemplateTest, DuplicateIdsInStoredBytesAreRefused) {
  // Two entries whose ids both decode to -1.
  Bytes bytes = {'K', 'R', 'V', 'T', 0, 2, 2, 0,
                 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 0, 0};
  MultitemplatePtr mt;
  EXPECT_EQ(Unpack(bytes, &mt), KQ_STATUS_INVALID_DATA);
}

TEST_F(MultitemplateTest, LengthsThatRunPastTheEndAreRefused) {
  // The data starts at 18, and 18 + 0xFFFFFFF8 wraps to 10 in 32 bits, which would look in range;
  // the length must be compared with the bytes left. The second record announces 9 bytes with 2
  // left, and the third stops after the id.
  Bytes huge = {'K', 'R', 'V', 'T', 0, 3, 0xFF, 0, 0, 0, 0, 1, 0, 1, 0xFF, 0xFF, 0xFF, 0xF8, 1, 2};
  Bytes attribute = {'K', 'R', 'V', 'T', 0, 3, 0xFF, 1, 7, 0x00, 0x09, 1, 2};
  Bytes v2_short = {'K', 'R', 'V', 'T', 0, 2, 1, 0, 0, 0, 0, 1};
  for (const Bytes& b : {huge, attribute, v2_short}) {
    MultitemplatePtr mt;
    EXPECT_EQ(Unpack(b, &mt), KQ_STATUS_INVALID_DATA);
  }
}

TEST_F(MultitemplateTest, VersionOneRecords) {
  // Two-byte lengths, record attributes after the entries.
  Bytes v1 = {'K', 'R', 'V', 'T', 0, 1, 1, 1, 0, 0, 0, 9, 0, 7, 0, 2, 0xA, 0xB, 3, 0, 4, 0, 0, 0, 20};
  MultitemplatePtr mt;
  ASSERT_EQ(Unpack(v1, &mt), 0u);
  EXPECT_EQ(kq_multitemplate_get_count(mt.get()), 1u);
  // The stored next id, 20, is used even though 10 would already be free.
  EXPECT_EQ(mt->next_id, 20);
  TemplatePtr t(kq_multitemplate_get_by_id(mt.get(), 9));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(BytesOf(t.get()), (Bytes{0xA, 0xB}));
  Bytes v1_open = {'K', 'R', 'V', 'T', 0, 1, 0xFF, 0, 0, 0, 0, 1, 0, 7, 0, 0};
  EXPECT_EQ(Unpack(v1_open, &mt), KQ_STATUS_INVALID_DATA);  // 0xFF means 255 entries
}

TEST_F(MultitemplateTest, AddRulesAndTheFullList) {
  MultitemplatePtr mt(kq_multitemplate_create());
  auto t = MakeTemplate(1, {1});
  EXPECT_EQ(kq_multitemplate_add(mt.get(), KQ_MT_RECORD_ID, t.get()), KQ_STATUS_INVALID_ARGUMENT);
  for (int32_t id = 0; id < 255; ++id) ASSERT_EQ(kq_multitemplate_add(mt.get(), id, t.get()), 0u);
  // Id 3 is taken and the list is full; the duplicate is reported first. Id 1000 is free and so
  // meets the limit of 255.
  EXPECT_EQ(kq_multitemplate_add(mt.get(), 3, t.get()), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_multitemplate_add(mt.get(), 1000, t.get()), KQ_STATUS_NOT_SUPPORTED);
  // One reference for t and one for each of the 255 entries; the three refused adds took none.
  EXPECT_EQ(t->refcount, 256);
}

TEST_F(MultitemplateTest, AutomaticIdsAndIteration) {
  MultitemplatePtr mt(kq_multitemplate_create());
  auto t = MakeTemplate(1, {1});
  ASSERT_EQ(kq_multitemplate_add(mt.get(), 4, t.get()), 0u);
  ASSERT_EQ(kq_multitemplate_add(mt.get(), 9, t.get()), 0u);
  // Winding next_id back to the free id 1 shows that the automatic id is still one above the
  // highest in the list.
  mt->next_id = 1;
  int32_t id = 0;
  ASSERT_EQ(kq_multitemplate_add_auto(mt.get(), t.get(), &id), 0u);
  EXPECT_EQ(id, 10);
  std::vector<int32_t> seen;
  // Add refuses this id for entries, so as a cursor it can mean before the first one.
  int32_t cursor = KQ_MT_RECORD_ID;
  while (kq_multitemplate_next_id(mt.get(), &cursor) == 1) seen.push_back(cursor);
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 9, 10}));
  EXPECT_EQ(kq_multitemplate_remove(mt.get(), 9), 0u);
  EXPECT_EQ(kq_multitemplate_remove(mt.get(), 9), KQ_STATUS_NOT_FOUND);
  // Past the end gives null, but a negative index gives the first entry.
  EXPECT_EQ(kq_multitemplate_get(mt.get(), 5, nullptr), nullptr);
  TemplatePtr first(kq_multitemplate_get(mt.get(), -3, &id));
  EXPECT_EQ(id, 4);
}

TEST_F(MultitemplateTest, AttributesRoundTripInListOrder) {
  MultitemplatePtr mt(kq_multitemplate_create());
  auto t = MakeTemplate(77, {1, 2, 3});
  ASSERT_EQ(kq_multitemplate_add(mt.get(), 1, t.get()), 0u);
  const uint8_t a[2] = {5, 6};
  EXPECT_EQ(kq_multitemplate_set_attribute(mt.get(), 2, 1, a, 2), KQ_STATUS_NOT_FOUND);
  ASSERT_EQ(kq_multitemplate_set_attribute(mt.get(), 1, 1, a, 2), 0u);
  ASSERT_EQ(kq_multitemplate_set_attribute(mt.get(), 1, 2, a, 1), 0u);
  // Set doesn't replace: a tag the entry already has is refused.
  EXPECT_EQ(kq_multitemplate_set_attribute(mt.get(), 1, 2, a, 1), KQ_STATUS_INVALID_ARGUMENT);
  // This id addresses the record's own attributes. Tag 9 stays clear of 3, where packing puts the
  // next id.
  ASSERT_EQ(kq_multitemplate_set_attribute(mt.get(), KQ_MT_RECORD_ID, 9, a, 2), 0u);
  Bytes bytes = Pack(mt.get());
  EXPECT_EQ(bytes.size(), kq_multitemplate_packed_size(mt.get()));
  MultitemplatePtr back;
  ASSERT_EQ(Unpack(bytes, &back), 0u);
  uint16_t length = 0;
  const uint8_t* value = kq_multitemplate_get_attribute(back.get(), 1, 1, &length);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(value[1], 6);
  EXPECT_EQ(back->entries->attributes->tag, 2u);  // list order kept
  EXPECT_NE(kq_multitemplate_get_attribute(back.get(), KQ_MT_RECORD_ID, 9, nullptr), nullptr);
  EXPECT_EQ(kq_multitemplate_get_attribute(back.get(), 1, 7, &length), nullptr);
  // A miss clears the length, which still held 2.
  EXPECT_EQ(length, 0);
  EXPECT_EQ(kq_multitemplate_remove_attribute(back.get(), 1, 7), KQ_STATUS_NOT_FOUND);
  EXPECT_EQ(kq_multitemplate_remove_attribute(back.get(), 1, 1), 0u);
  // A packed tag is one byte, so 256 can't be stored.
  EXPECT_EQ(kq_multitemplate_set_attribute(mt.get(), 1, 256, a, 1), KQ_STATUS_INVALID_ARGUMENT);
}

TEST_F(MultitemplateTest, RepeatedAttributeTagKeepsTheLaterOne) {
  // Both attributes have tag 5 and length 1. Set would refuse the second, but unpack lets it win.
  Bytes bytes = {'K', 'R', 'V', 'T', 0, 3, 0xFF, 2, 5, 0, 1, 0xAA, 5, 0, 1, 0xBB};
  MultitemplatePtr mt;
  ASSERT_EQ(Unpack(bytes, &mt), 0u);
  const uint8_t* v = kq_multitemplate_get_attribute(mt.get(), KQ_MT_RECORD_ID, 5, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 0xBB);
}

TEST_F(MultitemplateTest, UnpackWithoutCopyKeepsThePackedBytesAlive) {
  MultitemplatePtr mt(kq_multitemplate_create());
  auto t = MakeTemplate(79, {7, 8, 9});
  ASSERT_EQ(kq_multitemplate_add(mt.get(), 3, t.get()), 0u);
  Bytes bytes = Pack(mt.get());
  uint8_t* storage = static_cast<uint8_t*>(kq_malloc(bytes.size()));
  std::memcpy(storage, bytes.data(), bytes.size());
  kq_template* packed = kq_template_wrap(80, storage, static_cast<uint32_t>(bytes.size()), 0, kq_free, storage);
  kq_multitemplate* out = nullptr;
  ASSERT_EQ(kq_multitemplate_unpack(packed, &out), 0u);
  // One reference is the test's own, the other was taken by unpack because the entry points into
  // storage.
  EXPECT_EQ(packed->refcount, 2);
  kq_template* entry = kq_multitemplate_get(out, 0, nullptr);
  EXPECT_GE(entry->data, storage);
  EXPECT_LT(entry->data, storage + bytes.size());
  // The list and the test's own reference go first, which leaves entry as the last holder of the
  // block.
  kq_multitemplate_destroy(out);
  kq_template_delete(packed);
  EXPECT_EQ(entry->data[0], 7);  // still alive through the entry
  kq_template_delete(entry);
}

TEST_F(MultitemplateTest, PackAndUnpackUnderAllocationFailure) {
  MultitemplatePtr mt(kq_multitemplate_create());
  auto t = MakeTemplate(1, {1, 2});
  ASSERT_EQ(kq_multitemplate_add(mt.get(), 1, t.get()), 0u);
  ASSERT_EQ(kq_multitemplate_set_attribute(mt.get(), 1, 4, "ab", 2), 0u);
  ASSERT_EQ(kq_multitemplate_pack(mt.get(), nullptr), KQ_STATUS_INVALID_ARGUMENT);
  Bytes bytes = Pack(mt.get());
  auto packed = Packed(bytes);
  // The inputs are built beforehand, so the failures hit pack and unpack alone. Each round
  // releases both results whatever the status, so nothing carries over.
  matcher_testing::ForEachAllocationFailure([&] {
    kq_template* out = nullptr;
    kq_status status = kq_multitemplate_pack(mt.get(), &out);
    EXPECT_TRUE(status == 0 || status == KQ_STATUS_OUT_OF_MEMORY);
    kq_template_delete(out);
    kq_multitemplate* back = nullptr;
    status = kq_multitemplate_unpack(packed.get(), &back);
    EXPECT_TRUE(status == 0 || status == KQ_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(status == 0, back != nullptr);
    kq_multitemplate_destroy(back);
  });
}

}  // namespace
