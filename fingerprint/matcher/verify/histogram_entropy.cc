/*
 * Sums -p log2 p over the merged groups in integers, reading the logarithm by linear interpolation
 * between table points; two equal groups give 50 + 50 = 100, for one bit.
 */
#include "fingerprint/matcher/verify/histogram_entropy.h"

namespace {

// X in per-mille, Y = 1000 log2(X / 1000) rounded.
constexpr int32_t kX[15] = {1, 10, 20, 40, 80, 120, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
constexpr int32_t kY[15] = {-9966, -6644, -5644, -4644, -3644, -3059, -2322, -1737,
                            -1322, -1000, -737,  -515,  -322,  -153,  0};

}  // namespace

uint16_t kq_histogram_entropy(const uint32_t* histogram, uint32_t bins, uint32_t group_size) {
  if (histogram == nullptr || bins == 0) return 0;
  if (group_size == 0) group_size = 1;
  uint64_t total = 0;
  for (uint32_t i = 0; i < bins; ++i) total += histogram[i];
  if (total == 0) total = 1;
  uint64_t sum = 0;
  for (uint32_t first = 0; first < bins; first += group_size) {
    uint64_t s = 0;
    for (uint32_t i = first; i < first + group_size && i < bins; ++i) s += histogram[i];
    // Groups under one per-mille round to 0 and are skipped, as log 0 has no value.
    const int32_t p = static_cast<int32_t>(1000 * s / total);
    if (p == 0) continue;
    uint32_t k = 14;
    for (uint32_t j = 1; j <= 14; ++j) {
      if (kX[j] >= p) {
        k = j;
        break;
      }
    }
    // t is the weight of the left table point: p = 450 lies halfway between 400 and 500, so l =
    // -661 - 500 = -1161.
    const int32_t t = 1000 * (kX[k] - p) / (kX[k] - kX[k - 1]);
    const int32_t l = t * kY[k - 1] / 1000 + (1000 - t) * kY[k] / 1000;
    sum += static_cast<uint32_t>(p) * static_cast<uint32_t>(-l) / 10000u;
  }
  return static_cast<uint16_t>(sum > 65535 ? 65535 : sum);
}
