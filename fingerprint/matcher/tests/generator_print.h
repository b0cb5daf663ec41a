// One impression of a generated master print for the extraction tests: a random placement
// (rotation within 0.3 rad, shift within 20 pixels) with mild sensor noise, all from seed; of
// a phase print (exact minutiae) or of a grown print of a class (minutiae found by the
// generator's reference extractor). Header-only; test threads only.
#ifndef FINGERPRINT_MATCHER_TESTS_GENERATOR_PRINT_H_
#define FINGERPRINT_MATCHER_TESTS_GENERATOR_PRINT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace matcher_testing {

inline fpsynth::Impression MakePrint(
    uint64_t seed, int width, int height,
    fpsynth::RidgeStyle style = fpsynth::RidgeStyle::kPhase,
    fpsynth::PrintClass print_class = fpsynth::PrintClass::kRightLoop) {
  fpsynth::MasterOptions mo;
  mo.style = style;
  mo.print_class = print_class;
  const std::shared_ptr<const fpsynth::MasterPrint> kept = fpsynth::SharedMaster(mo, seed);
  EXPECT_NE(kept, nullptr);
  if (kept == nullptr) return {};
  const fpsynth::MasterPrint& master = *kept;
  std::string error;
  fpsynth::ImpressionOptions io;
  io.width = width;
  io.height = height;
  io.placement = fpsynth::RandomPlacement(master, 0.3, 20, seed + 1);
  io.noise_sigma = 4;
  fpsynth::Impression imp;
  EXPECT_TRUE(fpsynth::MakeImpression(master, io, seed + 2, &imp, &error)) << error;
  return imp;
}

}  // namespace matcher_testing

#endif  // FINGERPRINT_MATCHER_TESTS_GENERATOR_PRINT_H_
