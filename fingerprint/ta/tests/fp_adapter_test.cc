// The matching-library adapter: what it relies on in the real library, its entry table and
// small entries, option blocks and algorithm selection, preprocessing, template records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fingerprint/matcher/assess/fake_diff_score.h"
#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/image/box_filter.h"
#include "fingerprint/matcher/image/preprocessors.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/libfpalgorithm.h"
#include "fingerprint/matcher/tests/generator_print.h"

namespace {

std::vector<uint8_t> Print(uint64_t seed, int width, int height) {
  return matcher_testing::MakePrint(seed, width, height).pixels;
}

// Installs a parameter set of the test's own for the adapter to read.
class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fp_algo_reset_for_testing();
    std::memset(&config_, 0, sizeof config_);
    saved_ = fp_config;
    fp_config = &config_;
  }
  void TearDown() override {
    fp_config = saved_;
    fp_algo_reset_for_testing();
  }

  struct fp_config config_;
  struct fp_config* saved_ = nullptr;
};

// ---- What the adapter relies on in the library ----

TEST(LibraryContract, FormatIdsOfTemplateTypes) {
  const struct {
    uint32_t type;
    uint32_t format;
  } cases[] = {{5, 2}, {4, 1}, {6, 3}, {0x49, 0x43}, {0x4A, 0x43}, {7, 7}, {84, 84}, {0, 0}};
  for (const auto& c : cases) {
    const uint8_t byte = 1;
    kq_template* t = kq_template_create(c.type, &byte, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(kq_template_get_format_id(t), c.format) << c.type;
    kq_template_delete(t);
  }
}

TEST(LibraryContract, TemplateCopyAndEmptyTemplate) {
  const uint8_t bytes[3] = {1, 2, 3};
  kq_template* t = kq_template_create(9, bytes, 3);
  kq_template* copy = kq_template_copy(t);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, t);
  EXPECT_EQ(kq_template_get_type(copy), 9u);
  ASSERT_EQ(kq_template_get_size(copy), 3u);
  EXPECT_EQ(std::memcmp(kq_template_get_data(copy), bytes, 3), 0);
  kq_template_delete(t);
  kq_template_delete(copy);
  kq_template* empty = kq_template_create(0, nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(kq_template_get_size(empty), 0u);
  kq_template_delete(empty);
  kq_template_delete(nullptr);
}

TEST(LibraryContract, ImageDimensionsInCreationOrder) {
  std::vector<uint8_t> pixels(64 * 150);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  kq_image* img = kq_image_create(150, 64, 500, 500, pixels.data(), 0);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(kq_image_get_rows(img), 150);
  EXPECT_EQ(kq_image_get_columns(img), 64);
  EXPECT_NE(kq_image_get_data(img), pixels.data());  // its own copy
  EXPECT_EQ(std::memcmp(kq_image_get_data(img), pixels.data(), pixels.size()), 0);
  kq_image_delete(img);
  kq_image* blank = kq_image_create(3, 2, 500, 500, nullptr, 0);
  ASSERT_NE(blank, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kq_image_get_data(blank)[i], 0xFF);
  kq_image_delete(blank);
  kq_image* wrapped = kq_image_wrap(150, 64, 500, 500, pixels.data(), 0);
  EXPECT_EQ(kq_image_get_data(wrapped), pixels.data());
  kq_image_delete(wrapped);
}

TEST(LibraryContract, PropertiesReplaceAndMissingKeys) {
  kq_properties* props = kq_properties_create();
  ASSERT_NE(props, nullptr);
  int a = 0, b = 0;
  EXPECT_EQ(kq_properties_get(props, KQ_PROP_ADAPTER_CONTEXT), nullptr);
  kq_properties_set(props, &a, KQ_PROP_ADAPTER_CONTEXT, nullptr);
  kq_properties_set(props, &b, KQ_PROP_ADAPTER_CONTEXT, nullptr);
  EXPECT_EQ(kq_properties_get(props, KQ_PROP_ADAPTER_CONTEXT), &b);
  kq_properties_delete(props);
  kq_properties_delete(nullptr);
}

TEST(LibraryContract, VerifyScoreWithoutOutputIsInvalid) {
  kq_algorithm* alg = kq_algorithm_create_vessa_56x64_velcora(nullptr);
  ASSERT_NE(alg, nullptr);
  const uint8_t byte = 0;
  kq_template* t = kq_template_create(80, &byte, 1);
  kq_template* list[1] = {t};
  EXPECT_EQ(kq_algorithm_verify_score(alg, list, 1, t, nullptr), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(KQ_STATUS_INVALID_ARGUMENT, 2);
  kq_template_delete(t);
  kq_algorithm_delete(alg);
}

TEST(LibraryContract, VerifyFromImageRefusesMissingArguments) {
  kq_algorithm* alg = kq_algorithm_create_vessa_56x64_velcora(nullptr);
  ASSERT_NE(alg, nullptr);
  std::vector<uint8_t> pixels = Print(7, 56, 64);
  kq_image* img = kq_image_create(64, 56, 508, 508, pixels.data(), 0);
  const uint8_t byte = 0;
  kq_template* t = kq_template_create(80, &byte, 1);
  kq_template* list[1] = {t};
  uint32_t decision = 9;
  kq_template* probe = reinterpret_cast<kq_template*>(1);
  EXPECT_EQ(kq_algorithm_verify_image(alg, list, 1, img, 14, nullptr, nullptr, nullptr, nullptr, &probe), 2u);
  EXPECT_EQ(kq_algorithm_verify_image(alg, nullptr, 1, img, 14, &decision, nullptr, nullptr, nullptr, &probe),
            2u);
  EXPECT_EQ(kq_algorithm_verify_image(alg, list, 1, nullptr, 14, &decision, nullptr, nullptr, nullptr, &probe),
            2u);
  EXPECT_EQ(kq_algorithm_verify_image(nullptr, list, 1, img, 14, &decision, nullptr, nullptr, nullptr, &probe),
            2u);
  kq_template_delete(t);
  kq_image_delete(img);
  kq_algorithm_delete(alg);
}

TEST(LibraryContract, ExtractionFromAnImage) {
  kq_algorithm* alg = kq_algorithm_create_vessa_56x64_velcora(nullptr);
  ASSERT_NE(alg, nullptr);
  std::vector<uint8_t> pixels = Print(11, 56, 64);
  kq_image* img = kq_image_create(64, 56, 508, 508, pixels.data(), 0);
  kq_template* t = reinterpret_cast<kq_template*>(1);
  EXPECT_EQ(kq_algorithm_extract_template(alg, nullptr, kq_context_default(), &t), KQ_STATUS_OK);
  EXPECT_EQ(t, nullptr);  // no image: no work, no template
  ASSERT_EQ(kq_algorithm_extract_template(alg, img, kq_context_default(), &t), KQ_STATUS_OK);
  ASSERT_NE(t, nullptr);
  EXPECT_GT(kq_template_get_size(t), 0u);
  kq_template_delete(t);
  EXPECT_EQ(kq_algorithm_extract_template_ex(alg, img, nullptr, nullptr), 2u);
  kq_image_delete(img);
  kq_algorithm_delete(alg);
}

// The library's feedback table finds the adapter's session under key 192.
TEST(LibraryContract, FeedbackSetsTheSessionEvent) {
  kq_properties* props = kq_properties_create();
  fp_enrol_session session{};
  kq_properties_set(props, &session, KQ_PROP_ADAPTER_CONTEXT, nullptr);
  EXPECT_EQ(fp_algo_get_feedback_property(props), &session);
  const struct {
    uint32_t code;
    uint32_t before;
    uint32_t after;
  } cases[] = {{0x1007, 0, 1}, {0xF001, 0, 1}, {0x1008, 1, 0}, {0x200B, 6, 6}};
  for (const auto& c : cases) {
    session.event = c.before;
    EXPECT_EQ(kq_feedback_ops_default.feedback(props, c.code, nullptr), 0u);
    EXPECT_EQ(session.event, c.after) << std::hex << c.code;
  }
  EXPECT_EQ(kq_feedback_ops_default.unused_slot(props), 1u);
  kq_properties_delete(props);
}

// The adapter's algorithm table is the library's catalogue, read in place.
TEST(LibraryContract, CatalogueIsTheAlgorithmTable) {
  const struct {
    const char* family;
    uint32_t size_class;
    const char* name;
  } rows[] = {{"qox", 6, "qoxsq_xs"},
              {"ruq", 6, "ruqsq_xs"},
              {"ruq", 6, "ruqsq_xs_speed"},
              {"ruq", 7, "ruqsq_xxs"},
              {"ruq", 7, "ruqsq_xxs_speed"},
              {"ruq", 9, "ruq_rectangular_s"},
              {"vessa", 6, "vessa_square_xs"},
              {"vessa", 6, "vessa_square_xxs"},
              {"vessa", 9, "vessa_rectangular_s"},
              {"ruq", 6, "ruqsq_xs_velcora"},
              {"vessa", 6, "vessa_square_xs_velcora"},
              {"vessa", 9, "vessa_rectangular_s_velcora"},
              {"vessa", 7, "vessa_56x64_velcora"},
              {"vessa", 7, "vessa_64x80_velcora"}};
  ASSERT_EQ(KQ_VARIANT_COUNT, 14u);
  for (uint32_t i = 0; i < 14; ++i) {
    EXPECT_STREQ(kq_variant_catalogue[i].family, rows[i].family) << i;
    EXPECT_EQ(kq_variant_catalogue[i].size_code, rows[i].size_class) << i;
    EXPECT_STREQ(kq_variant_catalogue[i].name, rows[i].name) << i;
    ASSERT_NE(kq_variant_catalogue[i].descriptor, nullptr);
    kq_algorithm* alg = kq_variant_catalogue[i].descriptor->create(nullptr);
    EXPECT_NE(alg, nullptr) << rows[i].name;
    kq_algorithm_delete(alg);
  }
  EXPECT_EQ(kq_variant_catalogue[14].name, nullptr);
}

// ---- Entry table and small entries ----

TEST_F(AdapterTest, SlotsFilledPerTableSize) {
  const struct {
    uint32_t size;
    bool quality_and_ids, property, subrects;
  } cases[] = {{95, false, false, false}, {96, true, false, false}, {99, true, false, false},
               {100, true, true, false},  {103, true, true, false}, {104, true, true, true},
               {116, true, true, true}};
  for (const auto& c : cases) {
    fp_algo_entries table{};
    getIalgorithm(&table, c.size);
    EXPECT_NE(table.unusedEntry, nullptr);
    EXPECT_NE(table.templatePack, nullptr);
    EXPECT_NE(table.templateUnPack, nullptr);
    EXPECT_NE(table.templateDelete, nullptr);
    EXPECT_NE(table.templateGetPackedSize, nullptr);
    EXPECT_NE(table.getUiFeedBack, nullptr);
    EXPECT_NE(table.preprocessImage, nullptr);
    EXPECT_NE(table.template_fixed_texture_check, nullptr);
    for (void* p : table.never_filled) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(table.getImageQuality != nullptr, c.quality_and_ids) << c.size;
    EXPECT_EQ(table.getTemplateIds != nullptr, c.quality_and_ids) << c.size;
    EXPECT_EQ(table.setProperty != nullptr, c.property) << c.size;
    EXPECT_EQ(table.getSubrectCount != nullptr, c.subrects) << c.size;
    EXPECT_EQ(table.getSubrect != nullptr, c.subrects) << c.size;
  }
  EXPECT_EQ(kFpAlgoTableBytes, 116u);
}

TEST_F(AdapterTest, VersionSelection) {
  EXPECT_EQ(getIalgorithmVersion(), 7u);
  fp_algo_select_version("R9Z00");
  EXPECT_EQ(getIalgorithmVersion(), 7u);
  fp_algo_entries table{};
  getIalgorithm(&table, kFpAlgoTableBytes);
  EXPECT_EQ(getIalgorithmVersion(), 6u);
  EXPECT_STREQ(fp_algo_version_name(6), "R8H04");
  EXPECT_STREQ(fp_algo_version_name(0), "R5H");
  EXPECT_EQ(fp_algo_version_name(7), nullptr);
  fp_algo_select_version("R6A");
  EXPECT_EQ(getIalgorithmVersion(), 2u);
  fp_algo_select_version("unknown");
  EXPECT_EQ(getIalgorithmVersion(), 2u);
}

TEST_F(AdapterTest, PropertiesAndStubs) {
  EXPECT_EQ(setProperty(kFpPropFingerDetected, 55), 1);
  EXPECT_EQ(setProperty(kFpPropSpare, 9), 0);
  EXPECT_EQ(setProperty(0x8005, 1), -1);
  EXPECT_EQ(setProperty(0, 1), -1);
  EXPECT_EQ(unusedEntry(), -2);
  EXPECT_EQ(getTemplateIds(nullptr, 4, 77), 77u);
  EXPECT_EQ(getSubrectCount(), 0);
  EXPECT_EQ(getSubrect(nullptr, 1, 0), 0);
  EXPECT_EQ(getSubrect(nullptr, 0, 3), 1);

  // The overrides reach option blocks made afterwards, only when above 0.
  fp_algo_option* before = create_option_v2(160, 160);
  EXPECT_EQ(setProperty(kFpPropEnrolSamples, 0), 0);
  EXPECT_EQ(setProperty(kFpPropMtSize, -3), 0);
  fp_algo_option* unchanged = create_option_v2(160, 160);
  EXPECT_EQ(setProperty(kFpPropEnrolSamples, 20), 0);
  EXPECT_EQ(setProperty(kFpPropMtSize, 40), 0);
  fp_algo_option* after = create_option_v2(160, 160);
  ASSERT_TRUE(before && unchanged && after);
  EXPECT_EQ(unchanged->enrol_samples, 8u);
  EXPECT_EQ(unchanged->mt_size, 30u);
  EXPECT_EQ(after->enrol_samples, 20u);
  EXPECT_EQ(after->mt_size, 40u);
  EXPECT_EQ(before->enrol_samples, 8u);
  fp_algo_option_delete(before);
  fp_algo_option_delete(unchanged);
  fp_algo_option_delete(after);
}

TEST_F(AdapterTest, FeedbackRecordFromTheSession) {
  fp_algo_option option{};
  option.enrol_samples = 15;
  fp_adapter_session session{};
  session.option = &option;
  session.accepted = 4;
  session.coverage = 0x1234;
  session.feedback.event = 5;
  uint32_t feedback[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(getUiFeedBack(&session, feedback, 20), 0);
  EXPECT_EQ(feedback[0], 15u);
  EXPECT_EQ(feedback[1], 4u);
  EXPECT_EQ(feedback[2], 0x34u);
  EXPECT_EQ(feedback[3], 5u);
  EXPECT_EQ(feedback[4], 0u);
  EXPECT_EQ(feedback[5], 9u);
  uint32_t two[3] = {7, 7, 7};
  EXPECT_EQ(getUiFeedBack(&session, two, 8), 0);  // never past the given size
  EXPECT_EQ(two[2], 7u);
}

TEST_F(AdapterTest, ImageQuality) {
  std::vector<uint8_t> pixels = Print(21, 64, 150);
  fp_image image{};
  image.width = 64;
  image.height = 150;
  image.pixels = pixels.data();
  fp_quality_record record{0xABCD, 0xEE, 0xDD};
  ASSERT_EQ(getImageQuality(nullptr, &image, &record), 0);
  EXPECT_NE(record.area, 0xABCD);
  EXPECT_GE(record.quality, 1);
  EXPECT_LE(record.quality, 100);

  // A failed estimate leaves the record as it was.
  fp_quality_record kept{};
  bool failed = false;
  for (uint64_t n = 1; n < 64 && !failed; ++n) {
    kept = fp_quality_record{0x1111, 0x22, 0x33};
    kq_alloc_fail_nth(n);
    int32_t status = getImageQuality(nullptr, &image, &kept);
    bool hit = kq_alloc_failure_hit() != 0;
    kq_alloc_fail_nth(0);
    if (hit && status != 0) {
      failed = true;
      EXPECT_EQ(kept.area, 0x1111);
      EXPECT_EQ(kept.quality, 0x22);
      EXPECT_EQ(kept.condition, 0x33);
    }
  }
  EXPECT_TRUE(failed);
  image.pixels = nullptr;
  EXPECT_NE(getImageQuality(nullptr, &image, &kept), 0);
}

class AntiTapeTest : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    for (int i = 0; i < 3; ++i) {
      frames_[i] = Print(31, 64, 80);
      images_[i].width = 64;
      images_[i].height = 80;
      images_[i].pixels = frames_[i].data();
      window_[i].image = &images_[i];
      window_[i].suspect = 0;
    }
    score_ = kq_fake_diff_score(frames_[0].data(), frames_[1].data(), frames_[2].data(), 64, 80);
  }

  std::vector<uint8_t> frames_[3];
  fp_image images_[3]{};
  fp_check_entry window_[3]{};
  uint32_t score_ = 0;
};

TEST_F(AntiTapeTest, ThresholdIsExclusive) {
  ASSERT_GT(score_, 0u);  // three equal frames stay still
  config_.anti_tape_crack_enable = 1;
  config_.anti_tape_crack_threshold = score_;
  EXPECT_EQ(template_fixed_texture_check(window_, 3, &window_[2]), 0);
  for (const auto& e : window_) EXPECT_EQ(e.suspect, 0u);
  config_.anti_tape_crack_threshold = score_ - 1;
  EXPECT_EQ(template_fixed_texture_check(window_, 3, &window_[2]), 0);
  for (const auto& e : window_) EXPECT_EQ(e.suspect, 1u);
}

TEST_F(AntiTapeTest, OffClearsAndShortWindowsStay) {
  for (auto& e : window_) e.suspect = 1;
  config_.anti_tape_crack_enable = 1;
  config_.anti_tape_crack_threshold = 0;
  window_[0].suspect = 0;
  EXPECT_EQ(template_fixed_texture_check(window_, 2, &window_[1]), 0);
  EXPECT_EQ(window_[0].suspect, 0u);
  EXPECT_EQ(window_[1].suspect, 1u);
  config_.anti_tape_crack_enable = 0;
  EXPECT_EQ(template_fixed_texture_check(window_, 3, &window_[2]), 0);
  for (const auto& e : window_) EXPECT_EQ(e.suspect, 0u);
}

// ---- Option blocks and algorithm selection ----

TEST_F(AdapterTest, PresetForEachSensor) {
  const struct {
    uint32_t w, h;
    const char* model;
    uint32_t size_class, samples, quick_match;
    const char* name;
    uint32_t reserved_b;
  } cases[] = {{160, 160, "QSR2680", 3, 8, 0, "ruqsq_l", 1},
               {88, 112, "QSR2650", 6, 12, 1, "ruqsq_xs", 0},
               {56, 192, "QSR2620", 8, 15, 1, "ruqsq_xs", 0},
               {64, 150, "QSR3430", 9, 15, 1, "ruq_rectangular_s", 0},
               {64, 80, "QSR3530", 7, 15, 1, "vessasq_xxs", 0},
               {56, 64, "QSR3420", 7, 15, 1, "vessasq_xxs", 0}};
  for (const auto& c : cases) {
    fp_algo_option* o = create_option_v2(c.w, c.h);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->model, c.model);
    EXPECT_EQ(o->size_class, c.size_class);
    EXPECT_EQ(o->enrol_samples, c.samples);
    EXPECT_EQ(o->quick_match, c.quick_match);
    EXPECT_STREQ(o->algo_name, c.name);
    EXPECT_EQ(o->resolution, 508u);
    EXPECT_EQ(o->ver_far, 14u);
    EXPECT_EQ(o->reserved_a, 1u);
    EXPECT_EQ(o->reserved_b, c.reserved_b);
    EXPECT_EQ(o->mt_size, 30u);
    EXPECT_EQ(o->full_search, 1u);
    EXPECT_EQ(o->preprocessor, nullptr);
    EXPECT_EQ(o->quality_check, 0u);
    EXPECT_EQ(o->verify_time_check, 0u);
    fp_algo_option_delete(o);
  }
}

