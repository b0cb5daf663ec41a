// The chip driver's blocking read: one run of the capture task in the mode chosen
// beforehand (`requested_mode`, 1 to 13), delivering frames back to back from the start of
// the capture buffer, or a four-character marker ("F:DN", "F:UP", "HCAC"). Also the
// capture-setting slots, the window, quarter resolution, the chip-calibration steps and the
// quality retry of a frame with its texture metric. TA thread only; a read blocks for the
// whole capture.
#ifndef FINGERPRINT_TA_DRIVER_FPSENSOR_CAPTURE_H_
#define FINGERPRINT_TA_DRIVER_FPSENSOR_CAPTURE_H_

#include <cstdint>

#include "fingerprint/ta/driver/fpsensor_types.h"

// Bytes of the capture buffer that the quality retry saves and restores.
constexpr uint32_t kFpsensorSaveAreaBytes = 25600;

// Runs one capture; copies up to `size` delivered bytes into `destination`. The count, or a
// negative code (-22 for a mode outside 1 to 13, with the chip untouched).
int fpsensor_read(uint32_t size, uint8_t* destination);
// The task on the driver state; 0 or a code, also stored in `result`.
int fpsensor_capture_task(fpsensor_state* state);
int fpsensor_capture_set_sample_mode(fpsensor_state* state, int mode);
int fpsensor_set_window(fpsensor_state* state, uint8_t colgroup_start, uint8_t colgroups,
                        uint8_t row_start, uint8_t rows);
int fpsensor_set_decimation(fpsensor_state* state, int factor);
int fpsensor_chip_cac_start(fpsensor_state* state, int variant);
int fpsensor_chip_cac_tune(fpsensor_state* state);
int fpsensor_chip_cac_end(fpsensor_state* state);
int fpsensor_retry_setting(fpsensor_state* state, bool first);
// Variance of the blocks' vertical-to-horizontal texture ratios of an 8-bit frame, written to
// `metric`; 1 when it is above the sensor size's threshold (a retry is wanted), else 0.
int fpsensor_frame_texture(const uint8_t* pixels, uint32_t columns, uint32_t rows, float* metric);
// The retry threshold: 1.0 for the 112 x 88, 150 x 64 and 64 x 56 sensors, else 30.0.
float fpsensor_texture_threshold(uint32_t rows, uint32_t columns);

#endif  // FINGERPRINT_TA_DRIVER_FPSENSOR_CAPTURE_H_
