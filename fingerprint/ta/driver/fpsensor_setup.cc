#include "fingerprint/ta/driver/fpsensor_setup.h"

#include "fingerprint/ta/driver/fpsensor_spi.h"
#include "fingerprint/ta/fp_internal_api.h"

const uint8_t kFpsensorDetectShiftQsr3430[kFpsensorShiftBytes] = {0x00, 0xD6, 0x91, 0x00,
                                                                   0x00, 0x00, 0x00};
const uint8_t kFpsensorDetectShiftQsr3420[kFpsensorShiftBytes] = {0x00, 0x96, 0x91, 0x00,
                                                                   0x00, 0x00, 0x00};

namespace {

constexpr uint8_t kSetupD4Qsr3430[] = {0x20, 0x00, 0x00, 0xFF, 0x0C, 0xB4, 0x0D, 0x35};
constexpr uint8_t kSetupD4Qsr3530[] = {0xB6, 0x17, 0x20, 0x00, 0x00, 0xFF, 0x0C, 0xB7, 0x00, 0x0F};
constexpr uint8_t kPatternD4Qsr3530[] = {0xD6, 0x17, 0x20, 0x00, 0x00,
                                         0xFF, 0x0C, 0xB7, 0x00, 0x0F};
constexpr uint8_t kSetupD0Qsr3530[] = {0x30, 0x31, 0x01, 0x85, 0x62, 0x80, 0x00, 0xFF};
constexpr uint8_t kSetup54Qsr3530[] = {0x00, 0x04, 0x32, 0x10, 0x00, 0x01};
constexpr uint8_t kSetupD0Qsr2650Rev20[] = {0x30, 0x31, 0x01, 0x84, 0x66, 0x00, 0x00, 0xFF};
constexpr uint32_t kDetectSetup88Low = 0xFF06;

// Runs writes in order and stops at the first failure.
#define FPSENSOR_TRY(expr)          \
  do {                              \
    if (int rc_ = (expr)) return rc_; \
  } while (0)

const char* WriterName(uint32_t type) {
  if (type <= 3) return "fpsensor_write_sensor_160_2_setup";
  if (type <= 5) return "fpsensor_write_sensor_56_2_setup";
  return "fpsensor_write_sensor_88_2_setup";
}

uint8_t TxoutControl(const fpsensor_state* state) {
  uint32_t type = state->sensor_type;
  if (type == 3 || type == 5 || type == 7) {
    if (state->txout > 0) {
      fp_err("[fpKelnTA][ERR][kovat_kernel]%s Ignoring external TxOut setting\n", WriterName(type));
    }
    if (state->txout_boost) {
      fp_err("[fpKelnTA][ERR][kovat_kernel]%s Ignoring TxOut boost setting\n", WriterName(type));
    }
    return 0x12;
  }
  if (state->txout > 0) return 0x02;
  return state->txout_boost ? 0x22 : 0x12;
}

int WriteDetectSlot(fpsensor_state* state) {
  const fpsensor_capture_params& p = state->params;
  FPSENSOR_TRY(fpsensor_write_value(
      state, FPSENSOR_REG_SLOT_AB, 2,
      p.slot_a[kFpsensorDetectSlot] | (uint32_t{p.slot_b[kFpsensorDetectSlot]} << 8)));
  return fpsensor_write_value(state, FPSENSOR_REG_SLOT_C, 2,
                              p.slot_c[kFpsensorDetectSlot] | 0x100u);
}

int SetupOlderFamily(fpsensor_state* state) {
  uint32_t type = state->sensor_type;
  uint16_t threshold = state->params.detect_threshold;
  FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_TXOUT, 1, TxoutControl(state)));
  FPSENSOR_TRY(WriteDetectSlot(state));
  FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_SAMPLE_SHIFT, 1, 0x0B));
  if (type == 4 || type == 5) {
    uint32_t value = threshold | ((uint32_t{threshold} | 0x100u) << 8);
    FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_DETECT_THRESHOLD_2620, 4, value));
    FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_DETECT_SETUP_2620, 4,
                                      type == 4 ? 0x19010006u : 0x1901FFFFu));
  } else {
    FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_DETECT_THRESHOLD, 2, threshold));
    FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_DETECT_SETUP, 4, kDetectSetup88Low));
  }
  if (type == 6) {
    if (state->revision > 20) {
      FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_TUNING, 2, 0x060A));
    } else if (state->revision == 20) {
      FPSENSOR_TRY(fpsensor_write_wire(state, FPSENSOR_REG_SETUP_D0, kSetupD0Qsr2650Rev20,
                                       sizeof kSetupD0Qsr2650Rev20));
      FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_TUNING, 2, 0x010A));
    }
  }
  return 0;
}

