// The chip driver's shared types: the state record, the capture parameters, the probe's
// settings blocks, the buffer sizes, the hardware ids and the error codes that every unit of
// the driver (bring-up, capture, detection, setup, SPI) uses. Types and constants only, so
// that a unit can see them without depending on the bring-up in fpsensor.cc.
#ifndef FINGERPRINT_TA_DRIVER_FPSENSOR_TYPES_H_
#define FINGERPRINT_TA_DRIVER_FPSENSOR_TYPES_H_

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

// Types 8 to 10 (QSR3430, QSR3420, QSR3530) share the newer register set.
inline bool fpsensor_is_new_family(uint32_t type) { return type >= 8 && type <= 10; }

#endif  // FINGERPRINT_TA_DRIVER_FPSENSOR_TYPES_H_
