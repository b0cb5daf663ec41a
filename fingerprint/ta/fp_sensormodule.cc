#include "fingerprint/ta/fp_sensormodule.h"

#include <cstring>

#include "fingerprint/ta/driver/fpsensor.h"
#include "fingerprint/ta/driver/fpsensor_setup.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fpsensordevice_cac.h"
#include "fingerprint/ta/fpsensordevice_enhance.h"
#include "fingerprint/ta/fpsensordevice_selftest.h"
#include "fingerprint/ta/fpsensordriver.h"

namespace {

constexpr int kErrNoMemory = -12;
constexpr int kErrInterrupted = -4;
constexpr int kErrNoFinger = -3;
constexpr uint32_t kCaptureBufferBytes = 51200;
constexpr uint32_t kMarkerBytes = 4;
constexpr uint32_t kZoneBits = 0x0FFF;

struct SensorRow {
  uint32_t type;
  uint16_t hw_id;
  uint8_t rows, columns, group_width;
  uint16_t p1, p2, p3, p4, p5, p6;
};

constexpr SensorRow kSensors[] = {
    {2, 0x0c4d, 160, 160, 8, 8000, 24, 4, 8, 80, 80},
    {3, 0x8c40, 160, 160, 8, 5000, 24, 4, 8, 80, 80},
    {2, 0x2680, 160, 160, 8, 8000, 24, 4, 8, 80, 80},
    {3, 0xa680, 160, 160, 8, 5000, 24, 4, 8, 80, 80},
    {4, 0x1d27, 192, 56, 8, 8000, 24, 4, 8, 80, 80},
    {5, 0x9d20, 192, 56, 8, 5000, 24, 4, 8, 80, 80},
    {6, 0x2650, 112, 88, 8, 5000, 10, 6, 8, 44, 56},
    {8, 0x3430, 150, 64, 8, 5000, 10, 6, 8, 32, 75},
    {9, 0x3420, 64, 56, 8, 5000, 10, 6, 8, 28, 32},
    {10, 0x3530, 80, 64, 8, 5000, 10, 6, 8, 32, 40},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

sensor_device* g_sensor_device = nullptr;

void OpenFailed(int code) {
  fp_err("[fpKelnTA][ERR][pemrak]----module_open failed because of checking hwid error:%d!!!!\n",
         code);
}

// Frees a device record and everything it holds but the calibration context.
void FreeDevice(sensor_device* device) {
  if (device == nullptr) return;
  cac_windows_free(device->calibration);
  fp_gesture_buffers_free(device);
  if (device->capture_buffer) fp_free(device->capture_buffer);
  if (device->hw_info) fp_free(device->hw_info);
  fp_free(device);
}

int Identify(sensor_device* device) {
  int rc = fpsensor_driver_probe();
  if (rc != 0) return rc;
  fpsensor_get_hw_id(&device->hw_id);
  fpsensor_get_revision(&device->revision, &device->extra_id);
  fpsensor_driver_idle();
  for (const SensorRow* row = kSensors; row->type != 0; ++row) {
    if (row->hw_id != device->hw_id) continue;
    device->sensor_type = row->type;
    device->rows = row->rows;
    device->columns = row->columns;
    device->group_width = row->group_width;
    device->p1 = row->p1;
    device->p2 = row->p2;
    device->p3 = row->p3;
    device->p4 = row->p4;
    device->p5 = row->p5;
    device->p6 = row->p6;
    return 0;
  }
  return kDeviceErrNoSensor;
}

int InitImage(fp_image* image) {
  sensor_device_get_image_header(image, g_sensor_device);
  image->resolution = kImageResolutionDpi;
  image->size = static_cast<uint32_t>(image->width) * static_cast<uint32_t>(image->height) * 2;
  image->pixels = static_cast<uint8_t*>(fp_malloc(image->size));
  return image->pixels == nullptr ? kModuleErrNoImage : 0;
}

void FreeImage(fp_image* image) {
  if (image->pixels != nullptr) fp_free(image->pixels);
  image->pixels = nullptr;
}

}  // namespace

sensor_device* fp_sensor_device() { return g_sensor_device; }

// ---------------------------------------------------------------------------------------
// Device operations.

int sensor_device_create() {
  auto* info = static_cast<fp_hw_info*>(fp_malloc(sizeof(fp_hw_info)));
  if (info != nullptr) fpsensor_hw_info_defaults(info);
  auto* device = static_cast<sensor_device*>(fp_malloc(sizeof(sensor_device)));
  uint8_t* buffer = nullptr;
  if (info != nullptr && device != nullptr) {
    std::memset(device, 0, sizeof *device);
    buffer = static_cast<uint8_t*>(fp_malloc(kCaptureBufferBytes * info->buffer_multiplier));
  }
  if (info == nullptr || device == nullptr || buffer == nullptr) {
    if (buffer) fp_free(buffer);
    if (device) fp_free(device);
    if (info) fp_free(info);
    return kErrNoMemory;
  }
  device->hw_info = info;
  device->capture_buffer = buffer;
  device->capture_buffer_size = kCaptureBufferBytes * info->buffer_multiplier;
  if (int rc = Identify(device)) {
    OpenFailed(rc);
    FreeDevice(device);
    return kErrNoMemory;
  }
  device->hw_info->bits_per_pixel = 8;
  device->image_header = fp_image_header{device->columns, device->rows, kImageResolutionDpi, 8, 1, 0};
  device->type_copy = device->sensor_type;
  device->ready = 1;
  device->zone_word = 0;
  device->mask_switch = 1;
  device->dual_window_switch = 0;
  device->tune_time_limit_ms = 200;
  device->tune_setting = 1;
  device->calibration = nullptr;
  device->property_mode = 0;
  g_sensor_device = device;
  if (fp_gesture_buffers_create(device) != 0) {
    g_sensor_device = nullptr;
    FreeDevice(device);
    return kErrNoMemory;
  }
  device->width = device->columns;
  device->height = device->rows;
  return 0;
}

void sensor_device_destroy() {
  sensor_device* device = g_sensor_device;
  g_sensor_device = nullptr;
  FreeDevice(device);
  cac_release_current();
  if (fp_config != nullptr && fp_config->mark_enable) enhance_context_release();
}

int sensor_device_open(sensor_device* device) {
  int rc = 0;
  if (device->calibration == nullptr) {
    cac_windows* windows = cac_windows_create();
    if (windows == nullptr) {
      rc = kErrNoMemory;
    } else {
      cac_windows_for_size(windows, device->image_header);
      rc = cac_windows_commit(device, windows);
      cac_windows_free(windows);
    }
  }
  if (fp_config != nullptr) {
    const struct fp_config& c = *fp_config;
    device->capture_block = fp_capture_block{c.capture_flags, c.tune_time_limit_ms, c.capture_w3,
                                             c.capture_w4,    c.capture_w5,         c.capture_w6,
                                             c.tune_setting,  c.capture_w8,         c.capture_w9};
    if (c.capture_flags & (1u << 2)) device->tune_time_limit_ms = c.tune_time_limit_ms;
    if (c.capture_flags & (1u << 7)) device->tune_setting = c.tune_setting;
  }
  return rc;
}

int sensor_device_close(sensor_device*) { return fpsensor_driver_idle(); }

int sensor_device_wait_finger_down(sensor_device* device, uint32_t mode) {
  fpsensor_set_skip_setup(0);
  uint32_t driver_mode = mode == 0 ? 8 : 7;
  const struct fp_config* c = fp_config;
  if (c != nullptr && c->wait_mode_switch == 0 && (mode == 1 || mode == 3)) {
    driver_mode = mode == 1 ? 12 : 13;
  }
  fpsensor_set_capture_mode(driver_mode);
  if (c != nullptr) {
    auto detect = [](uint32_t a, uint32_t b, uint32_t cw, uint32_t threshold, uint32_t sleep) {
      fpsensor_select_slot(3);
      fpsensor_set_slot_a(static_cast<uint8_t>(a));
      fpsensor_set_slot_b(static_cast<uint8_t>(b));
      fpsensor_set_slot_c(static_cast<uint16_t>(cw));
      fpsensor_set_detect_threshold(static_cast<uint16_t>(threshold));
      fpsensor_set_sleep_detect(sleep);
    };
    if (c->detect2_override != 0 && mode == 2) {
      detect(c->detect2_a, c->detect2_b, c->detect2_c, c->detect2_threshold, c->detect2_sleep);
    } else if (c->detect_override != 0) {
      detect(c->detect_a, c->detect_b, c->detect_c, c->detect_threshold, c->detect_sleep);
    }
  }
  if (device->sensor_type == 8 || device->sensor_type == 9) {
    bool qsr3430 = device->sensor_type == 8;
    fpsensor_set_wide_pixels(0);
    if (qsr3430) fpsensor_set_shift_word(450);
    fpsensor_set_shift_enable(qsr3430 ? 0 : 1);
    fpsensor_set_select_bits(0);
    fpsensor_set_detect_word(0);
    fpsensor_set_detect_bit(0);
    fpsensor_set_sample_count(1);
    fpsensor_set_sample_shift(qsr3430 ? 3 : 9);
    fpsensor_select_slot(0);
    fpsensor_set_slot_a(2);
    fpsensor_set_slot_b(10);
  }
  uint8_t marker[kMarkerBytes];
  int rc = fpsensor_read(kMarkerBytes, marker);
  return rc == static_cast<int>(kMarkerBytes) ? 0 : kErrInterrupted;
}

int sensor_device_finger_zone_count(sensor_device*) {
  uint16_t word = 0;
  if (int rc = fpsensor_get_finger_zones(&word)) return rc;
  return __builtin_popcount(word & kZoneBits);
}

// ---------------------------------------------------------------------------------------
// Capture helpers.

void sensor_device_apply_capture_params(sensor_device* device, const capture_settings& s) {
  fpsensor_select_slot(0);
  fpsensor_set_slot_a(s.gain_code);
  fpsensor_set_slot_b(s.offset);
  fpsensor_set_slot_c(s.range_word);
  uint32_t type = device->sensor_type;
  bool shifted = type == 8 || type == 9;
  if (shifted) {
    fpsensor_set_shift_enable(1);
    fpsensor_set_shift_word(s.shift);
    fpsensor_set_detect_bit(0);
    fpsensor_set_detect_word(0);
    if (type == 8) fpsensor_set_select_bits(2);
  }
  fpsensor_set_sample_count(static_cast<uint8_t>(s.sample_count - 1));
  fpsensor_set_sample_shift(static_cast<uint8_t>(s.sample_shift));
  if (shifted) {
    fpsensor_set_wide_pixels(s.wide_pixels ? 1 : 0);
    device->hw_info->bits_per_pixel = s.wide_pixels ? 16 : 8;
  }
}

int sensor_device_capture_window(sensor_device* device, uint32_t mode, uint8_t row_start,
                                 uint8_t rows, uint8_t colgroup_start, uint8_t colgroups,
                                 uint8_t slot_a, uint8_t slot_b, uint16_t slot_c, uint8_t slot_d,
                                 fp_image* image) {
  fpsensor_set_capture_mode(mode);
  fpsensor_set_passes(1);
  fpsensor_select_slot(0);
  fpsensor_set_slot_a(slot_a);
  fpsensor_set_slot_b(slot_b);
  fpsensor_set_slot_d(slot_d);
  fpsensor_set_slot_c(slot_c);
  fpsensor_set_row_start(row_start);
  fpsensor_set_rows(rows);
  fpsensor_set_colgroup_start(colgroup_start);
  fpsensor_set_colgroups(colgroups);
  if (static_cast<int32_t>(image->size) < 0) return kDeviceErrBadSize;
  int rc = fpsensor_read(image->size, image->pixels);
  if (rc < 0) return rc;
  fp_image_take_header(image, device->image_header);
  image->height = rows;
  image->width = static_cast<int16_t>(colgroups * 8);
  return 0;
}

void fp_image_replicate_border(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t border,
                               int format) {
  if (pixels == nullptr || (format != 1 && format != 2) || border == 0) return;
  if (2 * border >= width || 2 * border >= height) return;  // no inner pixels to copy
  uint32_t bytes = format == 2 ? 2 : 1;
  auto at = [&](uint32_t x, uint32_t y) { return pixels + (y * width + x) * bytes; };
  for (uint32_t y = border; y < height - border; ++y) {
    for (uint32_t x = 0; x < border; ++x) {
      std::memcpy(at(x, y), at(border, y), bytes);
      std::memcpy(at(width - 1 - x, y), at(width - border - 1, y), bytes);
    }
  }
  for (uint32_t y = 0; y < border; ++y) {
    std::memcpy(at(0, y), at(0, border), width * bytes);
    std::memcpy(at(0, height - 1 - y), at(0, height - border - 1), width * bytes);
  }
}

// ---------------------------------------------------------------------------------------
// Module operations.

int fp_sensormodule_open(fp_module* module) {
  std::memset(module, 0, sizeof *module);
  int rc = sensor_device_create();
  if (rc != 0) {
    OpenFailed(rc);
    return rc;
  }
  module->revision = g_sensor_device->revision;
  module->hw_id = g_sensor_device->hw_id;
  module->extra_id = g_sensor_device->extra_id;
  // Without both image buffers no capture has a destination: the open fails.
  if (InitImage(&module->image) != 0 || InitImage(&module->last_image) != 0) {
    FreeImage(&module->image);
    FreeImage(&module->last_image);
    sensor_device_destroy();
    return kModuleErrNoImage;
  }
  return 0;
}

int fp_sensormodule_close(fp_module* module) {
  sensor_device_destroy();
  FreeImage(&module->image);
  FreeImage(&module->last_image);
  return 0;
}

int fp_sensor_open() {
  if (g_sensor_device == nullptr) return kErrNoMemory;
  int rc = sensor_device_open(g_sensor_device);
  if (rc != 0) fp_err("[fpKelnTA][ERR]fp_sensormodule sensor_device.open failed with error %i\n", rc);
  return rc;
}

int fp_sensor_close() {
  if (g_sensor_device == nullptr) return kErrNoMemory;
  int rc = sensor_device_close(g_sensor_device);
  if (rc != 0) fp_err("[fpKelnTA][ERR]fp_sensormodule sensor_device.close failed with error %i\n", rc);
  return rc;
}

int fp_sensor_wait_finger_down(uint32_t mode) {
  if (g_sensor_device == nullptr) return kErrNoMemory;
  int rc = sensor_device_wait_finger_down(g_sensor_device, mode);
  if (rc == kErrInterrupted) {
    fp_err("[fpKelnTA][ERR]fp_sensormodule interrupted during sensor_device.waitForFingerDown\n");
  } else if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_sensormodule sensor_device.waitForFingerDown failed with error %i\n",
           rc);
  }
  return rc;
}