int WriteQsr3530Blocks(fpsensor_state* state, const uint8_t* d4) {
  FPSENSOR_TRY(fpsensor_write_wire(state, FPSENSOR_REG_SETUP_D4, d4, sizeof kSetupD4Qsr3530));
  FPSENSOR_TRY(fpsensor_write_wire(state, FPSENSOR_REG_SETUP_D0, kSetupD0Qsr3530,
                                   sizeof kSetupD0Qsr3530));
  return fpsensor_write_wire(state, FPSENSOR_REG_SETUP_3530, kSetup54Qsr3530,
                             sizeof kSetup54Qsr3530);
}

int SetupNewerFamily(fpsensor_state* state) {
  uint32_t type = state->sensor_type;
  if (type == 8) {
    uint8_t txout = state->txout > 0 ? 0x82 : (state->txout_boost ? 0xA2 : 0x92);
    FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_TXOUT, 1, txout));
  }
  FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_DETECT_THRESHOLD, 2,
                                    state->params.detect_threshold));
  FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_DETECT_SETUP, 4,
                                    type == 10 ? 12u : 0x00200006u));
  FPSENSOR_TRY(fpsensor_write_sample_count(state));
  if (type == 8) {
    FPSENSOR_TRY(fpsensor_write_wire(state, FPSENSOR_REG_SETUP_D4, kSetupD4Qsr3430,
                                     sizeof kSetupD4Qsr3430));
    return fpsensor_write_reg48(state);
  }
  if (type == 10) return WriteQsr3530Blocks(state, kSetupD4Qsr3530);
  return 0;
}

}  // namespace

int fpsensor_setup(fpsensor_state* state) {
  uint32_t type = state->sensor_type;
  if (type >= 2 && type <= 7) return SetupOlderFamily(state);
  if (fpsensor_is_new_family(type)) return SetupNewerFamily(state);
  return kFpsensorErrInvalid;
}

int fpsensor_checkboard_pattern(fpsensor_state* state, bool inverse) {
  uint32_t type = state->sensor_type;
  if (type < 2 || type > 10) return kFpsensorErrInvalid;
  uint16_t pattern = inverse ? kFpsensorCheckboardInverse : kFpsensorCheckboard;
  FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_TEST_PATTERN, 2, pattern));
  if (type <= 7) {
    FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_TXOUT, 1, type <= 4 ? 0x04 : 0x14));
    FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_SLOT_C, 2, 0x0F0E));
    return fpsensor_write_value(state, FPSENSOR_REG_SLOT_AB, 2, 0x0C00);
  }
  FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_TXOUT, 1, 0x86));
  int rc = fpsensor_write_value(state, FPSENSOR_REG_SLOT_C, 2, 0x0106);
  if (type != 10) return rc;
  return WriteQsr3530Blocks(state, kPatternD4Qsr3530);
}

int fpsensor_test_pattern(fpsensor_state* state, uint16_t pattern) {
  FPSENSOR_TRY(fpsensor_setup(state));
  FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_TEST_PATTERN, 2, pattern));
  FPSENSOR_TRY(fpsensor_write_value(state, FPSENSOR_REG_TXOUT, 1, 0x04));
  return fpsensor_capture_settings(state, 0);
}

uint32_t fpsensor_format_value(const fpsensor_state* state) {
  const fpsensor_capture_params& p = state->params;
  uint32_t value = (p.detect_bit & 1u) | (uint32_t{p.detect_word} << 8) |
                   ((p.select_bits & 3u) << 4) | 0x40u;
  if (p.wide_pixels) value |= 0x02;
  return value;
}

