#include "fingerprint/ta/driver/fpsensor_detect.h"

#include "fingerprint/ta/driver/fpsensor.h"
#include "fingerprint/ta/driver/fpsensor_setup.h"
#include "fingerprint/ta/driver/fpsensor_spi.h"
#include "fingerprint/ta/fp_internal_api.h"

namespace {

constexpr int kSleepPolls = 5;
constexpr uint32_t kPollDelayMs = 1;
constexpr uint8_t kUnsettledMask = 0x0E;
constexpr uint8_t kSelftestMask = 0x1E;
constexpr uint16_t kDebugHalfBytes = 12;
constexpr uint16_t kStatusWordBytes = 12;
constexpr uint64_t kAllZonesBit = 1u << 2;
constexpr uint16_t kQsr2650ArmingRevision = 23;
constexpr uint16_t kQsr2650ZoneBitRevision = 47;


bool Qsr2650Arms(const fpsensor_state* state) {
  return state->hw_id == kFpsensorIdQsr2650 && state->revision >= kQsr2650ArmingRevision;
}

int Arm(fpsensor_state* state, uint32_t address, uint32_t value) {
  if (int rc = fpsensor_write_value(state, address, 4, value)) return rc;
  return fpsensor_wait_finger_present(state);
}

}  // namespace

int fpsensor_wake(fpsensor_state* state) {
  fpsensor_reset(state);
  fpsensor_read_sleep_status(state);
  return 0;
}

int fpsensor_sleep(fpsensor_state* state, bool deep) {
  const char* kind = deep ? "deep" : "regular";
  fpsensor_wake(state);
  fpsensor_command(state, deep ? FPSENSOR_CMD_DEEP_SLEEP : FPSENSOR_CMD_SLEEP);
  for (int poll = 0; poll < kSleepPolls; ++poll) {
    int status = fpsensor_read_sleep_status(state);
    if (status < 0) {
      fp_err("[fpKelnTA][ERR][kovat_kernel]%s %s read status failed %d\n", "fpsensor_sleep", kind,
             status);
      fp_delay_ms(kPollDelayMs);
      break;
    }
    if ((status & kUnsettledMask) == 0) return 0;
    fp_delay_ms(kPollDelayMs);
  }
  fp_err("[fpKelnTA][ERR][kovat_kernel]%s %s FAILED\n", "fpsensor_sleep", kind);
  return deep ? kFpsensorErrIo : kFpsensorErrAgain;
}

int fpsensor_wait_finger_present(fpsensor_state* state) {
  int status = fpsensor_read_status(state, true);
  if (status < 0) return status;
  if (!state->params.sleep_detect) return fpsensor_command(state, FPSENSOR_CMD_FINGER_DETECT);
  fpsensor_command(state, FPSENSOR_CMD_SLEEP);
  int last = 0;
  for (int poll = 0; poll < kSleepPolls; ++poll) {
    last = fpsensor_read_sleep_status(state);
    if (last < 0) {
      fp_err("[fpKelnTA][ERR][kovat_kernel]%s read status failed %d\n",
             "fpsensor_wait_finger_present", last);
      fp_delay_ms(kPollDelayMs);
      return last;
    }
    if ((last & kUnsettledMask) == 0) return 0;
    fp_delay_ms(kPollDelayMs);
  }
  return last & kUnsettledMask;
}

int fpsensor_arm_finger_down(fpsensor_state* state) {
  switch (state->sensor_type) {
    case 8: return Arm(state, FPSENSOR_REG_FINGER_ARM, 0x14020FFF);
    case 9:
    case 10: return Arm(state, FPSENSOR_REG_FINGER_ARM, 0x00900FFF);
    default: break;
  }
  if (Qsr2650Arms(state)) return Arm(state, FPSENSOR_REG_FINGER_ARM_2650, 0x00040060);
  return fpsensor_wait_finger_present(state);
}

int fpsensor_arm_finger_up(fpsensor_state* state) {
  if (state->hw_id == kFpsensorIdQsr3420 || state->hw_id == kFpsensorIdQsr3530) {
    return Arm(state, FPSENSOR_REG_FINGER_ARM, 0x20900FFF);
  }
  if (Qsr2650Arms(state)) return Arm(state, FPSENSOR_REG_FINGER_ARM_2650, 0x00060060);
  return fpsensor_wait_finger_present(state);
}

