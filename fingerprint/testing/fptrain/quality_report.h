// The recognition-quality report: genuine and impostor scores of each verifier on generator
// impressions rendered at a sensor geometry and extracted through a catalogue variant's
// chain, and the figures drawn from them: EER, FRR at FAR levels 14 and 15 (1/50,000 and
// 1/100,000), d', FNMR per overlap bin, and for the trained models the observed FAR at each
// threshold level, measured where it has at least 30/FAR impostor trials and checked by its
// count beyond. Each impression is extracted
// once; each pair's feature vectors are computed once and shared by every verifier that
// reads them. A large run splits into stages that worker processes run (frames by master,
// pairs by rows of the first frame), each stage's result as bytes. Test and evaluation
// tooling only; deterministic for given seeds; single-threaded (one library context per
// process).
#ifndef FINGERPRINT_TESTING_FPTRAIN_QUALITY_REPORT_H_
#define FINGERPRINT_TESTING_FPTRAIN_QUALITY_REPORT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/testing/fptrain/binomial_bounds.h"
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
  std::vector<std::pair<uint32_t, uint32_t>> impostor_masters;  // the plan indices of each impostor pair's masters
  uint32_t failed = 0;             // comparisons that gave no score
  // Worker CPU seconds spent on this verifier's values; a feature vector that several
  // verifiers read counts to the first of them in report order.
  double cpu_seconds = 0;
};

struct LevelCheck {
  uint32_t level = 0;
  uint32_t threshold = 0;
  double nominal = 0;
  double observed = 0;
  double bound = 0;  // three binomial standard deviations
  uint64_t above = 0;   // impostor pairs above the threshold
  uint64_t trials = 0;  // impostor pairs
  RateInterval interval;  // 95% Clopper-Pearson interval of the observed rate
  double tail = 1;        // P(at least `above` of `trials` pass) at the nominal rate
  // The jackknife standard error of the observed rate over the masters (each left out in
  // turn); 0 without master indices. Pairs that share a master are not independent trials, so
  // the spread of a held-out population's rate is wider than the binomial one.
  double master_error = 0;
};

// A level above its nominal rate beyond chance: the binomial count has a tail below one in a
// thousand and the observed rate lies more than 3.09 jackknife standard errors (the same one
// in a thousand, one-sided) above the nominal one.
constexpr double kExceedsNominalTail = 1e-3;
constexpr double kExceedsNominalErrors = 3.09;
inline bool ExceedsNominal(const LevelCheck& c) {
  return c.tail < kExceedsNominalTail && c.observed - c.nominal > kExceedsNominalErrors * c.master_error;
}

struct QualityFigures {
  double eer = 0;
  double frr_at_level[2] = {0, 0};    // levels 14 and 15
  bool level_measured[2] = {false, false};  // at least 30/FAR impostor pairs
  double d_prime = 0;
  double fnmr_by_overlap[4] = {0, 0, 0, 0};  // at FAR 1/100 (or the top impostor)
  uint32_t genuine_by_overlap[4] = {0, 0, 0, 0};
  std::vector<LevelCheck> far_checks;  // trained models, single-template row
  // The deeper levels of the same row, with fewer than 30/FAR impostor trials: their
  // thresholds come from the trainer's tail fit, and the count above each is checked against
  // the nominal rate all the same (a few passing pairs where a small fraction of one is
  // expected are beyond chance).
  std::vector<LevelCheck> tail_checks;
};

// The verifiers a run reports: the four scores that need no trained model, the variant's
// trained models, or both.
struct VerifierChoice {
  bool untrained = true;
  bool trained = true;
};

// Every verifier's scores for one variant at one geometry: all impression pairs of a master
// are genuine, all impression pairs of different masters impostors. Pairs run in frame
// order (a, b) with a < b; frames in master, then impression order.
std::vector<VerifierScores> CollectScores(const kq_variant_entry& variant, Geometry geometry, const QualityPlan& plan,
                                          const VerifierChoice& choice = VerifierChoice());

// The verifiers that CollectScores reports for `variant` (the trained models of its chain's
// list), in report order, with no scores.
std::vector<VerifierScores> ChosenVerifiers(const kq_variant_entry& variant, const VerifierChoice& choice);

