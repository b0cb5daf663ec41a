#include "fingerprint/matcher/extract/extraction_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/card_record.h"
#include "fingerprint/matcher/extract/composite.h"
#include "fingerprint/matcher/extract/fmr_record.h"
#include "fingerprint/matcher/extract/minutiae_formats.h"
#include "fingerprint/matcher/extract/minutiae_set.h"
#include "fingerprint/matcher/extract/spectral_section.h"
#include "fingerprint/matcher/extract/test_pattern.h"
#include "fingerprint/matcher/image/card_minutiae.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class ExtractionDriverTest : public MatcherTest {};

Bytes Print(uint64_t seed, int side) { return MakePrint(seed, side, side).pixels; }

// What one driver call gives.
struct Result {
  uint32_t status = 99;
  Bytes bytes;
  uint32_t size = 0;
};

struct Call {
  uint8_t position = 1;
  uint8_t impression = 0;
  uint8_t minimum = 0;
  uint8_t maximum = 64;
  uint8_t order = 0x15;
  uint16_t flags = 0;
  uint8_t type = KQ_EXTRACT_OUTPUT_ISO;
};

// Runs the driver on a copy of pixels (a kq_malloc copy handed over under
// KQ_EXTRACT_OWN_PIXELS) and frees its output.
Result Extract(const Bytes& pixels, uint16_t rows, uint16_t columns, const Call& c) {
  Result r;
  Bytes copy = pixels;
  uint8_t* input = copy.data();
  if (c.flags & KQ_EXTRACT_OWN_PIXELS) {
    input = static_cast<uint8_t*>(kq_malloc(pixels.size()));
    std::memcpy(input, pixels.data(), pixels.size());
  }
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  r.size = 77;
  r.status = kq_extract_minutiae(input, rows, columns, c.position, c.impression, 0, c.minimum,
                                 c.maximum, c.order, c.flags, c.type, &out, &r.size);
  if (out != nullptr && c.type != KQ_EXTRACT_OUTPUT_SET) {
    r.bytes.assign(out, out + r.size);
    EXPECT_EQ(kq_extract_free(out), 0u);
  } else if (out != nullptr) {
    kq_extract_context_release(reinterpret_cast<kq_extract_context*>(out));
    r.bytes = {1};
  }
  return r;
}

class DriverOnAPrint : public ExtractionDriverTest {
 protected:
  static void SetUpTestSuite() { print_ = new Bytes(Print(41, 160)); }
  static void TearDownTestSuite() {
    delete print_;
    print_ = nullptr;
  }
  Result Run(const Call& c) { return Extract(*print_, 160, 160, c); }
  static Bytes* print_;
};
Bytes* DriverOnAPrint::print_ = nullptr;

TEST_F(DriverOnAPrint, ChecksItsArgumentsBeforeThePipeline) {
  const struct {
    const char* name;
    Call call;
    uint32_t status;
  } cases[] = {
      {"finger position 11", {11, 0}, 14},
      {"impression type 4", {1, 4}, 14},
      {"impression type 29", {1, 29}, 0},
      {"order 0x25", {1, 0, 0, 64, 0x25}, 14},
      {"order 0x06", {1, 0, 0, 64, 0x06}, 14},
      {"order 0x10", {1, 0, 0, 64, 0x10}, 14},
      {"order 0x15", {1, 0, 0, 64, 0x15}, 0},
      {"order 0x01", {1, 0, 0, 64, 0x01}, 0},
  };
  for (const auto& c : cases) {
    for (uint16_t own : {uint16_t{0}, uint16_t{KQ_EXTRACT_OWN_PIXELS}}) {
      Call call = c.call;
      call.flags = own;
      const Result r = Run(call);
      EXPECT_EQ(r.status, c.status) << c.name << " own " << own;
      EXPECT_EQ(r.bytes.empty(), c.status != 0) << c.name;
      if (c.status != 0) {
        EXPECT_EQ(r.size, 0u) << c.name;
      }
    }
  }
  // The fixture's leak check shows that handed-over pixels were released on the refused
  // paths; a second release would be reported by the sanitizers.
}

