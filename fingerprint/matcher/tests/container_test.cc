#include <zlib.h>

#include <cstring>

#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/toolbox/byte_order.h"

namespace {

using matcher_testing::Bytes;
using matcher_testing::Cat;
using matcher_testing::El;
using matcher_testing::BytesOf;
using matcher_testing::ImagePtr;
using matcher_testing::MakeTemplate;
using matcher_testing::MatcherTest;
using matcher_testing::TemplatePtr;

class ContainerTest : public MatcherTest {};

uint32_t ZlibCrc(const Bytes& b) { return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size()))); }

TemplatePtr Merge(kq_template* a, kq_template* b) { return TemplatePtr(kq_template_merge(a, b)); }

std::vector<uint32_t> Formats(const kq_template* t) {
  std::vector<uint32_t> formats;
  kq_container* c = kq_container_parse(t);
  if (c == nullptr) return formats;
  for (uint32_t i = 0; i < c->count; ++i) formats.push_back(c->entries[i].type);
  kq_free(c);
  return formats;
}

TEST_F(ContainerTest, MergeWithAbsentReturnsTheSameTemplate) {
  auto x = MakeTemplate(77, {1, 2});
  TemplatePtr merged = Merge(nullptr, x.get());
  EXPECT_EQ(merged.get(), x.get());
  EXPECT_EQ(x->refcount, 2);
  EXPECT_EQ(kq_template_merge(nullptr, nullptr), nullptr);
}

TEST_F(ContainerTest, MergingTwoPlainTemplatesWritesZlibCrcs) {
  const Bytes a = {1, 2, 3}, b = {9, 8};
  auto ta = MakeTemplate(77, a), tb = MakeTemplate(85, b);
  TemplatePtr merged = Merge(ta.get(), tb.get());
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->type, 84u);
  const Bytes bytes = BytesOf(merged.get());
  ASSERT_EQ(bytes.size(), 18u + 10 + 3 + 10 + 2);
  EXPECT_EQ(std::memcmp(bytes.data(), "KORVATE\0", 8), 0);
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(bytes[9], 2);
  EXPECT_EQ(kq_read_be32(&bytes[14 + 6]), ZlibCrc(a));
  EXPECT_EQ(kq_read_be32(&bytes[14 + 13 + 6]), ZlibCrc(b));
  EXPECT_EQ(std::memcmp(bytes.data() + bytes.size() - 4, "FOOF", 4), 0);
  // Header CRC: the 114-byte block of version, count and entry heads.
  Bytes block(114, 0);
  block[0] = 1;
  block[1] = 2;
  std::memcpy(&block[2], &bytes[14], 10);
  std::memcpy(&block[12], &bytes[27], 10);
  EXPECT_EQ(kq_read_be32(&bytes[10]), ZlibCrc(block));
  EXPECT_EQ(Formats(merged.get()), (std::vector<uint32_t>{77, 85}));
}

TEST_F(ContainerTest, OperandAWinsAMerge) {
  auto a77 = MakeTemplate(77, {1}), a85 = MakeTemplate(85, {2}), b85 = MakeTemplate(85, {3}),
       b79 = MakeTemplate(79, {4});
  TemplatePtr a = Merge(a77.get(), a85.get());
  TemplatePtr b = Merge(b85.get(), b79.get());
  TemplatePtr merged = Merge(a.get(), b.get());
  EXPECT_EQ(Formats(merged.get()), (std::vector<uint32_t>{77, 85, 79}));
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(kq_container_find(merged.get(), 85, &data, &length), 0u);
  EXPECT_EQ(data[0], 2);
}

TEST_F(ContainerTest, AnEleventhEntryFailsTheWholeMerge) {
  TemplatePtr acc;
  for (uint32_t f = 20; f < 30; ++f) {
    auto t = MakeTemplate(f, {static_cast<uint8_t>(f)});
    acc = Merge(acc.get(), t.get());
    ASSERT_NE(acc, nullptr);
  }
  EXPECT_EQ(Formats(acc.get()).size(), 10u);
  auto eleventh = MakeTemplate(30, {1});
  EXPECT_EQ(kq_template_merge(acc.get(), eleventh.get()), nullptr);
  auto existing = MakeTemplate(23, {1});
  TemplatePtr same = Merge(acc.get(), existing.get());
  EXPECT_NE(same, nullptr);  // an entry A already holds is dropped, not added
}

