// The keypoint verifier: the compute_features entries of the keypoint method tables, which
// compare two keypoint templates (format 79) with the match kernel or the histogram kernel,
// carry the alignment hint in and the found alignment out. Settings of the container:
// "kq.vessa.verify.descriptors" (default 2) and "kq.vessa.verify.alignment_based_inliers"
// (default 0). Stateless; any thread.
#ifndef FINGERPRINT_MATCHER_VERIFY_VESSA_VERIFIER_H_
#define FINGERPRINT_MATCHER_VERIFY_VESSA_VERIFIER_H_

#include "fingerprint/matcher/verify/verifier_types.h"
#include "fingerprint/matcher/verify/vessa_match.h"

kq_status kq_vessa_features(kq_properties* properties, kq_template* first, kq_template* second,
                            uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot);
kq_status kq_vessa_features_fixed(kq_properties* properties, kq_template* first,
                                  kq_template* second, uint16_t** vector_out, uint8_t* count_out,
                                  kq_transform** transform_slot);
kq_status kq_vessa_features_wide(kq_properties* properties, kq_template* first,
                                 kq_template* second, uint16_t** vector_out, uint8_t* count_out,
                                 kq_transform** transform_slot);
kq_status kq_vessa_descriptor_features(kq_properties* properties, kq_template* first,
                                       kq_template* second, uint16_t** vector_out,
                                       uint8_t* count_out, kq_transform** transform_slot);
kq_status kq_vessa_pair_features(kq_properties* properties, kq_template* first,
                                 kq_template* second, uint16_t** vector_out, uint8_t* count_out,
                                 kq_transform** transform_slot);

// The workers: match from the hint (optional; the identity without a slot), or from a hint
// that must be present.
kq_status kq_vessa_features_core(kq_template* first, kq_template* second, uint16_t** vector_out,
                                 uint8_t* count_out, kq_transform** transform_slot,
                                 const kq_vessa_match_params* params);
kq_status kq_vessa_descriptor_core(kq_template* first, kq_template* second,
                                   uint16_t** vector_out, uint8_t* count_out,
                                   kq_transform** transform_slot,
                                   const kq_vessa_match_params* params);

#endif  // FINGERPRINT_MATCHER_VERIFY_VESSA_VERIFIER_H_
