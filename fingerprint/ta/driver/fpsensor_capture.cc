#include "fingerprint/ta/driver/fpsensor_capture.h"

#include <cstring>

#include "fingerprint/ta/driver/fpsensor.h"
#include "fingerprint/ta/driver/fpsensor_detect.h"
#include "fingerprint/ta/driver/fpsensor_setup.h"
#include "fingerprint/ta/driver/fpsensor_spi.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_config.h"

namespace {

constexpr uint32_t kModeFirst = 1;
constexpr uint32_t kModeLast = 13;
constexpr int kTunePolls = 210;
constexpr uint32_t kTunePollDelayMs = 1;
constexpr uint8_t kTuneDoneBit = 1u << 1;
constexpr uint16_t kStatusWordBytes = 12;
constexpr int kRetryCaptures = 3;
constexpr uint32_t kMarkerBytes = 4;

const uint8_t kCacStart[12] = {0x01, 0x18, 0x00, 0x06, 0x00, 0x20,
                               0x00, 0x10, 0x0C, 0x80, 0x80, 0xE2};

// What each capture mode does, indexed by mode.
struct ModeRow {
  bool setup;          // the sensor setup (unless skip_setup)
  bool finger_down;    // ends with the finger-down arming
  int frames;          // -1: `passes`
  bool slots;          // frames load their slot
};
constexpr ModeRow kModes[kModeLast + 1] = {
    {false, false, 0, false},                                             // 0: refused
    {true, true, 0, false},   {true, false, -1, true},  {false, false, 1, true},  // 1-3
    {false, false, 1, true},  {false, false, 1, true},  {false, false, 1, true},  // 4-6
    {true, true, 0, false},   {true, false, 0, false},  {true, false, -1, true},  // 7-9
    {true, false, -1, true},  {false, false, 1, true},  {true, true, 0, false},   // 10-12
    {true, false, 0, false},                                                     // 13
};

void PutMarker(fpsensor_state* state, const char* marker) {
  std::memcpy(state->buffer, marker, kMarkerBytes);
  state->bytes_ready = kMarkerBytes;
}

int Preparation(fpsensor_state* state, uint32_t mode) {
  fpsensor_capture_params& p = state->params;
  switch (mode) {
    case 3:
    case 4:
      p.wide_pixels = 0;
      return fpsensor_checkboard_pattern(state, mode == 4);
    case 5: return fpsensor_test_pattern(state, 0xFFFF);
    case 6: return fpsensor_test_pattern(state, 0x0000);
    case 12:
    case 13: p.chip_cac = 1; break;
    default: break;
  }
  if (kModes[mode].setup && !p.skip_setup) return fpsensor_setup(state);
  return 0;
}

uint16_t DriverSetting() { return fp_config != nullptr ? fp_config->driver_setting : 0; }

int CaptureOnce(fpsensor_state* state, uint32_t offset, uint32_t size) {
  if (int rc = fpsensor_command(state, FPSENSOR_CMD_CAPTURE)) return rc;
  return fpsensor_read_image(state, state->buffer, offset, size, state->buffer_size);
}

float Texture(const fpsensor_state* state, uint32_t offset) {
  float metric = 0;
  fpsensor_frame_texture(state->buffer + offset, state->cols, state->rows, &metric);
  return metric;
}

void SaveBest(fpsensor_state* state) {
  std::memcpy(state->buffer + kFpsensorSaveAreaBytes, state->buffer, kFpsensorSaveAreaBytes);
}
void RestoreBest(fpsensor_state* state) {
  std::memcpy(state->buffer, state->buffer + kFpsensorSaveAreaBytes, kFpsensorSaveAreaBytes);
}

// Up to three captures of one frame, keeping the one of lowest texture metric. The save area
// holds only the first 25600 bytes of the buffer, so a frame reaching past them is captured
// once instead of being restored in part.
int CaptureWithRetry(fpsensor_state* state, uint32_t offset, uint32_t size) {
  if (offset + size > kFpsensorSaveAreaBytes ||
      uint32_t{state->rows} * state->cols > kFpsensorSaveAreaBytes - offset) {
    fp_err("[fpKelnTA][ERR][kovat_kernel]%s frame at +%d past the save area, captured once\n",
           "fpsensor_capture_task", static_cast<int>(offset));
    return CaptureOnce(state, offset, size);
  }
  float threshold = fpsensor_texture_threshold(state->rows, state->cols);
  float best = 0;
  for (int attempt = 0; attempt < kRetryCaptures; ++attempt) {
    if (int rc = CaptureOnce(state, offset, size)) return rc;
    float metric = Texture(state, offset);
    if (attempt == kRetryCaptures - 1) {
      if (metric > best) RestoreBest(state);
      return 0;
    }
    if (metric <= threshold) return 0;
    if (attempt == 0) {
      SaveBest(state);
      best = metric;
      fpsensor_retry_setting(state, true);
      continue;
    }
    if (metric < best) {
      SaveBest(state);
      best = metric;
    }
    if (metric != best) fpsensor_retry_setting(state, false);
  }
  return 0;
}

int RunFrames(fpsensor_state* state, uint32_t mode, int frames, uint32_t frame_size) {
  for (int i = 0; i < frames; ++i) {
    if (kModes[mode].slots && !state->params.chip_cac) {
      if (int rc = fpsensor_capture_settings(state, static_cast<uint32_t>(i))) return rc;
    }
    uint32_t size = frame_size;
    if (mode == 11) {
      fpsensor_set_decimation(state, 4);
      size = frame_size / 4;
    }
    uint32_t offset = static_cast<uint32_t>(i) * size;
    int rc = DriverSetting() == 1 ? CaptureWithRetry(state, offset, size)
                                  : CaptureOnce(state, offset, size);
    // The older chips' setup never writes the sample-count register that the decimation
    // shares: put it back, also after a failed frame, or every later capture would stay at
    // quarter resolution. The frame's own failure is the one reported.
    if (mode == 11 && state->sensor_type >= 2 && state->sensor_type <= 7) {
      const int restore = fpsensor_write_sample_count(state);
      if (rc == 0) rc = restore;
    }
    if (rc) return rc;
    state->bytes_ready += size;
  }
  return 0;
}

int RunTask(fpsensor_state* state) {
  uint32_t mode = state->capture_mode;
  fpsensor_capture_params& p = state->params;
  if (int rc = Preparation(state, mode)) return rc;
  if (mode == 12) fpsensor_chip_cac_start(state, 0);
  if (mode == 13) {
    fpsensor_chip_cac_start(state, 1);
    PutMarker(state, "HCAC");
  }
  if (int rc = fpsensor_set_window(state, p.window[2], p.window[3], p.window[0], p.window[1])) {
    return rc;
  }
  if (mode == 10 && p.chip_cac) fpsensor_chip_cac_tune(state);
  uint32_t frame_size = uint32_t{p.window[1]} * p.window[3] * state->group_width;
  if (p.wide_pixels) frame_size *= 2;

  if (kModes[mode].finger_down) {
    if (int rc = fpsensor_capture_settings(state, kFpsensorDetectSlot)) return rc;
    int rc = fpsensor_arm_finger_down(state);
    if (rc < 0) return rc;
    if (mode != 1) PutMarker(state, "F:DN");
    return rc;
  }
  if (mode == 9 && state->sensor_type >= 2 && state->sensor_type <= 7) {
    if (int rc = fpsensor_capture_set_sample_mode(state, 1)) return rc;
  }
  int frames = kModes[mode].frames < 0 ? p.passes : kModes[mode].frames;
  if (int rc = RunFrames(state, mode, frames, frame_size)) return rc;
  if (frames > 0 && p.chip_cac) fpsensor_chip_cac_end(state);
  if (mode == 8) {
    if (int rc = fpsensor_capture_settings(state, kFpsensorDetectSlot)) return rc;
    int rc = fpsensor_arm_finger_up(state);
    if (rc < 0) return rc;
    PutMarker(state, "F:UP");
    return rc;
  }
  return 0;
}

}  // namespace

