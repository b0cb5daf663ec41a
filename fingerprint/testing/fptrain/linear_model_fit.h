// Fits a linear scoring model of the matcher (one entry per feature: clamps, centre, divisor,
// weight) that separates two classes of feature vectors: class A's mean maps to the
// standardised value z_a and class B's to z_b, each feature weighted by how well it separates
// the classes on its own (the distance of the class means over the pooled deviation, or
// its square: FitTargets). The
// model is meant for absolute-weight evaluation with offset 4096, so a vector scores about
// 4096 (1 + z). Test and calibration tooling only; deterministic; single-threaded.
#ifndef FINGERPRINT_TESTING_FPTRAIN_LINEAR_MODEL_FIT_H_
#define FINGERPRINT_TESTING_FPTRAIN_LINEAR_MODEL_FIT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fingerprint/matcher/toolbox/numeric.h"

namespace fptrain {

using FeatureVector = std::vector<uint16_t>;

struct FitTargets {
  double z_a = -1.0;
  double z_b = 1.0;
  // Weights of the square of each feature's separation, so that a feature's say in the
  // score grows with how well it separates; otherwise the separation itself, which gives
  // every kept feature the same say (what the skin models were fitted with).
  bool square_separation = false;
};

// False with `error` set when a class is empty, the vectors differ in length, or no feature
// separates the classes at all.
bool FitLinearModel(const std::vector<FeatureVector>& class_a, const std::vector<FeatureVector>& class_b,
                    const FitTargets& targets, std::vector<kq_model_entry>* out, std::string* error);

// The entries as a C++ initialiser list, one entry per line.
std::string FormatModel(const std::vector<kq_model_entry>& model);

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_LINEAR_MODEL_FIT_H_
