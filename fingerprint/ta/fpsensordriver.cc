#include "fingerprint/ta/fpsensordriver.h"

#include "fingerprint/ta/driver/fpsensor.h"
#include "fingerprint/ta/driver/fpsensor_capture.h"
#include "fingerprint/ta/driver/fpsensor_detect.h"
#include "fingerprint/ta/driver/fpsensor_setup.h"
#include "fingerprint/ta/driver/fpsensor_spi.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fpsensordevice_cac.h"

namespace {

constexpr uint32_t kAllZonesWord = 4095;
constexpr uint32_t kRegisterStatus = 24;
constexpr uint32_t kRegisterStatusClear = 28;
constexpr uint32_t kCommandDetectSetting = 41;
constexpr uint32_t kCommandDetectDebug = 43;
constexpr uint32_t kDetectSettingInputBytes = 3;

uint32_t slot_index = 0;

fpsensor_capture_params& Params() { return fpsensor_state_get()->params; }

}  // namespace

int fpsensor_driver_probe() {
  fpsensor_probe_settings settings{0, nullptr};
  return fpsensor_probe(&settings);
}

int fpsensor_driver_idle() {
  fpsensor_stop();
  return 0;
}

int fpsensor_driver_wake_setup() {
  fpsensor_state* state = fpsensor_state_get();
  fpsensor_wake(state);
  return fpsensor_setup(state);
}

int fpsensor_select_slot(uint32_t index) {
  if (index >= kFpsensorSlots) return kFpsensorErrInvalid;
  slot_index = index;
  return 0;
}

int fpsensor_set_slot_a(uint8_t value) {
  Params().slot_a[slot_index] = value;
  return 0;
}
int fpsensor_set_slot_b(uint8_t value) {
  Params().slot_b[slot_index] = value;
  return 0;
}
int fpsensor_set_slot_c(uint16_t value) {
  Params().slot_c[slot_index] = value;
  return 0;
}
int fpsensor_set_slot_d(uint8_t value) {
  Params().slot_d[slot_index] = value;
  return 0;
}
int fpsensor_set_passes(uint8_t passes) {
  Params().passes = passes;
  return 0;
}
int fpsensor_set_capture_mode(uint32_t mode) {
  Params().requested_mode = mode;
  return 0;
}
int fpsensor_set_skip_setup(uint8_t value) {
  Params().skip_setup = value;
  return 0;
}
int fpsensor_set_row_start(uint8_t value) {
  Params().window[0] = value;
  return 0;
}
int fpsensor_set_rows(uint8_t value) {
  Params().window[1] = value;
  return 0;
}
int fpsensor_set_colgroup_start(uint8_t value) {
  Params().window[2] = value;
  return 0;
}
int fpsensor_set_colgroups(uint8_t value) {
  Params().window[3] = value;
  return 0;
}

int fpsensor_get_finger_zones(uint16_t* word) {
  int zones = fpsensor_finger_zones(fpsensor_state_get());
  if (zones < 0) return zones;
  if (word != nullptr) *word = static_cast<uint16_t>(zones);
  return 0;
}

int fpsensor_set_detect_threshold(uint16_t value) {
  Params().detect_threshold = value;
  return 0;
}
int fpsensor_set_sleep_detect(uint32_t value) {
  Params().sleep_detect = value != 0 ? 1 : 0;
  return 0;
}
int fpsensor_get_hw_id(uint16_t* word) {
  if (word != nullptr) *word = fpsensor_state_get()->hw_id;
  return 0;
}
int fpsensor_get_revision(uint16_t* revision, uint8_t* extra_id) {
  if (revision != nullptr) *revision = fpsensor_state_get()->revision;
  if (extra_id != nullptr) *extra_id = fpsensor_state_get()->extra_id;
  return 0;
}

