// The sensor module: the command handlers' only way to the fingerprint chip. It owns the one
// sensor device (created with the chip's identification, destroyed at module close) and the
// module's two image descriptors, and turns each device operation's failure into a log line.
// Also the device operations that do not capture (create, destroy, open, close, the finger
// wait, the zone count, wake) and the capture helpers the device's captures share. TA thread
// only.
#ifndef FINGERPRINT_TA_FP_SENSORMODULE_H_
#define FINGERPRINT_TA_FP_SENSORMODULE_H_

#include <cstdint>

#include "fingerprint/ta/fpsensordevice.h"

constexpr int kModuleErrNoImage = -503;
constexpr int kDeviceErrNoSensor = -2;
constexpr int kDeviceErrBadSize = -105;

struct fp_module {
  fp_image image;       // working image: the capture destination
  fp_image last_image;  // copy of the last capture
  uint32_t revision;
  uint32_t hw_id;
  uint32_t extra_id;
};

// The one device, or null outside module open and close.
sensor_device* fp_sensor_device();

// Module operations.
int fp_sensormodule_open(fp_module* module);
int fp_sensormodule_close(fp_module* module);
int fp_sensor_open();
int fp_sensor_close();
int fp_sensor_wait_finger_down(uint32_t mode);
int fp_sensor_finger_present();
int fp_sensor_capture_image(fp_module* module);
int fp_sensor_check_board(fp_module* module);
int fp_sensor_get_relative_coords(int* x, int* y, int reset);
int fp_sensor_read_reg(uint32_t reg);
int fp_sensor_set_property(uint32_t key, uint32_t value);
int fp_sensor_debug(uint32_t command, const uint8_t* input, uint32_t input_length, uint8_t* output,
                    uint32_t* output_length);
int fp_sensor_wakeup();

// Device operations.
int sensor_device_create();
void sensor_device_destroy();
int sensor_device_open(sensor_device* device);
int sensor_device_close(sensor_device* device);
int sensor_device_wait_finger_down(sensor_device* device, uint32_t mode);
int sensor_device_finger_zone_count(sensor_device* device);

// Capture helpers.
void sensor_device_apply_capture_params(sensor_device* device, const capture_settings& s);
// Captures the window {row start, rows, column-group start, column groups} in driver mode
// `mode` with slot-0 bytes A, B, D and word C into `image` (its `size` bytes); 0, -105 for a
// negative size, or the driver's code. The image takes the device's header and the window's
// size.
int sensor_device_capture_window(sensor_device* device, uint32_t mode, uint8_t row_start,
                                 uint8_t rows, uint8_t colgroup_start, uint8_t colgroups,
                                 uint8_t slot_a, uint8_t slot_b, uint16_t slot_c, uint8_t slot_d,
                                 fp_image* image);
// Replicates the inner border pixels outward; format 1 is 8-bit, 2 is 16-bit, others do
// nothing.
void fp_image_replicate_border(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t border,
                               int format);

#endif  // FINGERPRINT_TA_FP_SENSORMODULE_H_
