// The two-slot table of a verifier method pair and the score model entry that scores its
// feature vectors: the types every verifier, the catalogue of method tables
// (verifier_methods.h) and the extractor chain share, apart from the catalogue itself.
// Single-threaded.
#ifndef FINGERPRINT_MATCHER_VERIFY_VERIFIER_TYPES_H_
#define FINGERPRINT_MATCHER_VERIFY_VERIFIER_TYPES_H_

#include <cstdint>

#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/toolbox/numeric.h"

struct kq_score_model;

// Computes the feature vector of first and second. On success *vector_out is a kq_malloc
// array owned by the caller and *count_out its length; on failure null and 0. When
// transform_slot is given, the transform in it (possibly none) is a hint that the verifier
// takes over, and on success it stores the alignment it found there.
typedef kq_status (*kq_compute_features_fn)(kq_properties* properties, kq_template* first,
                                            kq_template* second, uint16_t** vector_out,
                                            uint8_t* count_out, kq_transform** transform_slot);
typedef kq_status (*kq_compute_score_fn)(kq_properties* properties, kq_template* first,
                                         kq_template* second, const uint16_t* vector,
                                         uint8_t count, const kq_score_model* model,
                                         uint16_t* score_out);

struct kq_verifier_methods {
  kq_compute_features_fn compute_features;
  kq_compute_score_fn compute_score;
};

constexpr uint32_t KQ_THRESHOLD_ROWS = 7;
constexpr uint32_t KQ_THRESHOLD_COLUMNS = 28;

struct kq_score_model {
  const kq_verifier_methods* pair;
  uint16_t variant;
  uint16_t expected_count;
  const kq_model_entry* model_ref_1;  // linear model (absent in every entry so far)
  const kq_model_entry* model_ref_2;  // quadratic model
  uint32_t option;
  // The most templates of a finger that the staged search may carry into this model's
  // stage for its thresholds to hold: its threshold trials kept that many of each trial's
  // templates (those the earlier stage scores highest) and fused them at the trial's
  // template count, so more of them meet a stronger impostor than the thresholds were set
  // for. The rows of template counts up to it are trained as on every template, so a
  // one-template decision (the match search's) holds however many are carried. 0: the
  // trials fused every template, which holds for any number.
  uint32_t carried_templates;
  // 7 rows (template-count buckets 1, 2, 4, ..., 64) x 28 FAR levels; 0xFFFF: not defined.
  const uint16_t* thresholds;
};

#endif  // FINGERPRINT_MATCHER_VERIFY_VERIFIER_TYPES_H_
