// SeededRandom: the motion library's one source of random choices (long-track retention,
// block-flow sampling, region inliers, robust initialisation). Every call site makes a
// fresh instance, so each call draws the same sequence from the minimal-standard linear
// congruential engine (multiplier 48271, modulus 2^31 − 1) seeded with 900913, and results
// never depend on thread scheduling. One instance belongs to one thread.
#ifndef MOTION_UTIL_SEEDED_RANDOM_H_
#define MOTION_UTIL_SEEDED_RANDOM_H_

#include <cstdint>
#include <random>

namespace video {
namespace stabilization {

class SeededRandom {
 public:
  static constexpr uint32_t kSeed = 900913;

  SeededRandom() : engine_(kSeed) {}

  // Uniform over [lo, hi] (lo ≤ hi), from independent random bits with rejection.
  int UniformInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }

  // Uniform in [0, 1): (value − 1) · 2^−31 of the next engine value.
  float UniformUnit() {
    return static_cast<float>(static_cast<double>(engine_() - 1) * (1.0 / 2147483648.0));
  }

 private:
  std::minstd_rand engine_;
};

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_UTIL_SEEDED_RANDOM_H_
