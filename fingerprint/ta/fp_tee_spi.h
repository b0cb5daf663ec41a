// The TA's SPI bus glue: full-duplex transfers to the fingerprint chip through request 0 on
// the platform device descriptor. The bus (2, else 0) is found by probing with the first
// chip-id read; until a known chip id has been read no other transfer reaches the bus.
// Called by the chip driver on the TA's one thread.
#ifndef FINGERPRINT_TA_FP_TEE_SPI_H_
#define FINGERPRINT_TA_FP_TEE_SPI_H_

#include <cstdint>

constexpr uint32_t kSpiClockHz = 6000000;
constexpr uint8_t kSpiBitsPerWord = 8;
constexpr int kSpiRequestTransfer = 0;
constexpr int kSpiRequestRegisterSensor = 7;

int fp_tee_spi_init(void* unused0, void* unused1);
// 0 or the platform's error.
int fp_tee_spi_transfer(const uint8_t* tx, uint8_t* rx, uint32_t length);
int fp_tee_spi_transfer4(const uint8_t* tx, uint8_t* rx, uint32_t unused, uint32_t length);

// The probe's state: the bus in use and whether the chip id was confirmed.
uint8_t fp_tee_spi_bus();
bool fp_tee_spi_hwid_checked();
// Back to the start-up state (bus 2, unchecked); for tests, which run many probes.
void fp_tee_spi_reset();

#endif  // FINGERPRINT_TA_FP_TEE_SPI_H_
