// Ridges grown from noise: the second rendering style of the synthetic print generator. A
// seeded noise field is filtered again and again, at every pixel with a band-pass kernel
// tuned to the local ridge direction (of a zero-pole orientation model) and the local ridge
// period, and pushed towards +-1 after each pass. Ridges then form along the orientation
// field, and endings and bifurcations appear where the field and the period ask for them
// (around cores and deltas, where the period changes), not where anyone put them: the
// minutiae are found afterwards, by the reference extractor. Deterministic by seed; no shared
// state; any thread.
#ifndef TESTING_FPSYNTH_RIDGE_GROWTH_H_
#define TESTING_FPSYNTH_RIDGE_GROWTH_H_

#include <cstdint>
#include <functional>
#include <vector>

namespace fpsynth {

struct GrowthFields {
  int width = 0;
  int height = 0;
  // Ridge direction in [0, pi) (image coordinates, atan2(dy, dx)) and ridge period in pixels
  // at a point; whether the point is on the finger.
  std::function<double(double, double)> angle;
  std::function<double(double, double)> period;
  std::function<bool(double, double)> inside;
};

struct GrowthOptions {
  int passes = 10;
  // Periods the kernel bank covers, in pixels; periods outside use the nearest kernel.
  double min_period = 6.0;
  double max_period = 13.0;
};

// The grown field, width * height row-major, each value in [-1, 1]: negative on ridges
// (rendered dark), positive in valleys, 0 off the finger. Empty when the sizes are not
// positive or the period range is empty.
std::vector<float> GrowRidges(const GrowthFields& fields, const GrowthOptions& options,
                              uint64_t seed);

}  // namespace fpsynth

#endif  // TESTING_FPSYNTH_RIDGE_GROWTH_H_
