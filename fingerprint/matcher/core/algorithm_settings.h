// The settings block of an algorithm object: what the enrolment session, the
// multi-template code and the staged verification read of the matcher the TA selected,
// with the verification hook. Kept apart from the algorithm object so that the
// verification frame reads it without depending on the algorithm's operations.
// Single-threaded.
#ifndef FINGERPRINT_MATCHER_CORE_ALGORITHM_SETTINGS_H_
#define FINGERPRINT_MATCHER_CORE_ALGORITHM_SETTINGS_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"

// Called by the staged verification after every comparison when set; a non-zero answer
// ends the search with that status.
typedef kq_status (*kq_verification_hook)(void);

struct kq_algorithm_settings {
  uint8_t capacity;         // multi-template capacity
  uint8_t secondary_count;  // secondary template count
  uint16_t unused;          // the two bytes after the first two fields, always 0
  uint32_t secondary_type;
  uint32_t result_option;
  uint32_t link_flag_a;
  uint32_t max_size;        // maximum multi-template size
  uint32_t sample_count;    // enrolment samples (low 8 bits)
  uint32_t duplicates_allowed;
  uint32_t link_flag_b;
  uint32_t tuning[3];
  // Never copied from another block, stored bytes or configuration: set only through
  // kq_algorithm_set_verification_hook.
  kq_verification_hook verification_hook;
};

#endif  // FINGERPRINT_MATCHER_CORE_ALGORITHM_SETTINGS_H_
