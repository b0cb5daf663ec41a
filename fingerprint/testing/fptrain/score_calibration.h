// The score models and FAR thresholds of a calibration training run. For one catalogue
// variant: generator touches rendered at each geometry of the sensors its algorithm is
// built for, each extracted once through the variant's own chain; for every model of the
// variant's list, the model pair's feature vector of every genuine pair (two impressions of
// one master, same geometry) and impostor pair (different masters) stored once; a linear
// model fitted on them with the linear-model fitter; and the threshold table of impostor
// score quantiles per template-count bucket, from multi-template trials on ranges of masters
// that the fit never saw (scored with the fitted model, fused from a probe's impostor scores
// as the verification frame does), per sensor geometry (each cell the highest any geometry
// needs; each measured quantile two binomial standard deviations and 2.5% inside the nominal
// count, and two standard deviations of the count's spread between the ranges).
// Levels with fewer than 30/FAR trials get a tail curve fitted to the deepest trials' quantiles
// (the score growing as a power between 1/2 and 1 of ln(1/FAR), the exponent chosen by how the
// trials bend, through the deepest quantile taken higher by the count's binomial spread and its
// spread between the ranges; an exponential fit to the top thousandth where that falls off
// more slowly; where the top hundredth falls off as a generalized Pareto law with an end even
// at its shape's upper bound of three standard errors, the lower of that law, through the same
// deepest quantile, and the curve; never below the share of the row with fewer templates that
// a stranger's fused score keeps) and are marked as extrapolated. A model's
// highest reachable score stays below the highest threshold, so that a level that no score
// may pass (closed) can be written; a level that cannot be held fails the run. Test and
// calibration tooling only; deterministic for given seeds; single-threaded (one library
// context per process).
#ifndef FINGERPRINT_TESTING_FPTRAIN_SCORE_CALIBRATION_H_
#define FINGERPRINT_TESTING_FPTRAIN_SCORE_CALIBRATION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/extractor_chain.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/verify/verifier_methods.h"
#include "fingerprint/matcher/verify/verify_frame.h"
#include "fingerprint/testing/fptrain/linear_model_fit.h"

