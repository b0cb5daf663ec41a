/*
 * Builds repeatable inputs for timing the extractors and matchers. Impression renders pixels,
 * Extract turns such pixels into a template, and Block computes a spectral map directly from
 * formulas. No state is kept between calls.
 */
#include "fingerprint/matcher/bench/verify_inputs.h"

#include <cmath>
#include <string>

#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/extract/minutiae_extractor.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace verify_inputs {

// The master is made again from the same arguments on each call; index changes only the placement
// and noise arguments.
std::vector<uint8_t> Impression(int width, int height, uint64_t index) {
  fpsynth::MasterOptions mo;
  fpsynth::MasterPrint master;
  std::string error;
  fpsynth::MasterPrint::Make(mo, 77, &master, &error);
  fpsynth::ImpressionOptions io;
  io.width = width;
  io.height = height;
  io.placement = fpsynth::RandomPlacement(master, 0.2, 10, 100 + index);
  io.noise_sigma = 4;
  fpsynth::Impression imp;
  fpsynth::MakeImpression(master, io, 200 + index, &imp, &error);
  return imp.pixels;
}

kq_template* Extract(kq_properties* props, const std::vector<uint8_t>& pixels, int width, int height,
                     uint32_t type) {
  // The image takes height before width. It is needed only until extraction returns.
  kq_image* image = kq_image_create(static_cast<uint16_t>(height), static_cast<uint16_t>(width), 500, 500,
                                    pixels.data(), 0);
  kq_template* out = nullptr;
  kq_minutiae_extract_std(props, image, nullptr, type, &out);
  kq_image_delete(image);
  return out;
}

std::vector<uint8_t> Block(int dx, int dy) {
  std::vector<uint8_t> b = {0x5B, 0xDA, 2, 12, 0x01, 0xF4, 24, 24, 0, 0};
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      const int sx = x - dx, sy = y - dy;
      const double ex = (sx - 11.5) / 12, ey = (sy - 11.5) / 12;
      // Cells outside a disc that moves with the block are empty: for an unmoved block, cell (0,
      // 0) gives about 1.84.
      if (ex * ex + ey * ey > 1) {
        b.insert(b.end(), {0, 0});
        continue;
      }
      const double o = 128 + 70 * std::sin(0.35 * sx + 0.2 * sy) + 45 * std::cos(0.3 * sy - 0.15 * sx);
      const double f = 85 + 25 * std::sin(0.25 * sx) * std::cos(0.3 * sy);
      // The first value stays within 13 to 243 and the second within 60 to 110, so a filled cell
      // never looks empty.
      b.push_back(static_cast<uint8_t>(static_cast<int>(o) & 0xFF));
      b.push_back(static_cast<uint8_t>(f));
    }
  }
  return b;
}

}  // namespace verify_inputs
