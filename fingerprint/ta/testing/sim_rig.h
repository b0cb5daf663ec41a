// A test rig for the TA's sensor stack over the in-process chip simulator: a private
// stand-in root, the stand-in clock at 100 us per read, a simulated chip installed on SPI
// bus 2, the SPI glue's bus probe already passed (so every transfer reaches the chip, also
// for chips whose ids the glue does not accept), an empty transcript and captured stderr.
// One per test, on the test's thread.
#ifndef FINGERPRINT_TA_TESTING_SIM_RIG_H_
#define FINGERPRINT_TA_TESTING_SIM_RIG_H_

#include <cstdint>
#include <memory>
#include <string>

#include "fingerprint/ta/testing/standin_root.h"
#include "platform/fpchip_sim/include/fpchip_sim/sim_chip.h"

namespace fpta {

class SimRig {
 public:
  SimRig(uint16_t hw_id, uint32_t revision_word);
  ~SimRig();
  SimRig(const SimRig&) = delete;
  SimRig& operator=(const SimRig&) = delete;

  fpchip_sim::SimChip& chip() { return *chip_; }
  // The TA's error lines since the last call.
  std::string Log();
  // Milliseconds on the stand-in clock (each read advances it by 100 us).
  static uint64_t NowMs();

 private:
  StandinRoot root_;
  std::unique_ptr<fpchip_sim::SimChip> chip_;
};

}  // namespace fpta

#endif  // FINGERPRINT_TA_TESTING_SIM_RIG_H_