TEST_F(ContainerTest, MergeHandsOverTheImagesBWinning) {
  auto a = MakeTemplate(77, {1}), b = MakeTemplate(79, {2});
  ImagePtr ia(kq_image_create(1, 1, 500, 500, nullptr, 0)), ib(kq_image_create(1, 1, 500, 500, nullptr, 0));
  kq_template_set_image(a.get(), ia.get());
  TemplatePtr only_a = Merge(a.get(), b.get());
  EXPECT_EQ(kq_template_get_image(only_a.get()), ia.get());
  kq_template_set_image(b.get(), ib.get());
  TemplatePtr both = Merge(a.get(), b.get());
  EXPECT_EQ(kq_template_get_image(both.get()), ib.get());
}

TEST_F(ContainerTest, RemoveMovesTheLastSlotAndKeepsAnEmptyContainer) {
  auto t1 = MakeTemplate(77, {1}), t2 = MakeTemplate(79, {2}), t3 = MakeTemplate(85, {3});
  TemplatePtr two = Merge(t1.get(), t2.get());
  TemplatePtr three = Merge(two.get(), t3.get());
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  TemplatePtr removed(kq_container_remove(three.get(), 77, &data, &length));
  EXPECT_EQ(Formats(removed.get()), (std::vector<uint32_t>{85, 79}));
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(kq_container_remove(three.get(), 66, nullptr, nullptr), nullptr);
  TemplatePtr one(kq_template_remove_format(two.get(), 79));
  TemplatePtr none(kq_template_remove_format(one.get(), 77));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->type, 84u);
  EXPECT_EQ(none->size, 18u);
  EXPECT_EQ(kq_container_is_empty(none.get()), 1u);
  EXPECT_EQ(kq_container_is_empty(one.get()), 0u);
  EXPECT_EQ(kq_template_remove_format(t1.get(), 77), nullptr);  // not a container
}

TEST_F(ContainerTest, ParserRejectsMalformedBytes) {
  auto t1 = MakeTemplate(77, {1, 2});
  auto t2 = MakeTemplate(79, {3});
  TemplatePtr good = Merge(t1.get(), t2.get());
  const Bytes base = BytesOf(good.get());
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  Bytes extra = base;
  extra.push_back(0);
  cases.push_back({"byte after FOOF", extra});
  Bytes tag = base;
  tag[7] = 'X';
  cases.push_back({"tag word", tag});
  Bytes count = base;
  count[9] = 11;
  cases.push_back({"eleven entries", count});
  Bytes type0 = base;
  type0[14] = type0[15] = 0;
  cases.push_back({"type 0", type0});
  Bytes long_entry = base;
  kq_write_be32(&long_entry[16], 0xFFFFFFF0u);
  cases.push_back({"length past the end", long_entry});
  cases.push_back({"short", Bytes(base.begin(), base.begin() + 17)});
  Bytes trailer = base;
  trailer.pop_back();
  trailer.push_back('G');
  cases.push_back({"trailer", trailer});
  for (const Case& c : cases) {
    auto t = MakeTemplate(84, c.bytes);
    kq_container* parsed = kq_container_parse(t.get());
    EXPECT_EQ(parsed, nullptr) << c.name;
    kq_free(parsed);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(kq_container_find(t.get(), 77, &data, &length), KQ_STATUS_INVALID_DATA) << c.name;
    EXPECT_EQ(kq_container_has(t.get(), 77), 0u) << c.name;
    EXPECT_EQ(kq_container_is_empty(t.get()), 1u) << c.name;
    EXPECT_EQ(kq_container_remove(t.get(), 77, nullptr, nullptr), nullptr) << c.name;
  }
}

TEST_F(ContainerTest, CrcsAreNeverChecked) {
  auto t1 = MakeTemplate(77, {1, 2});
  auto t2 = MakeTemplate(79, {3});
  TemplatePtr good = Merge(t1.get(), t2.get());
  Bytes bytes = BytesOf(good.get());
  bytes[10] ^= 0xFF;  // header CRC
  bytes[20] ^= 0xFF;  // first entry CRC
  auto corrupted = MakeTemplate(84, bytes);
  EXPECT_EQ(kq_container_has(corrupted.get(), 79), 1u);
  // The entry taken over keeps its stored CRC.
  auto t3 = MakeTemplate(85, {4});
  TemplatePtr merged = Merge(corrupted.get(), t3.get());
  Bytes out = BytesOf(merged.get());
  EXPECT_EQ(out[20], bytes[20]);
}

