// The TA's per-chip parameter set. One record on the heap, reached through the one static
// pointer fp_config; it is null until the parameter set is created for the chip (by the
// init command) and again after it is freed (deinit). Read by the sensor stack, the
// handlers, the algorithm module and the adapter; single-threaded.
#ifndef FINGERPRINT_TA_FP_TA_CONFIG_H_
#define FINGERPRINT_TA_FP_TA_CONFIG_H_

#include <cstdint>

struct fp_config {
  uint32_t override_mask;
  uint32_t mt_size;
  uint32_t option_b3;
  uint32_t enr_samples;
  uint32_t ver_far;
  uint32_t qcheck_enable;
  uint32_t min_quality;
  uint32_t min_area;
  uint32_t min_condition;
  uint32_t nonfinger_mode;
  uint32_t identify_min_quality;
  uint32_t identify_min_area;
  uint32_t identify_min_condition;
  uint32_t skin_score_limit;
  uint32_t artificial_score_limit;
  char algo_name[64];
  uint32_t preproc_mode;
  uint32_t option_b17;
  uint32_t anti_tape_crack_enable;
  uint32_t anti_tape_crack_threshold;
  uint32_t image_queue_length;
  uint16_t second_algo;
  char second_algo_name[100];
  uint16_t second_mt_size;
  uint32_t verify_window_enable;
  uint32_t min_verify_delta_ms;
  uint32_t dual_mode;
  uint32_t lib_count_mode;
  uint32_t gesture_enable;
  uint32_t detect_a;
  uint32_t detect_b;
  uint32_t detect_c;
  uint32_t detect_threshold;
  uint32_t detect_sleep;
  uint32_t detect_override;
  uint32_t detect2_a;
  uint32_t detect2_b;
  uint32_t detect2_c;
  uint32_t detect2_threshold;
  uint32_t detect2_sleep;
  uint32_t detect2_override;
  uint32_t capture_flags;
  uint32_t tune_time_limit_ms;
  uint32_t capture_w3;
  uint32_t capture_w4;
  uint32_t capture_w5;
  uint32_t capture_w6;
  uint32_t tune_setting;
  uint32_t capture_w8;
  uint32_t capture_w9;
  uint32_t wait_mode_switch;
  uint8_t mark_enable;
  uint8_t mark_aux;
  uint32_t deadpixel_threshold;
  uint32_t deadpixel_max;
  uint32_t deadzone_max;
  uint32_t deadzone_pixel_max;
  uint32_t min_capture_area;
  uint16_t enrol_setting;
  uint16_t driver_setting;
};

// The parameter set in force, or null before it is created.
extern struct fp_config* fp_config;

// Hardware ids with a parameter set of their own; any other id gets the QSR2650 set.
constexpr uint32_t kHwIdQsr3430 = 0x3430;
constexpr uint32_t kHwIdQsr3420 = 0x3420;
constexpr uint32_t kHwIdQsr2650 = 0x2650;
constexpr uint32_t kHwIdQsr3530 = 0x3530;

// Creates the set for the chip: the defaults, then the chip's column. The revision is not
// used. 0; -504 when it cannot be allocated; -511 when a set already exists (kept as is).
int fp_config_init(uint32_t hw_id, uint32_t revision);
// Frees the set and clears the pointer; 0.
int fp_config_deinit();

// The chip columns, each written over the defaults.
void set_config_for_3430(struct fp_config* config);
void set_config_for_3420(struct fp_config* config);
void set_config_for_265x(struct fp_config* config);
void set_config_for_3530(struct fp_config* config);

#endif  // FINGERPRINT_TA_FP_TA_CONFIG_H_
