#include "testing/fpsynth/orientation_model.h"

#include <cmath>

#include "testing/fpsynth/rng.h"

namespace fpsynth {
namespace {

constexpr double kPi = 3.14159265358979323846;

bool Finite(const SingularPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

bool OrientationModel::Make(const std::vector<SingularPoint>& cores,
                            const std::vector<SingularPoint>& deltas, double base_angle,
                            OrientationModel* out, std::string* error) {
  if (!std::isfinite(base_angle)) {
    *error = "base angle is not finite";
    return false;
  }
  if (cores.size() > kMaxSingularPoints || deltas.size() > kMaxSingularPoints) {
    *error = "at most 2 cores and 2 deltas";
    return false;
  }
  std::vector<SingularPoint> all(cores);
  all.insert(all.end(), deltas.begin(), deltas.end());
  for (size_t i = 0; i < all.size(); ++i) {
    if (!Finite(all[i])) {
      *error = "singular point is not finite";
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (std::hypot(all[i].x - all[j].x, all[i].y - all[j].y) < 1.0) {
        *error = "singular points closer than one pixel";
        return false;
      }
    }
  }
  OrientationModel model;
  model.cores_ = cores;
  model.deltas_ = deltas;
  model.base_angle_ = base_angle;
  *out = std::move(model);
  return true;
}

bool OrientationModel::ForClass(PrintClass print_class, int width, int height, uint64_t seed,
                                OrientationModel* out, std::string* error) {
  if (width < 32 || height < 32) {
    *error = "print must be at least 32 x 32 pixels";
    return false;
  }
  Rng rng(seed);
  const double w = width, h = height;
  // Every class gets its own small tilt, so prints of one class differ in direction too.
  const double base_angle = rng.Uniform(-0.15, 0.15);
  const double cx = w * rng.Uniform(0.42, 0.58);
  const double cy = h * rng.Uniform(0.35, 0.45);
  std::vector<SingularPoint> cores, deltas;
  switch (print_class) {
    case PrintClass::kArch:
      break;
    case PrintClass::kTentedArch:
      cores.push_back({cx, cy});
      deltas.push_back({cx + w * rng.Uniform(-0.03, 0.03), cy + h * rng.Uniform(0.15, 0.25)});
      break;
    case PrintClass::kLeftLoop:
    case PrintClass::kRightLoop: {
      // The delta sits below the core, on the side the ridges do not loop towards.
      const double side = print_class == PrintClass::kLeftLoop ? 1.0 : -1.0;
      cores.push_back({cx, cy});
      deltas.push_back({cx + side * w * rng.Uniform(0.2, 0.3), cy + h * rng.Uniform(0.2, 0.3)});
      break;
    }
    case PrintClass::kWhorl: {
      const double gap = h * rng.Uniform(0.05, 0.1);
      cores.push_back({cx, cy - gap / 2});
      cores.push_back({cx + w * rng.Uniform(-0.03, 0.03), cy + gap / 2});
      const double dy = cy + h * rng.Uniform(0.22, 0.3);
      deltas.push_back({cx - w * rng.Uniform(0.25, 0.33), dy + h * rng.Uniform(-0.03, 0.03)});
      deltas.push_back({cx + w * rng.Uniform(0.25, 0.33), dy + h * rng.Uniform(-0.03, 0.03)});
      break;
    }
  }
  return Make(cores, deltas, base_angle, out, error);
}

double OrientationModel::RidgeAngle(double x, double y) const {
  double sum = 0;
  for (const SingularPoint& c : cores_) sum += std::atan2(y - c.y, x - c.x);
  for (const SingularPoint& d : deltas_) sum -= std::atan2(y - d.y, x - d.x);
  // Each arg jumps by 2*pi across its own ray; halved, that is a jump of pi, which the
  // reduction modulo pi removes, so the line field is continuous off the singular points.
  double angle = std::fmod(base_angle_ + sum / 2, kPi);
  if (angle < 0) angle += kPi;
  if (angle >= kPi) angle -= kPi;
  return angle;
}

}  // namespace fpsynth
