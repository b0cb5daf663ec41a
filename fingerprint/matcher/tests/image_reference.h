// Brute-force references for the image kernels, written straight from the definitions
// (every window summed pixel by pixel), and random test images of chosen sizes.
#ifndef FINGERPRINT_MATCHER_TESTS_IMAGE_REFERENCE_H_
#define FINGERPRINT_MATCHER_TESTS_IMAGE_REFERENCE_H_

#include <cstdint>
#include <random>
#include <vector>

namespace matcher_testing {

using Plane = std::vector<uint8_t>;

inline Plane RandomPlane(uint32_t rows, uint32_t columns, uint32_t seed, int lo = 0,
                         int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(lo, hi);
  Plane p(static_cast<size_t>(rows) * columns);
  for (auto& v : p) v = static_cast<uint8_t>(value(rng));
  return p;
}

// Sum and count of the clipped window of radius r around (y, x).
inline void WindowSum(const Plane& p, uint32_t rows, uint32_t columns, uint32_t y, uint32_t x,
                      uint32_t r, uint32_t* sum, uint32_t* count) {
  *sum = 0;
  *count = 0;
  for (int64_t yy = int64_t{y} - r; yy <= int64_t{y} + r; ++yy) {
    for (int64_t xx = int64_t{x} - r; xx <= int64_t{x} + r; ++xx) {
      if (yy < 0 || xx < 0 || yy >= rows || xx >= columns) continue;
      *sum += p[static_cast<size_t>(yy) * columns + static_cast<size_t>(xx)];
      ++*count;
    }
  }
}

inline Plane ReferenceRoundedMean(const Plane& p, uint32_t rows, uint32_t columns,
                                  uint32_t r) {
  Plane out(p.size());
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      uint32_t s, n;
      WindowSum(p, rows, columns, y, x, r, &s, &n);
      out[static_cast<size_t>(y) * columns + x] = static_cast<uint8_t>((s + n / 2) / n);
    }
  }
  return out;
}

}  // namespace matcher_testing

#endif  // FINGERPRINT_MATCHER_TESTS_IMAGE_REFERENCE_H_
