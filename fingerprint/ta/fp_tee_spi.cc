#include "fingerprint/ta/fp_tee_spi.h"

#include "fingerprint/ta/fp_internal_api.h"
#include "platform/trusty/include/trusty/device.h"

namespace {

constexpr uint8_t kCandidateBuses[] = {2, 0};
constexpr uint32_t kAcceptedIds[] = {0x2650, 0x3530, 0x3420, 0x3430};
constexpr uint32_t kProbeRetryDelayMs = 10;
constexpr uint32_t kChipIdReadBytes = 3;

uint8_t spi_bus = 2;
uint8_t spi_hwid_checked = 0;

#pragma pack(push, 1)
struct SensorRegistration {
  uint16_t type;
  char name[64];
  char id[64];
};
#pragma pack(pop)
static_assert(sizeof(SensorRegistration) == trusty::kRegistrationRecordBytes);

const SensorRegistration kRegistration = {12, "fpsensor", "01"};

bool Accepted(uint32_t id) {
  for (uint32_t known : kAcceptedIds) {
    if (id == known) return true;
  }
  return false;
}

int Transfer(trusty::spi_transfer_record* record) {
  return trusty::ioctl(trusty::kPlatformDeviceFd, kSpiRequestTransfer, record);
}

}  // namespace

int fp_tee_spi_init(void*, void*) { return 0; }

int fp_tee_spi_transfer(const uint8_t* tx, uint8_t* rx, uint32_t length) {
  trusty::spi_transfer_record record{};
  record.speed_hz = kSpiClockHz;
  record.bits_per_word = kSpiBitsPerWord;
  record.bus = spi_bus;
  record.rx_buf = rx;
  record.tx_buf = tx;
  record.len = length;
  if (spi_hwid_checked) {
    int rc = Transfer(&record);
    if (rc != 0) fp_err("[fpKelnTA][ERR]fp_tee_spi spi error: %d\n\n", rc);
    return rc;
  }
  // Before the chip is known only its id read goes out: 3 bytes, address 0x00 and a zero.
  if (length != kChipIdReadBytes || tx == nullptr || rx == nullptr || tx[0] != 0 || tx[1] != 0) {
    return 0;
  }
  fp_err("[fpKelnTA][ERR]fp_tee_spi spi bus number check: %s_%s_%s\n", "Apr 17 2018", "16:09:27",
         "");
  int rc = 0;
  for (uint8_t bus : kCandidateBuses) {
    spi_bus = bus;
    record.bus = bus;
    rc = Transfer(&record);
    if (rc != 0) {
      fp_err("[fpKelnTA][ERR]fp_tee_spi spi error: %d\n\n", rc);
    } else if (Accepted((uint32_t{rx[1]} << 8) + rx[2])) {
      fp_err("[fpKelnTA][ERR]fp_tee_spi spi bus number %d read hwid ok\n", bus);
      spi_hwid_checked = 1;
      trusty::ioctl(trusty::kPlatformDeviceFd, kSpiRequestRegisterSensor,
                    const_cast<SensorRegistration*>(&kRegistration));
      return 0;
    }
    fp_err("[fpKelnTA][ERR]fp_tee_spi spi bus number %d read hwid error\n", bus);
    fp_delay_ms(kProbeRetryDelayMs);
  }
  return rc;
}

int fp_tee_spi_transfer4(const uint8_t* tx, uint8_t* rx, uint32_t, uint32_t length) {
  return fp_tee_spi_transfer(tx, rx, length);
}

uint8_t fp_tee_spi_bus() { return spi_bus; }
bool fp_tee_spi_hwid_checked() { return spi_hwid_checked != 0; }

void fp_tee_spi_reset() {
  spi_bus = 2;
  spi_hwid_checked = 0;
}
