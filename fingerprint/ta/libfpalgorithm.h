// The TA's adapter to the matching library. What exists so far is what the library itself
// calls back: the adapter's enrolment session record, which the adapter stores under key
// 192 of an algorithm's property container, and the lookup of that record.
#ifndef FINGERPRINT_TA_LIBFPALGORITHM_H_
#define FINGERPRINT_TA_LIBFPALGORITHM_H_

#include <cstdint>

struct kq_properties;

// The adapter's enrolment session. The library touches only `event`: its feedback code
// sets it to 0 ("do not move the finger too much") or 1 (move more, or a duplicated
// sample); the adapter clears and reads it itself.
struct fp_enrol_session {
  uint32_t event;  // 0 none, 1 library feedback, 2 finger too wet, 5 low quality, 6 low area
};

// The adapter context stored under key 192 of the container, or null when there is none.
fp_enrol_session* fp_algo_get_feedback_property(const kq_properties* properties);

#endif  // FINGERPRINT_TA_LIBFPALGORITHM_H_
