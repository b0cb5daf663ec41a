#include "fingerprint/ta/driver/fpsensor_spi.h"

#include <cstring>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_tee_spi.h"

namespace {

constexpr uint32_t kMaxHeaderBytes = 2;
constexpr int kStatusPolls = 3;
constexpr uint32_t kStatusPollDelayMs = 1;
constexpr uint8_t kStatusErrorBit = 1u << 2;
constexpr uint32_t kImageLeadBytes = 2;

uint32_t Header(uint32_t address, uint8_t* out) {
  if (address > 0xFF) {
    out[0] = static_cast<uint8_t>(address >> 8);
    out[1] = static_cast<uint8_t>(address);
    return 2;
  }
  out[0] = static_cast<uint8_t>(address);
  if (address == FPSENSOR_REG_SLEEP_STATUS || address == FPSENSOR_REG_DUMMY_F4) {
    out[1] = 0;
    return 2;
  }
  return 1;
}

void SpiFailed() { fp_err("[fpKelnTA][ERR][kovat_kernel]spi_sync failed.\n"); }

int ReadByte(fpsensor_state* state, uint32_t address) {
  uint8_t value = 0;
  fpsensor_reg reg = {address, 0, 1, &value};
  int rc = fpsensor_reg_access(state, &reg);
  return rc < 0 ? rc : value;
}

}  // namespace

int fpsensor_reg_access(fpsensor_state*, const fpsensor_reg* reg) {
  if (reg == nullptr || reg->size > kFpsensorMaxRegisterBytes ||
      (reg->size != 0 && reg->data == nullptr)) {
    fp_err("[fpKelnTA][ERR][kovat_kernel]%s : illegal register size\n", "fpsensor_reg_access");
    return kFpsensorErrNoMemory;
  }
  uint8_t tx[kMaxHeaderBytes + kFpsensorMaxRegisterBytes] = {};
  uint8_t rx[kMaxHeaderBytes + kFpsensorMaxRegisterBytes] = {};
  uint32_t header = Header(reg->address, tx);
  uint32_t size = reg->size;
  if (reg->write) {
    for (uint32_t i = 0; i < size; ++i) tx[header + i] = reg->data[size - 1 - i];
  }
  int rc = fp_tee_spi_transfer4(tx, rx, 0, header + size);
  if (rc != 0) SpiFailed();
  if (!reg->write) {
    for (uint32_t i = 0; i < size; ++i) reg->data[i] = rx[header + size - 1 - i];
  }
  return rc;
}

int fpsensor_command(fpsensor_state* state, uint8_t command) {
  fpsensor_read_status(state, true);
  uint8_t tx = command;
  uint8_t rx = 0;
  int rc = fp_tee_spi_transfer(&tx, &rx, 1);
  if (rc != 0) SpiFailed();
  if (command == FPSENSOR_CMD_SLEEP || command == FPSENSOR_CMD_DEEP_SLEEP) return 0;
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    if (fpsensor_read_status(state, false) > 0) break;
    fp_delay_ms(kStatusPollDelayMs);
  }
  return rc;
}

int fpsensor_read_image(fpsensor_state* state, uint8_t* buffer, uint32_t offset, uint32_t size,
                        uint32_t limit) {
  // An image that does not fit is neither transferred nor reported as read.
  if (buffer == nullptr || offset > limit || size > limit - offset) {
    fp_err("[fpKelnTA][ERR][kovat_kernel]Image buffer too small for offset +%d (max %d bytes)\n",
           static_cast<int>(offset), static_cast<int>(limit));
    return kFpsensorErrNoMemory;
  }
  uint32_t length = size + kImageLeadBytes;
  auto* tx = static_cast<uint8_t*>(fp_malloc(length));
  auto* rx = static_cast<uint8_t*>(fp_malloc(length));
  if (tx == nullptr || rx == nullptr) {
    if (tx) fp_free(tx);
    if (rx) fp_free(rx);
    return kFpsensorErrNoMemory;
  }
  std::memset(tx, 0, length);
  std::memset(rx, 0, length);
  tx[0] = FPSENSOR_CMD_READ_IMAGE;
  if (fp_tee_spi_transfer(tx, rx, length) != 0) {
    SpiFailed();
  } else {
    std::memcpy(buffer + offset, rx + kImageLeadBytes, size);
  }
  fp_free(tx);
  fp_free(rx);
  int status = fpsensor_read_status(state, true);
  if (status <= 0) return status;
  return (status & kStatusErrorBit) ? kFpsensorErrIo : 0;
}

int fpsensor_read_status(fpsensor_state* state, bool clear) {
  return ReadByte(state, clear ? FPSENSOR_REG_STATUS_CLEAR : FPSENSOR_REG_STATUS);
}

int fpsensor_read_sleep_status(fpsensor_state* state) {
  return ReadByte(state, FPSENSOR_REG_SLEEP_STATUS);
}

int fpsensor_write_value(fpsensor_state* state, uint32_t address, uint16_t size, uint64_t value) {
  uint8_t bytes[8] = {};
  if (size > sizeof bytes) size = sizeof bytes;
  for (uint16_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  fpsensor_reg reg = {address, 1, size, bytes};
  return fpsensor_reg_access(state, &reg);
}

int fpsensor_read_value(fpsensor_state* state, uint32_t address, uint16_t size, uint64_t* value) {
  uint8_t bytes[8] = {};
  if (size > sizeof bytes) size = sizeof bytes;
  fpsensor_reg reg = {address, 0, size, bytes};
  int rc = fpsensor_reg_access(state, &reg);
  uint64_t v = 0;
  for (uint16_t i = 0; i < size; ++i) v |= uint64_t{bytes[i]} << (8 * i);
  *value = v;
  return rc;
}

int fpsensor_write_wire(fpsensor_state* state, uint32_t address, const uint8_t* wire,
                        uint16_t size) {
  uint8_t bytes[kFpsensorMaxRegisterBytes] = {};
  if (size > kFpsensorMaxRegisterBytes) {
    fpsensor_reg reg = {address, 1, size, nullptr};
    return fpsensor_reg_access(state, &reg);  // refused with its log line
  }
  for (uint16_t i = 0; i < size; ++i) bytes[i] = wire[size - 1 - i];
  fpsensor_reg reg = {address, 1, size, bytes};
  return fpsensor_reg_access(state, &reg);
}
