// The island report of an enrolment session: the templates of each island of related
// templates with their corners in the island's frame, as the session hands it to the
// feedback table's island hook (core/algorithm.h), and its release. A plain record owned
// by whoever receives it; single-threaded, as the session.
#ifndef FINGERPRINT_MATCHER_TEMPLATES_ENROL_ISLAND_H_
#define FINGERPRINT_MATCHER_TEMPLATES_ENROL_ISLAND_H_

#include <cstdint>

#include "fingerprint/matcher/core/template.h"

// One template of an island: the four corners of the normalised image rectangle mapped
// into the island's frame; flags bit 0 the template offered last, bit 1 a rejected one.
struct kq_enrol_island_entry {
  kq_template* templ;  // one reference
  int16_t corners[4][2];  // x, y
  uint8_t flags;
};

// One island of the report: its entries in breadth-first order.
struct kq_enrol_island {
  kq_enrol_island_entry* entries;
  uint8_t entry_count;
};

// Frees an island report of island_count islands, dropping the entries' template
// references; null is ignored.
void kq_enrol_island_report_free(kq_enrol_island* report, uint32_t island_count);

#endif  // FINGERPRINT_MATCHER_TEMPLATES_ENROL_ISLAND_H_
