// Test prints for the extraction and analysis stages: whole synthetic master prints
// rendered as grey images (finger inside an ellipse, 255 outside), sensor impressions of
// them, and block-pattern images whose foreground cells carry strong dark ridges.
#ifndef FINGERPRINT_MATCHER_TESTS_PRINT_FIXTURES_H_
#define FINGERPRINT_MATCHER_TESTS_PRINT_FIXTURES_H_

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace matcher_testing {

struct RenderedPrint {
  fpsynth::MasterPrint master;
  uint32_t rows = 0;
  uint32_t columns = 0;
  std::vector<uint8_t> pixels;
};

inline RenderedPrint RenderMaster(uint64_t seed, int width = 320, int height = 400,
                                  int dpi = 508) {
  RenderedPrint out;
  fpsynth::MasterOptions options;
  options.width = width;
  options.height = height;
  options.dpi = dpi;
  std::string error;
  if (!fpsynth::MasterPrint::Make(options, seed, &out.master, &error)) return out;
  out.rows = static_cast<uint32_t>(height);
  out.columns = static_cast<uint32_t>(width);
  out.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double v = out.master.Intensity(x, y);
      out.pixels[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(std::lround(v < 0 ? 0 : (v > 255 ? 255 : v)));
    }
  }
  return out;
}

// Image of grid cells of b pixels: cells marked in `cells` (row-major, 1 = foreground) hold
// dark diagonal ridges of period 4, the others a flat 230.
inline std::vector<uint8_t> CellPattern(const std::vector<uint8_t>& cells, uint32_t grid_rows,
                                        uint32_t grid_columns, uint32_t b) {
  const uint32_t rows = grid_rows * b, columns = grid_columns * b;
  std::vector<uint8_t> p(static_cast<size_t>(rows) * columns, 230);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      if (cells[(y / b) * grid_columns + x / b] == 0) continue;
      p[static_cast<size_t>(y) * columns + x] = ((x + y) % 4) < 2 ? 20 : 140;
    }
  }
  return p;
}

}  // namespace matcher_testing

#endif  // FINGERPRINT_MATCHER_TESTS_PRINT_FIXTURES_H_
