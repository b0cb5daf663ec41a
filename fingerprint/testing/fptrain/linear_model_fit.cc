#include "fingerprint/testing/fptrain/linear_model_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fptrain {
namespace {

struct Moments {
  double mean = 0;
  double variance = 0;
  double low = 65535;
  double high = 0;
};

Moments Measure(const std::vector<FeatureVector>& vectors, size_t feature) {
  Moments m;
  for (const FeatureVector& v : vectors) {
    m.mean += v[feature];
    m.low = std::min<double>(m.low, v[feature]);
    m.high = std::max<double>(m.high, v[feature]);
  }
  m.mean /= static_cast<double>(vectors.size());
  for (const FeatureVector& v : vectors) m.variance += (v[feature] - m.mean) * (v[feature] - m.mean);
  m.variance /= static_cast<double>(vectors.size());
  return m;
}

}  // namespace

bool FitLinearModel(const std::vector<FeatureVector>& class_a, const std::vector<FeatureVector>& class_b,
                    const FitTargets& targets, std::vector<kq_model_entry>* out, std::string* error) {
  if (class_a.empty() || class_b.empty()) {
    *error = "both classes need at least one vector";
    return false;
  }
  const size_t count = class_a[0].size();
  for (const auto* set : {&class_a, &class_b}) {
    for (const FeatureVector& v : *set) {
      if (v.size() != count) {
        *error = "feature vectors differ in length";
        return false;
      }
    }
  }
  if (!(targets.z_b > targets.z_a)) {
    *error = "z_b must exceed z_a";
    return false;
  }
  out->assign(count, kq_model_entry{});
  int64_t weight_sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const Moments a = Measure(class_a, i), b = Measure(class_b, i);
    kq_model_entry& e = (*out)[i];
    e.low = static_cast<uint16_t>(std::min(a.low, b.low));
    e.high = static_cast<uint16_t>(std::max(a.high, b.high));
    const double gap = b.mean - a.mean;
    const double pooled = std::sqrt((a.variance + b.variance) / 2);
    // Features that barely move between the classes get no weight; a constant one would
    // otherwise divide by a zero spread.
    const double separation = std::fabs(gap) / std::max(pooled, 0.5);
    if (std::fabs(gap) < 0.5 || separation < 0.05) {
      e.centre = static_cast<uint32_t>(std::lround(std::max(0.0, a.mean) * 65536));
      e.divisor = 65536;
      e.weight = 0;
      continue;
    }
    const double span = std::fabs(gap) / (targets.z_b - targets.z_a);  // feature units per z
    const double sign = gap > 0 ? 1 : -1;
    const double centre = a.mean - sign * targets.z_a * span;
    e.centre = static_cast<uint32_t>(std::lround(std::clamp(centre, 0.0, 65535.0) * 65536));
    e.divisor = static_cast<uint32_t>(std::lround(std::max(span, 1.0 / 65536) * 65536));
    // A feature's term is its value in target units, (f - centre) / span, and span is the
    // gap of the class means: one spread of the feature moves the term by 1 / separation
    // units. A weight of separation^2 makes that move separation, each feature's evidence
    // in proportion to how well it separates (the linear discriminant of independent
    // features); a weight of separation gives every feature the same say.
    const double weight = targets.square_separation ? std::min(separation * separation * 256, 32767.0)
                                                    : std::min(separation * 100, 32767.0);
    e.weight = static_cast<int16_t>(sign * std::max(1.0, std::round(weight)));
    weight_sum += std::abs(e.weight);
  }
  if (weight_sum == 0) {
    *error = "no feature separates the classes";
    return false;
  }
  return true;
}

std::string FormatModel(const std::vector<kq_model_entry>& model) {
  std::string text;
  char line[128];
  for (const kq_model_entry& e : model) {
    std::snprintf(line, sizeof(line), "    {%u, %u, %uu, %uu, %d, 0},\n", e.low, e.high, e.centre, e.divisor,
                  e.weight);
    text += line;
  }
  return text;
}

}  // namespace fptrain