// An extracted template as bytes; `extracted` false when the chain gave none.
struct TemplateBytes {
  bool extracted = false;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// The impressions of masters [begin, end) of a plan at one geometry (those the generator
// makes), with each of `variants`' templates of them and the ground-truth overlap share of
// each genuine pair, in pair order.
struct FrameBatch {
  std::vector<uint32_t> master;                       // per frame: the plan index of its master
  std::vector<double> genuine_overlap;                // per genuine pair
  std::vector<std::vector<TemplateBytes>> templates;  // [variant][frame]
};

FrameBatch RenderAndExtract(const std::vector<const kq_variant_entry*>& variants, Geometry geometry,
                            const QualityPlan& plan, uint32_t begin, uint32_t end);
// Adds `more` (the next masters) after `all`'s frames.
void AppendFrames(FrameBatch&& more, FrameBatch* all);
std::vector<uint8_t> SerializeFrames(const FrameBatch& batch);
bool DeserializeFrames(const std::vector<uint8_t>& bytes, FrameBatch* out);

// One value per pair (a, b), first frame a in [row_begin, row_end), b > a, in pair order,
// for each chosen verifier; a comparison without a score gives 0 and counts as failed.
struct PairValues {
  std::vector<std::vector<uint16_t>> values;  // [verifier][pair]
  std::vector<uint32_t> failed;               // [verifier]
  std::vector<double> cpu_seconds;            // [verifier], as VerifierScores::cpu_seconds
};

PairValues ScorePairs(const kq_variant_entry& variant, const VerifierChoice& choice,
                      const std::vector<TemplateBytes>& templates, size_t row_begin, size_t row_end);
std::vector<uint8_t> SerializePairValues(const PairValues& values);
bool DeserializePairValues(const std::vector<uint8_t>& bytes, PairValues* out);

// Row boundaries 0 = r0 < r1 < ... = frames that cut the pairs of `frames` frames into at
// most `parts` runs of about equal pair count ({0, 0} for no frames).
std::vector<size_t> PairRowSplit(size_t frames, size_t parts);

// Adds the values of rows [row_begin, ...) of `values` to `scores` (ChosenVerifiers order),
// genuine or impostor by the frames' masters; `genuine_at` counts the genuine pairs seen so
// far, the index into frames.genuine_overlap.
bool AddPairValues(const FrameBatch& frames, size_t row_begin, const PairValues& values, size_t* genuine_at,
                   std::vector<VerifierScores>* scores);

// An impostor pair of the tail: its value and its two frames.
struct TailPair {
  uint16_t value = 0;
  uint32_t first_frame = 0, second_frame = 0;
};

// Merges the impostor pairs of rows [row_begin, ...) of `values` into tails[verifier], which
// keeps the `count` highest, highest first (equal values in pair order). Runs must come in
// row order.
void AddImpostorTail(const FrameBatch& frames, size_t row_begin, const PairValues& values, size_t count,
                     std::vector<std::vector<TailPair>>* tails);

// "value (master M #I, master N #J)" for the first `shown` of `tail`, and how many master
// pairs the whole tail holds.
std::string DescribeTail(const FrameBatch& frames, const std::vector<TailPair>& tail, size_t shown);

// The figures of one verifier; `thresholds` (a trained model's table, or null) adds the FAR
// checks of every level. O(n log n) in the trial count.
QualityFigures Measure(const VerifierScores& scores, const uint16_t* thresholds);

// The measured levels' checks, then the deeper levels'.
std::vector<LevelCheck> AllLevelChecks(const QualityFigures& figures);

// The FAR checks of every level as counts ("level L: C above T (N x FAR expected), FAR [low,
// high], master error E"; a level
// that ExceedsNominal is marked "ABOVE NOMINAL"), and how many genuine and impostor scores
// sit at 65535, the score's ceiling, which no threshold rejects.
std::string DescribeFarCounts(const VerifierScores& scores, const QualityFigures& figures);

// CRC-32 of every score of `scores` (genuine with their overlaps, impostor, the failed
// count), so that two runs can be compared bit for bit.
uint32_t ScoresDigest(const VerifierScores& scores);

// One line per verifier.
std::string DescribeQuality(const kq_variant_entry& variant, Geometry geometry, const VerifierScores& scores,
                            const QualityFigures& figures);

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_QUALITY_REPORT_H_
