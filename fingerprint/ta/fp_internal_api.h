// The trusted application's memory, time and log helpers. Only the log entry exists so
// far; the matching library calls it with fixed texts.
#ifndef FINGERPRINT_TA_FP_INTERNAL_API_H_
#define FINGERPRINT_TA_FP_INTERNAL_API_H_

// The TA's variadic log print. It prints nothing, evaluates nothing and cannot fail; no
// behaviour of its callers depends on it.
void fp_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // FINGERPRINT_TA_FP_INTERNAL_API_H_