int fpsensor_capture_task(fpsensor_state* state) {
  int rc = RunTask(state);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR][kovat_kernel]%s %s %d\n", "fpsensor_capture_task",
           rc == kFpsensorErrInterrupted ? "TERMINATED" : "FAILED", rc);
  }
  state->result = rc;
  return rc;
}

int fpsensor_read(uint32_t size, uint8_t* destination) {
  fpsensor_state* state = fpsensor_state_get();
  state->bytes_ready = 0;
  uint32_t mode = state->params.requested_mode;
  if (mode < kModeFirst || mode > kModeLast) {
    state->capture_mode = 0;
    return kFpsensorErrInvalid;
  }
  state->capture_mode = mode;
  fpsensor_capture_task(state);
  if (state->result < 0) return state->result;
  uint32_t n = size < state->bytes_ready ? size : state->bytes_ready;
  if (n > 0 && destination != nullptr) std::memcpy(destination, state->buffer, n);
  state->bytes_ready -= n;
  return static_cast<int>(n);
}

int fpsensor_capture_set_sample_mode(fpsensor_state* state, int mode) {
  if (state->sensor_type < 2 || state->sensor_type > 7) return 0;
  int rc = fpsensor_write_value(state, FPSENSOR_REG_SAMPLE_SHIFT, 1, mode == 1 ? 0x0A : 0x0B);
  if (rc == 0) {
    rc = fpsensor_write_value(state, FPSENSOR_REG_PIXEL_FORMAT, 3,
                              mode == 1 ? 0x00A00C : 0x00A00E);
  }
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR][kovat_kernel]%s Error %d\n", "fpsensor_capture_set_sample_mode", rc);
  }
  return rc;
}