// 7F2E { A2 { C5 01 55  C6 02 79 79 } }
const Bytes kComposite = {0x7F, 0x2E, 0x09, 0xA2, 0x07, 0xC5, 0x01, 0x55, 0xC6, 0x02, 0x79, 0x79};

TEST_F(ContainerTest, FormatsOutOfAComposite) {
  auto composite = MakeTemplate(67, kComposite);
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(kq_template_get_format_data(composite.get(), 67, &data, &length), 0u);
  EXPECT_EQ(data, composite->data);
  EXPECT_EQ(length, kComposite.size());
  ASSERT_EQ(kq_template_get_format_data(composite.get(), 77, &data, &length), 0u);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(data[0], 0x55);
  EXPECT_EQ(kq_template_get_format_data(composite.get(), 81, &data, &length), KQ_STATUS_INVALID_DATA);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(kq_template_get_format_data(composite.get(), 12, &data, &length), KQ_STATUS_INVALID_DATA);
  auto as78 = MakeTemplate(78, kComposite);
  ASSERT_EQ(kq_template_get_format_data(as78.get(), 78, &data, &length), 0u);
  EXPECT_EQ(kq_composite_extract_format(kComposite.data(), static_cast<uint32_t>(kComposite.size()), 78, &data,
                                        &length),
            0u);
  EXPECT_EQ(length, kComposite.size());
  auto plain = MakeTemplate(1, {1});
  EXPECT_EQ(kq_template_get_format_data(plain.get(), 77, &data, &length), KQ_STATUS_INVALID_DATA);
  EXPECT_EQ(kq_template_get_format_data(nullptr, 77, &data, &length), KQ_STATUS_INVALID_ARGUMENT);
}

TEST_F(ContainerTest, EveryTaggedFormatComesFromItsOwnElement) {
  // 7F2E { A2 { C5, C6, C7, C8, C9 } }, each value one byte naming its tag.
  const Bytes composite =
      El(0x7F2E, El(0xA2, Cat({El(0xC5, {0xC5}), El(0xC6, {0xC6}), El(0xC7, {0xC7}),
                               El(0xC8, {0xC8}), El(0xC9, {0xC9})})));
  const struct {
    uint32_t format;
    uint8_t tag;
  } tagged[] = {{77, 0xC5}, {79, 0xC6}, {81, 0xC7}, {83, 0xC8}, {85, 0xC9}};
  const uint32_t size = static_cast<uint32_t>(composite.size());
  for (const auto& c : tagged) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(kq_composite_extract_format(composite.data(), size, c.format, &data, &length), 0u)
        << c.format;
    ASSERT_EQ(length, 1u) << c.format;
    EXPECT_EQ(data[0], c.tag) << c.format;
  }
  // The whole composite for 67, 73, 74 and (with C5 present) 78; nothing outside the table.
  for (uint32_t format : {67u, 73u, 74u, 78u}) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(kq_composite_extract_format(composite.data(), size, format, &data, &length), 0u);
    EXPECT_EQ(data, composite.data());
    EXPECT_EQ(length, size);
  }
  for (uint32_t format : {0u, 1u, 3u, 68u, 80u, 84u, 86u, 1000u}) {
    const uint8_t* data = composite.data();
    uint32_t length = 9;
    EXPECT_EQ(kq_composite_extract_format(composite.data(), size, format, &data, &length),
              KQ_STATUS_INVALID_DATA)
        << format;
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
  }
}

TEST_F(ContainerTest, SeventyNineInsideASixtySevenEntry) {
  auto composite = MakeTemplate(73, kComposite);  // type 73 reports format 67
  auto ridge = MakeTemplate(77, {0x11});
  TemplatePtr container = Merge(ridge.get(), composite.get());
  EXPECT_EQ(Formats(container.get()), (std::vector<uint32_t>{77, 67}));
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(kq_template_get_format_data(container.get(), 79, &data, &length), 0u);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(data[0], 0x79);
  ASSERT_EQ(kq_template_get_format_data(container.get(), 77, &data, &length), 0u);
  EXPECT_EQ(data[0], 0x11);  // the container's own entry, not the composite's C5
  EXPECT_EQ(kq_template_has_format(container.get(), 79), 0u);  // containers answer by entry
  EXPECT_EQ(kq_template_has_format(composite.get(), 79), 1u);
  EXPECT_EQ(kq_template_has_format(composite.get(), 81), 0u);
  EXPECT_EQ(kq_template_has_format(nullptr, 79), 0u);
}

