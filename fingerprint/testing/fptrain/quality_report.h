// The recognition-quality report: genuine and impostor scores of each verifier on generator
// impressions rendered at a sensor geometry and extracted through a catalogue variant's
// chain, and the figures drawn from them: EER, FRR at FAR levels 14 and 15 (1/50,000 and
// 1/100,000), d', FNMR per overlap bin, and for the trained models the observed FAR at each
// threshold level that has at least 30/FAR impostor trials. Test and evaluation tooling
// only; deterministic for given seeds; single-threaded (one library context per process).
#ifndef FINGERPRINT_TESTING_FPTRAIN_QUALITY_REPORT_H_
#define FINGERPRINT_TESTING_FPTRAIN_QUALITY_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/testing/fptrain/training_crops.h"

namespace fptrain {

struct QualityPlan {
  uint64_t first_seed = 0;  // evaluation masters: disjoint from every training range
  uint32_t masters = 0;
  uint32_t impressions = 0;
};

// The verifiers reported: four scores that need no trained model, then the variant's own
// trained models (its list, in order).
enum class Verifier { kMinutiaeMap, kSpectralValue, kHistogram, kRidgeMapFeature, kTrainedModel };

struct VerifierScores {
  std::string name;
  Verifier verifier = Verifier::kTrainedModel;
  uint32_t model_index = 0;        // for kTrainedModel
  std::vector<double> genuine;
  std::vector<double> genuine_overlap;  // ground-truth overlap share of each genuine pair
  std::vector<double> impostor;
  uint32_t failed = 0;             // comparisons that gave no score
};

struct LevelCheck {
  uint32_t level = 0;
  uint32_t threshold = 0;
  double nominal = 0;
  double observed = 0;
  double bound = 0;  // three binomial standard deviations
};

struct QualityFigures {
  double eer = 0;
  double frr_at_level[2] = {0, 0};    // levels 14 and 15
  bool level_measured[2] = {false, false};  // at least 30/FAR impostor pairs
  double d_prime = 0;
  double fnmr_by_overlap[4] = {0, 0, 0, 0};  // at FAR 1/100 (or the top impostor)
  uint32_t genuine_by_overlap[4] = {0, 0, 0, 0};
  std::vector<LevelCheck> far_checks;  // trained models, single-template row
};

// Every verifier's scores for one variant at one geometry: all impression pairs of a master
// are genuine, all impression pairs of different masters impostors.
std::vector<VerifierScores> CollectScores(const kq_variant_entry& variant, Geometry geometry, const QualityPlan& plan);

// The figures of one verifier; `thresholds` (a trained model's table, or null) adds the FAR
// checks.
QualityFigures Measure(const VerifierScores& scores, const uint16_t* thresholds);

// CRC-32 of every score of `scores` (genuine with their overlaps, impostor, the failed
// count), so that two runs can be compared bit for bit.
uint32_t ScoresDigest(const VerifierScores& scores);

// One line per verifier.
std::string DescribeQuality(const kq_variant_entry& variant, Geometry geometry, const VerifierScores& scores,
                            const QualityFigures& figures);

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_QUALITY_REPORT_H_
