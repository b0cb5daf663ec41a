// What the matching library calls in the trusted application around it: the log print,
// the adapter context that the adapter keeps in an algorithm's property container, and
// the fake-finger threshold of the adapter's parameter set. The library declares them
// here and the trusted application defines them, so the library includes nothing of the
// application. Single-threaded: only the TA's one thread calls these.
#ifndef FINGERPRINT_MATCHER_CORE_TA_SERVICES_H_
#define FINGERPRINT_MATCHER_CORE_TA_SERVICES_H_

#include <cstdint>

struct kq_properties;

// The TA's variadic log print. It prints nothing, evaluates nothing and cannot fail; no
// behaviour of its callers depends on it.
void fp_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What the library's feedback callback sees of an enrolment session: only the event,
// which it sets to 0 ("do not move the finger too much") or 1 (move more, or a duplicated
// sample); the adapter clears and reads it itself.
struct fp_enrol_session {
  uint32_t event;  // 0 none, 1 library feedback, 2 finger too wet, 5 low quality, 6 low area
};

// The adapter context stored under key 192 of the container, or null when there is none.
fp_enrol_session* fp_algo_get_feedback_property(const kq_properties* properties);

// The anti_tape_crack_threshold of the parameter set in force, 0 while there is none.
uint32_t fp_anti_tape_crack_threshold();

#endif  // FINGERPRINT_MATCHER_CORE_TA_SERVICES_H_