TEST_F(ExtractionDriverTest, TheTestPatternGives5WithNoOutputLeftBehind) {
  const Bytes pattern(kq_test_pattern, kq_test_pattern + sizeof(kq_test_pattern));
  for (uint16_t flags : {uint16_t{0}, uint16_t{KQ_EXTRACT_OWN_PIXELS}}) {
    for (uint8_t type : {1, 2, 8}) {
      Call call;
      call.flags = flags;
      call.type = type;
      const Result r = Extract(pattern, 16, 16, call);
      EXPECT_EQ(r.status, 5u);
      EXPECT_TRUE(r.bytes.empty());
      EXPECT_EQ(r.size, 0u);
    }
  }
  Call bad;
  bad.position = 12;
  EXPECT_EQ(Extract(pattern, 16, 16, bad).status, 14u);
  Bytes changed = pattern;
  changed[0] ^= 1;
  EXPECT_NE(Extract(changed, 16, 16, Call{}).status, 5u);
}

TEST_F(DriverOnAPrint, RefusesTooFewMinutiae) {
  Call iso;
  const Result all = Run(iso);
  ASSERT_EQ(all.status, 0u);
  kq_minutiae_record read{};
  ASSERT_EQ(kq_fmr_read_iso2005(all.bytes.data(), all.bytes.size(), &read), 0u);
  ASSERT_GT(read.count, 0);
  ASSERT_LT(read.count, 255);
  Call enough = iso;
  enough.minimum = read.count;
  EXPECT_EQ(Run(enough).status, 0u);
  Call one_more = iso;
  one_more.minimum = static_cast<uint8_t>(read.count + 1);
  const Result refused = Run(one_more);
  EXPECT_EQ(refused.status, 24u);
  EXPECT_TRUE(refused.bytes.empty());
  EXPECT_EQ(refused.size, 0u);
}

TEST_F(DriverOnAPrint, WritesIsoAndAnsiRecordsWithTheirBlocks) {
  Call plain;
  plain.maximum = 30;
  plain.position = 3;
  const Result iso2005 = Run(plain);
  ASSERT_EQ(iso2005.status, 0u);
  kq_minutiae_record r2005{};
  ASSERT_EQ(kq_fmr_read_iso2005(iso2005.bytes.data(), iso2005.bytes.size(), &r2005), 0u);
  EXPECT_GT(r2005.count, 5);
  EXPECT_LE(r2005.count, 30);
  EXPECT_EQ(r2005.finger_position, 3);
  EXPECT_EQ(iso2005.size, kq_fmr_record_length(iso2005.bytes.data(), iso2005.bytes.size()));

  Call second = plain;
  second.flags = KQ_EXTRACT_SECOND_WRITER;
  const Result iso2011 = Run(second);
  ASSERT_EQ(iso2011.status, 0u);
  kq_minutiae_record r2011{};
  ASSERT_EQ(kq_fmr_read_iso2011(iso2011.bytes.data(), iso2011.bytes.size(), &r2011), 0u);
  EXPECT_EQ(r2011.product_id, KQ_EXTRACT_CAPTURE_PRODUCT);
  ASSERT_EQ(r2011.count, r2005.count);
  for (uint32_t i = 0; i < r2005.count; ++i) EXPECT_EQ(r2011.minutiae[i].x, r2005.minutiae[i].x);

  Call blocks = plain;
  blocks.flags = KQ_EXTRACT_QUALITY_GRID | KQ_EXTRACT_ORIENTATION_MAP | KQ_EXTRACT_FREQUENCY_MAP;
  const Result with_blocks = Run(blocks);
  ASSERT_EQ(with_blocks.status, 0u);
  for (uint16_t type : {KQ_FMR_BLOCK_ZONAL_QUALITY, KQ_FMR_BLOCK_MAP_A, KQ_FMR_BLOCK_MAP_B}) {
    EXPECT_NE(kq_fmr_extended_find(with_blocks.bytes.data(), with_blocks.bytes.size(), type), nullptr)
        << std::hex << type;
  }
  EXPECT_EQ(kq_fmr_extended_find(iso2005.bytes.data(), iso2005.bytes.size(), KQ_FMR_BLOCK_MAP_A),
            nullptr);

  for (uint16_t flags : {uint16_t{0}, uint16_t{KQ_EXTRACT_SECOND_WRITER}}) {
    Call ansi = plain;
    ansi.type = KQ_EXTRACT_OUTPUT_ANSI;
    ansi.flags = flags;
    const Result r = Run(ansi);
    ASSERT_EQ(r.status, 0u);
    kq_minutiae_record read{};
    ASSERT_EQ(kq_fmr_read_ansi(r.bytes.data(), r.bytes.size(), &read), 0u);
    EXPECT_EQ(read.count, r2005.count);
    EXPECT_EQ(kq_fmr_version(r.bytes.data(), r.bytes.size()), flags != 0 ? 30u : 20u);
  }
}

