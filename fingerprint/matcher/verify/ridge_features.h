// The ridge-map verifier entries: 27 comparison features of two format-77 templates at a
// given alignment. Declared here so far: the compute_features entries.
#ifndef FINGERPRINT_MATCHER_VERIFY_RIDGE_FEATURES_H_
#define FINGERPRINT_MATCHER_VERIFY_RIDGE_FEATURES_H_

#include "fingerprint/matcher/verify/verifier_methods.h"

// Ridge map A (full parameter set) and B (no rotation or shift search).
kq_status kq_ridge_features(kq_properties* properties, kq_template* first, kq_template* second,
                            uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot);
kq_status kq_ridge_features_b(kq_properties* properties, kq_template* first, kq_template* second,
                              uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot);

#endif  // FINGERPRINT_MATCHER_VERIFY_RIDGE_FEATURES_H_
