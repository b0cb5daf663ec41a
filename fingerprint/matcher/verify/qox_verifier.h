// The spectral verifier: compares two templates through their spectral block maps with
// the minutiae-map alignment as a hint. Declared here so far: its compute_features entries
// for the method tables.
#ifndef FINGERPRINT_MATCHER_VERIFY_QOX_VERIFIER_H_
#define FINGERPRINT_MATCHER_VERIFY_QOX_VERIFIER_H_

#include "fingerprint/matcher/verify/verifier_types.h"

// kq_qox_features_core with fixed flags (require_hint, ignore_fine_grid): hr (0, 0),
// plain (0, 1), aligned (1, 1).
kq_status kq_qox_features_core(kq_properties* properties, kq_template* first, kq_template* second,
                               uint16_t** vector_out, uint8_t* count_out,
                               kq_transform** transform_slot, uint32_t require_hint,
                               uint32_t ignore_fine_grid);
kq_status kq_qox_features_hr(kq_properties* properties, kq_template* first, kq_template* second,
                             uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot);
kq_status kq_qox_features(kq_properties* properties, kq_template* first, kq_template* second,
                          uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot);
kq_status kq_qox_features_aligned(kq_properties* properties, kq_template* first,
                                  kq_template* second, uint16_t** vector_out, uint8_t* count_out,
                                  kq_transform** transform_slot);
kq_status kq_qox_histogram_features(kq_properties* properties, kq_template* first,
                                    kq_template* second, uint16_t** vector_out,
                                    uint8_t* count_out, kq_transform** transform_slot);

#endif  // FINGERPRINT_MATCHER_VERIFY_QOX_VERIFIER_H_
