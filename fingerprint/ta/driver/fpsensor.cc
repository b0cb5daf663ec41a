#include "fingerprint/ta/driver/fpsensor.h"

#include <cstring>

#include "fingerprint/ta/driver/fpsensor_detect.h"
#include "fingerprint/ta/driver/fpsensor_spi.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_tee_spi.h"

namespace {

constexpr int kIdAttempts = 6;
constexpr uint32_t kIdRetryDelayMs = 100;

struct ChipRow {
  uint32_t type;
  uint16_t hw_id;
  uint8_t rows;
  uint8_t cols;
  uint8_t group_width;
};

constexpr ChipRow kChips[] = {
    {2, 0x2680, 160, 160, 8}, {3, 0xa680, 160, 160, 8}, {4, 0x1d27, 192, 56, 8},
    {5, 0x9d20, 192, 56, 8},  {6, 0x2650, 112, 88, 8},  {7, 0xa650, 112, 88, 8},
    {8, 0x3430, 150, 64, 8},  {9, 0x3420, 64, 56, 8},   {10, 0x3530, 80, 64, 8},
    {0, 0, 0, 0, 0},
};

// One default block: the per-type columns, then the values shared by every type.
fpsensor_capture_params Defaults(const uint8_t (&a)[4], const uint8_t (&b)[4],
                                 const uint16_t (&c)[4], const uint8_t (&window)[4],
                                 uint16_t threshold, uint8_t sample_code, uint8_t shift_enable,
                                 uint16_t shift_word, uint8_t sample_shift) {
  fpsensor_capture_params p{};
  for (int i = 0; i < kFpsensorSlots; ++i) {
    p.slot_a[i] = a[i];
    p.slot_b[i] = b[i];
    p.slot_c[i] = c[i];
    p.slot_d[i] = 3;
  }
  std::memcpy(p.window, window, sizeof p.window);
  p.detect_threshold = threshold;
  p.sample_code = sample_code;
  p.shift_enable = shift_enable;
  p.shift_word = shift_word;
  p.sample_shift = sample_shift;
  p.passes = 1;
  p.requested_mode = 1;
  p.sleep_detect = 1;
  p.reg48_word = 0x3400;
  return p;
}

// Defaults of types 2 to 10. A variant type (3, 5, 7) shares the block of the type before it.
const fpsensor_capture_params* DefaultsFor(uint32_t type) {
  static const fpsensor_capture_params kTable[] = {
      Defaults({2, 2, 2, 6}, {10, 10, 10, 20}, {0x1E, 0x0E, 0x0A, 0x10}, {0, 160, 0, 20},
               0x0050, 0, 0, 0, 0),
      Defaults({2, 2, 2, 2}, {10, 10, 10, 10}, {0x1E, 0x0E, 0x0A, 0x0A}, {0, 192, 0, 7},
               0x0050, 0, 0, 0, 0),
      Defaults({2, 2, 2, 10}, {10, 10, 10, 11}, {0x1E, 0x0E, 0x0A, 0x00}, {0, 112, 0, 11},
               0x00F0, 0, 0, 0, 0),
      Defaults({2, 2, 2, 2}, {10, 10, 10, 10}, {0x1E, 0x0E, 0x0A, 0x10}, {0, 150, 0, 8},
               0xE000, 1, 1, 450, 3),
      Defaults({2, 2, 2, 8}, {10, 10, 10, 7}, {6, 6, 6, 0}, {0, 64, 0, 7}, 0x4000, 1, 1, 0, 9),
      Defaults({6, 2, 2, 6}, {27, 10, 10, 25}, {7, 6, 6, 7}, {0, 80, 0, 8}, 0x4000, 1, 1, 0, 9),
  };
  if (type < 2 || type > 10) return nullptr;
  size_t index = type <= 7 ? (type - 2) / 2 : type - 5;
  return &kTable[index];
}

fpsensor_state g_state;
uint8_t huge_buffer[kFpsensorHugeBufferBytes];

}  // namespace

fpsensor_state* fpsensor_state_get() { return &g_state; }
uint8_t* fpsensor_huge_buffer() { return huge_buffer; }

int fpsensor_manage_huge_buffer(fpsensor_state* state, uint32_t size) {
  state->buffer_size = size;
  state->buffer = huge_buffer;
  if (size > kFpsensorHugeBufferBytes) {
    fp_err("[fpKelnTA][ERR][kovat_kernel]%s, failed %d\n", "fpsensor_manage_huge_buffer",
           static_cast<int>(size));
    return kFpsensorErrNoMemory;
  }
  return 0;
}

