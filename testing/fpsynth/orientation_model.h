// The zero-pole orientation model of a synthetic print: the ridge direction at z is
//   theta(z) = theta0 + 1/2 * (sum over cores of arg(z - c) - sum over deltas of arg(z - d)),
// taken modulo pi. Each core is a singular point of Poincare index +1/2 and each delta one of
// index -1/2; away from them the line field is smooth, and far from a print with as many
// cores as deltas it tends to theta0. `ForClass` places the singular points of the usual
// print classes (arch, tented arch, left and right loop, whorl) from a seed. Angles are in
// image coordinates (x right, y down), as atan2(dy, dx). Immutable once made; any thread may
// read it.
#ifndef TESTING_FPSYNTH_ORIENTATION_MODEL_H_
#define TESTING_FPSYNTH_ORIENTATION_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace fpsynth {

struct SingularPoint {
  double x = 0;
  double y = 0;
};

enum class PrintClass { kArch, kTentedArch, kLeftLoop, kRightLoop, kWhorl };

class OrientationModel {
 public:
  // At most this many cores and as many deltas: enough for every print class.
  static constexpr int kMaxSingularPoints = 2;

  // Builds the model; returns false with `error` set when a coordinate or the base angle is
  // not finite, there are more than kMaxSingularPoints cores or deltas, or two singular
  // points lie closer than one pixel (their fields would cancel into noise).
  static bool Make(const std::vector<SingularPoint>& cores,
                   const std::vector<SingularPoint>& deltas, double base_angle,
                   OrientationModel* out, std::string* error);

  // Places the singular points of `print_class` inside a width x height print, drawn from
  // `seed`; returns false with `error` set when the print is smaller than 32 x 32.
  static bool ForClass(PrintClass print_class, int width, int height, uint64_t seed,
                       OrientationModel* out, std::string* error);

  const std::vector<SingularPoint>& cores() const { return cores_; }
  const std::vector<SingularPoint>& deltas() const { return deltas_; }
  double base_angle() const { return base_angle_; }

  // Ridge direction at (x, y), in [0, pi). At a singular point itself the direction is not
  // defined; the value returned there is finite but arbitrary.
  double RidgeAngle(double x, double y) const;

 private:
  std::vector<SingularPoint> cores_;
  std::vector<SingularPoint> deltas_;
  double base_angle_ = 0;
};

}  // namespace fpsynth

#endif  // TESTING_FPSYNTH_ORIENTATION_MODEL_H_