namespace fptrain {

struct CalibrationPlan {
  uint64_t first_seed = 0;
  uint32_t masters = 0;
  uint32_t impressions = 0;  // touches per master that the models are fitted on and that probe
  uint32_t trials_per_probe = 0;  // trials per probe and bucket, spread over the strangers
  uint64_t trial_seed = 0;
  // The model whose entries another list shares under signed weights (option 0), by its
  // list's name and its value count; none when null. Only that model's fit is held below the
  // ceiling under signed weights too.
  const char* signed_shared_list = nullptr;
  uint16_t signed_shared_count = 0;
  // The variants whose names begin with `signed_family` fit their models of
  // `signed_family_count` values with every discriminant weight on its feature's side, so
  // that a pair better on every feature never scores lower (a touch against its own
  // template scores at the top); none when null.
  const char* signed_family = nullptr;
  uint16_t signed_family_count = 0;
  // Touches per master that stand enrolled in the threshold trials (the first `impressions`
  // of them are the fit's): a stranger enrolled as the TA enrols, so that a bucket up to this
  // many templates holds one stranger's own touches. At most `impressions` counts as
  // `impressions`.
  uint32_t enrolled_touches = 0;
  // The first of the `masters` masters whose trials calibrate the thresholds, a range
  // disjoint from the fit's; 0 takes the range right after the fit's masters.
  uint64_t calibration_first_seed = 0;
  // How many consecutive ranges of `masters` masters from there calibrate the thresholds,
  // each compared only within itself and their trials pooled; 0 counts as 1.
  uint32_t calibration_ranges = 0;
  // Whether a model's threshold trials hold only the templates the search carries into the
  // model's stage: where an earlier stage of the chain is scored by another model of the list
  // and prunes a finger's candidates to a template limit before this model's stage
  // (CarryingModel), each trial keeps that many of its templates, those the earlier model
  // scores highest, and fuses this model's scores of those alone, at the trial's template
  // count. Without it every template of a trial is scored by the model, as if the search
  // carried all of them (a stronger impostor than the search meets: the thresholds of the
  // rows beyond the limit are then higher than the search needs). Each carried trial is at
  // most the same draw fused from all its templates, so no cell is taken above that table's.
  bool carried_templates = false;
};

// The first master of the plan's threshold trials.
uint64_t CalibrationFirstSeed(const CalibrationPlan& plan);
// The number of calibration ranges of the plan.
uint32_t CalibrationRanges(const CalibrationPlan& plan);

constexpr uint32_t kThresholdCells = KQ_THRESHOLD_ROWS * KQ_THRESHOLD_COLUMNS;

struct CalibratedModel {
  const kq_score_model* catalogue_model = nullptr;  // the list entry this one replaces
  std::vector<kq_model_entry> entries;              // expected_count entries (quadratic slot, weight2 0)
  std::vector<uint16_t> thresholds;                 // kThresholdCells, row-major
  uint32_t extrapolated[KQ_THRESHOLD_ROWS] = {};    // bit j: level j came from the tail fit
  uint32_t closed[KQ_THRESHOLD_ROWS] = {};          // bit j: no score of the model passes level j
  uint16_t highest_score = 0;                       // the highest score the entries can give
  uint32_t trials[KQ_THRESHOLD_ROWS] = {};
  uint32_t genuine_pairs = 0;
  uint32_t impostor_pairs = 0;
  uint32_t failed_pairs = 0;      // feature computations that gave no vector
  double genuine_mean_score = 0;
  double impostor_mean_score = 0;
  std::string shared_entries;  // when set, the entries are this other model's (by symbol)
  // Where the trials held only the templates the search carries into the model's stage
  // (CalibrationPlan::carried_templates): how many, and the list index of the model whose
  // scores chose them. Both 0 when every template of a trial was scored.
  uint32_t carried_templates = 0;
  uint32_t carrying_model = 0;
};

struct VariantCalibration {
  const kq_variant_entry* variant = nullptr;
  uint32_t templates = 0;           // crops extracted
  uint32_t failed_extractions = 0;
  std::vector<CalibratedModel> models;  // in list order
  uint32_t calibration_ranges = 0;      // the ranges its thresholds came from (0 before them)
};

// A model whose entries come from another list (the velcora variant's 30-value model uses
// those of ruqsq_xs with its own option); only its thresholds are trained.
struct SharedEntries {
  uint16_t expected_count = 0;
  std::string symbol;
  std::vector<kq_model_entry> entries;
};

// The impostor trial scores of one calibration range for each model of a variant's list.
struct RangeTrials {
  struct ModelLists {
    std::vector<std::vector<uint16_t>> lists;  // one probe's scores against one stranger's templates
    std::vector<uint32_t> probe;               // per list, its probe (an index within the range)
    std::vector<uint32_t> geometry;            // per list, its probe's geometry (an index into the variant's)
    uint32_t failed_pairs = 0;                 // feature computations that gave no vector
    // Where the plan carries templates and CarryingModel names a model for this one: how many
    // templates the search carries into this model's stage, the list index of that earlier
    // model, and per list each score's pair as that model scores it (0 where it gave no
    // vector). Otherwise 0, 0 and empty.
    uint32_t carried = 0;
    uint32_t carrying = 0;
    std::vector<std::vector<uint16_t>> carrying_scores;
  };
  std::vector<ModelLists> models;  // in list order
  uint32_t failed_extractions = 0;
};

// The three steps of a calibration, which a run may spread over worker processes: the fit
// of every model of the variant's list on the plan's masters (entries, pair counts and mean
// scores; no thresholds yet); the trials of calibration range `range` (masters
// CalibrationFirstSeed + range x masters onwards) scored with the fitted entries; and the
// threshold tables from the trials of all ranges, pooled in range order. Each is false with
// `error` set when the variant cannot be created or has no model list, a model cannot be
// fitted, the calibration masters overlap the fitted ones, the steps' inputs do not belong
// together, or a level cannot be held.
bool FitVariant(const kq_variant_entry& variant, const CalibrationPlan& plan, const SharedEntries* shared,
                VariantCalibration* out, std::string* error);
bool TrialsOfRange(const VariantCalibration& fitted, const CalibrationPlan& plan, uint32_t range, RangeTrials* out,
                   std::string* error);
bool ThresholdsFromRanges(const CalibrationPlan& plan, const std::vector<RangeTrials>& ranges,
                          VariantCalibration* fitted, std::string* error);

// The three steps in this process. False with `error` set as they report.
bool CalibrateVariant(const kq_variant_entry& variant, const CalibrationPlan& plan, const SharedEntries* shared,
                      VariantCalibration* out, std::string* error);

// The symbol that FormatModelSource gives a model's entries.
std::string EntriesSymbol(const char* list_name, uint16_t expected_count);

// Whether the plan fits the model of `expected_count` values of the variant named
// `variant_name` with its discriminant weights on their features' sides: the model another
// list shares under signed weights, and the models of the plan's signed family.
bool KeepsSigns(const CalibrationPlan& plan, const char* variant_name, uint16_t expected_count);

// A calibration as bytes and back, for worker processes (the catalogue pointers stay valid
// in a forked child).
std::vector<uint8_t> SerializeCalibration(const VariantCalibration& c);
bool DeserializeCalibration(const std::vector<uint8_t>& bytes, VariantCalibration* out);
std::vector<uint8_t> SerializeRangeTrials(const RangeTrials& t);
bool DeserializeRangeTrials(const std::vector<uint8_t>& bytes, RangeTrials* out);

// The highest score that kq_model_score_default gives for `entries` with `option` over
// every feature vector (each feature at the clamp that favours the score); 65535 when the
// entries carry quadratic weights, whose terms this bound does not cover.
uint16_t HighestModelScore(const std::vector<kq_model_entry>& entries, uint32_t option);

// The highest score a trained model may reach: one below the highest threshold, which then
// rejects every score of the model.
constexpr uint16_t kHighestModelScore = 0xFFFD;

// The linear-model fit of a pair's feature vectors (impostor pairs against genuine pairs) for
// a model with `option`, each feature clamped to the central 99 % of either class's values
// and to a few units of its divisor around its centre; the genuine-side clamps are drawn in
// until the highest reachable score is at most kHighestModelScore. The weights are those of
// the classes' linear discriminant where a clamp keeps them below the ceiling, otherwise the
// fitter's; with `shared_under_signed_weights` (another list uses the entries under option
// 0, or KeepsSigns holds for the model) the discriminant's weights keep their features' signs
// and must also stay below the ceiling under signed weights. False with `error` set when the fitter fails or no clamp
// keeps the score below the ceiling.
bool FitScoreModel(const std::vector<FeatureVector>& impostor, const std::vector<FeatureVector>& genuine,
                   uint32_t option, bool shared_under_signed_weights, std::vector<kq_model_entry>* out,
                   std::string* error);

// The threshold table of fused impostor trial scores: for each bucket row, the score that
// at most FAR x trials trials exceed at each of the 28 levels, or the tail fit's value
// where 30/FAR trials are not available (never below the score that more than FAR x trials
// trials reach, nor below the share of the same level's cell of the row with fewer templates
// that the frame's fusion keeps of a best score: a stranger holding more templates scores at
// least that); non-decreasing along a row, at most 0xFFFE. `highest_score` is the model's
// highest reachable score: while it lies below 0xFFFE, a level whose threshold reaches it is
// closed, its cell above the highest score, so that the frame's decision and its level
// search both pass no score of the model there. A level that needs a threshold of 0xFFFE or
// more while the model reaches 0xFFFE cannot be held: false, with `error` naming the row and
// the first such level (the table is still filled, clamped). With `range_ends` (per row,
// the ends of consecutive ranges' trials in the row, one range per population of masters),
// a measured level also keeps the count two standard deviations of its spread between the
// ranges inside the nominal count.
bool ThresholdsFromTrials(const std::vector<std::vector<uint16_t>>& trials_per_row, uint16_t highest_score,
                          CalibratedModel* out, std::string* error,
                          const std::vector<std::vector<size_t>>* range_ends = nullptr);

// The table that holds at every sensor geometry of a variant: ThresholdsFromTrials on each
// geometry's trials (trials_per_geometry[g][row]), each cell the highest of the geometries',
// the levels extrapolated or closed at any of them marked so, and per row the smallest trial
// count. False with `error` set as ThresholdsFromTrials reports the first level that cannot be
// held.
bool ThresholdsOverGeometries(const std::vector<std::vector<std::vector<uint16_t>>>& trials_per_geometry,
                              uint16_t highest_score, CalibratedModel* out, std::string* error,
                              const std::vector<std::vector<std::vector<size_t>>>* range_ends = nullptr);

// Appends, per list of `at` in order, its fill: the probe's scores against the other
// strangers of the range (all the probe's lists joined, less one score of each value of the
// list's own), and with `earlier` beside each one its earlier-stage score (from
// at.carrying_scores, which must then match at.lists), else an empty list.
void ProbeFills(const RangeTrials::ModelLists& at, bool earlier, std::vector<std::vector<uint16_t>>* fills,
                std::vector<std::vector<uint16_t>>* earlier_fills);

// How many of a set's templates an earlier stage carries into a model's stage, and beside
// each score of FusedTrials' lists and fills the earlier stage's score of the same pair
// (lists[list][i] beside the list's i-th score, fills[list][i] beside its fill's).
struct CarriedTemplates {
  uint32_t count = 0;
  std::vector<const std::vector<uint16_t>*> lists;
  std::vector<const std::vector<uint16_t>*> fills;
};

// Draws the trials of one bucket: for each list (the impostor scores of one probe against
// one stranger's templates), `per_list` sets of `templates` distinct scores; when the list is
// shorter, all of it and the rest drawn from fills[list] (the probe's scores against the
// other strangers; none when null or absent). The top two are fused as the frame fuses them
// for that template count.
// With `carried` (count above 0), each set first keeps the `count` scores whose earlier-stage
// scores are the highest, ties in draw order, and fuses those alone at `templates`; the sets
// drawn are the same as without it. A list whose earlier-stage scores (or its fill's) are
// missing or of another length keeps every template of its sets.
std::vector<uint16_t> FusedTrials(const std::vector<std::vector<uint16_t>>& lists,
                                  const std::vector<const std::vector<uint16_t>*>& fills, uint32_t templates,
                                  uint32_t per_list, uint64_t seed, const CarriedTemplates* carried = nullptr);

// Lowers each cell of `model`'s table that `other`'s holds lower, with that cell's
// extrapolated and closed marks; rows whose cells both tables rise along keep rising.
void LowerCells(const CalibratedModel& other, CalibratedModel* model);

// The model of `list` whose stage chooses the templates that the staged search carries into
// the stage of list[model], and how many it carries: the search prunes a finger's candidates,
// best first by the stage's own model score, to the next record's template limit after the
// last record before list[model]'s first stage that compares (records that skip comparing
// prune nothing). False when that record's pair has no model in the list (its choice cannot
// be scored here), no record before it compares, or the chain has no stage of the model.
bool CarryingModel(const kq_extractor_chain* chain, kq_score_model_list list, uint32_t model, uint32_t* carrying,
                   uint32_t* count);

// The calibrated lists as the catalogue's model source: entries, thresholds and lists,
// with the name lookup kq_variant_model_list.
std::string FormatModelSource(const std::vector<VariantCalibration>& calibrations, const CalibrationPlan& plan,
                              const char* tool);

// CRC-32 of all entries and thresholds of the calibrations, in list order.
uint32_t CalibrationCrc32(const std::vector<VariantCalibration>& calibrations);
// The same over the catalogue's own lists (the variants that name a list, in catalogue
// order): equals kq_variant_models_crc32 while the tables are as the trainer wrote them.
uint32_t CatalogueModelsCrc32();

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_SCORE_CALIBRATION_H_
