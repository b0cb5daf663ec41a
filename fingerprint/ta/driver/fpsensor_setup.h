// The chip driver's sensor setup: the analogue front-end writes of each sensor type (TxOut
// control, finger-detect slot and threshold, fixed per-chip blocks), the small register
// writers behind the driver map's setters, the loading of the four capture-setting slots,
// and the check-board and flat test patterns of capture modes 3 to 6. Every write goes through fpsensor_reg_access; a failed write ends a
// sequence at once with its code. TA thread only.
#ifndef FINGERPRINT_TA_DRIVER_FPSENSOR_SETUP_H_
#define FINGERPRINT_TA_DRIVER_FPSENSOR_SETUP_H_

#include <cstdint>

#include "fingerprint/ta/driver/fpsensor_types.h"

constexpr uint16_t kFpsensorCheckboard = 0xAA55;
constexpr uint16_t kFpsensorCheckboardInverse = 0x55AA;

// Register 0xDC in wire order for the finger-detect settings of QSR3430 and QSR3420.
constexpr uint16_t kFpsensorShiftBytes = 7;
extern const uint8_t kFpsensorDetectShiftQsr3430[kFpsensorShiftBytes];
extern const uint8_t kFpsensorDetectShiftQsr3420[kFpsensorShiftBytes];

// The setup of `sensor_type`; 0, a write's code, or -22 for a type outside 2 to 10.
int fpsensor_setup(fpsensor_state* state);
// Programs the check-board (0x55AA when `inverse`, else 0xAA55); 0, a code or -22.
int fpsensor_checkboard_pattern(fpsensor_state* state, bool inverse);
// Setup, then the flat pattern, then capture slot 0; 0 or a code.
int fpsensor_test_pattern(fpsensor_state* state, uint16_t pattern);

// Register writers from the driver words.
int fpsensor_write_format(fpsensor_state* state);        // 0xA0
int fpsensor_write_shift(fpsensor_state* state);         // 0xDC
int fpsensor_write_sample_shift(fpsensor_state* state);  // 0xAC
int fpsensor_write_sample_count(fpsensor_state* state);  // 0xA4
int fpsensor_write_reg48(fpsensor_state* state);         // 0x48

// The values those writers send, shared with the capture slots.
uint32_t fpsensor_format_value(const fpsensor_state* state);
uint8_t fpsensor_sample_shift_value(const fpsensor_state* state);

// Loads capture-setting slot 0 to 3; 0, -22 for another slot, or the failing write's code.
int fpsensor_capture_settings(fpsensor_state* state, uint32_t slot);

#endif  // FINGERPRINT_TA_DRIVER_FPSENSOR_SETUP_H_
