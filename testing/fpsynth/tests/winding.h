// Test helper: how far an angle-valued field turns along a circle, for the phase and the
// orientation checks of the generator's tests. Single-threaded test code only.
#ifndef TESTING_FPSYNTH_TESTS_WINDING_H_
#define TESTING_FPSYNTH_TESTS_WINDING_H_

#include <cmath>

namespace fpsynth {

// Walks the circle of radius r around (cx, cy) in `steps` steps, wraps each change of
// field(x, y) into half a `period` either way and returns the total turn in whole turns
// (2*pi). With period 2*pi this is a phase's winding number; with period pi, the Poincare
// index of a line field.
template <typename Field>
double TurnsAround(const Field& field, double cx, double cy, double r, int steps,
                   double period) {
  constexpr double kTwoPi = 6.283185307179586;
  double total = 0;
  double previous = field(cx + r, cy);
  for (int i = 1; i <= steps; ++i) {
    const double a = kTwoPi * i / steps;
    const double current = field(cx + r * std::cos(a), cy + r * std::sin(a));
    total += std::remainder(current - previous, period);
    previous = current;
  }
  return total / kTwoPi;
}

}  // namespace fpsynth

#endif  // TESTING_FPSYNTH_TESTS_WINDING_H_
