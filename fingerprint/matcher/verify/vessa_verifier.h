// The keypoint verifier: compares two keypoint templates (format 79). Declared here so
// far: its compute_features entries for the method tables.
#ifndef FINGERPRINT_MATCHER_VERIFY_VESSA_VERIFIER_H_
#define FINGERPRINT_MATCHER_VERIFY_VESSA_VERIFIER_H_

#include "fingerprint/matcher/verify/verifier_methods.h"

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

#endif  // FINGERPRINT_MATCHER_VERIFY_VESSA_VERIFIER_H_
