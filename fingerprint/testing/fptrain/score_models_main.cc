// Trains the score models and FAR thresholds of the catalogue's model lists and prints the
// catalogue's model source (fingerprint/matcher/core/variant_models.cc) on stdout. Each list
// is trained on the chain of the variant of its name, in its own worker process (the
// library keeps one heap context per process); the velcora variant's 30-value model keeps
// ruqsq_xs's entries, so it runs after that list. The seeds are fixed below, so a run with
// the defaults reproduces the checked-in source.
// Usage: fptrain_score_models [--masters N] [--impressions N] [--enrolled-touches N] [--trials N]
//                             [--jobs N] [list...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fingerprint/testing/fptrain/score_calibration.h"
#include "fingerprint/testing/fptrain/worker_pool.h"

namespace {

constexpr uint64_t kFirstMaster = 0x5EED4000;
constexpr uint64_t kTrialSeed = 0x5EED4F00;
constexpr const char* kSharingList = "ruqsq_xs_velcora";
constexpr const char* kSharedList = "ruqsq_xs";

// One calibration task per variant, its result as the serialised calibration.
bool Calibrate(const std::vector<const kq_variant_entry*>& variants, const fptrain::CalibrationPlan& plan,
               const fptrain::SharedEntries* shared, int parallel,
               std::vector<fptrain::VariantCalibration>* out) {
  std::vector<fptrain::WorkerTask> tasks;
  for (const kq_variant_entry* v : variants) {
    tasks.push_back([v, &plan, shared](std::vector<uint8_t>* bytes) {
      fptrain::VariantCalibration calibration;
      std::string error;
      if (!fptrain::CalibrateVariant(*v, plan, shared, &calibration, &error)) {
        std::fprintf(stderr, "fptrain_score_models: %s\n", error.c_str());
        return false;
      }
      *bytes = fptrain::SerializeCalibration(calibration);
      return true;
    });
  }
  std::vector<std::vector<uint8_t>> results;
  if (!fptrain::RunInWorkers(tasks, parallel, &results)) return false;
  out->assign(variants.size(), {});
  for (size_t i = 0; i < variants.size(); ++i) {
    if (!fptrain::DeserializeCalibration(results[i], &(*out)[i])) return false;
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
  if (!Calibrate(first, plan, nullptr, parallel, &calibrations)) return 1;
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
    if (!Calibrate(second, plan, &shared, parallel, &later)) return 1;
    // Back into catalogue order.
    for (fptrain::VariantCalibration& c : later) {
      auto at = calibrations.begin();
      while (at != calibrations.end() && at->variant < c.variant) ++at;
      calibrations.insert(at, std::move(c));
    }
  }
  std::printf("%s", fptrain::FormatModelSource(calibrations, plan, "fptrain_score_models").c_str());
  return 0;
}