int fpsensor_set_shift_word(uint16_t value) {
  Params().shift_word = value;
  return fpsensor_write_shift(fpsensor_state_get());
}
int fpsensor_set_shift_enable(uint8_t value) {
  Params().shift_enable = value & 1;
  return fpsensor_write_shift(fpsensor_state_get());
}
int fpsensor_set_wide_pixels(uint8_t value) {
  Params().wide_pixels = value;
  return fpsensor_write_format(fpsensor_state_get());
}
int fpsensor_set_select_bits(uint8_t value) {
  Params().select_bits = value;
  return fpsensor_write_format(fpsensor_state_get());
}
int fpsensor_set_detect_bit(uint8_t value) {
  Params().detect_bit = value;
  return fpsensor_write_format(fpsensor_state_get());
}
int fpsensor_set_detect_word(uint16_t value) {
  Params().detect_word = value;
  return fpsensor_write_format(fpsensor_state_get());
}
int fpsensor_set_sample_count(uint8_t value) {
  Params().sample_code = value;
  return fpsensor_write_sample_count(fpsensor_state_get());
}
int fpsensor_set_sample_shift(uint8_t value) {
  Params().sample_shift = value;
  return fpsensor_write_sample_shift(fpsensor_state_get());
}

int fpsensor_hw_info_defaults(fp_hw_info* info) {
  info->bits_per_pixel = 8;
  info->buffer_multiplier = 1;
  return 0;
}

void fp_image_take_header(fp_image* image, const fp_image_header& header) {
  image->width = static_cast<int16_t>(header.width);
  image->height = static_cast<int16_t>(header.height);
  image->resolution = header.resolution;
  image->bits_per_pixel = header.bits_per_pixel;
  image->one = header.one;
  image->zero = header.zero;
  image->flag = 1;
}

int sensor_device_get_image_header(fp_image* out, const sensor_device* device) {
  fp_image_take_header(out, device->image_header);
  return 0;
}

int sensor_device_set_property(sensor_device* device, uint32_t key, uint32_t value) {
  switch (key) {
    case 0:
      device->zone_word = value;
      device->dual_window_switch = value == kAllZonesWord ? 1 : 0;
      return static_cast<int>(value);
    case 1:
      device->mask_switch = value;
      return static_cast<int>(value);
    case 2:
    case 5:
    case 6:
    case 7:
      return 0;
    case 3:
      return fpsensor_selftest_short();
    case 4:
      if (value < 3 || value > 6) return kFpsensorErrInvalid;
      device->property_mode = value;
      return 0;
    case 8:
      if (cac_context* context = cac_current()) cac_reset(context, &device->capture_block);
      return 0;
    case 10:
      return 8;
    default:
      return kDriverErrNoProperty;
  }
}

int fpsensor_read_register(uint32_t reg) {
  fpsensor_state* state = fpsensor_state_get();
  if (reg == kRegisterStatus) return fpsensor_read_status(state, false);
  if (reg == kRegisterStatusClear) return fpsensor_read_status(state, true);
  fp_err("[fpKelnTA][ERR]fpsensordriver Unknown reg addr: 0x%x\n", reg);
  return kDriverErrUnknown;
}

int fpsensor_debug_command(uint32_t command, const uint8_t* input, uint32_t input_length,
                           uint8_t* output, uint32_t* output_length) {
  fpsensor_state* state = fpsensor_state_get();
  if (command == kCommandDetectSetting) {
    // The setting takes three input bytes; a shorter input is refused, not read past.
    if (input == nullptr || input_length < kDetectSettingInputBytes) return kFpsensorErrInvalid;
    if (int rc = fpsensor_read_status(state, true)) return rc;
    if (int rc = fpsensor_debug_finger_detect_setting(state, input[0], input[1], input[2])) {
      return rc;
    }
    int zones = fpsensor_read_finger_zones(state);
    if (zones < 0) return zones;
  } else if (command != kCommandDetectDebug) {
    fp_err("[fpKelnTA][ERR]fpsensordriver Unknown cmd_id: %d\n", static_cast<int>(command));
    return kDriverErrUnknown;
  }
  return fpsensor_read_detect_debug(state, output, output_length);
}
