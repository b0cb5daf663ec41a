/*
 * Computes feature vectors for a pair of templates and turns them into one 16-bit score, with the
 * tables at the end pairing a feature method with the scoring method for its vector. The combined
 * methods run two or three inner tables, pass an alignment from one run to the next and join the
 * results into 57 or 58 values. Inner vectors are freed here, while the joined vector and the
 * final alignment pass to the caller. A scoring method checks the value count before it reads the
 * vector, so changing a feature count means changing the matching checks as well.
 */
#include "fingerprint/matcher/verify/verifier_methods.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/verify/qox_verifier.h"
#include "fingerprint/matcher/verify/ridge_features.h"
#include "fingerprint/matcher/verify/vessa_verifier.h"

namespace {

// One of the two references is enough. ModelScore dereferences the model without a check of its
// own, so this test has to come first.
bool HasModel(const kq_score_model* model) {
  return model != nullptr && (model->model_ref_1 != nullptr || model->model_ref_2 != nullptr);
}

uint16_t ModelScore(const uint16_t* vector, uint8_t count, const kq_score_model* model) {
  return kq_model_score_default(vector, model->model_ref_1, model->model_ref_2, count, model->option);
}

// Shared rule of the scorers for 1, 57 and 58 values. The score is zeroed first, so both error
// returns leave 0 behind, and a wrong count is reported ahead of a missing model.
kq_status ModelRule(uint32_t expected, const uint16_t* vector, uint8_t count, const kq_score_model* model,
                    uint16_t* score_out) {
  *score_out = 0;
  if (count != expected) return KQ_STATUS_FAILED;
  if (!HasModel(model)) return KQ_STATUS_NO_MODEL;
  *score_out = ModelScore(vector, count, model);
  return KQ_STATUS_OK;
}

void ClearOutputs(uint16_t** vector_out, uint8_t* count_out) {
  *vector_out = nullptr;
  *count_out = 0;
}

// Takes over the caller's transform slot: its transform is released and the slot cleared.
void DropIncoming(kq_transform** slot) {
  if (slot == nullptr) return;
  kq_transform_release(*slot);
  *slot = nullptr;
}

// Result of one inner method. The null and zero defaults let the combined methods reach their
// common frees even when a run was skipped or failed early, and a count of 0 marks a part that has
// no values.
struct InnerRun {
  uint16_t* vector = nullptr;
  uint8_t count = 0;
};

// Calls only the feature half of a table; the inner table's scorer is not consulted. The method
// writes straight into run, so whatever vector it leaves there, even with an error status, belongs
// to the caller to free.
kq_status RunInner(const kq_verifier_methods* table, kq_properties* properties, kq_template* first,
                   kq_template* second, InnerRun* run, kq_transform** slot) {
  if (table == nullptr || table->compute_features == nullptr) return KQ_STATUS_FAILED;
  return table->compute_features(properties, first, second, &run->vector, &run->count, slot);
}

// Joins the parts in order into a new vector. The part counts must add up to total, which callers
// check beforehand because the buffer holds exactly that many values. With counts 30 and 27 the
// second part is copied to index 30 and the offset ends at 57.
kq_status Concatenate(const InnerRun* parts, uint32_t part_count, uint32_t total, uint16_t** vector_out,
                      uint8_t* count_out) {
  uint16_t* vector = static_cast<uint16_t*>(kq_calloc(total, sizeof(uint16_t)));
  if (vector == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  uint32_t at = 0;
  for (uint32_t i = 0; i < part_count; ++i) {
    // A part without values may still have a null vector, which must not reach memcpy.
    if (parts[i].count != 0) std::memcpy(vector + at, parts[i].vector, parts[i].count * sizeof(uint16_t));
    at += parts[i].count;
  }
  *vector_out = vector;
  *count_out = static_cast<uint8_t>(total);
  return KQ_STATUS_OK;
}

// Ends a combined verifier: on success the alignment goes to the caller's slot (or is
// released without one); on failure it is released and the slot stays empty.
kq_status HandOver(kq_status status, kq_transform* alignment, kq_transform** slot) {
  // The slot was emptied by DropIncoming at the start of the combined method, so storing here
  // overwrites no transform that still needs releasing.
  if (status == KQ_STATUS_OK && slot != nullptr) {
    *slot = alignment;
  } else {
    kq_transform_release(alignment);
  }
  return status;
}

// Only addresses are taken here, so it does not matter that the tables themselves are defined at
// the end of the file.
const kq_combined_inner kSpectralRidge = {&kq_methods_spectral, &kq_methods_ridge_a,
                                          &kq_methods_keypoint_descriptors};
// Differs from the set above in its spectral and ridge methods, which are started here from copies
// of the keypoint alignment.
const kq_combined_inner kKeypointFirst = {&kq_methods_spectral_aligned, &kq_methods_ridge_b,
                                          &kq_methods_keypoint_descriptors};

}  // namespace

// A missing model gives KQ_STATUS_NOT_SUPPORTED here, where ModelRule gives KQ_STATUS_NO_MODEL.
// The model check comes before the test for absent evidence, so even a pair that scores 0 without
// consulting the model needs one to be present.
kq_status kq_qox_score(kq_properties*, kq_template*, kq_template*, const uint16_t* vector, uint8_t count,
                       const kq_score_model* model, uint16_t* score_out) {
  *score_out = 0;
  if (count != 30) return KQ_STATUS_FAILED;
  if (!HasModel(model)) return KQ_STATUS_NOT_SUPPORTED;
  // No spectral and no minutiae evidence at all.
  if (vector[0] == 0 && vector[9] == 0) return KQ_STATUS_OK;
  *score_out = ModelScore(vector, count, model);
  return KQ_STATUS_OK;
}

kq_status kq_model_score_57(kq_properties*, kq_template*, kq_template*, const uint16_t* vector, uint8_t count,
                            const kq_score_model* model, uint16_t* score_out) {
  return ModelRule(57, vector, count, model, score_out);
}

kq_status kq_model_score_58(kq_properties*, kq_template*, kq_template*, const uint16_t* vector, uint8_t count,
                            const kq_score_model* model, uint16_t* score_out) {
  return ModelRule(58, vector, count, model, score_out);
}

kq_status kq_model_score_58_b(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                              uint8_t count, const kq_score_model* model, uint16_t* score_out) {
  return ModelRule(58, vector, count, model, score_out);
}

kq_status kq_model_score_1(kq_properties*, kq_template*, kq_template*, const uint16_t* vector, uint8_t count,
                           const kq_score_model* model, uint16_t* score_out) {
  return ModelRule(1, vector, count, model, score_out);
}

// Weighted sum that needs no model: values 10, 4 and 5 give 2 * 10 + 3 * (4 + 5) = 47. The cast
// keeps the low 16 bits of the sum.
kq_status kq_histogram_score(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                             uint8_t count, const kq_score_model*, uint16_t* score_out) {
  *score_out = 0;
  if (count != 3) return KQ_STATUS_FAILED;
  *score_out = static_cast<uint16_t>(2u * vector[0] + 3u * (vector[1] + vector[2]));
  return KQ_STATUS_OK;
}

// Values 10 and 5 give 4 * 10 + 3 * 5 = 55. The score is written only when the count is right.
kq_status kq_pair_score(kq_properties*, kq_template*, kq_template*, const uint16_t* vector, uint8_t count,
                        const kq_score_model*, uint16_t* score_out) {
  if (count != 2) return KQ_STATUS_FAILED;
  *score_out = static_cast<uint16_t>(4u * vector[0] + 3u * vector[1]);
  return KQ_STATUS_OK;
}

kq_status kq_first_value_score(kq_properties*, kq_template*, kq_template*, const uint16_t* vector,
                               uint8_t count, const kq_score_model*, uint16_t* score_out) {
  if (count != 1) return KQ_STATUS_FAILED;
  *score_out = vector[0];
  return KQ_STATUS_OK;
}

// Scorer for tables whose vector has no score of its own; the ridge tables use it.
kq_status kq_no_score(kq_properties*, kq_template*, kq_template*, const uint16_t*, uint8_t,
                      const kq_score_model*, uint16_t* score_out) {
  *score_out = 0;
  return KQ_STATUS_NOT_SUPPORTED;
}

// Runs the spectral method, then the ridge method on the same alignment slot, so the ridge run
// starts from what the spectral run left there. An alignment passed in by the caller is released
// unread. The outputs are cleared first and set only on success.
kq_status kq_qox_ridge_features_with(const kq_combined_inner* inner, kq_properties* properties,
                                     kq_template* first, kq_template* second, uint16_t** vector_out,
                                     uint8_t* count_out, kq_transform** transform_slot) {
  ClearOutputs(vector_out, count_out);
  DropIncoming(transform_slot);
  kq_transform* alignment = nullptr;
  InnerRun parts[2];
  kq_status status = RunInner(inner->spectral, properties, first, second, &parts[0], &alignment);
  if (status == KQ_STATUS_OK) status = RunInner(inner->ridge, properties, first, second, &parts[1], &alignment);
  // The uint8_t counts are added as int, so the sum cannot wrap around to 57.
  if (status == KQ_STATUS_OK && parts[0].count + parts[1].count != 57) status = KQ_STATUS_FAILED;
  if (status == KQ_STATUS_OK) status = Concatenate(parts, 2, 57, vector_out, count_out);
  kq_free(parts[0].vector);
  kq_free(parts[1].vector);
  return HandOver(status, alignment, transform_slot);
}

// Puts one keypoint value behind the 57 values of the spectral and ridge run. The alignment handed
// back is the one from that run.
kq_status kq_qox_ridge_vessa_features_with(const kq_combined_inner* inner, kq_properties* properties,
                                           kq_template* first, kq_template* second,
                                           uint16_t** vector_out, uint8_t* count_out,
                                           kq_transform** transform_slot) {
  ClearOutputs(vector_out, count_out);
  DropIncoming(transform_slot);
  kq_transform* alignment = nullptr;
  InnerRun parts[2];
  kq_status status = kq_qox_ridge_features_with(inner, properties, first, second, &parts[0].vector,
                                                &parts[0].count, &alignment);
  kq_transform* hint = nullptr;
  if (status == KQ_STATUS_OK) {
    // The keypoint run works on a copy, so anything it does to its slot leaves the alignment for
    // the caller unchanged.
    hint = kq_transform_copy(alignment);
    if (hint == nullptr) status = KQ_STATUS_OUT_OF_MEMORY;
  }
  if (status == KQ_STATUS_OK) status = RunInner(inner->keypoint, properties, first, second, &parts[1], &hint);
  kq_transform_release(hint);
  // The first part has exactly 57 values after a successful run, so this accepts only a single
  // keypoint value.
  if (status == KQ_STATUS_OK && parts[0].count + parts[1].count != 58) status = KQ_STATUS_FAILED;
  if (status == KQ_STATUS_OK) status = Concatenate(parts, 2, 58, vector_out, count_out);
  kq_free(parts[0].vector);
  kq_free(parts[1].vector);
  return HandOver(status, alignment, transform_slot);
}

// Runs the keypoint method first and starts the other two from its alignment, which is also the
// one returned. The vector has the same layout as in kq_qox_ridge_vessa_features_with: spectral at
// 0 to 29, ridge at 30 to 56, keypoint at 57.
kq_status kq_vessa_qox_ridge_features_with(const kq_combined_inner* inner, kq_properties* properties,
                                           kq_template* first, kq_template* second,
                                           uint16_t** vector_out, uint8_t* count_out,
                                           kq_transform** transform_slot) {
  ClearOutputs(vector_out, count_out);
  const uint32_t use_qox = kq_setting_get(properties, "kq.vessa.verify.use_qox", 1);
  kq_transform* keypoint_alignment = nullptr;
  // Here the caller's alignment serves as the starting point. It has to be copied before
  // DropIncoming releases it; without one, a new transform is created.
  if (transform_slot != nullptr && *transform_slot != nullptr) {
    keypoint_alignment = kq_transform_copy(*transform_slot);
  } else {
    keypoint_alignment = kq_transform_create(0, 0, 0, 500);
  }
  DropIncoming(transform_slot);
  // Nothing else has been allocated yet, and the caller's slot is already empty.
  if (keypoint_alignment == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  InnerRun keypoint, spectral, ridge;
  kq_status status = RunInner(inner->keypoint, properties, first, second, &keypoint, &keypoint_alignment);
  if (status == KQ_STATUS_OK && keypoint.count != 1) status = KQ_STATUS_FAILED;
  if (status == KQ_STATUS_OK && use_qox != 0) {
    kq_transform* hint = kq_transform_copy(keypoint_alignment);
    if (hint == nullptr) {
      status = KQ_STATUS_OUT_OF_MEMORY;
    } else {
      status = RunInner(inner->spectral, properties, first, second, &spectral, &hint);
      // The spectral alignment plays no further part.
      kq_transform_release(hint);
      if (status == KQ_STATUS_OK && spectral.vector == nullptr) status = KQ_STATUS_OUT_OF_MEMORY;
      if (status == KQ_STATUS_OK && spectral.count != 30) status = KQ_STATUS_FAILED;
    }
  }
  if (status == KQ_STATUS_OK) {
    // A fresh copy of the keypoint alignment, so the ridge start is the same whether or not the
    // spectral step ran.
    kq_transform* start = kq_transform_copy(keypoint_alignment);
    if (start == nullptr) {
      status = KQ_STATUS_OUT_OF_MEMORY;
    } else {
      status = RunInner(inner->ridge, properties, first, second, &ridge, &start);
      kq_transform_release(start);
      if (status == KQ_STATUS_OK && ridge.count != 27) status = KQ_STATUS_FAILED;
    }
  }
  if (status == KQ_STATUS_OK) {
    uint16_t* vector = static_cast<uint16_t*>(kq_calloc(58, sizeof(uint16_t)));
    if (vector == nullptr) {
      status = KQ_STATUS_OUT_OF_MEMORY;
    } else {
      // The count is 0 when the setting turned the spectral step off. The first 30 values then
      // keep the zeros from kq_calloc, and the ridge and keypoint values stay at their usual
      // places.
      if (spectral.count == 30) std::memcpy(vector, spectral.vector, 30 * sizeof(uint16_t));
      std::memcpy(vector + 30, ridge.vector, 27 * sizeof(uint16_t));
      vector[57] = keypoint.vector[0];
      *vector_out = vector;
      *count_out = 58;
    }
  }
  kq_free(keypoint.vector);
  kq_free(spectral.vector);
  kq_free(ridge.vector);
  return HandOver(status, keypoint_alignment, transform_slot);
}

kq_status kq_qox_ridge_features(kq_properties* properties, kq_template* first, kq_template* second,
                                uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot) {
  return kq_qox_ridge_features_with(&kSpectralRidge, properties, first, second, vector_out, count_out,
                                    transform_slot);
}

kq_status kq_qox_ridge_vessa_features(kq_properties* properties, kq_template* first, kq_template* second,
                                      uint16_t** vector_out, uint8_t* count_out,
                                      kq_transform** transform_slot) {
  return kq_qox_ridge_vessa_features_with(&kSpectralRidge, properties, first, second, vector_out,
                                          count_out, transform_slot);
}

kq_status kq_vessa_qox_ridge_features(kq_properties* properties, kq_template* first, kq_template* second,
                                      uint16_t** vector_out, uint8_t* count_out,
                                      kq_transform** transform_slot) {
  return kq_vessa_qox_ridge_features_with(&kKeypointFirst, properties, first, second, vector_out,
                                          count_out, transform_slot);
}

// In each table the scorer must accept the number of values that the feature method delivers,
// otherwise scoring ends in KQ_STATUS_FAILED.
const kq_verifier_methods kq_methods_spectral_fine = {kq_qox_features_hr, kq_qox_score};
const kq_verifier_methods kq_methods_spectral = {kq_qox_features, kq_qox_score};
const kq_verifier_methods kq_methods_spectral_aligned = {kq_qox_features_aligned, kq_qox_score};
const kq_verifier_methods kq_methods_ridge_a = {kq_ridge_features, kq_no_score};
const kq_verifier_methods kq_methods_ridge_b = {kq_ridge_features_b, kq_no_score};
// The feature method succeeds only with 57 values, the count this scorer demands.
const kq_verifier_methods kq_methods_spectral_ridge = {kq_qox_ridge_features, kq_model_score_57};
const kq_verifier_methods kq_methods_spectral_histograms = {kq_qox_histogram_features, kq_histogram_score};
const kq_verifier_methods kq_methods_keypoint_fixed = {kq_vessa_features_fixed, kq_first_value_score};
const kq_verifier_methods kq_methods_spectral_ridge_keypoint = {kq_qox_ridge_vessa_features, kq_model_score_58};
// Supplies the single keypoint value in both combined sets. Scored on its own, that value goes
// through the model, unlike in the tables that use kq_first_value_score.
const kq_verifier_methods kq_methods_keypoint_descriptors = {kq_vessa_descriptor_features, kq_model_score_1};
const kq_verifier_methods kq_methods_keypoint_pair = {kq_vessa_pair_features, kq_pair_score};
const kq_verifier_methods kq_methods_keypoint_wide = {kq_vessa_features_wide, kq_first_value_score};
const kq_verifier_methods kq_methods_keypoint_configured = {kq_vessa_features, kq_first_value_score};
// Delivers 58 values in the same order as kq_methods_spectral_ridge_keypoint, and both scorers
// apply the same rule.
const kq_verifier_methods kq_methods_keypoint_spectral_ridge = {kq_vessa_qox_ridge_features, kq_model_score_58_b};