TEST_F(DriverOnAPrint, WritesCardsWithTheirQualityElement) {
  Call card;
  card.type = KQ_EXTRACT_OUTPUT_CARD;
  card.maximum = 40;
  card.flags = KQ_EXTRACT_CARD_QUALITY | KQ_EXTRACT_CORES | KQ_EXTRACT_DELTAS;
  for (uint16_t writer : {uint16_t{0}, uint16_t{KQ_EXTRACT_SECOND_WRITER}}) {
    card.flags = static_cast<uint16_t>(card.flags | writer);
    const Result r = Run(card);
    ASSERT_EQ(r.status, 0u);
    kq_minutiae_record read{};
    ASSERT_EQ(kq_card_to_record(r.bytes.data(), r.size, &read), 0u);
    EXPECT_GT(read.count, 5);
    EXPECT_LE(read.count, 40);
    // The card reader accepts the quality element: one byte per card minutia.
    uint8_t scratch[KQ_CARD_SCRATCH_BYTES];
    kq_card_minutia minutiae[KQ_CARD_MAX_MINUTIAE];
    uint8_t count = 0, has_quality = 0;
    ASSERT_EQ(kq_card_read_minutiae(r.bytes.data(), r.size, 128, scratch, minutiae, &count,
                                    &has_quality),
              0u);
    EXPECT_EQ(count, read.count);
    EXPECT_EQ(has_quality, 1);
    kq_tlv_element minutiae_element{};
    EXPECT_EQ(kq_card_find(r.bytes.data(), r.size, 1, writer != 0 ? 0x81 : 0x90, &minutiae_element), 0u);
  }
  // Without both map flags a card stays a card: no A2.
  Call only_orientation = card;
  only_orientation.flags = KQ_EXTRACT_ORIENTATION_MAP;
  const Result plain = Run(only_orientation);
  ASSERT_EQ(plain.status, 0u);
  kq_tlv_element sections{};
  EXPECT_EQ(kq_card_find_path(plain.bytes.data(), plain.size, std::vector<uint16_t>{0xA2}.data(), 1,
                              &sections),
            4u);
}

struct Parts {
  uint32_t status = 99;
  Bytes c1, c2, c3;
};

Parts SplitOf(const Result& r) {
  Parts p;
  kq_tlv_element c1{}, c2{}, c3{};
  p.status = kq_composite_split(r.bytes.data(), r.size, nullptr, &c1, &c2, &c3);
  p.c1 = ValueOf(c1);
  p.c2 = ValueOf(c2);
  p.c3 = ValueOf(c3);
  return p;
}

TEST_F(DriverOnAPrint, WritesCompositesWithMapsImageAndSize) {
  const struct {
    const char* name;
    uint8_t type;
    uint16_t flags;
    bool image;
    Bytes size_record;
  } cases[] = {
      {"type 67", 2, 0x430, false, {1, 160, 0, 160, 0, 0}},
      {"type 72", 2, 0x630, true, {1, 160, 0, 160, 0, 0}},
      {"type 72 with handed-over pixels", 2, 0x2630, false, {1, 160, 0, 160, 0, 0}},
      {"type 74 with fine maps", 2, 0x4B0, false, {1, 160, 0, 160, 0, 0}},
      {"type 73", 4, 0, false, {1, 160, 0, 160, 0, 0}},
  };
  for (const auto& c : cases) {
    Call call;
    call.type = c.type;
    call.flags = c.flags;
    const Result r = Run(call);
    ASSERT_EQ(r.status, 0u) << c.name;
    const Parts p = SplitOf(r);
    ASSERT_EQ(p.status, 0u) << c.name;
    EXPECT_EQ(p.c3, c.size_record) << c.name;
    uint16_t rows = 0, columns = 0;
    ASSERT_EQ(kq_spectral_section_expand(p.c1.data(), p.c1.size(), nullptr, nullptr, nullptr, nullptr,
                                         &rows, &columns, 0, nullptr, nullptr),
              0u)
        << c.name;
    EXPECT_GT(rows * columns, 0) << c.name;
    if (c.image) {
      ASSERT_EQ(p.c2.size(), 15u + 160 * 160) << c.name;
      EXPECT_EQ(Bytes(p.c2.begin() + 15, p.c2.end()), *print_) << c.name;
    } else {
      EXPECT_TRUE(p.c2.empty()) << c.name;
    }
    // The fine grid only when asked for: the prefixed form of the section.
    EXPECT_EQ(p.c1[0] == 0, (c.flags & KQ_EXTRACT_FINE_MAPS) != 0) << c.name;
    kq_minutiae_record read{};
    EXPECT_EQ(kq_composite_to_record(r.bytes.data(), r.size, &read), 0u) << c.name;
  }
}

