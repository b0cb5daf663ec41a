// The sensor, image, information and configuration commands (ids 6, 7, 8, 15, 16, 18 to 23,
// 26, 28 to 30, 35, 39, 42): finger detection and capture, image quality and geometry, the
// self tests and register access, the version and information queries and the run-time
// configuration. The debugging commands that move images in and out of the TA are in
// fp_ta_debug_commands.cc. Handlers follow the contract of fp_ta.h; TA thread only.

#include <cstring>

#include "fingerprint/ta/fp_algomodule.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fpsensordriver.h"

#ifndef FPTA_BUILD_ID
#define FPTA_BUILD_ID "0000000000000000000000000000000000000000"
#endif

namespace {

constexpr char kTaVersion[] = "TA-V1.2.0-" __DATE__ " " __TIME__;
constexpr char kDriverVersion[] = "DR-V1.0.1_1018";
constexpr uint32_t kAuthenticatorVersion = 0x2650;
constexpr uint32_t kMinCaptureQuality = 20;

// A zero-filled text field of `size` bytes holding `text` (cut to size - 1 characters).
void PutText(uint32_t* words, uint32_t size, const char* text) {
  auto* field = reinterpret_cast<char*>(words);
  std::memset(field, 0, size);
  if (text == nullptr) return;
  const size_t n = strnlen(text, size - 1);
  std::memcpy(field, text, n);
}

}  // namespace

int32_t process_wait_for_finger(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 6;
  *length = 4;
  if (fp_sensor_wait_finger_down(request[1]) != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta ---- fpSensor wait for finger failed!----------\n");
    return FP_ERR_SENSOR;
  }
  return 0;
}

int32_t process_check_finger_present(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 7;
  *length = 8;
  const auto zones = static_cast<uint16_t>(fp_sensor_finger_present());
  std::memcpy(response + 1, &zones, sizeof zones);
  return 0;
}

int32_t process_capture_image(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 8;
  *length = 4;
  if (g_fp_module == nullptr || g_fp_module->image.pixels == nullptr) return FP_CAPTURE_FAILED;
  fp_image& image = g_fp_module->image;
  fp_image& last = g_fp_module->last_image;
  std::memset(image.pixels, 0, image.size);
  fp_sensor_open();
  const int rc = fp_sensor_capture_image(g_fp_module);
  fp_sensor_close();
  if (last.pixels != nullptr) std::memcpy(last.pixels, image.pixels, image.size < last.size ? image.size : last.size);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta captureSingleImage error :%d\n", rc);
    return FP_CAPTURE_FAILED;
  }
  g_fp_session.capture_time_ms = fp_get_time_ms();
  fp_quality_record* quality = fp_algo_quality();
  const int32_t result = fp_get_image_quality(&image, quality);
  const uint32_t min_area = fp_config != nullptr ? fp_config->min_capture_area : 0;
  if (result != 0 || quality->quality < kMinCaptureQuality || quality->area < min_area) {
    fp_err("[fpKelnTA][ERR]fp_ta fp_get_image_quality failed result:%d, quality:%d, coverage:%d\n", result,
           quality->quality, quality->area);
    return FP_QUALITY_TOO_LOW;
  }
  return 0;
}

int32_t process_get_rel_coords(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 15;
  *length = 16;
  int x = 0, y = 0;
  const int status = fp_sensor_get_relative_coords(&x, &y, request[1] != 0 ? 1 : 0);
  response[1] = static_cast<uint32_t>(status);
  response[2] = static_cast<uint32_t>(x);
  response[3] = static_cast<uint32_t>(y);
  return 0;
}

int32_t process_get_image_quality(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 16;
  *length = 16;
  fp_quality_record quality{};
  const int32_t rc = g_fp_module != nullptr ? fp_get_image_quality(&g_fp_module->last_image, &quality) : FP_ERR_SENSOR;
  response[1] = quality.area;
  response[2] = quality.quality;
  response[3] = quality.condition;
  return rc;
}

int32_t process_get_image_dimension(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 21;
  *length = 16;
  const fp_image empty{};
  const fp_image& last = g_fp_module != nullptr ? g_fp_module->last_image : empty;
  response[1] = static_cast<uint32_t>(static_cast<int32_t>(last.width));
  response[2] = static_cast<uint32_t>(static_cast<int32_t>(last.height));
  response[3] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(last.bits_per_pixel)));
  return 0;
}

int32_t process_check_board_test(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 22;
  *length = 4;
  if (g_fp_module == nullptr || fp_sensor_check_board(g_fp_module) != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta ---- process_check_board_test failed----------\n");
    return FP_ERR_SENSOR;
  }
  return 0;
}

int32_t process_wakeup(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 26;
  *length = 4;
  return fp_sensor_wakeup();
}

int32_t process_deep_sleep(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 42;
  *length = 4;
  fp_sensor_close();
  return 0;
}

int32_t process_read_reg(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 29;
  *length = 8;
  response[1] = static_cast<uint32_t>(fp_sensor_read_reg(request[1]));
  return 0;
}

int32_t process_set_property(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 18;
  *length = 8;
  const uint32_t key = request[1];
  const uint32_t value = request[2];
  int32_t rc = 0;
  if (key < 0x8000) {
    sensor_device* device = fp_sensor_device();
    rc = device != nullptr ? sensor_device_set_property(device, key, value) : FP_ERR_SENSOR;
  } else {
    rc = fp_set_algo_property(key, static_cast<int32_t>(value), 0);
  }
  response[1] = static_cast<uint32_t>(rc);
  return 0;
}

int32_t process_get_subrect_count(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 19;
  *length = 8;
  response[1] = static_cast<uint32_t>(fp_get_subrect_count());
  return 0;
}

int32_t process_get_subrect(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 20;
  *length = 52;
  // The module writes no record: the 48 bytes go out zero rather than as whatever the
  // request left there, so the reply carries nothing that looks like a record.
  std::memset(response + 1, 0, 48);
  fp_get_subrect(request[1], 0);
  return 0;
}

int32_t process_get_version(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 23;
  *length = 68;
  PutText(response + 1, 32, kTaVersion);
  PutText(response + 9, 32, kDriverVersion);
  return 0;
}

int32_t process_get_authenticator_version(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 28;
  *length = 8;
  response[1] = kAuthenticatorVersion;
  return 0;
}

int32_t process_get_tee_info(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 30;
  *length = 232;
  const fp_module empty{};
  const fp_module& module = g_fp_module != nullptr ? *g_fp_module : empty;
  response[1] = module.revision;
  response[2] = module.hw_id;
  response[3] = module.extra_id & 0xFFu;
  response[4] = response[5] = response[6] = 1;
  PutText(response + 7, 64, fp_config != nullptr ? fp_config->algo_name : "");
  PutText(response + 23, 64, fp_get_algo_version_name());
  PutText(response + 39, 64, FPTA_BUILD_ID);
  response[55] = fp_config != nullptr ? fp_config->dual_mode : 0;
  response[56] = fp_config != nullptr ? fp_config->lib_count_mode : 0;
  response[57] = fp_config != nullptr ? fp_config->wait_mode_switch : 0;
  return 0;
}

int32_t process_ta_config(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 39;
  *length = 4;
  if (fp_config == nullptr) return FP_ERR_STORAGE;
  fp_config->dual_mode = request[1];
  fp_config->lib_count_mode = request[2];
  fp_config->gesture_enable = request[3];
  return 0;
}

int32_t process_set_auth_token_key(const uint32_t*, uint32_t* response, uint32_t* length) {
  // The key comes only from the keymaster service.
  response[0] = kResponseIdBase + 35;
  *length = 4;
  return 0;
}