TEST_F(AdapterTest, UnknownSizeAdoptsTheLastPreset) {
  fp_algo_option* qox = create_option_qox(100, 100);
  EXPECT_EQ(qox, nullptr);
  fp_algo_option* o = create_option_v2(100, 100);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->model, "QSR3420");
  EXPECT_EQ(o->width, 100u);
  EXPECT_EQ(o->height, 100u);
  fp_algo_option_delete(o);
  // Adopted for the rest of the run: the old size is gone and the new one matches directly.
  fp_algo_option* again = create_option_qox(100, 100);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->model, "QSR3420");
  fp_algo_option_delete(again);
  fp_algo_option* old = create_option_v2(56, 64);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->width, 56u);  // adopts slot 5 again
  fp_algo_option_delete(old);
}

TEST_F(AdapterTest, ParameterSetCorrections) {
  config_.override_mask = (1u << 5) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 7) |
                          (1u << 8) | (1u << 18) | (1u << 12) | (1u << 17) | (1u << 13);
  config_.enr_samples = 21;
  config_.mt_size = 40;
  config_.option_b3 = 16;
  config_.ver_far = 9;
  config_.qcheck_enable = 0;
  config_.min_quality = 40;
  config_.min_area = 20;
  config_.min_condition = 6;
  std::strcpy(config_.algo_name, "vessa_square_xxs");
  config_.option_b17 = 1;
  config_.preproc_mode = 3;
  config_.lib_count_mode = 1;
  config_.second_mt_size = 12;
  std::strcpy(config_.second_algo_name, "qoxsq_xs");
  fp_algo_option* o = create_option_v2(64, 80);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->enrol_samples, 21u);
  EXPECT_EQ(o->mt_size, 40u);
  EXPECT_EQ(o->setting_11, 16u);
  EXPECT_EQ(o->ver_far, 9u);
  EXPECT_EQ(o->quality_check, 0u);
  EXPECT_EQ(o->min_quality, 0u);  // quality check off: thresholds ignored
  EXPECT_EQ(o->min_area, 0u);
  EXPECT_EQ(o->min_condition, 0u);
  EXPECT_STREQ(o->algo_name, "vessa_square_xxs");
  EXPECT_EQ(o->setting_27, 1u);
  EXPECT_EQ(o->preproc_mode, 3u);
  EXPECT_EQ(o->preprocessor, &kq_vessa_enhance_record);
  EXPECT_EQ(o->use_library_count, 1u);
  fp_algo_option_delete(o);

  fp_algo_option* q = create_option_qox(64, 80);
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->algo_name, "qoxsq_xs");
  EXPECT_EQ(q->mt_size, 12u);
  EXPECT_EQ(q->preprocessor, nullptr);  // mode 3 leaves the second one without
  fp_algo_option_delete(q);

  config_.qcheck_enable = 1;
  config_.preproc_mode = 1;
  o = create_option_v2(64, 80);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->min_quality, 40u);
  EXPECT_EQ(o->min_area, 20u);
  EXPECT_EQ(o->min_condition, 6u);
  EXPECT_EQ(o->preprocessor, &kq_generic_preprocess_record);
  fp_algo_option_delete(o);
}

