// A sensor module record for tests of the algorithm module and the handlers: its working
// image and last-capture copy are 56 x 64 pixels over the caller's buffers (grown to the
// module's 2-byte-per-pixel area). Header-only; test threads only.
#ifndef FINGERPRINT_TA_TESTING_MODULE_IMAGES_H_
#define FINGERPRINT_TA_TESTING_MODULE_IMAGES_H_

#include <cstdint>
#include <vector>

#include "fingerprint/ta/fp_sensormodule.h"

namespace fpta {

inline void BindModuleImages(fp_module* module, std::vector<uint8_t>* pixels, std::vector<uint8_t>* last_pixels) {
  constexpr uint32_t kArea = 56 * 64 * 2;
  pixels->resize(kArea);
  *last_pixels = *pixels;
  *module = fp_module{};
  module->image = fp_image{56, 64, 508, 8, 1, 0, 1, pixels->data(), kArea};
  module->last_image = fp_image{56, 64, 508, 8, 1, 0, 1, last_pixels->data(), kArea};
}

}  // namespace fpta

#endif  // FINGERPRINT_TA_TESTING_MODULE_IMAGES_H_
