#include "fingerprint/ta/fp_ta_config.h"

#include <cstring>

#include "fingerprint/matcher/core/ta_services.h"
#include "fingerprint/ta/fp_internal_api.h"

struct fp_config* fp_config = nullptr;

uint32_t fp_anti_tape_crack_threshold() {
  return fp_config != nullptr ? fp_config->anti_tape_crack_threshold : 0;
}

namespace {

constexpr int kErrNoMemory = -504;
constexpr int kErrConfigExists = -511;
// The chip sets all switch on the option that names the algorithm.
constexpr uint32_t kAlgoNameOverride = 0x1000;

template <size_t N>
void SetName(char (&field)[N], const char* name) {
  size_t len = strnlen(name, N - 1);
  std::memcpy(field, name, len);
  field[len] = '\0';
}

void SetDefaults(struct fp_config* c) {
  std::memset(c, 0, sizeof *c);
  SetName(c->second_algo_name, "qoxsq_xs");
  c->second_mt_size = 12;
  c->min_verify_delta_ms = 500;
  c->dual_mode = 1;
  c->lib_count_mode = 1;
  c->gesture_enable = 1;
  c->detect_a = 5;
  c->detect_b = 12;
  c->detect_c = 0;
  c->detect_threshold = 224;
  c->detect_sleep = 1;
  c->detect2_a = 5;
  c->detect2_b = 9;
  c->detect2_c = 0;
  c->detect2_threshold = 96;
  c->detect2_sleep = 1;
  c->wait_mode_switch = 2;
  c->deadpixel_threshold = 40;
  c->deadpixel_max = 301;
  c->deadzone_max = 2;
  c->deadzone_pixel_max = 10;
  c->enrol_setting = 10;
}

// The fields every chip column writes, in the column's order.
struct Column {
  uint32_t override_mask, mt_size, enr_samples, ver_far, qcheck_enable, min_quality, min_area,
      identify_min_quality, identify_min_area;
  bool has_score_limits;
  uint32_t skin_score_limit, artificial_score_limit;
  const char* algo_name;
  uint32_t preproc_mode, image_queue_length;
  uint16_t second_algo;
  const char* second_algo_name;
  uint32_t tune_time_limit_ms, capture_w3, capture_w4, capture_w5, capture_w6, capture_w8,
      capture_w9;
  uint8_t mark_enable;
  uint32_t min_capture_area;
};

void Apply(struct fp_config* c, const Column& col) {
  c->override_mask |= kAlgoNameOverride;
  SetName(c->algo_name, col.algo_name);
  c->override_mask |= col.override_mask;
  c->mt_size = col.mt_size;
  c->enr_samples = col.enr_samples;
  c->ver_far = col.ver_far;
  c->qcheck_enable = col.qcheck_enable;
  c->min_quality = col.min_quality;
  c->min_area = col.min_area;
  c->identify_min_quality = col.identify_min_quality;
  c->identify_min_area = col.identify_min_area;
  if (col.has_score_limits) {
    c->skin_score_limit = col.skin_score_limit;
    c->artificial_score_limit = col.artificial_score_limit;
  }
  c->preproc_mode = col.preproc_mode;
  c->option_b17 = 1;
  c->anti_tape_crack_threshold = 50;
  c->image_queue_length = col.image_queue_length;
  c->second_algo = col.second_algo;
  SetName(c->second_algo_name, col.second_algo_name);
  c->second_mt_size = 12;
  c->verify_window_enable = 0;
  c->min_verify_delta_ms = 500;
  c->capture_flags |= 0x3fc;
  c->tune_time_limit_ms = col.tune_time_limit_ms;
  c->capture_w3 = col.capture_w3;
  c->capture_w4 = col.capture_w4;
  c->capture_w5 = col.capture_w5;
  c->capture_w6 = col.capture_w6;
  c->tune_setting = 0;
  c->capture_w8 = col.capture_w8;
  c->capture_w9 = col.capture_w9;
  c->mark_enable = col.mark_enable;
  c->min_capture_area = col.min_capture_area;
  c->enrol_setting = 10;
}

}  // namespace

void set_config_for_3430(struct fp_config* c) {
  Apply(c, {0x63ffc, 30, 12, 21, 0, 40, 0, 40, 18, false, 0, 0, "vessa_rectangular_s", 3, 0, 0,
            "ruq_rectangular_s", 600, 8, 7, 4, 511, 1, 16, 1, 6});
}

void set_config_for_3420(struct fp_config* c) {
  Apply(c, {0x7fffc, 40, 16, 21, 0, 40, 0, 20, 6, true, 500, 3000, "vessa_square_xxs", 2, 3, 0,
            "ruqsq_xxs", 200, 5, 13, 7, 0, 0, 2, 0, 4});
}

void set_config_for_265x(struct fp_config* c) {
  Apply(c, {0x7fffc, 30, 12, 21, 1, 40, 12, 20, 21, true, 2600, 5800, "ruqsq_xs", 2, 3, 1,
            "qoxsq_xs", 200, 7, 22, 0, 0, 0, 2, 0, 7});
}

void set_config_for_3530(struct fp_config* c) {
  Apply(c, {0x7fffc, 40, 16, 21, 0, 40, 0, 20, 6, true, 500, 3000, "vessa_square_xxs", 2, 3, 0,
            "qoxsq_xs", 200, 5, 13, 7, 0, 0, 2, 0, 4});
}

int fp_config_init(uint32_t hw_id, uint32_t revision) {
  (void)revision;
  if (fp_config != nullptr) {
    fp_err("[fpKelnTA][ERR]fp_ta_config ERROR: fp_config is not NULL!!\n");
    return kErrConfigExists;
  }
  auto* config = static_cast<struct fp_config*>(fp_malloc(sizeof(struct fp_config)));
  if (config == nullptr) return kErrNoMemory;
  SetDefaults(config);
  switch (hw_id) {
    case kHwIdQsr3430: set_config_for_3430(config); break;
    case kHwIdQsr3420: set_config_for_3420(config); break;
    case kHwIdQsr2650: set_config_for_265x(config); break;
    case kHwIdQsr3530: set_config_for_3530(config); break;
    default:
      fp_err("[fpKelnTA][ERR]fp_ta_config Unknown hw id: 0x%x, goto default: set_config_for_265x()\n",
             hw_id);
      set_config_for_265x(config);
      break;
  }
  fp_config = config;
  return 0;
}

int fp_config_deinit() {
  if (fp_config != nullptr) fp_free(fp_config);
  fp_config = nullptr;
  return 0;
}