TEST_F(DriverOnAPrint, AppendsTheTracingBlocks) {
  Call call;
  call.type = KQ_EXTRACT_OUTPUT_CARD;
  call.flags = 0x430 | KQ_EXTRACT_TRACE_SUMMARY | KQ_EXTRACT_TRACE_FEATURES;
  const Result r = Run(call);
  ASSERT_EQ(r.status, 0u);
  const uint16_t summary_path[] = {0xA2, 0xC8};
  kq_tlv_element summary{};
  ASSERT_EQ(kq_card_find_path(r.bytes.data(), r.size, summary_path, 2, &summary), 0u);
  EXPECT_EQ(summary.length, 4u);
  const uint16_t features_path[] = {0xA2, 0xC9};
  kq_tlv_element features{};
  ASSERT_EQ(kq_card_find_path(r.bytes.data(), r.size, features_path, 2, &features), 0u);
  kq_tlv_element root{};
  ASSERT_EQ(kq_tlv_parse_checked(features.value, &root, features.length), features.length);
  EXPECT_EQ(root.tag, 0xF0u);
  // Every entry holds its index (0..56, rising) and some bytes.
  uint32_t offset = 0, entries = 0;
  int last_index = -1;
  while (offset < root.length) {
    kq_tlv_element entry{};
    const uint32_t used = kq_tlv_parse_checked(root.value + offset, &entry, root.length - offset);
    ASSERT_GT(used, 0u);
    ASSERT_EQ(entry.tag, 0xF1u);
    kq_tlv_element index{}, bytes{};
    ASSERT_EQ(kq_tlv_find(entry.value, entry.length, 0xC0, &index), 1u);
    ASSERT_EQ(kq_tlv_find(entry.value, entry.length, 0xC1, &bytes), 1u);
    ASSERT_EQ(index.length, 1u);
    EXPECT_GT(int(index.value[0]), last_index);
    EXPECT_LT(index.value[0], KQ_TRACE_FEATURE_SLOTS);
    last_index = index.value[0];
    EXPECT_GT(bytes.length, 0u);
    offset += used;
    ++entries;
  }
  EXPECT_GT(entries, 0u);
}

