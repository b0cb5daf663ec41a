// The enrolment and authentication commands' helper that loads the active group's templates
// into the algorithm module as candidates (the handlers themselves are declared in fp_ta.h,
// and fp_release_candidates in fp_algomodule.h). TA thread only.
#ifndef FINGERPRINT_TA_FP_TA_ENROLL_AUTH_H_
#define FINGERPRINT_TA_FP_TA_ENROLL_AUTH_H_

#include <cstdint>

// Rebuilds candidate_index_map from the database and, while the candidates are dirty,
// unpacks the group's templates into the module. -509 when the group has none.
int32_t fp_get_all_templates_and_unpack();

#endif  // FINGERPRINT_TA_FP_TA_ENROLL_AUTH_H_
