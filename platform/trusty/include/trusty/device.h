// The platform device descriptor and the clock. `ioctl` on descriptor 7 carries SPI
// transfers (request 0, passed to the chip simulator of platform/fpchip_sim, with a hex
// transcript in $FPTA_ROOT/spi.log), the sensor registration (7) and the payment-service
// notifications (1, 3, 5), which are appended to $FPTA_ROOT/notify.log with results
// scripted by $FPTA_ROOT/notify_script ("<request> result <code>", "1 rewrite <fid>").
// `gettime` reads a clock controlled by $FPTA_ROOT/clock ("<now_ns> <step_ns>"): each read
// returns the current value and then advances it by the step, so busy waits end at once.
// Single-threaded.
#ifndef PLATFORM_TRUSTY_DEVICE_H_
#define PLATFORM_TRUSTY_DEVICE_H_

#include <cstdint>

namespace trusty {

constexpr int kPlatformDeviceFd = 7;

// Request 0's record.
#pragma pack(push, 1)
struct spi_transfer_record {
  uint32_t speed_hz;
  uint8_t reserved0;
  uint8_t reserved1;
  uint8_t bits_per_word;
  uint8_t bus;
  uint8_t* rx_buf;
  const uint8_t* tx_buf;
  uint32_t len;
  uint8_t reserved2;
};
#pragma pack(pop)

// Request sizes of the notification records, which the stand-in records byte by byte.
constexpr uint32_t kRegistrationRecordBytes = 2 + 64 + 64;
constexpr uint32_t kPaymentRecordBytes = 133;
constexpr uint32_t kEnrolledRecordBytes = 24;

int ioctl(int fd, int request, void* arg);

// Clock 0 in nanoseconds; 0 or a negative error (the output then stays as it was).
int gettime(uint32_t clock_id, uint32_t flags, int64_t* time_ns);

}  // namespace trusty

#endif  // PLATFORM_TRUSTY_DEVICE_H_
