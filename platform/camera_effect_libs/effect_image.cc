#include "effect_image.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace camera_effect_stub {
namespace {

uint8_t ScaledDistance(int a, int b, int gain) {
  const int64_t v = int64_t{abs(a - b)} * gain;
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

}  // namespace

std::vector<uint8_t> DistanceWeights(const uint8_t* map, int width, int height, int focus_x,
                                     int focus_y, int gain) {
  const int fx = std::clamp(focus_x, 0, width - 1);
  const int fy = std::clamp(focus_y, 0, height - 1);
  const int focus = map[size_t(fy) * width + fx];
  std::vector<uint8_t> weights(PlaneSize(width, height));
  for (size_t p = 0; p < weights.size(); ++p) weights[p] = ScaledDistance(map[p], focus, gain);
  return weights;
}

std::vector<uint8_t> DifferenceWeights(const uint8_t* a, const uint8_t* b, int width, int height,
                                       int gain) {
  std::vector<uint8_t> weights(PlaneSize(width, height));
  for (size_t p = 0; p < weights.size(); ++p) weights[p] = ScaledDistance(a[p], b[p], gain);
  return weights;
}

void BlendWithMean(const uint8_t* in, int width, int height, const uint8_t* weights, uint8_t* out) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        const int yy = std::clamp(y + dy, 0, height - 1);
        for (int dx = -1; dx <= 1; ++dx) {
          sum += in[size_t(yy) * width + std::clamp(x + dx, 0, width - 1)];
        }
      }
      const size_t p = size_t(y) * width + x;
      const int mean = (sum + 4) / 9;
      const int w = weights[p];
      out[p] = static_cast<uint8_t>((in[p] * (255 - w) + mean * w + 127) / 255);
    }
  }
  const size_t luma = PlaneSize(width, height);
  memcpy(out + luma, in + luma, Nv21Size(width, height) - luma);
}

}  // namespace camera_effect_stub