int fp_sensor_finger_present() {
  if (g_sensor_device == nullptr) return kErrNoMemory;
  return sensor_device_finger_zone_count(g_sensor_device);
}

int fp_sensor_capture_image(fp_module* module) {
  if (g_sensor_device == nullptr) return kErrNoMemory;
  int rc = captureSingleFrame(g_sensor_device, &module->image);
  if (rc == kErrInterrupted) {
    fp_err("[fpKelnTA][ERR]fp_sensormodule interrupted during sensor_device.captureImage\n");
  } else if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_sensormodule sensor_device.captureImage failed with error %d\n", rc);
  }
  return rc;
}

int fp_sensor_check_board(fp_module*) {
  if (g_sensor_device == nullptr) return kErrNoMemory;
  int rc = fpsensor_checkboard_test(g_sensor_device, 0);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_sensormodule positive check board failed!\n");
  } else {
    rc = fpsensor_checkboard_test(g_sensor_device, 1);
    if (rc != 0) fp_err("[fpKelnTA][ERR]fp_sensormodule inverse check board failed!\n");
  }
  // The pattern captures leave the chip drawing the check board, and ordinary captures skip
  // the sensor setup: write the normal front-end setup again (its TxOut control ends the
  // pattern) so that the next capture sees the finger, whatever the test found.
  int setup_rc = fpsensor_setup(fpsensor_state_get());
  if (setup_rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_sensormodule sensor setup after check board failed with error %d\n",
           setup_rc);
  }
  return rc != 0 ? rc : setup_rc;
}

