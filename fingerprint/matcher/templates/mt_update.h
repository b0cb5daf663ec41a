// Dynamic update of a multi-template: folds newcomer templates into an enrolled
// multi-template held by a manager, by the selector's path (append, fast or linked).
// The linked path's re-establishing step is also the entry enrolment uses.
#ifndef FINGERPRINT_MATCHER_TEMPLATES_MT_UPDATE_H_
#define FINGERPRINT_MATCHER_TEMPLATES_MT_UPDATE_H_

#include <cstdint>

#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/templates/template_graph.h"
#include "fingerprint/matcher/verify/verify_frame.h"

struct kq_extractor_chain;

// Update flags: bit 0 keep secondary clusters (and compare at FAR level 15 instead of 12),
// bit 1 pin newcomers. out_result (optional) is set to 0 first, then to the write-back
// result (1, 2 or 3; on the append path 1 when a newcomer was added). Returns 0, 2, 9, 17,
// 19 or a comparison's status.
kq_status kq_mt_update(kq_mt_manager* manager, const kq_extractor_chain* chain,
                       kq_template* const* newcomers, uint32_t count, kq_properties* properties,
                       uint32_t update_flags, uint32_t* out_result, kq_score_model_list models);

// Groups the candidates by the valid links of the N x N edge matrix (row-major, cells may be
// empty), places each in its cluster's frame, builds the point lists, prunes and writes back.
// 0, 9, 17 (unreadable minutiae: nothing written back) or a prune or write-back status.
kq_status kq_mt_reestablish(kq_mt_manager* manager, kq_edge* const* matrix,
                            kq_mt_candidate** candidates, uint32_t count, uint32_t update_flags,
                            uint32_t* out_result);
// The same with a local result when out_result is null.
kq_status kq_mt_manager_reestablish(kq_mt_manager* manager, kq_edge* const* matrix,
                                    kq_mt_candidate** candidates, uint32_t count,
                                    uint32_t update_flags, uint32_t* out_result);

// The point list of a template: its minutiae (at most 230) and a 5 x 5 grid over its image
// area. 0, or 17 when the format has no minutiae reader or the reader fails; formats 66, 68
// and 79 give the grid of an empty record.
kq_status kq_mt_point_list(const kq_template* templ, kq_mt_point** out_points, uint8_t* out_count);

#endif  // FINGERPRINT_MATCHER_TEMPLATES_MT_UPDATE_H_