TEST_F(DriverOnAPrint, HandsOutTheSetForType8AndNothingForUnknownTypes) {
  Call set_call;
  set_call.type = KQ_EXTRACT_OUTPUT_SET;
  set_call.maximum = 20;
  uint8_t* out = nullptr;
  uint32_t size = 0;
  Bytes copy = *print_;
  ASSERT_EQ(kq_extract_minutiae(copy.data(), 160, 160, 1, 0, 0, 0, 20, 0x15, 0, 8, &out, &size), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(size, KQ_EXTRACT_SET_SIZE);
  auto* set = reinterpret_cast<kq_extract_context*>(out);
  EXPECT_LE(set->record.count, 20);
  EXPECT_GT(set->record.count, 0);
  EXPECT_EQ(set->record.product_id, KQ_EXTRACT_CAPTURE_PRODUCT);
  kq_extract_context_release(set);

  Call unknown;
  unknown.type = 5;
  const Result r = Run(unknown);
  EXPECT_EQ(r.status, 0u);
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_EQ(kq_extract_free(nullptr), 0u);
}

TEST_F(DriverOnAPrint, HalfResolutionCompositesRecordTheFullSize) {
  // At 250 dpi the same frame is 80 x 80; the size record gives the 500 dpi size.
  Bytes half(80 * 80);
  for (int r = 0; r < 80; ++r) {
    for (int c = 0; c < 80; ++c) half[r * 80 + c] = (*print_)[(2 * r) * 160 + 2 * c];
  }
  Call call;
  call.type = KQ_EXTRACT_OUTPUT_CARD;
  call.flags = 0x430 | KQ_EXTRACT_HALF;
  const Result r = Extract(half, 80, 80, call);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(SplitOf(r).c3, Bytes({1, 160, 0, 160, 0, 0}));
}

// Every allocation of the driver, the pipeline and the writers fails in turn, on a small
// frame: whatever the status, nothing is left behind (the fixture counts the blocks), the
// handed-over pixels go exactly once, and a failed call hands out nothing.
TEST_F(ExtractionDriverTest, ReleasesEverythingWhenMemoryRunsOut) {
  const Bytes print = Print(43, 72);
  for (const Call& c : {Call{1, 0, 0, 64, 0x15, 0x2000 | 0x0E, 1},
                        Call{1, 0, 0, 64, 0x15, 0x2000 | 0xC4F0, 2},
                        Call{1, 0, 0, 64, 0x15, 0x0230, 2},
                        Call{1, 0, 0, 64, 0x15, 0x0400, 3},
                        Call{1, 0, 0, 64, 0x15, 0x2000, 4},
                        Call{1, 0, 0, 64, 0x15, 0x2000, 8}}) {
    SCOPED_TRACE(c.type);
    uint32_t failures = 0;
    ForEachAllocationFailure([&] {
      uint8_t* input = nullptr;
      Bytes copy;
      if (c.flags & KQ_EXTRACT_OWN_PIXELS) {
        input = static_cast<uint8_t*>(kq_malloc(print.size()));
        if (input == nullptr) return;
        std::memcpy(input, print.data(), print.size());
      } else {
        copy = print;
        input = copy.data();
      }
      uint8_t* out = nullptr;
      uint32_t size = 0;
      const uint32_t status =
          kq_extract_minutiae(input, 72, 72, 1, 0, 0, 0, 64, 0x15, c.flags, c.type, &out, &size);
      if (status != 0) {
        ++failures;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
      } else if (!kq_alloc_failure_hit()) {
        EXPECT_NE(out, nullptr);
      }
      if (c.type == KQ_EXTRACT_OUTPUT_SET) {
        kq_extract_context_release(reinterpret_cast<kq_extract_context*>(out));
      } else {
        kq_extract_free(out);
      }
    });
    EXPECT_GT(failures, 0u);
  }
}

TEST_F(DriverOnAPrint, ReadsTheImageSizeOfATemplate) {
  Call call;
  call.type = KQ_EXTRACT_OUTPUT_CARD;
  call.flags = 0x430;
  const Result r = Run(call);
  ASSERT_EQ(r.status, 0u);
  TemplatePtr composite = MakeTemplate(67, r.bytes);
  TemplatePtr other = MakeTemplate(77, {1, 2, 3});
  TemplatePtr container(kq_template_merge(composite.get(), other.get()));
  ASSERT_EQ(kq_template_get_type(container.get()), 84u);
  for (const kq_template* t : {composite.get(), container.get()}) {
    uint16_t first = 0, second = 0;
    uint8_t extra = 9;
    ASSERT_EQ(kq_template_get_image_size(t, &first, &second, &extra), 0u);
    EXPECT_EQ(first, 160);
    EXPECT_EQ(second, 160);
    EXPECT_EQ(extra, 0);
  }

  const struct {
    const char* name;
    Bytes bytes;
    uint32_t status;
    uint16_t side;
  } cases[] = {
      {"no size record", El(0x7F2E, Cat({El(0xA1, {}), El(0xA2, {})})), 5, 0},
      {"a 4-byte size record", El(0x7F2E, El(0xA2, El(0xC3, {1, 2, 0, 3}))), 5, 0},
      {"version 2", El(0x7F2E, El(0xA2, El(0xC3, {2, 2, 0, 3, 0}))), 5, 0},
      {"not a composite", {1, 2, 3}, 5, 192},
      {"a 5-byte size record", El(0x7F2E, El(0xA2, El(0xC3, {1, 2, 1, 3, 0}))), 0, 258},
  };
  for (const auto& c : cases) {
    TemplatePtr t = MakeTemplate(67, c.bytes);
    uint16_t first = 7, second = 7;
    uint8_t extra = 7;
    EXPECT_EQ(kq_template_get_image_size(t.get(), &first, &second, &extra), c.status) << c.name;
    EXPECT_EQ(first, c.side) << c.name;
    EXPECT_EQ(extra, 0) << c.name;
  }
  TemplatePtr keypoints = MakeTemplate(79, {4});
  TemplatePtr without_67(kq_template_merge(other.get(), keypoints.get()));
  ASSERT_EQ(kq_template_get_type(without_67.get()), 84u);
  uint16_t first = 0;
  EXPECT_NE(kq_template_get_image_size(without_67.get(), &first, nullptr, nullptr), 0u);
  EXPECT_EQ(first, 192);
}

}  // namespace
}  // namespace matcher_testing