uint8_t fpsensor_sample_shift_value(const fpsensor_state* state) {
  uint8_t shift = state->params.sample_shift;
  switch (state->sensor_type) {
    case 8: return static_cast<uint8_t>((shift & 7) | 0x18);
    case 9:
    case 10: return static_cast<uint8_t>((shift & 0x1F) | 0x60);
    case 6:
    case 7: return static_cast<uint8_t>((shift & 7) | 0x08);
    default: return 0;
  }
}

int fpsensor_write_format(fpsensor_state* state) {
  return fpsensor_write_value(state, FPSENSOR_REG_PIXEL_FORMAT, 3, fpsensor_format_value(state));
}

int fpsensor_write_shift(fpsensor_state* state) {
  const fpsensor_capture_params& p = state->params;
  const uint8_t wire[7] = {static_cast<uint8_t>(p.shift_word >> 8),
                           static_cast<uint8_t>(p.shift_word),
                           static_cast<uint8_t>(p.shift_enable == 1 ? 0x91 : 0x80),
                           0,
                           0,
                           0,
                           0};
  return fpsensor_write_wire(state, FPSENSOR_REG_SHIFT, wire, sizeof wire);
}

int fpsensor_write_sample_shift(fpsensor_state* state) {
  return fpsensor_write_value(state, FPSENSOR_REG_SAMPLE_SHIFT, 1,
                              fpsensor_sample_shift_value(state));
}

int fpsensor_write_sample_count(fpsensor_state* state) {
  return fpsensor_write_value(state, FPSENSOR_REG_SAMPLE_COUNT, 3,
                              0x00FF10u | state->params.sample_code);
}

int fpsensor_write_reg48(fpsensor_state* state) {
  return fpsensor_write_value(state, FPSENSOR_REG_SETUP_3430, 2, state->params.reg48_word);
}

int fpsensor_capture_settings(fpsensor_state* state, uint32_t slot) {
  if (slot >= kFpsensorSlots) {
    fp_err("[fpKelnTA][ERR][kovat_kernel]%s Error %d\n", "fpsensor_capture_settings",
           kFpsensorErrInvalid);
    return kFpsensorErrInvalid;
  }
  const fpsensor_capture_params& p = state->params;
  int rc = fpsensor_write_value(state, FPSENSOR_REG_SLOT_C, 2, p.slot_c[slot] | 0x100u);
  if (rc == 0) {
    rc = fpsensor_write_value(state, FPSENSOR_REG_SLOT_AB, 2,
                              p.slot_a[slot] | (uint32_t{p.slot_b[slot]} << 8));
  }
  uint32_t type = state->sensor_type;
  if (rc == 0 && fpsensor_is_new_family(type) && slot == kFpsensorDetectSlot) {
    bool qsr3430 = type == 8;
    fpsensor_write_value(state, FPSENSOR_REG_PIXEL_FORMAT, 3, qsr3430 ? 0x02BC41 : 0x0FA040);
    fpsensor_write_value(state, FPSENSOR_REG_SAMPLE_COUNT, 3, qsr3430 ? 0x00FF17 : 0x00FF11);
    rc = fpsensor_write_value(state, FPSENSOR_REG_SAMPLE_SHIFT, 1, qsr3430 ? 0x1C : 0x69);
    if (type != 10) {
      rc = fpsensor_write_wire(state, FPSENSOR_REG_SHIFT, qsr3430 ? kFpsensorDetectShiftQsr3430 : kFpsensorDetectShiftQsr3420,
                               kFpsensorShiftBytes);
    }
  } else if (rc == 0 && fpsensor_is_new_family(type) && slot == 0) {
    uint32_t mode = state->capture_mode;
    if (mode != 3 && mode != 4 && mode != 11) {
      fpsensor_write_format(state);
      fpsensor_write_sample_count(state);
      rc = fpsensor_write_sample_shift(state);
      if (type != 10) fpsensor_write_shift(state);
    }
  }
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR][kovat_kernel]%s Error %d\n", "fpsensor_capture_settings", rc);
  }
  return rc;
}