TEST_F(AdapterTest, NonFingerAndVerificationTimeFields) {
  config_.override_mask = (1u << 9) | (1u << 10) | (1u << 11);
  config_.nonfinger_mode = 0;
  config_.identify_min_quality = 30;
  config_.identify_min_area = 25;
  config_.verify_window_enable = 1;
  config_.min_verify_delta_ms = 500;
  fp_algo_option* o = create_option_v2(88, 112);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->identify_min_quality, 0u);
  EXPECT_EQ(o->identify_min_area, 0u);
  EXPECT_EQ(o->verify_time_check, 1u);
  EXPECT_EQ(o->min_verify_time_ms, 500u);
  fp_algo_option_delete(o);
  config_.nonfinger_mode = 7;
  o = create_option_v2(88, 112);
  EXPECT_EQ(o->nonfinger_mode, 7u);
  EXPECT_EQ(o->identify_min_quality, 30u);
  EXPECT_EQ(o->identify_min_area, 25u);
  fp_algo_option_delete(o);
  fp_algo_option* q = create_option_qox(88, 112);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->verify_time_check, 0u);
  EXPECT_EQ(q->min_verify_time_ms, 0u);
  fp_algo_option_delete(q);
}

const kq_algorithm_descriptor* Row(const char* name) {
  for (uint32_t i = 0; i < KQ_VARIANT_COUNT; ++i) {
    if (std::strcmp(kq_variant_catalogue[i].name, name) == 0) return kq_variant_catalogue[i].descriptor;
  }
  return nullptr;
}

