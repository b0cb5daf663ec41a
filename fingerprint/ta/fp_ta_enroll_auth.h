// The enrolment and authentication commands' helpers: loading the active group's templates
// into the algorithm module as candidates, and the flat-field mark update (the handlers themselves are declared in fp_ta.h,
// and fp_release_candidates in fp_algomodule.h). TA thread only.
#ifndef FINGERPRINT_TA_FP_TA_ENROLL_AUTH_H_
#define FINGERPRINT_TA_FP_TA_ENROLL_AUTH_H_

#include <cstdint>

#include "fingerprint/ta/fpsensordevice.h"

// While the candidates are dirty, unpacks the group's templates into the module and
// rebuilds candidate_index_map: entry i is the database index of the template in candidate
// slot i (entries without template data get no slot), -1 for a slot without one. Clean
// candidates keep their map. -509 when the group has none.
int32_t fp_get_all_templates_and_unpack();

// Updates the flat-field mark from `image` when the parameter set enables marks and a
// calibration context exists (shared by the handlers that end with a new capture).
void fp_ta_update_mark(const fp_image* image);

#endif  // FINGERPRINT_TA_FP_TA_ENROLL_AUTH_H_
