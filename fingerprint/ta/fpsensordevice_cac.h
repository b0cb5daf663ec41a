// Capture calibration (CAC) and the device's captureImage operation. Calibration captures
// small windows, measures the spread of the finger's gray levels, models how the analogue
// front end maps the finger's signal to pixels (gain step, offset, range factor, baseline
// shift from a per-chip parameter row) and computes new settings until the spread lies in
// the target band or the time budget ends (style 1), or prepares the next capture's
// settings from the image just taken (style 2, full CAC). The calibration context is one
// per TA behind a module static; TA thread only.
#ifndef FINGERPRINT_TA_FPSENSORDEVICE_CAC_H_
#define FINGERPRINT_TA_FPSENSORDEVICE_CAC_H_

#include <cstdint>

#include "fingerprint/ta/fpsensordevice.h"

// Status of one calibration step.
enum : int {
  FP_CAC_OK = 0,
  FP_CAC_CONTRAST = 1,
  FP_CAC_UNSTABLE = 2,
  FP_CAC_SATURATION = 3,
  FP_CAC_LOW_COVERAGE = 4,
  FP_CAC_INIT = 5,
  FP_CAC_UNKNOWN = 6,
  FP_CAC_FINGER_UP = 7,
  FULL_CAC_RESET = 8,
  FULL_CAC_FINISH_OK = 9,
};

constexpr int kCacRangeHigh = 220;
constexpr int kCacRangeLow = 160;
constexpr int kCacTargetSpan = 190;
constexpr int kCacPercentile = 99;
constexpr int kCacHistory = 20;
constexpr int kCacErrUnstable = -151;
constexpr int kCacErrTimeout = -153;
constexpr int kCacErrLowCoverage = -155;

// One row of the front-end parameters, looked up by hardware id and revision.
struct cac_sensor_params {
  uint16_t hw_id;
  uint16_t revision;
  const float* gains;  // at least 18, decreasing: the factor of gain step g
  float offset_step;
  uint8_t black_level;
  uint8_t default_range_word;
  const float* range_factors;  // one per range-list entry, or null
  const uint8_t* range_list;   // or null
  uint8_t range_count;
  float shift_step;
  uint32_t wide_capable;
  uint32_t triple_shift;
  uint32_t offset_count;  // 0 means 32
  uint32_t gain_base;     // 0 means 15
};

struct cac_context {
  cac_windows windows;
  uint32_t n1, n2;
  capture_settings current;
  capture_settings previous;
  uint32_t step_count;
  uint32_t style;
  uint32_t mask_switch;
  uint32_t dual_switch;
  uint32_t range_limit;
  cac_sensor_params params;  // the matched row, with its zero defaults filled in
  uint8_t* mask;             // n1 + n2 bytes
  float* history;            // n1 + n2 signals
  uint8_t* scratch;          // n1 + n2 bytes
  uint32_t histogram[256];
  float extremes_hi[kCacHistory];
  float extremes_lo[kCacHistory];
  uint32_t extremes_count;
};

// Frame noise of a step: pixels compared, mean of (history - signal), root mean square,
// mean absolute difference.
struct cac_noise {
  uint32_t count;
  float mean;
  float rms;
  float mean_abs;
};

// Windows record.
cac_windows* cac_windows_create();
void cac_windows_for_size(cac_windows* windows, const fp_image_header& image);
// Copies `windows` into a fresh record stored in the device (the old one is freed); -12
// when it cannot be allocated.
int cac_windows_commit(sensor_device* device, const cac_windows* windows);
void cac_windows_free(cac_windows* windows);

// Context.
cac_context* cac_init(const cac_windows* windows, uint16_t hw_id, uint16_t revision,
                      uint32_t zone_word, uint32_t mask_switch, uint32_t dual_switch,
                      fp_capture_block* block, uint32_t style);
int cac_reset(cac_context* context, const fp_capture_block* block);
void cac_free(cac_context* context);
void cac_get_settings(const cac_context* context, capture_settings* out);
void cac_set_previous_settings(cac_context* context, const capture_settings* in);
void cac_get_previous_settings(const cac_context* context, capture_settings* out);
// The module's context (null until the first capture) and its release.
cac_context* cac_current();
void cac_release_current();

// The front-end rows; `cac_find_sensor_params` scores id and revision (2) over id (1).
const cac_sensor_params* cac_find_sensor_params(uint16_t hw_id, uint16_t revision);
// The gain step of a settings record (0..17).
int cac_gain_step(const capture_settings& s);
// Range factor of a range index: 1.0 without a range list or for an index outside it.
float cac_range_factor(const cac_context* context, uint32_t range_index);
float cac_signal_model(const cac_context* context, float level, const capture_settings& s);
cac_noise cac_frame_noise(cac_context* context, const fp_image* image1, const fp_image* image2);
int cac_step(cac_context* context, const fp_image* image1, const fp_image* image2);
void cac_compute_settings(cac_context* context, float s_lo, float s_hi, float s_mid, float target,
                          bool force, bool accept);
int cac_full_update(cac_context* context, const fp_image* image, int wide);
// Pushes one pair of extremes (at slot count mod 20).
void cac_extremes_push(cac_context* context, float s_hi, float s_lo);
// 16-bit pixels to 8 bits through the 99 % range of their high bytes; `dst` may be `src`.
int cac_convert_16_to_8(cac_context* context, const uint16_t* src, uint8_t* dst, uint32_t height,
                        uint32_t width);

// Captures counted by the last calibration loop.
uint32_t cac_calibration_captures();

// captureImage: calibration then the final capture into `out` (width x height x 2 bytes).
int captureSingleFrame(sensor_device* device, fp_image* out);

#endif  // FINGERPRINT_TA_FPSENSORDEVICE_CAC_H_
