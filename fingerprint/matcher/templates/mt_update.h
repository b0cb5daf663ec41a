// Dynamic update of a multi-template: folds newcomer templates into an enrolled
// multi-template held by a manager, by the selector's path (append, fast or linked).
// Declared here so far: the update entry that the algorithm's operations call.
#ifndef FINGERPRINT_MATCHER_TEMPLATES_MT_UPDATE_H_
#define FINGERPRINT_MATCHER_TEMPLATES_MT_UPDATE_H_

#include <cstdint>

#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/verify/verify_frame.h"

struct kq_extractor_chain;

// Update flags: bit 0 keep secondary clusters (and compare at FAR level 15 instead of 12),
// bit 1 pin newcomers. out_result (optional) is set to 0 first, then to the write-back
// result (1, 2 or 3; on the append path 1 when a newcomer was added). Returns 0, 2, 9, 17,
// 19 or a comparison's status.
kq_status kq_mt_update(kq_mt_manager* manager, const kq_extractor_chain* chain,
                       kq_template* const* newcomers, uint32_t count, kq_properties* properties,
                       uint32_t update_flags, uint32_t* out_result, kq_score_model_list models);

#endif  // FINGERPRINT_MATCHER_TEMPLATES_MT_UPDATE_H_