TEST(AdapterSelect, Lookup) {
  const struct {
    const char* name;
    uint32_t size_class;
    const char* expected;  // null: none
  } cases[] = {{"vessa", 7, "vessa_56x64_velcora"},
               {"vessasq_xxs", 7, nullptr},
               {"ruqsq_xs_speed", 0, "ruqsq_xs_speed"},
               {"ruq", 9, "ruq_rectangular_s"},
               {"ruq", 7, "ruqsq_xxs"},
               {"ruq", 8, nullptr},
               {nullptr, 6, "qoxsq_xs"},
               {"qox", 7, nullptr},
               {"ruqsq_l", 3, nullptr}};
  for (const auto& c : cases) {
    const kq_algorithm_descriptor* d = select_algo(c.name, c.size_class, 0);
    if (c.expected == nullptr) {
      EXPECT_EQ(d, nullptr) << (c.name ? c.name : "(none)");
    } else {
      EXPECT_EQ(d, Row(c.expected)) << (c.name ? c.name : "(none)");
    }
  }
}

TEST_F(AdapterTest, AlgorithmFromTheOption) {
  EXPECT_EQ(create_algorithm(nullptr, nullptr), nullptr);
  fp_algo_option* o = create_option_v2(64, 150);
  ASSERT_NE(o, nullptr);
  o->mt_size = 25;
  o->enrol_samples = 0x1FF;
  kq_algorithm* alg = create_algorithm(select_algo(o->algo_name, o->size_class, 0), o);
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(kq_algorithm_get_settings(alg)->capacity, 25);
  EXPECT_EQ(kq_algorithm_get_settings(alg)->sample_count, 0xFFu);
  kq_algorithm_delete(alg);
  fp_algo_option_delete(o);
}

