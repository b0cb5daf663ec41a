// Verifier method pairs: every way the matcher compares two templates is a constant
// two-slot table. compute_features turns two templates (enrolled first, probe second)
// into a short vector of 16-bit match features; compute_score turns that vector into one
// 16-bit score with a score model. The table type and the score model entry are in
// verifier_types.h; this header holds the score rules, the catalogue of all method tables
// and the three combined verifiers that concatenate the vectors of other tables.
// Single-threaded.
#ifndef FINGERPRINT_MATCHER_VERIFY_VERIFIER_METHODS_H_
#define FINGERPRINT_MATCHER_VERIFY_VERIFIER_METHODS_H_

#include <cstdint>

#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/verify/verifier_types.h"

// Score rules.
kq_status kq_qox_score(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                       uint8_t count, const kq_score_model* model, uint16_t* score_out);
kq_status kq_model_score_57(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                            uint8_t count, const kq_score_model* model, uint16_t* score_out);
kq_status kq_model_score_58(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                            uint8_t count, const kq_score_model* model, uint16_t* score_out);
kq_status kq_model_score_58_b(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                              uint8_t count, const kq_score_model* model, uint16_t* score_out);
kq_status kq_model_score_1(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                           uint8_t count, const kq_score_model* model, uint16_t* score_out);
kq_status kq_histogram_score(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                             uint8_t count, const kq_score_model* model, uint16_t* score_out);
kq_status kq_pair_score(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                        uint8_t count, const kq_score_model* model, uint16_t* score_out);
kq_status kq_first_value_score(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                               uint8_t count, const kq_score_model* model, uint16_t* score_out);
kq_status kq_no_score(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                      uint8_t count, const kq_score_model* model, uint16_t* score_out);

// Combined verifiers over the method tables they are given.
struct kq_combined_inner {
  const kq_verifier_methods* spectral;  // spectral, or aligned spectral for keypoint-first
  const kq_verifier_methods* ridge;     // ridge map A, or B for keypoint-first
  const kq_verifier_methods* keypoint;  // keypoint verifier with descriptors
};

// Spectral then ridge map on the spectral alignment: 30 + 27 values.
kq_status kq_qox_ridge_features_with(const kq_combined_inner* inner, kq_properties* properties,
                                     kq_template* first, kq_template* second,
                                     uint16_t** vector_out, uint8_t* count_out,
                                     kq_transform** transform_slot);
// The 57 values above plus the descriptor keypoint value.
kq_status kq_qox_ridge_vessa_features_with(const kq_combined_inner* inner,
                                           kq_properties* properties, kq_template* first,
                                           kq_template* second, uint16_t** vector_out,
                                           uint8_t* count_out, kq_transform** transform_slot);
// Keypoint first, then aligned spectral (unless "kq.vessa.verify.use_qox" is 0) and ridge
// map B on the keypoint alignment: 58 values.
kq_status kq_vessa_qox_ridge_features_with(const kq_combined_inner* inner,
                                           kq_properties* properties, kq_template* first,
                                           kq_template* second, uint16_t** vector_out,
                                           uint8_t* count_out, kq_transform** transform_slot);

// The same three over the library's own method tables.
kq_status kq_qox_ridge_features(kq_properties* properties, kq_template* first, kq_template* second,
                                uint16_t** vector_out, uint8_t* count_out,
                                kq_transform** transform_slot);
kq_status kq_qox_ridge_vessa_features(kq_properties* properties, kq_template* first,
                                      kq_template* second, uint16_t** vector_out,
                                      uint8_t* count_out, kq_transform** transform_slot);
kq_status kq_vessa_qox_ridge_features(kq_properties* properties, kq_template* first,
                                      kq_template* second, uint16_t** vector_out,
                                      uint8_t* count_out, kq_transform** transform_slot);

// The catalogue of method tables, in their layout order.
extern const kq_verifier_methods kq_methods_spectral_fine;
extern const kq_verifier_methods kq_methods_spectral;
extern const kq_verifier_methods kq_methods_spectral_aligned;
extern const kq_verifier_methods kq_methods_ridge_a;
extern const kq_verifier_methods kq_methods_ridge_b;
extern const kq_verifier_methods kq_methods_spectral_ridge;
extern const kq_verifier_methods kq_methods_spectral_histograms;
extern const kq_verifier_methods kq_methods_keypoint_fixed;
extern const kq_verifier_methods kq_methods_spectral_ridge_keypoint;
extern const kq_verifier_methods kq_methods_keypoint_descriptors;
extern const kq_verifier_methods kq_methods_keypoint_pair;
extern const kq_verifier_methods kq_methods_keypoint_wide;
extern const kq_verifier_methods kq_methods_keypoint_configured;
extern const kq_verifier_methods kq_methods_keypoint_spectral_ridge;

#endif  // FINGERPRINT_MATCHER_VERIFY_VERIFIER_METHODS_H_
