/*
 * Releases an island report from the inside out: first the template references, then the entry
 * arrays, then the report itself.
 */
#include "fingerprint/matcher/templates/enrol_island.h"

#include "fingerprint/matcher/core/alloc.h"

void kq_enrol_island_report_free(kq_enrol_island* report, uint32_t island_count) {
  if (report == nullptr) return;
  for (uint32_t i = 0; i < island_count; ++i) {
    for (uint32_t k = 0; k < report[i].entry_count; ++k) kq_template_delete(report[i].entries[k].templ);
    kq_free(report[i].entries);
  }
  kq_free(report);
}