TEST_F(AdapterTest, PreprocessingModes) {
  const std::vector<uint8_t> original = Print(41, 56, 64);
  fp_algo_option* o = create_option_v2(56, 64);
  ASSERT_NE(o, nullptr);

  std::vector<uint8_t> pixels = original;
  fp_algo_preprocess(o, nullptr, pixels.data(), false);
  EXPECT_EQ(pixels, original);  // no preprocessor, mode 0

  o->preproc_mode = 2;
  fp_algo_preprocess(o, nullptr, pixels.data(), false);
  std::vector<uint8_t> expected = original;
  kq_chip_preprocess_image(expected.data(), 56, 64);
  EXPECT_EQ(pixels, expected);
  EXPECT_NE(pixels, original);

  o->preprocessor = &kq_generic_preprocess_record;
  for (bool in_place : {false, true}) {
    pixels = original;
    kq_image* input = kq_image_create(64, 56, 508, 508, original.data(), 0);
    kq_image* out = nullptr;
    ASSERT_EQ(kq_generic_preprocess(nullptr, input, &out), 0u);
    ASSERT_NE(out, nullptr);
    fp_algo_preprocess(o, nullptr, pixels.data(), in_place);
    EXPECT_EQ(std::memcmp(pixels.data(), kq_image_get_data(out), pixels.size()), 0) << in_place;
    kq_image_delete(out);
    kq_image_delete(input);
  }
  fp_algo_option_delete(o);

  // The table entry: the 56 x 64 preset has no preprocessing unless the set asks for it.
  pixels = original;
  preprocessImage(pixels.data(), 56, 64);
  EXPECT_EQ(pixels, original);
  config_.override_mask = 1u << 13;
  config_.preproc_mode = 2;
  preprocessImage(pixels.data(), 56, 64);
  EXPECT_EQ(pixels, expected);
}

