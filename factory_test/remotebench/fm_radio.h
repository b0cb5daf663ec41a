// The FM radio test of remotebench: the radio layer over the kernel's FM device "/dev/fm"
// (open and power up, tune, seek, status, signal strength, close), the station scan of the
// FM "SKD" test, and the handler of sub-command 13. The receiver's audio is routed through
// the audio service's command channel. Main thread only.
#ifndef FACTORY_TEST_REMOTEBENCH_FM_RADIO_H_
#define FACTORY_TEST_REMOTEBENCH_FM_RADIO_H_

#include <cstdint>

#include "factory_test/remotebench/skd_results.h"

namespace remotebench {

inline constexpr char kFmDevice[] = "/dev/fm";
// The band in units of 100 kHz, and the weakest signal that counts as a station (the device
// reports smaller values for stronger signals).
inline constexpr int kFmLowest = 875;
inline constexpr int kFmHighest = 1080;
inline constexpr int kFmReceivedRssi = 105;

inline constexpr unsigned long kFmPowerUp = 0xC004F500;
inline constexpr unsigned long kFmPowerDown = 0xC004F501;
inline constexpr unsigned long kFmTune = 0xC004F502;
inline constexpr unsigned long kFmSeek = 0xC004F503;
inline constexpr unsigned long kFmGetRssi = 0xC004F507;
inline constexpr unsigned long kFmGetStatus = 0xC004F547;

class FmRadio {
 public:
  FmRadio() = default;
  ~FmRadio();
  FmRadio(const FmRadio&) = delete;
  FmRadio& operator=(const FmRadio&) = delete;

  // Each returns 0 or the failing request's result (-1 when the device is not open).
  int Radio_Open(int freq);
  int Radio_Play(int freq);
  int Radio_Tune(int freq);
  // Seeks upwards from `*freq`; on success `*freq` is the station found.
  int Radio_Seek(int* freq);
  int Radio_CheckStatus(uint8_t* status, int* freq, int* rssi);
  int Radio_GetRssi(int* value);
  int Radio_Close();
  // The scan from `*freq`: 0 when a station of RSSI 105 or less was found (status 0), else
  // status 1 and -1. `*freq` and `*rssi` are the last station looked at.
  int Radio_Seek_Channels(uint8_t* status, int* freq, int* rssi);
  // Open, tune, scan, play the station found and close: 0 with status 0, else status 1, -1.
  int Radio_SKD_Test(uint8_t* status, int* freq, int* rssi);

  bool is_open() const { return fd_ >= 0; }

 private:
  // One device request on its parameter block; the device's result.
  int Request(unsigned long request, uint8_t* block);

  int fd_ = -1;
};

// `testFM` (sub-command 13): 0x20 the SKD test (its outcome stored for result id 21), 1 plays
// the 24-bit frequency of bytes 1-3 and answers its RSSI (4 bytes, high first), 2 closes the
// radio; other selectors 0.
int testFM(FmRadio& radio, SkdResults& results, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_FM_RADIO_H_
