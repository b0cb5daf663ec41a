// The chip driver's SPI primitives: register access, one-byte commands and the image read,
// with the chip's wire framing (address byte, or high then low byte for addresses above
// 0xFF; a dummy byte after 0x14 and 0xF4; values most significant byte first on the wire,
// least significant first in memory). Transfers go through the SPI glue. Called by the
// chip driver on the TA's one thread.
#ifndef FINGERPRINT_TA_DRIVER_FPSENSOR_SPI_H_
#define FINGERPRINT_TA_DRIVER_FPSENSOR_SPI_H_

#include <cstdint>

#include "fingerprint/ta/driver/fpsensor_types.h"

// Registers.
enum : uint32_t {
  FPSENSOR_REG_HWID = 0x00,
  FPSENSOR_REG_REVISION = 0x04,
  FPSENSOR_REG_SLEEP_STATUS = 0x14,
  FPSENSOR_REG_STATUS = 0x18,
  FPSENSOR_REG_STATUS_CLEAR = 0x1C,
  FPSENSOR_REG_FINGER_STATUS = 0x3C,
  FPSENSOR_REG_SETUP_3430 = 0x48,
  FPSENSOR_REG_TEST_PATTERN = 0x50,
  FPSENSOR_REG_SETUP_3530 = 0x54,
  FPSENSOR_REG_CALIBRATION_START = 0x58,
  FPSENSOR_REG_DETECT_DEBUG_A = 0x78,
  FPSENSOR_REG_FINGER_ARM = 0x7C,
  FPSENSOR_REG_FINGER_ZONES = 0x80,
  FPSENSOR_REG_DETECT_THRESHOLD = 0x84,
  FPSENSOR_REG_DETECT_SETUP = 0x88,
  FPSENSOR_REG_DETECT_DEBUG = 0x8C,
  FPSENSOR_REG_SLOT_AB = 0x94,
  FPSENSOR_REG_PIXEL_FORMAT = 0xA0,
  FPSENSOR_REG_SAMPLE_COUNT = 0xA4,
  FPSENSOR_REG_WINDOW = 0xA8,
  FPSENSOR_REG_SAMPLE_SHIFT = 0xAC,
  FPSENSOR_REG_SLOT_C = 0xB0,
  FPSENSOR_REG_TXOUT = 0xC4,
  FPSENSOR_REG_CALIBRATION_CONTROL = 0xC8,
  FPSENSOR_REG_TUNING = 0xCC,
  FPSENSOR_REG_SETUP_D0 = 0xD0,
  FPSENSOR_REG_SETUP_D4 = 0xD4,
  FPSENSOR_REG_SHIFT = 0xDC,
  FPSENSOR_REG_FINGER_ARM_2650 = 0xF0,
  FPSENSOR_REG_DUMMY_F4 = 0xF4,
  FPSENSOR_REG_DETECT_THRESHOLD_2620 = 0x4C0,
  FPSENSOR_REG_DETECT_SETUP_2620 = 0x4C4,
  FPSENSOR_REG_EXTRA_ID = 0x4C2C,
};

// Commands.
enum : uint8_t {
  FPSENSOR_CMD_LATCH_ZONES = 0x24,
  FPSENSOR_CMD_FINGER_DETECT = 0x28,
  FPSENSOR_CMD_READ_IMAGE = 0x2C,
  FPSENSOR_CMD_CAPTURE = 0x30,
  FPSENSOR_CMD_SLEEP = 0x34,
  FPSENSOR_CMD_DEEP_SLEEP = 0x38,
};

constexpr uint16_t kFpsensorMaxRegisterBytes = 16;
constexpr int kFpsensorErrNoMemory = -12;
constexpr int kFpsensorErrIo = -5;

// One register access; `data` holds `size` bytes, least significant first.
struct fpsensor_reg {
  uint32_t address;
  uint8_t write;
  uint16_t size;
  uint8_t* data;
};

// 0 or a negative code; -12 for a size above 16 (no transfer).
int fpsensor_reg_access(fpsensor_state* state, const fpsensor_reg* reg);
// The transfer's result; always 0 for the two sleep commands.
int fpsensor_command(fpsensor_state* state, uint8_t command);
// Reads `size` image bytes to buffer + offset. -12 (no transfer) when offset + size exceeds
// `limit`; otherwise the status check's result: 0, -5 (status bit 2) or a negative code.
int fpsensor_read_image(fpsensor_state* state, uint8_t* buffer, uint32_t offset, uint32_t size,
                        uint32_t limit);
// Status byte (0 to 255) of 0x1C when `clear`, else 0x18; or a negative code.
int fpsensor_read_status(fpsensor_state* state, bool clear);
// Sleep status byte of 0x14, or a negative code.
int fpsensor_read_sleep_status(fpsensor_state* state);

// Conveniences over fpsensor_reg_access for the driver's writers and readers: a register of
// `size` bytes (at most 8) written from or read into an integer value, and a register
// written from its bytes in wire order (most significant first).
int fpsensor_write_value(fpsensor_state* state, uint32_t address, uint16_t size, uint64_t value);
int fpsensor_read_value(fpsensor_state* state, uint32_t address, uint16_t size, uint64_t* value);
int fpsensor_write_wire(fpsensor_state* state, uint32_t address, const uint8_t* wire,
                        uint16_t size);

#endif  // FINGERPRINT_TA_DRIVER_FPSENSOR_SPI_H_
