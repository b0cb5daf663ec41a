// Link doubles for the matcher operations that later work provides: the feature
// operations of the ridge-map verifiers, the dynamic update and the island report release. Tests install the behaviour they need;
// an entry without a script fails with 17. Each owner deletes its doubles when it lands.
#ifndef FINGERPRINT_MATCHER_TESTS_DOUBLES_MATCHER_DOUBLES_H_
#define FINGERPRINT_MATCHER_TESTS_DOUBLES_MATCHER_DOUBLES_H_

#include <cstdint>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/templates/enrol_session.h"
#include "fingerprint/matcher/templates/mt_update.h"
#include "fingerprint/matcher/verify/ridge_features.h"

namespace matcher_doubles {

enum class Features {
  kRidgeA, kRidgeB,
  kCount,
};

// Installs the behaviour of one feature entry (null: fail with 17) and counts its calls.
void SetFeatures(Features entry, kq_compute_features_fn behaviour);
uint32_t FeatureCalls(Features entry);

typedef kq_status (*UpdateFn)(kq_mt_manager* manager, const kq_extractor_chain* chain,
                              kq_template* const* newcomers, uint32_t count, kq_properties* properties,
                              uint32_t update_flags, uint32_t* out_result, kq_score_model_list models);
void SetUpdate(UpdateFn behaviour);
uint32_t UpdateCalls(void);

uint32_t IslandReportFrees(void);

// Runs the installed behaviour of one feature entry.
kq_status Run(Features entry, kq_properties* p, kq_template* a, kq_template* b, uint16_t** v, uint8_t* n,
              kq_transform** slot);

// Restores every double to its unscripted state.
void Reset(void);

}  // namespace matcher_doubles

#endif  // FINGERPRINT_MATCHER_TESTS_DOUBLES_MATCHER_DOUBLES_H_
