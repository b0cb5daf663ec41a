/*
 * Translates internal result codes into kq_status values and checks groups of allocations in one
 * call, giving constructors a single failure path.
 */
#include "fingerprint/matcher/core/status.h"

#include "fingerprint/matcher/core/alloc.h"

namespace {

const uint8_t kInternalToStatus[33] = {
    0, 4, 7, 17, 3, 3, 13, 17, 17, 9, 17, 17, 5, 1, 2, 14, 8,  // 0..16
    17, 17, 17, 17, 17, 17, 17, 17,                            // 17..24
    4, 4,                                                      // 25, 26
    17, 17, 17, 17, 17, 17,                                    // 27..32
};

}  // namespace

// The bound matches the table's 33 entries: code 6 gives 13, while 33 and above never index it.
kq_status kq_status_from_internal(uint32_t code) {
  return code < 33 ? static_cast<kq_status>(kInternalToStatus[code]) : static_cast<kq_status>(KQ_STATUS_FAILED);
}

// Only the first n pointers must be non-null, but a failure frees all seven, so pass null for a
// block that must survive.
kq_status kq_check_allocations(void* p0, void* p1, void* p2, void* p3, void* p4, void* p5,
                               void* p6, uint32_t n) {
  void* all[7] = {p0, p1, p2, p3, p4, p5, p6};
  bool complete = true;
  for (uint32_t i = 0; i < n && i < 7; ++i) {
    if (all[i] == nullptr) complete = false;
  }
  if (complete) return KQ_STATUS_OK;
  for (void* p : all) kq_free(p);
  return KQ_STATUS_OUT_OF_MEMORY;
}

const char* kq_get_product_number(void) { return "KQM-FP0021"; }

const char* kq_get_product_revision(void) { return "R8H09"; }
