// The stored verdicts of the interactive ("SKD") tests, read by the PC with sub-command 3.
// One byte per result id: 0 passed, 1 failed, 2 to be tested again or not tested; the FM
// test also keeps the frequency and the signal strength it found.
//
// Written by tests on the main thread and read by sub-command 3 on the main thread; not
// thread-safe.
#ifndef FACTORY_TEST_REMOTEBENCH_SKD_RESULTS_H_
#define FACTORY_TEST_REMOTEBENCH_SKD_RESULTS_H_

#include <array>
#include <cstdint>

namespace remotebench {

enum SkdId : int {
  kSkdLcd = 5,
  kSkdBacklight = 6,
  kSkdTouch = 11,
  kSkdFm = 21,
  kSkdAcceleration = 28,
  kSkdLightProximity = 32,
  kSkdGyroscope = 33,
  kSkdMagnetic = 34,
  kSkdPressure = 35,
};

class SkdResults {
 public:
  SkdResults();

  // The stored byte of `id` (0 to 255); other ids read 2.
  uint8_t Get(int id) const;
  void Set(int id, uint8_t value);

  // The FM test's status with the frequency (units of 100 kHz) and the signal strength.
  void SetFm(uint8_t status, uint16_t frequency, uint32_t strength);
  uint16_t fm_frequency() const { return fm_frequency_; }
  uint32_t fm_strength() const { return fm_strength_; }

 private:
  std::array<uint8_t, 256> values_;
  uint16_t fm_frequency_ = 0;
  uint32_t fm_strength_ = 0;
};

// `skd_test_result` (sub-command 3): payload byte 0 is the result id. Answers the stored
// byte (result 1), or for a passed FM test 7 bytes: 0, the frequency and the strength, most
// significant byte first. An unknown id answers 2 ("not tested"); an empty payload -1.
int skd_test_result(const SkdResults& results, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_SKD_RESULTS_H_
