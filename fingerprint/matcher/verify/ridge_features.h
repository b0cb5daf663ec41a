// The ridge-map extractor (templates of format 77: resolution-normalised ridge maps) and
// the ridge-map verifier entries, which turn two such templates into 27 comparison
// features at a given alignment and refine that alignment. Called from the library's
// command thread.
#ifndef FINGERPRINT_MATCHER_VERIFY_RIDGE_FEATURES_H_
#define FINGERPRINT_MATCHER_VERIFY_RIDGE_FEATURES_H_

#include "fingerprint/matcher/core/extractor_chain.h"
#include "fingerprint/matcher/verify/ridgemap.h"
#include "fingerprint/matcher/verify/ridgemap_compare.h"
#include "fingerprint/matcher/verify/verifier_types.h"

// Ridge map A (full parameter set) and B (no rotation or shift search).
kq_status kq_ridge_features(kq_properties* properties, kq_template* first, kq_template* second,
                            uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot);
kq_status kq_ridge_features_b(kq_properties* properties, kq_template* first, kq_template* second,
                              uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot);
// Both entries: requires a hint transform in the slot (1 otherwise); on success the slot
// holds the refined alignment at "kq.extractor.dpi".
kq_status kq_ridge_features_core(kq_properties* properties, kq_template* first, kq_template* second,
                                 const kq_ridgemap_match_params* params, uint16_t** vector_out,
                                 uint8_t* count_out, kq_transform** transform_slot);

// Extracts a type-77 template at the working resolution "kq.extractor.dpi" (default 500).
// Returns 0; 1 for another type or an image without resolutions; 9 without memory; the
// translated status of the extraction.
kq_status kq_ridgemap_extract_template(kq_properties* properties, kq_image* image, kq_context* context,
                                       uint32_t template_type, kq_template** out_template);
kq_status kq_ridgemap_extract_with(kq_properties* properties, kq_image* image, uint32_t template_type,
                                   kq_template** out_template, const kq_ridgemap_params* params);
kq_status kq_ridgemap_working_size(kq_properties* properties, int32_t resolution_1, int32_t resolution_2,
                                   int32_t size_1, int32_t size_2, int32_t* out_resolution_1,
                                   int32_t* out_resolution_2, int32_t* out_size_1, int32_t* out_size_2);

extern const kq_extractor_ops kq_ridgemap_extractor;

#endif  // FINGERPRINT_MATCHER_VERIFY_RIDGE_FEATURES_H_
