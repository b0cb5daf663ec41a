#include "fingerprint/matcher/extract/minutiae_extractor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/card_record.h"
#include "fingerprint/matcher/extract/composite.h"
#include "fingerprint/matcher/extract/fmr_record.h"
#include "fingerprint/matcher/extract/minutiae_formats.h"
#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class MinutiaeExtractorTest : public MatcherTest {};

uint32_t Size32(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

TEST_F(MinutiaeExtractorTest, MapsTheOrderSetting) {
  const struct {
    uint32_t setting;
    uint8_t code;
  } cases[] = {{0, 21}, {0x0E, 19}, {0x0C, 3}, {0x1C, 21}, {0x04, 1}, {0x06, 17},
               {0x08, 2}, {0x12, 20}, {0x10, 4}, {0x11, 4}, {0x13, 4}, {0x00 | 3, 21}};
  for (const auto& c : cases) {
    EXPECT_EQ(kq_minutiae_order_code(c.setting), c.code) << std::hex << c.setting;
  }
}

TEST_F(MinutiaeExtractorTest, ChoosesTheWorkingSize) {
  PropertiesPtr props(kq_properties_create());
  PropertiesPtr at_650(kq_properties_create());
  ASSERT_EQ(kq_setting_set(at_650.get(), "kq.extractor.dpi", 650), 0u);
  const struct {
    const char* name;
    kq_properties* props;
    uint32_t mode;
    uint16_t resolution, rows, columns;
    uint16_t out_resolution, out_rows, out_columns;
  } cases[] = {
      // 157 x 157 would round to 168 at 533 dpi, but 508 is within 8 of 500.
      {"508 dpi is not resampled", props.get(), 1, 508, 160, 160, 508, 160, 160},
      {"650 dpi target", at_650.get(), 1, 500, 120, 160, 650, 156, 208},
      {"650 dpi, the other side smaller", at_650.get(), 1, 500, 160, 120, 650, 208, 156},
      {"half at 325 dpi", at_650.get(), 2, 500, 120, 160, 325, 78, 104},
      {"half: 329 dpi is within 4 of 325", at_650.get(), 2, 329, 100, 100, 329, 100, 100},
      {"half: 330 dpi is not", at_650.get(), 2, 330, 100, 100, 337, 102, 102},
      {"square at 400 dpi", props.get(), 1, 400, 100, 100, 528, 132, 132},
      {"150 x 200 at 650 dpi", props.get(), 1, 650, 150, 200, 520, 120, 160},
  };
  for (const auto& c : cases) {
    uint16_t r1 = 0, r2 = 0, rows = 0, columns = 0;
    ASSERT_EQ(kq_minutiae_working_size(c.mode, c.props, c.resolution, c.resolution, c.rows, c.columns,
                                       &r1, &r2, &rows, &columns),
              0u)
        << c.name;
    EXPECT_EQ(r1, c.out_resolution) << c.name;
    EXPECT_EQ(r2, c.out_resolution) << c.name;
    EXPECT_EQ(rows, c.out_rows) << c.name;
    EXPECT_EQ(columns, c.out_columns) << c.name;
  }
  // The table slots: the fast one works like the standard one, the half one at mode 2.
  int32_t r1 = 0, r2 = 0, s1 = 0, s2 = 0;
  ASSERT_EQ(kq_minutiae_extractor_half.working_size(at_650.get(), 500, 500, 120, 160, &r1, &r2, &s1, &s2), 0u);
  EXPECT_EQ(r1, 325);
  EXPECT_EQ(s2, 104);
  ASSERT_EQ(kq_minutiae_extractor_fast.working_size(at_650.get(), 500, 500, 120, 160, &r1, &r2, &s1, &s2), 0u);
  EXPECT_EQ(s1, 156);
  EXPECT_EQ(kq_minutiae_extractor_std.working_size(props.get(), 0, 500, 120, 160, &r1, &r2, &s1, &s2), 1u);
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(s1, 120);
  EXPECT_EQ(kq_minutiae_extractor_std.working_size(props.get(), 500, 500, 0, 160, &r1, &r2, &s1, &s2), 1u);
}

// A print as an image the library copies (or, wrapped, one whose pixels it may free).
ImagePtr OwnImage(const fpsynth::Impression& imp, uint16_t resolution, uint32_t impression) {
  return ImagePtr(kq_image_create(static_cast<uint16_t>(imp.height), static_cast<uint16_t>(imp.width),
                                  resolution, resolution, imp.pixels.data(), impression));
}

ImagePtr WrappedImage(const fpsynth::Impression& imp, uint16_t resolution) {
  auto* pixels = static_cast<uint8_t*>(kq_malloc(imp.pixels.size()));
  if (pixels == nullptr) return nullptr;
  std::memcpy(pixels, imp.pixels.data(), imp.pixels.size());
  kq_image* image = kq_image_wrap(static_cast<uint16_t>(imp.height), static_cast<uint16_t>(imp.width),
                                  resolution, resolution, pixels, 0);
  if (image == nullptr) {
    kq_free(pixels);
    return nullptr;
  }
  image->release_callback = kq_free;
  image->release_context = pixels;
  kq_image_mark_consumable(image);
  return ImagePtr(image);
}

class ExtractorOnAPrint : public MinutiaeExtractorTest {
 protected:
  static void SetUpTestSuite() { print_ = new fpsynth::Impression(MakePrint(51, 160, 160)); }
  static void TearDownTestSuite() {
    delete print_;
    print_ = nullptr;
  }
  static fpsynth::Impression* print_;
};
fpsynth::Impression* ExtractorOnAPrint::print_ = nullptr;

struct Parts {
  Bytes c1, c2, c3;
};

Parts SplitOf(const kq_template* t) {
  Parts p;
  kq_tlv_element c1{}, c2{}, c3{};
  EXPECT_EQ(kq_composite_split(kq_template_get_data(t), kq_template_get_size(t), nullptr, &c1, &c2, &c3), 0u);
  p.c1 = ValueOf(c1);
  p.c2 = ValueOf(c2);
  p.c3 = ValueOf(c3);
  return p;
}

TEST_F(ExtractorOnAPrint, DeliversEveryRequestedType) {
  PropertiesPtr props(kq_properties_create());
  const struct {
    uint32_t requested;
    uint32_t result;
    uint32_t record_version;  // 20 or 30 for records, 0 for cards and composites
    bool composite;
    bool fine;
    bool image;
  } cases[] = {
      {1, 1, 30, false, false, false}, {2, 2, 0, false, false, false},
      {3, 3, 30, false, false, false}, {4, 1, 20, false, false, false},
      {5, 2, 0, false, false, false},  {6, 3, 20, false, false, false},
      {67, 67, 0, true, false, false}, {72, 72, 0, true, false, true},
      {73, 67, 0, true, false, false}, {74, 67, 0, true, true, false},
      {75, 72, 0, true, true, true},
  };
  for (const auto& c : cases) {
    ImagePtr image = OwnImage(*print_, 500, 0);
    kq_template* out = nullptr;
    ASSERT_EQ(kq_minutiae_extractor_std.extract(props.get(), image.get(), kq_context_default(), c.requested, &out),
              0u)
        << c.requested;
    TemplatePtr t(out);
    ASSERT_NE(t, nullptr) << c.requested;
    EXPECT_EQ(kq_template_get_type(t.get()), c.result) << c.requested;
    const Bytes bytes = BytesOf(t.get());
    if (c.record_version != 0) {
      EXPECT_EQ(kq_fmr_version(bytes.data(), bytes.size()), c.record_version) << c.requested;
      continue;
    }
    kq_minutiae_record read{};
    if (!c.composite) {
      ASSERT_EQ(kq_card_to_record(bytes.data(), Size32(bytes), &read), 0u) << c.requested;
      EXPECT_GT(read.count, 0) << c.requested;
      continue;
    }
    ASSERT_EQ(kq_composite_to_record(bytes.data(), Size32(bytes), &read), 0u) << c.requested;
    EXPECT_GT(read.count, 0) << c.requested;
    const Parts p = SplitOf(t.get());
    EXPECT_EQ(p.c3, Bytes({1, 160, 0, 160, 0, 0})) << c.requested;
    ASSERT_FALSE(p.c1.empty()) << c.requested;
    EXPECT_EQ(p.c1[0] == 0, c.fine) << c.requested;
    EXPECT_EQ(p.c2.size(), c.image ? 15u + 160 * 160 : 0u) << c.requested;
  }
  kq_template* out = nullptr;
  ImagePtr image = OwnImage(*print_, 500, 0);
  for (uint32_t refused : {0u, 7u, 66u, 77u, 76u}) {
    EXPECT_EQ(kq_minutiae_extract_std(props.get(), image.get(), nullptr, refused, &out), 1u) << refused;
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ExtractorOnAPrint, ResamplesToTheWorkingResolution) {
  PropertiesPtr props(kq_properties_create());
  ASSERT_EQ(kq_setting_set(props.get(), "kq.extractor.dpi", 650), 0u);
  fpsynth::Impression wide = MakePrint(52, 160, 120);
  ImagePtr image = OwnImage(wide, 500, 0);
  kq_template* out = nullptr;
  ASSERT_EQ(kq_minutiae_extract_std(props.get(), image.get(), nullptr, 67, &out), 0u);
  TemplatePtr t(out);
  EXPECT_EQ(SplitOf(t.get()).c3, Bytes({1, 156, 0, 208, 0, 0}));
  // The caller's image keeps its pixels and size.
  EXPECT_NE(kq_image_get_data(image.get()), nullptr);
  EXPECT_EQ(kq_image_get_rows(image.get()), 120);
}

TEST_F(ExtractorOnAPrint, HandsOverPixelsTheLibraryMayFree) {
  PropertiesPtr props(kq_properties_create());
  // A wrapped image at the working resolution: its pixels go to the driver, so the image
  // record of type 72 carries none, and the image has lost them afterwards.
  ImagePtr wrapped = WrappedImage(*print_, 500);
  kq_template* out = nullptr;
  ASSERT_EQ(kq_minutiae_extract_std(props.get(), wrapped.get(), nullptr, 72, &out), 0u);
  TemplatePtr t(out);
  const Parts p = SplitOf(t.get());
  EXPECT_TRUE(p.c2.empty());
  EXPECT_EQ(p.c3, Bytes({1, 160, 0, 160, 0, 0}));
  EXPECT_EQ(kq_image_get_data(wrapped.get()), nullptr);

  // Resampled: the wrapped input loses its pixels too.
  ImagePtr at_400 = WrappedImage(*print_, 400);
  ASSERT_EQ(kq_minutiae_extract_std(props.get(), at_400.get(), nullptr, 4, &out), 0u);
  TemplatePtr record(out);
  EXPECT_EQ(kq_image_get_data(at_400.get()), nullptr);
  kq_minutiae_record read{};
  ASSERT_EQ(kq_fmr_read_iso2005(kq_template_get_data(record.get()), kq_template_get_size(record.get()), &read), 0u);
  EXPECT_EQ(read.image_height, 204);  // 160 at 400 dpi: 200 at 500, rounded up to 204 (510 dpi)
}

TEST_F(ExtractorOnAPrint, PassesTheContextAndImageWords) {
  PropertiesPtr props(kq_properties_create());
  kq_context* context = kq_context_create(7, nullptr);
  ImagePtr image = OwnImage(*print_, 500, 2);
  kq_template* out = nullptr;
  ASSERT_EQ(kq_minutiae_extract_std(props.get(), image.get(), context, 4, &out), 0u);
  TemplatePtr t(out);
  kq_minutiae_record read{};
  ASSERT_EQ(kq_fmr_read_iso2005(kq_template_get_data(t.get()), kq_template_get_size(t.get()), &read), 0u);
  EXPECT_EQ(read.finger_position, 7);
  EXPECT_EQ(read.impression_type, 2);
  // An impression type the driver refuses comes back translated.
  ImagePtr bad = OwnImage(*print_, 500, 4);
  EXPECT_EQ(kq_minutiae_extract_std(props.get(), bad.get(), context, 4, &out),
            kq_status_from_internal(14));
  EXPECT_EQ(out, nullptr);
  kq_context_release(context);

  // "kq.max_minutiae" bounds the record.
  ASSERT_EQ(kq_setting_set(props.get(), "kq.max_minutiae", 12), 0u);
  ASSERT_EQ(kq_minutiae_extract_std(props.get(), image.get(), nullptr, 4, &out), 0u);
  TemplatePtr few(out);
  ASSERT_EQ(kq_fmr_read_iso2005(kq_template_get_data(few.get()), kq_template_get_size(few.get()), &read), 0u);
  EXPECT_LE(read.count, 12);
}

TEST_F(ExtractorOnAPrint, AddsTheTracingSummaryForSmallSensors) {
  const struct {
    uint32_t sensor_size;
    uint32_t no_curvature;
    bool summary;
  } cases[] = {{4, 0, true}, {7, 0, true}, {9, 0, true}, {3, 0, false}, {10, 0, false}, {6, 1, false}};
  for (const auto& c : cases) {
    PropertiesPtr props(kq_properties_create());
    ASSERT_EQ(kq_setting_set_sensor_size(props.get(), c.sensor_size), 0u);
    ASSERT_EQ(kq_setting_set(props.get(), "kq.qox.no_ridge_curvature", c.no_curvature), 0u);
    ImagePtr image = OwnImage(*print_, 500, 0);
    kq_template* out = nullptr;
    ASSERT_EQ(kq_minutiae_extract_std(props.get(), image.get(), nullptr, 74, &out), 0u);
    TemplatePtr t(out);
    const uint16_t path[] = {0xA2, 0xC8};
    kq_tlv_element summary{};
    EXPECT_EQ(kq_card_find_path(kq_template_get_data(t.get()), kq_template_get_size(t.get()), path, 2,
                                &summary) == 0,
              c.summary)
        << c.sensor_size << " " << c.no_curvature;
  }
}

TEST_F(ExtractorOnAPrint, TheHalfExtractorWorksAtHalfResolution) {
  PropertiesPtr props(kq_properties_create());
  fpsynth::Impression half = MakePrint(53, 80, 80);
  ImagePtr image = OwnImage(half, 250, 0);
  kq_template* out = nullptr;
  ASSERT_EQ(kq_minutiae_extract_half(props.get(), image.get(), nullptr, 67, &out), 0u);
  TemplatePtr t(out);
  EXPECT_EQ(SplitOf(t.get()).c3, Bytes({1, 160, 0, 160, 0, 0}));
  ASSERT_EQ(kq_minutiae_extract_fast(props.get(), image.get(), nullptr, 4, &out), 0u);
  TemplatePtr fast(out);
}

TEST_F(ExtractorOnAPrint, ReleasesEverythingWhenMemoryRunsOut) {
  PropertiesPtr props(kq_properties_create());
  fpsynth::Impression small = MakePrint(54, 72, 72);
  ForEachAllocationFailure([&] {
    ImagePtr image = WrappedImage(small, 400);
    if (image == nullptr) return;
    kq_template* out = nullptr;
    const kq_status status = kq_minutiae_extract_std(props.get(), image.get(), nullptr, 67, &out);
    if (status != 0) {
      EXPECT_EQ(out, nullptr);
    }
    kq_template_delete(out);
  });
}

}  // namespace
}  // namespace matcher_testing
