// Link doubles for the matcher operations that later work provides: the dynamic update and
// the island report release. Tests install the behaviour they need;
// an entry without a script fails with 17. Each owner deletes its doubles when it lands.
#ifndef FINGERPRINT_MATCHER_TESTS_DOUBLES_MATCHER_DOUBLES_H_
#define FINGERPRINT_MATCHER_TESTS_DOUBLES_MATCHER_DOUBLES_H_

#include <cstdint>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/templates/enrol_session.h"
#include "fingerprint/matcher/templates/mt_update.h"

namespace matcher_doubles {

typedef kq_status (*UpdateFn)(kq_mt_manager* manager, const kq_extractor_chain* chain,
                              kq_template* const* newcomers, uint32_t count, kq_properties* properties,
                              uint32_t update_flags, uint32_t* out_result, kq_score_model_list models);
void SetUpdate(UpdateFn behaviour);
uint32_t UpdateCalls(void);

uint32_t IslandReportFrees(void);

// Restores every double to its unscripted state.
void Reset(void);

}  // namespace matcher_doubles

#endif  // FINGERPRINT_MATCHER_TESTS_DOUBLES_MATCHER_DOUBLES_H_
