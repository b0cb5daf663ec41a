// Fresh impressions of one generated master print, for tests that enrol a finger and then
// match it: impression n has its own placement (rotation within 0.3 rad, shift within 12
// pixels) and sensor noise, all from the master's seed and n. Header-only; test threads only.
#ifndef FINGERPRINT_TA_TESTING_IMPRESSIONS_H_
#define FINGERPRINT_TA_TESTING_IMPRESSIONS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace fpta {

inline std::vector<uint8_t> ImpressionPixels(uint64_t master_seed, uint64_t n, int width, int height) {
  const std::shared_ptr<const fpsynth::MasterPrint> master = fpsynth::FingerMaster(master_seed);
  EXPECT_NE(master, nullptr);
  if (master == nullptr) return {};
  std::string error;
  fpsynth::ImpressionOptions io;
  io.width = width;
  io.height = height;
  io.placement = fpsynth::RandomPlacement(*master, 0.3, 12, master_seed * 131 + n * 7 + 1);
  io.noise_sigma = 4;
  fpsynth::Impression imp;
  EXPECT_TRUE(fpsynth::MakeImpression(*master, io, master_seed * 131 + n * 7 + 2, &imp, &error)) << error;
  return imp.pixels;
}

}  // namespace fpta

#endif  // FINGERPRINT_TA_TESTING_IMPRESSIONS_H_
