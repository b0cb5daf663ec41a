// Trains the score models and FAR thresholds of the catalogue's model lists and prints the
// catalogue's model source (fingerprint/matcher/core/variant_models.cc) on stdout. Each list
// is trained on the chain of the variant of its name: its fit in one worker process (the
// library keeps one heap context per process), then the trials of each calibration range in
// one worker each, the thresholds from all of them here; the velcora variant's 30-value model
// keeps ruqsq_xs's entries, so its fit runs after that list's. The seeds are fixed below, so
// a run with the defaults reproduces the checked-in source, with any number of jobs.
// --calibration-ranges sets the ranges of every list but those that name their own below.
// Usage: fptrain_score_models [--masters N] [--impressions N] [--enrolled-touches N] [--trials N]
//                             [--calibration-ranges N] [--jobs N] [list...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fingerprint/testing/fptrain/score_calibration.h"
#include "fingerprint/testing/fptrain/training_crops.h"
#include "fingerprint/testing/fptrain/worker_pool.h"

namespace {

constexpr uint64_t kFirstMaster = 0x5EED4000;
constexpr uint64_t kTrialSeed = 0x5EED4F00;
// The masters the thresholds are calibrated on: ranges of as many as the fit's, none of them
// fitted, and apart from the evaluation ranges (the quality report's 0x5EED9000..). Twelve
// ranges: a range's impostor counts vary with the few look-alike pairs of masters it holds
// (one range can hold twice another's count at the shallow levels), and six ranges from
// 0x5EED5000 happened to hold fewer of them than other populations, so that ruqsq_xs's
// models let up to 1.1 times their nominal rate through on 720 other masters at level 3, and
// its 30-value model several times the rate at levels 12 to 23 with 32 and 64 templates.
constexpr uint64_t kFirstCalibrationMaster = 0x6EED0000;
constexpr uint32_t kCalibrationRanges = 12;
// Lists calibrated on more ranges than the others, from the same first master. Twelve ranges
// left vessa_square_xs's 58-value thresholds at level 12 with 8 to 32 templates low enough
// that 720 other masters passed them at 1.4 to 2.4 times the nominal rate: the trials there
// come from a few look-alike pairs of masters, and their count varies most between ranges.
struct ListRanges {
  const char* list;
  uint32_t ranges;
};
constexpr ListRanges kListRanges[] = {{"vessa_square_xs", 24}};
// Lists whose thresholds hold only the templates the search carries into each model's stage
// (CalibrationPlan::carried_templates). vessa_square_xxs's final stage scores the six
// templates (kq.vessa.verify.max_templates) that its light stage scores highest, while its
// table was calibrated on the final scores of all of a trial's templates: from 8 templates
// on, that set its cells for a stronger impostor than the search meets. The other lists keep
// the calibration on all templates, which lies above what their searches need, until they
// are retrained so.
constexpr const char* kCarriedTemplateLists[] = {"vessa_square_xxs"};
constexpr const char* kSharingList = "ruqsq_xs_velcora";
constexpr const char* kSharedList = "ruqsq_xs";

// The plan of one variant's list: the run's, with the list's own number of calibration ranges
// and whether its trials hold the carried templates alone.
fptrain::CalibrationPlan PlanOf(const fptrain::CalibrationPlan& plan, const kq_variant_entry& variant) {
  fptrain::CalibrationPlan own = plan;
  for (const ListRanges& l : kListRanges) {
    if (std::strcmp(l.list, variant.name) == 0) own.calibration_ranges = l.ranges;
  }
  for (const char* list : kCarriedTemplateLists) {
    if (std::strcmp(list, variant.name) == 0) own.carried_templates = true;
  }
  return own;
}

// The fit of each variant, each in its own worker.
bool Fit(const std::vector<const kq_variant_entry*>& variants, const fptrain::CalibrationPlan& plan,
         const fptrain::SharedEntries* shared, int parallel, std::vector<fptrain::VariantCalibration>* out) {
  std::vector<fptrain::WorkerTask> fits;
  for (const kq_variant_entry* v : variants) {
    fits.push_back([v, own = PlanOf(plan, *v), shared](std::vector<uint8_t>* bytes) {
      fptrain::VariantCalibration calibration;
      std::string error;
      if (!fptrain::FitVariant(*v, own, shared, &calibration, &error)) {
        std::fprintf(stderr, "fptrain_score_models: %s\n", error.c_str());
        return false;
      }
      *bytes = fptrain::SerializeCalibration(calibration);
      return true;
    });
  }
  std::vector<std::vector<uint8_t>> results;
  if (!fptrain::RunInWorkers(fits, parallel, &results)) return false;
  out->assign(variants.size(), {});
  for (size_t i = 0; i < variants.size(); ++i) {
    if (!fptrain::DeserializeCalibration(results[i], &(*out)[i])) return false;
  }
  return true;
}

// The trials of every fitted variant and calibration range, each in its own worker (those of
// variants with more sensor geometries first: they take longest), then each variant's
// thresholds from its ranges' trials here.
bool Threshold(const fptrain::CalibrationPlan& plan, int parallel, std::vector<fptrain::VariantCalibration>* fitted) {
  std::vector<fptrain::CalibrationPlan> plans;
  for (const fptrain::VariantCalibration& c : *fitted) plans.push_back(PlanOf(plan, *c.variant));
  std::vector<size_t> order(fitted->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [fitted](size_t a, size_t b) {
    return fptrain::SensorGeometries(*(*fitted)[a].variant).size() > fptrain::SensorGeometries(*(*fitted)[b].variant).size();
  });
  std::vector<fptrain::WorkerTask> trials;
  std::vector<std::pair<size_t, uint32_t>> task_of;  // (variant, range)
  for (size_t i : order) {
    for (uint32_t r = 0; r < fptrain::CalibrationRanges(plans[i]); ++r) {
      const fptrain::VariantCalibration* one = &(*fitted)[i];
      const fptrain::CalibrationPlan* own = &plans[i];
      task_of.emplace_back(i, r);
      trials.push_back([one, own, r](std::vector<uint8_t>* bytes) {
        fptrain::RangeTrials range;
        std::string error;
        if (!fptrain::TrialsOfRange(*one, *own, r, &range, &error)) {
          std::fprintf(stderr, "fptrain_score_models: %s\n", error.c_str());
          return false;
        }
        *bytes = fptrain::SerializeRangeTrials(range);
        return true;
      });
    }
  }
  std::vector<std::vector<uint8_t>> results;
  if (!fptrain::RunInWorkers(trials, parallel, &results)) return false;
  std::vector<std::vector<fptrain::RangeTrials>> of_variant;
  for (const fptrain::CalibrationPlan& p : plans) of_variant.emplace_back(fptrain::CalibrationRanges(p));
  for (size_t t = 0; t < results.size(); ++t) {
    if (!fptrain::DeserializeRangeTrials(results[t], &of_variant[task_of[t].first][task_of[t].second])) return false;
  }
  for (size_t i = 0; i < fitted->size(); ++i) {
    std::string error;
    if (!fptrain::ThresholdsFromRanges(plans[i], of_variant[i], &(*fitted)[i], &error)) {
      std::fprintf(stderr, "fptrain_score_models: %s\n", error.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fptrain::CalibrationPlan plan;
  plan.first_seed = kFirstMaster;
  plan.masters = 60;
  plan.impressions = 4;
  // As many touches as the chip sets enrol at most (their enr_samples: 12 or 16).
  plan.enrolled_touches = 16;
  plan.trials_per_probe = 200;
  plan.trial_seed = kTrialSeed;
  plan.calibration_first_seed = kFirstCalibrationMaster;
  plan.calibration_ranges = kCalibrationRanges;
  plan.signed_shared_list = kSharedList;
  plan.signed_shared_count = 30;
  // The keypoint family's final-stage models on the small chip sets: with weights against
  // their features' gaps, a touch against its own enrolled template scored no higher than
  // an unseen touch, and QSR3420 and QSR3530 rejected some enrolled poses.
  plan.signed_family = "vessa";
  plan.signed_family_count = 58;
  int parallel = 4;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--masters" && has_value) plan.masters = static_cast<uint32_t>(std::atoi(argv[++i]));
    else if (a == "--impressions" && has_value) plan.impressions = static_cast<uint32_t>(std::atoi(argv[++i]));
    else if (a == "--enrolled-touches" && has_value)
      plan.enrolled_touches = static_cast<uint32_t>(std::atoi(argv[++i]));
    else if (a == "--trials" && has_value) plan.trials_per_probe = static_cast<uint32_t>(std::atoi(argv[++i]));
    else if (a == "--calibration-ranges" && has_value)
      plan.calibration_ranges = static_cast<uint32_t>(std::atoi(argv[++i]));
    else if (a == "--jobs" && has_value) parallel = std::max(1, std::atoi(argv[++i]));
    else wanted.push_back(a);
  }
  std::vector<const kq_variant_entry*> first, second;
  for (const kq_variant_entry* v = kq_variant_catalogue; v->name != nullptr; ++v) {
    if (kq_variant_model_list(v->name) == nullptr) continue;  // shares another variant's list
    bool take = wanted.empty();
    for (const std::string& w : wanted) take = take || w == v->name;
    if (take) (std::strcmp(v->name, kSharingList) == 0 ? second : first).push_back(v);
  }
  std::vector<fptrain::VariantCalibration> calibrations;
  if (!Fit(first, plan, nullptr, parallel, &calibrations)) return 1;
  if (!second.empty()) {
    fptrain::SharedEntries shared;
    shared.expected_count = 30;
    for (const fptrain::VariantCalibration& c : calibrations) {
      if (std::strcmp(c.variant->name, kSharedList) != 0) continue;
      for (const fptrain::CalibratedModel& m : c.models) {
        if (m.catalogue_model->expected_count == 30) shared.entries = m.entries;
      }
    }
    if (shared.entries.empty()) {
      std::fprintf(stderr, "fptrain_score_models: %s needs %s in the same run\n", kSharingList, kSharedList);
      return 1;
    }
    shared.symbol = fptrain::EntriesSymbol(kSharedList, 30);
    std::vector<fptrain::VariantCalibration> later;
    if (!Fit(second, plan, &shared, parallel, &later)) return 1;
    // Back into catalogue order.
    for (fptrain::VariantCalibration& c : later) {
      auto at = calibrations.begin();
      while (at != calibrations.end() && at->variant < c.variant) ++at;
      calibrations.insert(at, std::move(c));
    }
  }
  if (!Threshold(plan, parallel, &calibrations)) return 1;
  std::printf("%s", fptrain::FormatModelSource(calibrations, plan, "fptrain_score_models").c_str());
  return 0;
}
