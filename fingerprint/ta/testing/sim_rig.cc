/*
 * Brings the SPI glue up against a chip id it accepts, then swaps the requested chip into the same
 * object, so the installed pointer stays valid.
 */
#include "fingerprint/ta/testing/sim_rig.h"

#include <gtest/gtest.h>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_tee_spi.h"
#include "platform/trusty/include/trusty/testing.h"

namespace fpta {

constexpr long long kClockStepNs = 100000;
constexpr uint16_t kGlueAcceptedId = 0x2650;

SimRig::SimRig(uint16_t hw_id, uint32_t revision_word)
    : chip_(std::make_unique<fpchip_sim::SimChip>(kGlueAcceptedId, revision_word)) {
  // Log() ends a running capture, so one must be open before its first call.
  testing::internal::CaptureStderr();
  trusty_testing::SetClock(0, kClockStepNs);
  fp_tee_spi_reset();
  fpchip_sim::Install(chip_.get());
  uint8_t tx[3] = {0, 0, 0}, rx[3] = {};
  fp_tee_spi_transfer(tx, rx, sizeof tx);
  *chip_ = fpchip_sim::SimChip(hw_id, revision_word);
  Log();
}

SimRig::~SimRig() {
  testing::internal::GetCapturedStderr();
  // Uninstalled here because chip_ is freed right after this body.
  fpchip_sim::Install(nullptr);
  fp_tee_spi_reset();
}

std::string SimRig::Log() {
  std::string log = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  return log;
}

uint64_t SimRig::NowMs() { return fp_get_time_ms(); }

}  // namespace fpta
