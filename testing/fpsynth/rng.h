// Deterministic pseudo-random numbers for the synthetic print generator (SplitMix64). The
// same seed gives the same sequence on every platform, so generated prints and their ground
// truth are reproducible by seed alone. Not thread-safe; one generator per thread.
#ifndef TESTING_FPSYNTH_RNG_H_
#define TESTING_FPSYNTH_RNG_H_

#include <cmath>
#include <cstdint>

namespace fpsynth {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), from the top 53 bits.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  // Uniform integer in [lo, hi]; hi >= lo.
  int UniformInt(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  // Standard normal (Box-Muller; one value per call, so the sequence stays simple).
  double Normal() {
    double u1 = Uniform();
    if (u1 < 1e-300) u1 = 1e-300;
    const double u2 = Uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  uint64_t state_;
};

}  // namespace fpsynth

#endif  // TESTING_FPSYNTH_RNG_H_
