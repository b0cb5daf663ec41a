// The driver map: the only way from the sensor module and the sensor device operations to
// the chip driver. Setters and getters of the driver's capture parameters (with the slot
// index they address), the driver-word setters that also write their register, wrappers of
// the driver's probe, idle, wake and blocking read, the device property operation and the
// register-read and diagnostic-command maps. Each returns 0 unless stated. TA thread only.
#ifndef FINGERPRINT_TA_FPSENSORDRIVER_H_
#define FINGERPRINT_TA_FPSENSORDRIVER_H_

#include <cstdint>

#include "fingerprint/ta/fpsensordevice.h"

constexpr int kDriverErrUnknown = -501;
constexpr int kDriverErrNoProperty = -25;

int fpsensor_driver_probe();
int fpsensor_driver_idle();
int fpsensor_driver_wake_setup();
// Bytes delivered or a negative code (declared with the capture task).
int fpsensor_read(uint32_t size, uint8_t* destination);

// Slot index 0 to 3 of the slot setters; another index is refused with -22 (nothing kept).
int fpsensor_select_slot(uint32_t index);
int fpsensor_set_slot_a(uint8_t value);
int fpsensor_set_slot_b(uint8_t value);
int fpsensor_set_slot_c(uint16_t value);
int fpsensor_set_slot_d(uint8_t value);
int fpsensor_set_passes(uint8_t passes);
int fpsensor_set_capture_mode(uint32_t mode);
int fpsensor_set_skip_setup(uint8_t value);
int fpsensor_set_row_start(uint8_t value);
int fpsensor_set_rows(uint8_t value);
int fpsensor_set_colgroup_start(uint8_t value);
int fpsensor_set_colgroups(uint8_t value);
// The zone query's result into `word`; a negative code is returned.
int fpsensor_get_finger_zones(uint16_t* word);
int fpsensor_set_detect_threshold(uint16_t value);
int fpsensor_set_sleep_detect(uint32_t value);
int fpsensor_get_hw_id(uint16_t* word);
int fpsensor_get_revision(uint16_t* revision, uint8_t* extra_id);

// Driver words; each writes its register and returns that write's result.
int fpsensor_set_shift_word(uint16_t value);
int fpsensor_set_shift_enable(uint8_t value);
int fpsensor_set_wide_pixels(uint8_t value);
int fpsensor_set_select_bits(uint8_t value);
int fpsensor_set_detect_bit(uint8_t value);
int fpsensor_set_detect_word(uint16_t value);
int fpsensor_set_sample_count(uint8_t value);
int fpsensor_set_sample_shift(uint8_t value);
int fpsensor_hw_info_defaults(fp_hw_info* info);

int sensor_device_get_image_header(fp_image* out, const sensor_device* device);
// Keys 0 (zone word, dual window at 4095), 1 (mask switch), 3 (short self test: 0 or 255),
// 4 (mode 3 to 6, else -22), 8 (calibration reset), 10 (8 bits per pixel); 2, 5, 6, 7 do
// nothing; others -25.
int sensor_device_set_property(sensor_device* device, uint32_t key, uint32_t value);
// Address 24: status 0x18; 28: status 0x1C; others -501.
int fpsensor_read_register(uint32_t reg);
// Commands 41 (diagnostic detect setting, zone read, then 43) and 43 (debug registers into
// `output`, which holds 24 bytes); others -501.
int fpsensor_debug_command(uint32_t command, const uint8_t* input, uint32_t input_length,
                           uint8_t* output, uint32_t* output_length);

#endif  // FINGERPRINT_TA_FPSENSORDRIVER_H_