int fpsensor_read_finger_zones(fpsensor_state* state) {
  int status = fpsensor_read_status(state, true);
  if (status < 0) return status;
  int rc = fpsensor_command(state, FPSENSOR_CMD_LATCH_ZONES);
  if (rc < 0) return rc;
  uint64_t word = 0;
  if ((rc = fpsensor_read_value(state, FPSENSOR_REG_FINGER_ZONES, 2, &word))) return rc;
  return static_cast<int>(word & 0xFFFF);
}

int fpsensor_finger_zones(fpsensor_state* state) {
  if (state->hw_id == kFpsensorIdQsr2650 && state->revision > kQsr2650ZoneBitRevision) {
    uint8_t status[kStatusWordBytes] = {};
    fpsensor_reg reg = {FPSENSOR_REG_FINGER_STATUS, 0, kStatusWordBytes, status};
    if (fpsensor_reg_access(state, &reg) == 0 && (status[0] & kAllZonesBit)) {
      return kFpsensorAllZones;
    }
  }
  fpsensor_capture_settings(state, kFpsensorDetectSlot);
  int zones = fpsensor_read_finger_zones(state);
  fpsensor_read_detect_debug(state, nullptr, nullptr);
  return zones;
}

int fpsensor_read_detect_debug(fpsensor_state* state, uint8_t* output, uint32_t* length) {
  uint8_t bytes[kFpsensorDebugBytes] = {};
  int rc = 0;
  uint32_t count = kDebugHalfBytes;
  if (fpsensor_is_new_family(state->sensor_type)) {
    fpsensor_reg first = {FPSENSOR_REG_DETECT_DEBUG_A, 0, kDebugHalfBytes, bytes};
    fpsensor_reg_access(state, &first);
    fpsensor_reg second = {FPSENSOR_REG_DETECT_DEBUG, 0, kDebugHalfBytes, bytes + kDebugHalfBytes};
    rc = fpsensor_reg_access(state, &second);
    count = kFpsensorDebugBytes;
  } else {
    fpsensor_reg only = {FPSENSOR_REG_DETECT_DEBUG, 0, kDebugHalfBytes, bytes};
    rc = fpsensor_reg_access(state, &only);
  }
  if (output != nullptr) {
    for (uint32_t i = 0; i < count; ++i) output[i] = bytes[i];
  }
  if (length != nullptr) *length = count;
  return rc;
}

int fpsensor_debug_finger_detect_setting(fpsensor_state* state, uint8_t a, uint8_t b,
                                         uint16_t c) {
  int rc = fpsensor_write_value(state, FPSENSOR_REG_SLOT_C, 2, c | 0x100u);
  if (rc == 0) rc = fpsensor_write_value(state, FPSENSOR_REG_SLOT_AB, 2, a | (uint32_t{b} << 8));
  if (rc == 0 && fpsensor_is_new_family(state->sensor_type)) {
    bool qsr3430 = state->sensor_type == 8;
    fpsensor_write_value(state, FPSENSOR_REG_PIXEL_FORMAT, 3, qsr3430 ? 0x02BC41 : 0x0FA041);
    fpsensor_write_value(state, FPSENSOR_REG_SAMPLE_COUNT, 3, 0x00FF17);
    fpsensor_write_value(state, FPSENSOR_REG_SAMPLE_SHIFT, 1, qsr3430 ? 0x1C : 0x6C);
    rc = fpsensor_write_wire(state, FPSENSOR_REG_SHIFT, qsr3430 ? kFpsensorDetectShiftQsr3430 : kFpsensorDetectShiftQsr3420,
                             kFpsensorShiftBytes);
  }
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR][kovat_kernel]%s Error %d\n", "fpsensor_debug_finger_detect_setting",
           rc);
  }
  return rc;
}

int fpsensor_stop() {
  fpsensor_sleep(fpsensor_state_get(), true);
  return 0;
}

int fpsensor_selftest_short() {
  fpsensor_state* state = fpsensor_state_get();
  fpsensor_wake(state);
  if (fpsensor_check_hw_id(state) != 0) return kFpsensorSelftestFail;
  fpsensor_reset(state);
  int status = fpsensor_read_sleep_status(state);
  fp_err("[fpKelnTA][ERR][kovat_kernel]%s read status reg:0x%x\n", "fpsensor_selftest_short",
         static_cast<unsigned>(status));
  if (status < 0) return kFpsensorSelftestFail;
  int masked = status & kSelftestMask;
  if (masked == kSelftestMask) return 0;
  fp_err("[fpKelnTA][ERR][kovat_kernel]%s status check fail on exit: %d.\n", "selftest,", masked);
  return masked == 0 ? 0 : kFpsensorSelftestFail;
}
