/*
 * Stands in for two matcher operations in tests and counts how often they are called. A test
 * installs an update behaviour, runs code that reaches kq_mt_update, then reads the counters. The
 * script and both counters share one global, so they carry over from test to test until Reset is
 * called.
 */
#include "fingerprint/matcher/tests/doubles/matcher_doubles.h"

#include "fingerprint/matcher/core/alloc.h"

namespace matcher_doubles {
namespace {

struct Scripts {
  UpdateFn update;
  uint32_t update_calls;
  uint32_t island_frees;
};

Scripts g_scripts = {};

}  // namespace

void SetUpdate(UpdateFn behaviour) { g_scripts.update = behaviour; }
uint32_t UpdateCalls(void) { return g_scripts.update_calls; }
uint32_t IslandReportFrees(void) { return g_scripts.island_frees; }
void Reset(void) { g_scripts = Scripts{}; }

}  // namespace matcher_doubles

kq_status kq_mt_update(kq_mt_manager* manager, const kq_extractor_chain* chain, kq_template* const* newcomers,
                       uint32_t count, kq_properties* properties, uint32_t update_flags, uint32_t* out_result,
                       kq_score_model_list models) {
  matcher_doubles::g_scripts.update_calls += 1;
  if (out_result != nullptr) *out_result = 0;
  // The call is already counted and *out_result is already 0 here, so a test can observe both even
  // when no script is installed.
  if (matcher_doubles::g_scripts.update == nullptr) return KQ_STATUS_FAILED;
  return matcher_doubles::g_scripts.update(manager, chain, newcomers, count, properties, update_flags, out_result,
                                           models);
}

void kq_enrol_island_report_free(kq_enrol_island* report, uint32_t island_count) {
  // A null report is neither released nor counted, so the counter shows real releases only.
  if (report == nullptr) return;
  matcher_doubles::g_scripts.island_frees += 1;
  for (uint32_t i = 0; i < island_count; ++i) {
    // Templates go first, then the entry array that points to them, then the report holding the
    // arrays.
    for (uint32_t k = 0; k < report[i].entry_count; ++k) kq_template_delete(report[i].entries[k].templ);
    kq_free(report[i].entries);
  }
  kq_free(report);
}
