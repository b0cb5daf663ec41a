// The per-chip parameter sets and their selection.
#include <gtest/gtest.h>

#include <string>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/testing/standin_root.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void TearDown() override {
    fp_config_deinit();
    fp_set_heap_allocator(nullptr);
  }
  fpta::StandinRoot root_;
};

struct ChipColumn {
  uint32_t hw_id;
  uint32_t override_mask, mt_size, enr_samples, qcheck_enable, min_area, identify_min_quality,
      identify_min_area, skin_score_limit, artificial_score_limit;
  const char* algo_name;
  uint32_t preproc_mode, image_queue_length, second_algo;
  const char* second_algo_name;
  uint32_t tune_time_limit_ms, capture_w3, capture_w4, capture_w5, capture_w6, capture_w8,
      capture_w9, mark_enable, min_capture_area;
};

const ChipColumn kColumns[] = {
    {0x3430, 0x63ffc | 0x1000, 30, 12, 0, 0, 40, 18, 0, 0, "vessa_rectangular_s", 3, 0, 0,
     "ruq_rectangular_s", 600, 8, 7, 4, 511, 1, 16, 1, 6},
    {0x3420, 0x7fffc | 0x1000, 40, 16, 0, 0, 20, 6, 500, 3000, "vessa_square_xxs", 2, 3, 0,
     "ruqsq_xxs", 200, 5, 13, 7, 0, 0, 2, 0, 4},
    {0x2650, 0x7fffc | 0x1000, 30, 12, 1, 12, 20, 21, 2600, 5800, "ruqsq_xs", 2, 3, 1, "qoxsq_xs",
     200, 7, 22, 0, 0, 0, 2, 0, 7},
    {0x3530, 0x7fffc | 0x1000, 40, 16, 0, 0, 20, 6, 500, 3000, "vessa_square_xxs", 2, 3, 0,
     "qoxsq_xs", 200, 5, 13, 7, 0, 0, 2, 0, 4},
};

TEST_F(ConfigTest, EachChipGetsItsColumnOverTheDefaults) {
  for (const ChipColumn& col : kColumns) {
    SCOPED_TRACE(col.hw_id);
    ASSERT_EQ(fp_config_init(col.hw_id, 0), 0);
    const struct fp_config& c = *fp_config;
    EXPECT_EQ(c.override_mask, col.override_mask);
    EXPECT_EQ(c.mt_size, col.mt_size);
    EXPECT_EQ(c.enr_samples, col.enr_samples);
    EXPECT_EQ(c.ver_far, 21u);
    EXPECT_EQ(c.qcheck_enable, col.qcheck_enable);
    EXPECT_EQ(c.min_quality, 40u);
    EXPECT_EQ(c.min_area, col.min_area);
    EXPECT_EQ(c.identify_min_quality, col.identify_min_quality);
    EXPECT_EQ(c.identify_min_area, col.identify_min_area);
    EXPECT_EQ(c.skin_score_limit, col.skin_score_limit);
    EXPECT_EQ(c.artificial_score_limit, col.artificial_score_limit);
    EXPECT_STREQ(c.algo_name, col.algo_name);
    EXPECT_EQ(c.preproc_mode, col.preproc_mode);
    EXPECT_EQ(c.option_b17, 1u);
    EXPECT_EQ(c.anti_tape_crack_threshold, 50u);
    EXPECT_EQ(c.image_queue_length, col.image_queue_length);
    EXPECT_EQ(c.second_algo, col.second_algo);
    EXPECT_STREQ(c.second_algo_name, col.second_algo_name);
    EXPECT_EQ(c.second_mt_size, 12);
    EXPECT_EQ(c.min_verify_delta_ms, 500u);
    EXPECT_EQ(c.capture_flags, 0x3fcu);
    EXPECT_EQ(c.tune_time_limit_ms, col.tune_time_limit_ms);
    EXPECT_EQ(c.capture_w3, col.capture_w3);
    EXPECT_EQ(c.capture_w4, col.capture_w4);
    EXPECT_EQ(c.capture_w5, col.capture_w5);
    EXPECT_EQ(c.capture_w6, col.capture_w6);
    EXPECT_EQ(c.tune_setting, 0u);
    EXPECT_EQ(c.capture_w8, col.capture_w8);
    EXPECT_EQ(c.capture_w9, col.capture_w9);
    EXPECT_EQ(c.mark_enable, col.mark_enable);
    EXPECT_EQ(c.min_capture_area, col.min_capture_area);
    EXPECT_EQ(c.enrol_setting, 10);
    // Defaults no chip changes.
    EXPECT_EQ(c.dual_mode, 1u);
    EXPECT_EQ(c.lib_count_mode, 1u);
    EXPECT_EQ(c.gesture_enable, 1u);
    EXPECT_EQ(c.detect_b, 12u);
    EXPECT_EQ(c.detect_threshold, 224u);
    EXPECT_EQ(c.detect2_b, 9u);
    EXPECT_EQ(c.detect2_threshold, 96u);
    EXPECT_EQ(c.wait_mode_switch, 2u);
    EXPECT_EQ(c.deadpixel_max, 301u);
    EXPECT_EQ(c.deadzone_pixel_max, 10u);
    EXPECT_EQ(c.option_b3, 0u);
    EXPECT_EQ(c.driver_setting, 0);
    EXPECT_EQ(c.mark_aux, 0);
    fp_config_deinit();
    EXPECT_EQ(fp_config, nullptr);
  }
}

TEST_F(ConfigTest, UnknownChipsGetThe265xSetWithALogLine) {
  for (uint32_t hw_id : {0x2680u, 0x2620u, 0u}) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(fp_config_init(hw_id, 0), 0);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "[fpKelnTA][ERR]fp_ta_config Unknown hw id: 0x%x, goto default: set_config_for_265x()\n",
                  hw_id);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_STREQ(fp_config->algo_name, "ruqsq_xs");
    EXPECT_EQ(fp_config->skin_score_limit, 2600u);
    fp_config_deinit();
  }
}

TEST_F(ConfigTest, SecondInitFailsAndKeepsTheFirstSet) {
  ASSERT_EQ(fp_config_init(0x3430, 0), 0);
  struct fp_config* first = fp_config;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fp_config_init(0x3420, 0), -511);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[fpKelnTA][ERR]fp_ta_config ERROR: fp_config is not NULL!!\n");
  EXPECT_EQ(fp_config, first);
  EXPECT_EQ(fp_config->mark_enable, 1);
  EXPECT_EQ(fp_config->tune_time_limit_ms, 600u);
  EXPECT_EQ(fp_config_deinit(), 0);
  EXPECT_EQ(fp_config_deinit(), 0);
}

TEST_F(ConfigTest, NoMemoryGives504) {
  ASSERT_TRUE(trusty_testing::SetClock(0, 1000000000));
  fp_set_heap_allocator([](size_t) -> void* { return nullptr; });
  testing::internal::CaptureStderr();
  EXPECT_EQ(fp_config_init(0x3430, 0), -504);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fp_config, nullptr);
}

}  // namespace
