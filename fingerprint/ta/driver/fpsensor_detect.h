// The chip driver between captures: wake, deep or regular sleep with its status check,
// finger-down and finger-up arming, the finger-zone word, the finger-detect debug registers,
// the diagnostic finger-detect setting, stop and the short self test. Polls wait 1 ms at a
// time through fp_delay_ms. TA thread only.
#ifndef FINGERPRINT_TA_DRIVER_FPSENSOR_DETECT_H_
#define FINGERPRINT_TA_DRIVER_FPSENSOR_DETECT_H_

#include <cstdint>

#include "fingerprint/ta/driver/fpsensor_types.h"

constexpr uint16_t kFpsensorAllZones = 4095;
constexpr uint32_t kFpsensorDebugBytes = 24;
constexpr int kFpsensorErrAgain = -11;
constexpr int kFpsensorSelftestFail = 255;

// fpsensor_reset, then one read of register 0x14; 0.
int fpsensor_wake(fpsensor_state* state);
// Command 0x38 (deep) or 0x34, then up to 5 polls of 0x14; 0, -5 (deep) or -11 (regular).
int fpsensor_sleep(fpsensor_state* state, bool deep);
// Leaves the chip watching for the finger; 0, a masked status (2 to 14) or a negative code.
int fpsensor_wait_finger_present(fpsensor_state* state);
int fpsensor_arm_finger_down(fpsensor_state* state);
int fpsensor_arm_finger_up(fpsensor_state* state);
// The 16-bit zone word of register 0x80 after command 0x24, or a negative code.
int fpsensor_read_finger_zones(fpsensor_state* state);
// Zone query: 4095 from register 0x3C on QSR2650 above revision 47, else the zone word.
int fpsensor_finger_zones(fpsensor_state* state);
// Registers 0x78 and 0x8C (types 8 to 10, 24 bytes) or 0x8C (12 bytes) into `output`
// (which holds kFpsensorDebugBytes) or dropped; `length` gets the count when given.
int fpsensor_read_detect_debug(fpsensor_state* state, uint8_t* output, uint32_t* length);
int fpsensor_debug_finger_detect_setting(fpsensor_state* state, uint8_t a, uint8_t b,
                                         uint16_t c);
// Deep sleep of the driver's state; always 0.
int fpsensor_stop();
// 0 pass, 255 fail.
int fpsensor_selftest_short();

#endif  // FINGERPRINT_TA_DRIVER_FPSENSOR_DETECT_H_
