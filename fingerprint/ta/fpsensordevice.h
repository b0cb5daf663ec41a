// The sensor device: the chip as the TA sees it (its identification, image geometry,
// calibration windows and settings, capture block and raw capture buffer), the image
// descriptor handed between the sensor module and the device operations, and the unit of
// analogue capture settings that calibration produces. The records are created by the
// sensor module (fp_sensormodule.h) and used by the device operations (fpsensordevice_*.h)
// and the driver map (fpsensordriver.h). TA thread only.
#ifndef FINGERPRINT_TA_FPSENSORDEVICE_H_
#define FINGERPRINT_TA_FPSENSORDEVICE_H_

#include <cstdint>

constexpr uint16_t kImageResolutionDpi = 508;

// Chip information: bits per pixel (16 while a wide capture runs) and the capture-buffer
// multiplier.
struct fp_hw_info {
  uint8_t bits_per_pixel;
  uint8_t buffer_multiplier;
};

// The image header the device keeps and copies into descriptors.
struct fp_image_header {
  uint16_t width;   // columns
  uint16_t height;  // rows
  uint16_t resolution;
  uint8_t bits_per_pixel;
  uint8_t one;
  uint8_t zero;
};

// An image descriptor: header, flag word, pixel buffer of `size` bytes (width x height x 2).
struct fp_image {
  int16_t width;
  int16_t height;
  uint16_t resolution;
  uint8_t bits_per_pixel;
  uint8_t one;
  uint8_t zero;
  uint16_t flag;
  uint8_t* pixels;
  uint32_t size;
};

// Copies a header into a descriptor (its flag word becomes 1).
void fp_image_take_header(fp_image* image, const fp_image_header& header);

// The analogue settings of one capture, loaded into the driver's slot 0.
struct capture_settings {
  uint8_t gain_code;     // 0..15, 15 the highest gain
  uint8_t offset;        // 0..offset_count - 1
  uint16_t range_word;   // 0xFFFF without a range list
  uint8_t gain_ext;      // 0, 2 or 3 extra gain steps below code 0
  uint8_t range_index;   // 255 when not in the list
  uint16_t shift;        // 0..511
  int8_t sample_shift;
  int8_t wide_pixels;
  int8_t sample_count;
};

// The capture part of the parameter set (nine words, fp_ta_config.h).
struct fp_capture_block {
  uint32_t capture_flags;
  uint32_t tune_time_limit_ms;
  uint32_t capture_w3;
  uint32_t capture_w4;
  uint32_t capture_w5;
  uint32_t capture_w6;
  uint32_t tune_setting;
  uint32_t capture_w8;
  uint32_t capture_w9;
};

// The calibration windows: window 1 and 2 (width, height, column, row), image size.
struct cac_windows {
  uint32_t w1, h1, x1, y1;
  uint32_t w2, h2, x2, y2;
  uint32_t image_width, image_height;
};

struct sensor_device {
  fp_hw_info* hw_info;
  uint16_t width;
  uint16_t height;
  uint8_t* capture_buffer;
  uint32_t capture_buffer_size;
  uint8_t ready;
  fp_image_header image_header;
  uint32_t type_copy;
  cac_windows* calibration;
  uint32_t property_mode;
  uint32_t sensor_type;
  uint16_t hw_id;
  uint16_t revision;
  uint8_t rows;
  uint8_t columns;
  uint8_t group_width;
  uint16_t p1;
  uint8_t extra_id;
  uint16_t p2, p3, p4, p5, p6;
  uint32_t zone_word;
  uint32_t mask_switch;
  uint32_t dual_window_switch;
  uint32_t tune_time_limit_ms;
  uint32_t tune_setting;
  fp_capture_block capture_block;
};

#endif  // FINGERPRINT_TA_FPSENSORDEVICE_H_