int fpsensor_set_window(fpsensor_state* state, uint8_t colgroup_start, uint8_t colgroups,
                        uint8_t row_start, uint8_t rows) {
  uint32_t group = state->group_width;
  uint32_t value = (uint32_t{row_start} << 24) | (uint32_t{rows} << 16) |
                   (((colgroup_start * group) & 0xFF) << 8) | ((colgroups * group) & 0xFF);
  return fpsensor_write_value(state, FPSENSOR_REG_WINDOW, 4, value);
}

int fpsensor_set_decimation(fpsensor_state* state, int factor) {
  uint32_t value;
  switch (factor) {
    case 4: value = 0x01AA10; break;
    case 8: value = 0x02AA10; break;
    case 16: value = 0x028810; break;
    default: return kFpsensorErrInvalid;
  }
  if (state->hw_id == kFpsensorIdQsr3530) value |= 1;
  return fpsensor_write_value(state, FPSENSOR_REG_SAMPLE_COUNT, 3, value);
}

int fpsensor_chip_cac_start(fpsensor_state* state, int variant) {
  fpsensor_read_status(state, true);
  uint8_t wire[sizeof kCacStart];
  std::memcpy(wire, kCacStart, sizeof wire);
  if (variant != 0) wire[sizeof wire - 1] = 0xC2;
  if (int rc = fpsensor_write_wire(state, FPSENSOR_REG_CALIBRATION_START, wire, sizeof wire)) {
    return rc;
  }
  return fpsensor_write_value(state, FPSENSOR_REG_CALIBRATION_CONTROL, 1, variant == 0 ? 4 : 5);
}

int fpsensor_chip_cac_tune(fpsensor_state* state) {
  for (int poll = 0; poll < kTunePolls; ++poll) {
    int status = fpsensor_read_status(state, true);
    if (status >= 0 && (status & kTuneDoneBit)) break;
    fp_delay_ms(kTunePollDelayMs);
  }
  uint8_t word[kStatusWordBytes] = {};
  fpsensor_reg reg = {FPSENSOR_REG_FINGER_STATUS, 0, kStatusWordBytes, word};
  fpsensor_reg_access(state, &reg);
  if (!(word[0] & kTuneDoneBit)) fp_err("[fpKelnTA][ERR][kovat_kernel]cac tune failed.\n");
  return 0;
}

int fpsensor_chip_cac_end(fpsensor_state* state) {
  return fpsensor_write_value(state, FPSENSOR_REG_CALIBRATION_CONTROL, 1, 6);
}

int fpsensor_retry_setting(fpsensor_state* state, bool first) {
  uint32_t low;
  if (state->hw_id == kFpsensorIdQsr2650) {
    low = 0x0A;
  } else if (state->hw_id == kFpsensorIdQsr3420 || state->hw_id == kFpsensorIdQsr3430) {
    low = 0x09;
  } else {
    return 0;
  }
  fpsensor_write_value(state, FPSENSOR_REG_TUNING, 2, (first ? 0x0A00u : 0x0D00u) | low);
  return 0;
}

float fpsensor_texture_threshold(uint32_t rows, uint32_t columns) {
  bool fine = (rows == 112 && columns == 88) || (rows == 150 && columns == 64) ||
              (rows == 64 && columns == 56);
  return fine ? 1.0f : 30.0f;
}

int fpsensor_frame_texture(const uint8_t* pixels, uint32_t columns, uint32_t rows, float* metric) {
  *metric = 0;
  if (pixels == nullptr || rows < 2 || columns < 8) return 0;
  // Whole blocks of 8 columns only, so no block reads past its row.
  uint32_t blocks_per_row = columns / 8;
  uint32_t count = (rows - 1) * blocks_per_row;
  auto* ratios = static_cast<float*>(fp_malloc(count * sizeof(float)));
  if (ratios == nullptr) return 0;
  float sum = 0;
  uint32_t n = 0;
  for (uint32_t r = 0; r + 1 < rows; ++r) {
    const uint8_t* row = pixels + r * columns;
    const uint8_t* below = row + columns;
    for (uint32_t c0 = 0; c0 + 8 <= columns; c0 += 8) {
      uint32_t h = 0, v = 0;
      for (uint32_t c = c0; c < c0 + 7; ++c) {
        h += static_cast<uint32_t>(fp_abs(int32_t{row[c]} - row[c + 1]));
        v += static_cast<uint32_t>(fp_abs(int32_t{below[c]} - row[c]));
      }
      h &= 0xFF;
      v &= 0xFF;
      if (h == 0) h = 1;
      if (v == 0) v = 1;
      float ratio = static_cast<float>(v) / static_cast<float>(h);
      ratios[n++] = ratio;
      sum += ratio;
    }
  }
  float mean = sum / static_cast<float>(n);
  float squares = 0;
  for (uint32_t i = 0; i < n; ++i) squares += (ratios[i] - mean) * (ratios[i] - mean);
  fp_free(ratios);
  *metric = squares / static_cast<float>(n);
  return *metric > fpsensor_texture_threshold(rows, columns) ? 1 : 0;
}
