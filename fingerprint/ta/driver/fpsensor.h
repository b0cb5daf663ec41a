// The chip driver's one static state and its bring-up: the state record, the static capture
// buffer, the per-type default capture parameters, the probe and the chip identification by
// hardware id. The driver's other units add the capture task (fpsensor_capture.h), finger
// detection, sleep and self test (fpsensor_detect.h) and the sensor setup writers
// (fpsensor_setup.h). Only the driver and the driver map (fpsensordriver.h) touch the state;
// everything runs on the TA's one thread and blocks until its SPI transfers are done.
#ifndef FINGERPRINT_TA_DRIVER_FPSENSOR_H_
#define FINGERPRINT_TA_DRIVER_FPSENSOR_H_

#include <cstdint>

constexpr uint32_t kFpsensorHugeBufferBytes = 51200;
constexpr uint32_t kFpsensorMinBufferBytes = 960;
constexpr int kFpsensorSlots = 4;
constexpr int kFpsensorDetectSlot = 3;

// Capture parameters, loaded as one block from the sensor type's defaults.
struct fpsensor_capture_params {
  uint8_t slot_a[kFpsensorSlots];   // register 0x94 low byte per slot
  uint8_t slot_b[kFpsensorSlots];   // register 0x94 high byte per slot
  uint16_t slot_c[kFpsensorSlots];  // register 0xB0 before OR 0x100
  uint8_t slot_d[kFpsensorSlots];   // kept for calibration, written to no register
  uint8_t passes;                   // frames per capture
  uint32_t requested_mode;          // capture mode of the next read (1 to 13)
  uint8_t window[4];                // row start, rows, column-group start, column groups
  uint16_t detect_threshold;
  uint8_t skip_setup;
  uint8_t sleep_detect;
  uint16_t reg48_word;
  uint8_t select_bits;
  uint8_t wide_pixels;
  uint8_t sample_code;
  uint8_t shift_enable;
  uint16_t shift_word;
  uint16_t detect_word;
  uint8_t sample_shift;
  uint8_t detect_bit;
  uint8_t chip_cac;  // latched by capture modes 12 and 13, cleared by the next probe
};

struct fpsensor_state {
  uint32_t sensor_type;  // 2 to 10; 0 until a chip is identified
  uint16_t hw_id;
  uint16_t revision;
  uint8_t rows;
  uint8_t cols;
  uint8_t group_width;
  uint8_t extra_id;
  uint8_t* buffer;  // always huge_buffer
  uint32_t buffer_size;
  uint32_t capture_mode;
  uint32_t bytes_ready;
  int32_t result;
  fpsensor_capture_params params;
  int32_t txout;
  uint8_t txout_boost;
  uint16_t forced_hw_id;
  uint8_t variant_ids;
};

// The optional platform-settings block of the probe's descriptor: words 3 to 7 are the TxOut
// setting, the boost switch, the forced hardware id (low 16 bits), an unused switch and the
// variant-id switch.
struct fpsensor_platform_settings {
  int32_t words[8];
};
struct fpsensor_probe_settings {
  uint32_t reserved;
  const fpsensor_platform_settings* platform;  // null: all-zero defaults
};

// Chip hardware ids of the identification table.
constexpr uint16_t kFpsensorIdQsr2650 = 0x2650;
constexpr uint16_t kFpsensorIdQsr3430 = 0x3430;
constexpr uint16_t kFpsensorIdQsr3420 = 0x3420;
constexpr uint16_t kFpsensorIdQsr3530 = 0x3530;

constexpr int kFpsensorErrInvalid = -22;
constexpr int kFpsensorErrInterrupted = -4;

// The driver's one state.
fpsensor_state* fpsensor_state_get();
// The static capture buffer of kFpsensorHugeBufferBytes.
uint8_t* fpsensor_huge_buffer();

// Brings the driver up: zeroed state, platform settings, SPI glue, reset, up to 6
// identification attempts 100 ms apart, buffer grant, defaults, deep sleep. 0 or a code.
int fpsensor_probe(const fpsensor_probe_settings* settings);
// Grants `size` bytes of the capture buffer; -12 (and a log line) above 51200.
int fpsensor_manage_huge_buffer(fpsensor_state* state, uint32_t size);
// 960 while the type is 0, else the larger of 960 and 3 x rows x columns.
uint32_t fpsensor_buffer_need(const fpsensor_state* state);
// Reads registers 0x00 and 0x04 (and 0x4C2C) and identifies the chip; 0, -5 or a code.
int fpsensor_check_hw_id(fpsensor_state* state);
// Loads the sensor type's defaults; -22 (parameters zeroed) for a type outside 2 to 10.
int fpsensor_setup_defaults(fpsensor_state* state);
int fpsensor_clear_task(fpsensor_state* state);
// Reads status register 0x1C (clearing the chip's pending status); clears bytes_ready.
int fpsensor_reset(fpsensor_state* state);

// Types 8 to 10 (QSR3430, QSR3420, QSR3530) share the newer register set.
inline bool fpsensor_is_new_family(uint32_t type) { return type >= 8 && type <= 10; }

#endif  // FINGERPRINT_TA_DRIVER_FPSENSOR_H_
