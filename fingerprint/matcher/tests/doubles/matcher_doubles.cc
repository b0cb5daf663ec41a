#include "fingerprint/matcher/tests/doubles/matcher_doubles.h"

#include "fingerprint/matcher/core/alloc.h"

namespace matcher_doubles {
namespace {

struct Scripts {
  kq_compute_features_fn features[static_cast<int>(Features::kCount)];
  uint32_t feature_calls[static_cast<int>(Features::kCount)];
  UpdateFn update;
  uint32_t update_calls;
  uint32_t island_frees;
};

Scripts g_scripts = {};

}  // namespace

kq_status Run(Features entry, kq_properties* p, kq_template* a, kq_template* b, uint16_t** v, uint8_t* n,
              kq_transform** slot) {
  int i = static_cast<int>(entry);
  g_scripts.feature_calls[i] += 1;
  if (g_scripts.features[i] == nullptr) {
    *v = nullptr;
    *n = 0;
    return KQ_STATUS_FAILED;
  }
  return g_scripts.features[i](p, a, b, v, n, slot);
}

void SetFeatures(Features entry, kq_compute_features_fn behaviour) {
  g_scripts.features[static_cast<int>(entry)] = behaviour;
}
uint32_t FeatureCalls(Features entry) { return g_scripts.feature_calls[static_cast<int>(entry)]; }
void SetUpdate(UpdateFn behaviour) { g_scripts.update = behaviour; }
uint32_t UpdateCalls(void) { return g_scripts.update_calls; }
uint32_t IslandReportFrees(void) { return g_scripts.island_frees; }
void Reset(void) { g_scripts = Scripts{}; }

}  // namespace matcher_doubles

using matcher_doubles::Features;

#define FEATURE_DOUBLE(name, entry)                                                                  \
  kq_status name(kq_properties* p, kq_template* a, kq_template* b, uint16_t** v, uint8_t* n,         \
                 kq_transform** slot) {                                                              \
    return matcher_doubles::Run(Features::entry, p, a, b, v, n, slot);                               \
  }

FEATURE_DOUBLE(kq_ridge_features, kRidgeA)
FEATURE_DOUBLE(kq_ridge_features_b, kRidgeB)

kq_status kq_mt_update(kq_mt_manager* manager, const kq_extractor_chain* chain, kq_template* const* newcomers,
                       uint32_t count, kq_properties* properties, uint32_t update_flags, uint32_t* out_result,
                       kq_score_model_list models) {
  matcher_doubles::g_scripts.update_calls += 1;
  if (out_result != nullptr) *out_result = 0;
  if (matcher_doubles::g_scripts.update == nullptr) return KQ_STATUS_FAILED;
  return matcher_doubles::g_scripts.update(manager, chain, newcomers, count, properties, update_flags, out_result,
                                           models);
}

void kq_enrol_island_report_free(kq_enrol_island* report, uint32_t island_count) {
  if (report == nullptr) return;
  matcher_doubles::g_scripts.island_frees += 1;
  for (uint32_t i = 0; i < island_count; ++i) {
    for (uint32_t k = 0; k < report[i].entry_count; ++k) kq_template_delete(report[i].entries[k].templ);
    kq_free(report[i].entries);
  }
  kq_free(report);
}