uint32_t fpsensor_buffer_need(const fpsensor_state* state) {
  if (state->sensor_type == 0) return kFpsensorMinBufferBytes;
  uint32_t need = 3u * state->rows * state->cols;
  return need > kFpsensorMinBufferBytes ? need : kFpsensorMinBufferBytes;
}

int fpsensor_clear_task(fpsensor_state* state) {
  state->capture_mode = 0;
  state->bytes_ready = 0;
  return 0;
}

int fpsensor_reset(fpsensor_state* state) {
  fpsensor_read_status(state, true);
  state->bytes_ready = 0;
  return 0;
}

int fpsensor_check_hw_id(fpsensor_state* state) {
  uint64_t id = 0;
  if (int rc = fpsensor_read_value(state, FPSENSOR_REG_HWID, 2, &id)) return rc;
  uint32_t lookup = static_cast<uint32_t>(id);
  if (state->forced_hw_id != 0) {
    lookup = state->forced_hw_id;
  } else if (state->variant_ids) {
    lookup = (lookup & 0x7FF0) | 0x8000;
  }
  const ChipRow* row = kChips;
  while (row->type != 0 && row->hw_id != lookup) ++row;
  if (row->type == 0) {
    fp_err("[fpKelnTA][ERR][kovat_kernel]Hardware id mismatch: got 0x%x\n", lookup);
    state->sensor_type = 0;
    state->revision = 0;
    return kFpsensorErrIo;
  }
  state->sensor_type = row->type;
  state->hw_id = row->hw_id;
  state->rows = row->rows;
  state->cols = row->cols;
  state->group_width = row->group_width;

  uint64_t value = 0;
  if (int rc = fpsensor_read_value(state, FPSENSOR_REG_REVISION, 3, &value)) return rc;
  uint32_t v = static_cast<uint32_t>(value);
  if (row->hw_id == kFpsensorIdQsr3430) {
    state->revision = static_cast<uint16_t>(v & 0xFF);
    state->extra_id = (v & (1u << 20)) ? static_cast<uint8_t>((v >> 8) & 63) : 255;
  } else if (row->hw_id == kFpsensorIdQsr3420 || row->hw_id == kFpsensorIdQsr3530) {
    state->revision = static_cast<uint16_t>(v & 0xFF);
    uint64_t extra = 0;
    if (int rc = fpsensor_read_value(state, FPSENSOR_REG_EXTRA_ID, 1, &extra)) return rc;
    state->extra_id = static_cast<uint8_t>(extra & 63);
  } else {
    state->revision = static_cast<uint16_t>((v >> 8) & 0xFF);
    state->extra_id = static_cast<uint8_t>(v >> 16);
  }
  return 0;
}

int fpsensor_setup_defaults(fpsensor_state* state) {
  const fpsensor_capture_params* defaults = DefaultsFor(state->sensor_type);
  if (defaults == nullptr) {
    state->params = fpsensor_capture_params{};
    fp_err("[fpKelnTA][ERR][kovat_kernel]%s FAILED %d\n", "fpsensor_setup_defaults",
           kFpsensorErrInvalid);
    return kFpsensorErrInvalid;
  }
  state->params = *defaults;
  return 0;
}

int fpsensor_probe(const fpsensor_probe_settings* settings) {
  fpsensor_state* state = &g_state;
  *state = fpsensor_state{};
  if (int rc = fpsensor_manage_huge_buffer(state, fpsensor_buffer_need(state))) return rc;
  fpsensor_clear_task(state);

  fpsensor_platform_settings platform{};
  if (settings != nullptr && settings->platform != nullptr) platform = *settings->platform;
  state->txout = platform.words[3];
  state->txout_boost = platform.words[4] != 0 ? 1 : 0;
  state->forced_hw_id = static_cast<uint16_t>(platform.words[5]);
  state->variant_ids = platform.words[7] != 0 ? 1 : 0;

  if (int rc = fp_tee_spi_init(nullptr, nullptr)) {
    fp_err("[fpKelnTA][ERR]%s: spi init failed, error :%d\n", "fpsensor_probe", rc);
    return rc;
  }
  fpsensor_reset(state);

  int rc = 0;
  for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
    rc = fpsensor_check_hw_id(state);
    if (rc == 0) break;
    fp_err("[fpKelnTA][ERR]read hw id error, retry, hwid:%x\n", state->hw_id);
    fp_delay_ms(kIdRetryDelayMs);
  }
  if (rc != 0) return rc;
  if ((rc = fpsensor_manage_huge_buffer(state, fpsensor_buffer_need(state)))) return rc;
  if ((rc = fpsensor_setup_defaults(state))) return rc;
  return fpsensor_sleep(state, true);
}