// ---- Template handles and records ----

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

class TemplateRecordTest : public AdapterTest {
 protected:
  void SetDual(bool on) {
    config_.dual_mode = on ? 1 : 0;
    config_.second_algo = on ? 1 : 0;
  }
  fp_template_handle* Handle(size_t regular, size_t second) {
    auto* h = static_cast<fp_template_handle*>(calloc(1, sizeof(fp_template_handle)));
    std::vector<uint8_t> a = Bytes(regular, 1), b = Bytes(second, 100);
    h->regular = kq_template_create(5, a.data(), static_cast<uint32_t>(regular));
    if (second != 0) h->second = kq_template_create(0x49, b.data(), static_cast<uint32_t>(second));
    return h;
  }
};

TEST_F(TemplateRecordTest, RegularOnlyRecord) {
  SetDual(false);
  fp_template_handle* h = Handle(1000, 200);
  ASSERT_EQ(templateGetPackedSize(h), 1010u);
  std::vector<uint8_t> record(1010, 0xAA);
  ASSERT_EQ(templatePack(h, record.data()), 0);
  EXPECT_EQ(record[0], 2);  // format id of type 5
  EXPECT_EQ(record[1], 0xE8);
  EXPECT_EQ(record[2], 0x03);
  EXPECT_EQ(record[3], 0);
  EXPECT_EQ(record[4], 0);
  EXPECT_EQ(std::memcmp(record.data() + 5, Bytes(1000, 1).data(), 1000), 0);
  for (int i = 1005; i < 1010; ++i) EXPECT_EQ(record[i], 0) << i;

  fp_template_handle* back = nullptr;
  ASSERT_EQ(templateUnPack(record.data(), 1010, &back), 0);
  ASSERT_NE(back->regular, nullptr);
  EXPECT_EQ(back->second, nullptr);
  EXPECT_EQ(kq_template_get_type(back->regular), 2u);
  EXPECT_EQ(kq_template_get_size(back->regular), 1000u);

  // Read while dual mode is on: the five zero bytes give an empty second part.
  SetDual(true);
  fp_template_handle* dual = nullptr;
  ASSERT_EQ(templateUnPack(record.data(), 1010, &dual), 0);
  ASSERT_NE(dual->second, nullptr);
  EXPECT_EQ(kq_template_get_type(dual->second), 0u);
  EXPECT_EQ(kq_template_get_size(dual->second), 0u);
  templateDelete(dual);
  templateDelete(back);
  templateDelete(h);
  templateDelete(nullptr);
}