TEST_F(ContainerTest, CardFormatsComeOutOfTheCompositeSplit) {
  // Format 2 is the whole 7F2E card, format 66 its C1 section, which kComposite lacks.
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(kq_composite_extract_format(kComposite.data(), static_cast<uint32_t>(kComposite.size()), 2, &data,
                                        &length),
            0u);
  EXPECT_EQ(data, kComposite.data());
  EXPECT_EQ(length, kComposite.size());
  EXPECT_EQ(kq_composite_extract_format(kComposite.data(), static_cast<uint32_t>(kComposite.size()), 66, &data,
                                        &length),
            KQ_STATUS_INVALID_DATA);

  // The older layout: E1 { 7F2E { 90 }, C1 }.
  const Bytes older = {0xE1, 0x0A, 0x7F, 0x2E, 0x03, 0x90, 0x01, 0x77, 0xC1, 0x02, 0x12, 0x34};
  ASSERT_EQ(kq_composite_extract_format(older.data(), static_cast<uint32_t>(older.size()), 2, &data, &length),
            0u);
  EXPECT_EQ(data, older.data() + 2);
  EXPECT_EQ(length, 6u);
  ASSERT_EQ(kq_composite_extract_format(older.data(), static_cast<uint32_t>(older.size()), 66, &data, &length),
            0u);
  EXPECT_EQ(data, older.data() + 10);
  EXPECT_EQ(length, 2u);

  // Bytes after the outer element: not a composite.
  Bytes trailing = kComposite;
  trailing.push_back(0);
  EXPECT_EQ(kq_composite_extract_format(trailing.data(), static_cast<uint32_t>(trailing.size()), 2, &data,
                                        &length),
            KQ_STATUS_INVALID_DATA);
}

TEST_F(ContainerTest, AbsentTemplateParsesEmptyAndBuildRefusesOtherVersions) {
  kq_container* empty = kq_container_parse(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->version, 0);
  EXPECT_EQ(kq_container_build(empty), nullptr);
  empty->version = 1;
  TemplatePtr built(kq_container_build(empty));
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->size, 18u);
  kq_free(empty);
  kq_container* fresh = kq_container_from_template(nullptr);
  EXPECT_EQ(fresh->version, 1);
  EXPECT_EQ(fresh->count, 0);
  kq_free(fresh);
}

// Under each failing allocation a merge or removal gives nothing or exactly the bytes it
// gives with memory to spare (never a header CRC of 0), and the readers answer as they
// always do: they need no memory of their own.
TEST_F(ContainerTest, MergeAndRemoveUnderAllocationFailure) {
  auto t1 = MakeTemplate(77, {1, 2});
  auto t2 = MakeTemplate(79, {3});
  TemplatePtr two = Merge(t1.get(), t2.get());
  const Bytes merged_back = BytesOf(Merge(two.get(), t1.get()).get());
  const Bytes merged = BytesOf(two.get());
  TemplatePtr removed_template(kq_container_remove(two.get(), 77, nullptr, nullptr));
  const Bytes removed = BytesOf(removed_template.get());
  auto same_or_nothing = [](kq_template* t, const Bytes& want) {
    if (t != nullptr) {
      EXPECT_EQ(BytesOf(t), want);
    }
    kq_template_delete(t);
  };
  matcher_testing::ForEachAllocationFailure([&] {
    same_or_nothing(kq_template_merge(two.get(), t1.get()), merged_back);
    same_or_nothing(kq_template_merge(t1.get(), t2.get()), merged);
    same_or_nothing(kq_container_remove(two.get(), 77, nullptr, nullptr), removed);
  });
  matcher_testing::ForEachAllocationFailure([&] {
    EXPECT_EQ(kq_container_has(two.get(), 79), 1u);
    EXPECT_EQ(kq_template_has_format(two.get(), 77), 1u);
    EXPECT_EQ(kq_container_is_empty(two.get()), 0u);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(kq_container_find(two.get(), 79, &data, &length), KQ_STATUS_OK);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(kq_template_get_format_data(two.get(), 77, &data, &length), KQ_STATUS_OK);
    EXPECT_EQ(length, 2u);
  });
}

}  // namespace