int fp_sensor_get_relative_coords(int* x, int* y, int reset) {
  if (g_sensor_device == nullptr) return kErrNoMemory;
  int rc = GetRelativeCoords(g_sensor_device, x, y, reset);
  if (rc == kErrNoFinger) {
    fp_err("[fpKelnTA][ERR]fp_sensormodule finger have leave the sensor!, stop update gesture "
           "state.\n");
  } else if (rc == kErrInterrupted) {
    fp_err("[fpKelnTA][ERR]fp_sensormodule interrupted during sensor_device.GetRelativeCoords\n");
  } else if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_sensormodule sensor_device.GetRelativeCoords failed with error %d\n",
           rc);
  }
  return rc;
}

int fp_sensor_read_reg(uint32_t reg) { return fpsensor_read_register(reg); }

int fp_sensor_set_property(uint32_t key, uint32_t value) {
  if (g_sensor_device == nullptr) return kErrNoMemory;
  return sensor_device_set_property(g_sensor_device, key, value);
}

int fp_sensor_debug(uint32_t command, const uint8_t* input, uint32_t input_length, uint8_t* output,
                    uint32_t* output_length) {
  return fpsensor_debug_command(command, input, input_length, output, output_length);
}

int fp_sensor_wakeup() { return fpsensor_driver_wake_setup(); }