TEST_F(TemplateRecordTest, DualRecord) {
  SetDual(true);
  fp_template_handle* h = Handle(1000, 200);
  ASSERT_EQ(templateGetPackedSize(h), 1210u);
  std::vector<uint8_t> record(1210);
  ASSERT_EQ(templatePack(h, record.data()), 0);
  EXPECT_EQ(record[1005], 0x43);
  EXPECT_EQ(record[1006], 200);
  EXPECT_EQ(record[1007], 0);
  EXPECT_EQ(std::memcmp(record.data() + 1010, Bytes(200, 100).data(), 200), 0);
  fp_template_handle* back = nullptr;
  ASSERT_EQ(templateUnPack(record.data(), 1210, &back), 0);
  ASSERT_NE(back->second, nullptr);
  EXPECT_EQ(kq_template_get_size(back->second), 200u);
  EXPECT_EQ(std::memcmp(kq_template_get_data(back->second), Bytes(200, 100).data(), 200), 0);
  templateDelete(back);
  templateDelete(h);
}

TEST_F(TemplateRecordTest, FieldsBeyondTheLengthAreRejected) {
  SetDual(true);
  fp_template_handle* h = Handle(100, 20);
  std::vector<uint8_t> record(templateGetPackedSize(h));
  ASSERT_EQ(templatePack(h, record.data()), 0);
  templateDelete(h);
  const uint32_t lengths[] = {0, 4, 5, 104, 105, 109, 129};
  for (uint32_t len : lengths) {
    fp_template_handle* out = nullptr;
    EXPECT_EQ(templateUnPack(record.data(), len, &out), -1) << len;
    ASSERT_NE(out, nullptr);  // handed out even on failure, parts made so far kept
    EXPECT_EQ(out->regular != nullptr, len >= 105) << len;
    EXPECT_EQ(out->second, nullptr);
    templateDelete(out);
  }
  // A size field that would wrap 32-bit offset arithmetic.
  const uint8_t huge[10] = {2, 0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
  fp_template_handle* out = nullptr;
  EXPECT_EQ(templateUnPack(huge, sizeof huge, &out), -1);
  EXPECT_EQ(out->regular, nullptr);
  templateDelete(out);
  EXPECT_EQ(templateUnPack(record.data(), 10, nullptr), -1);
}

}  // namespace
