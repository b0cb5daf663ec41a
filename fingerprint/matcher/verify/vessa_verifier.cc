/*
 * Offers the keypoint comparison as feature functions that take two templates and return a heap
 * vector of 16-bit values. The entry points differ mainly in their parameters; the work is done by
 * the two core functions, or by kq_vessa_pair_match for the variant without alignment. The
 * transform slot is both input and output: its starting transform is copied into a record,
 * released, and replaced by the placement found only on success. Internal stage codes are
 * translated to public statuses before they leave.
 */
#include "fingerprint/matcher/verify/vessa_verifier.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/verify/vessa_pair.h"
#include "fingerprint/matcher/verify/vessa_template.h"

namespace {

// Searches with up to 200 hypotheses over all keypoints. kq_vessa_pair_features passes it as it
// is, while Configured overrides two of its fields.
constexpr kq_vessa_match_params kDefaultParams = {0, 0, 0, 0, 200, 0, 2};
// Leaves out class-1 keypoints and tries at most 25 hypotheses, which makes the search shorter
// than with the defaults.
constexpr kq_vessa_match_params kFixedParams = {1, 0, 0, 0, 25, 0, 2};
// Like kFixedParams, but scores against the keypoint totals and keeps at most the 75 strongest
// keypoints of each template.
constexpr kq_vessa_match_params kWideParams = {1, 1, 0, 75, 25, 0, 2};

// Only the inlier mode and the descriptor mask can be changed through properties; the other fields
// keep their defaults.
kq_vessa_match_params Configured(const kq_properties* properties) {
  kq_vessa_match_params params = kDefaultParams;
  params.alignment_inliers = static_cast<int32_t>(
      kq_setting_get(properties, "kq.vessa.verify.alignment_based_inliers", 0));
  params.descriptor_mask =
      static_cast<int32_t>(kq_setting_get(properties, "kq.vessa.verify.descriptors", 2));
  return params;
}

// Nothing here frees these pointers; they refer to data obtained from the two templates, which
// must stay alive until the match is done.
struct Sections {
  const uint8_t* a = nullptr;
  uint32_t length_a = 0;
  const uint8_t* b = nullptr;
  uint32_t length_b = 0;
};

// Stops at the first template without usable data, so b may still be null after a failure.
kq_status Lookup(const kq_template* first, const kq_template* second, Sections* s) {
  kq_status status =
      kq_template_get_format_data(first, KQ_TEMPLATE_FORMAT_VESSA, &s->a, &s->length_a);
  if (status != KQ_STATUS_OK) return status;
  return kq_template_get_format_data(second, KQ_TEMPLATE_FORMAT_VESSA, &s->b, &s->length_b);
}

void ClearOutputs(uint16_t** vector_out, uint8_t* count_out) {
  *vector_out = nullptr;
  *count_out = 0;
}

// Nulling the slot keeps the caller from releasing the same reference again. A null slot means
// that the caller wants no transform.
void ReleaseSlot(kq_transform** slot) {
  if (slot == nullptr) return;
  kq_transform_release(*slot);
  *slot = nullptr;
}

}  // namespace

// The starting transform is optional: without a slot, or with an empty one, the match begins at
// the identity. The reference in the slot is consumed on every path, so after a failure the slot
// is null.
kq_status kq_vessa_features_core(kq_template* first, kq_template* second, uint16_t** vector_out,
                                 uint8_t* count_out, kq_transform** transform_slot,
                                 const kq_vessa_match_params* params) {
  ClearOutputs(vector_out, count_out);
  Sections s;
  kq_status status = Lookup(first, second, &s);
  if (status != KQ_STATUS_OK) {
    ReleaseSlot(transform_slot);  // a hint passed in is released on every failure
    return status;
  }
  kq_vessa_transform record;
  // The values must be copied out before the release on the next line, which may drop the last
  // reference to the transform.
  kq_vessa_transform_from(&record, transform_slot != nullptr ? *transform_slot : nullptr);
  ReleaseSlot(transform_slot);
  uint16_t* vector = nullptr;
  uint32_t count = 0;
  uint32_t stage = kq_vessa_match(s.a, s.length_a, s.b, s.length_b, &vector, &count, &record,
                                  params);
  if (stage != KQ_STAGE_OK) return kq_status_from_internal(stage);
  if (count != 1) {
    kq_free(vector);
    return KQ_STATUS_FAILED;
  }
  // A caller that gave a slot relies on the placement found; without memory for it the
  // comparison is reported as failed rather than as a success without one.
  if (transform_slot != nullptr) {
    *transform_slot = kq_vessa_transform_to(&record);
    if (*transform_slot == nullptr) {
      // The score already exists at this point and has not been handed to the caller, so it has to
      // be freed here.
      kq_free(vector);
      return KQ_STATUS_OUT_OF_MEMORY;
    }
  }
  *vector_out = vector;
  *count_out = 1;
  return KQ_STATUS_OK;
}

// Unlike kq_vessa_features_core, this needs a transform to start from and refuses to run without
// one, before it touches the outputs. It returns the score in a buffer of its own instead of
// passing on the kernel's.
kq_status kq_vessa_descriptor_core(kq_template* first, kq_template* second,
                                   uint16_t** vector_out, uint8_t* count_out,
                                   kq_transform** transform_slot,
                                   const kq_vessa_match_params* params) {
  if (transform_slot == nullptr || *transform_slot == nullptr) return KQ_STATUS_NOT_SUPPORTED;
  ClearOutputs(vector_out, count_out);
  Sections s;
  kq_status status = Lookup(first, second, &s);
  if (status != KQ_STATUS_OK) {
    ReleaseSlot(transform_slot);
    return status;
  }
  kq_vessa_transform record;
  kq_vessa_transform_from(&record, *transform_slot);
  ReleaseSlot(transform_slot);
  uint16_t* temporary = nullptr;
  uint32_t count = 0;
  uint32_t stage = kq_vessa_match(s.a, s.length_a, s.b, s.length_b, &temporary, &count,
                                  &record, params);
  if (stage != KQ_STAGE_OK) return kq_status_from_internal(stage);
  if (count != 1) {
    kq_free(temporary);
    return KQ_STATUS_FAILED;
  }
  // The score is read before its buffer is freed; from here on only the local value is used.
  const uint16_t value = temporary[0];
  kq_free(temporary);
  kq_transform* found = kq_vessa_transform_to(&record);
  if (found == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  uint16_t* vector = static_cast<uint16_t*>(kq_malloc(sizeof(uint16_t)));
  if (vector == nullptr) {
    // The outputs are assigned only after both allocations have succeeded, so the transform just
    // created still belongs to this function and must be released.
    kq_transform_release(found);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  vector[0] = value;
  *transform_slot = found;
  *vector_out = vector;
  *count_out = 1;
  return KQ_STATUS_OK;
}

kq_status kq_vessa_features(kq_properties* properties, kq_template* first, kq_template* second,
                            uint16_t** vector_out, uint8_t* count_out,
                            kq_transform** transform_slot) {
  const kq_vessa_match_params params = Configured(properties);
  return kq_vessa_features_core(first, second, vector_out, count_out, transform_slot, &params);
}

// Ignores the properties, so settings cannot change its result; the same holds for
// kq_vessa_features_wide.
kq_status kq_vessa_features_fixed(kq_properties* /*properties*/, kq_template* first,
                                  kq_template* second, uint16_t** vector_out, uint8_t* count_out,
                                  kq_transform** transform_slot) {
  return kq_vessa_features_core(first, second, vector_out, count_out, transform_slot,
                                &kFixedParams);
}

kq_status kq_vessa_features_wide(kq_properties* /*properties*/, kq_template* first,
                                 kq_template* second, uint16_t** vector_out, uint8_t* count_out,
                                 kq_transform** transform_slot) {
  return kq_vessa_features_core(first, second, vector_out, count_out, transform_slot,
                                &kWideParams);
}

// Uses the same configured parameters as kq_vessa_features, but the caller must supply a starting
// transform.
kq_status kq_vessa_descriptor_features(kq_properties* properties, kq_template* first,
                                       kq_template* second, uint16_t** vector_out,
                                       uint8_t* count_out, kq_transform** transform_slot) {
  const kq_vessa_match_params params = Configured(properties);
  return kq_vessa_descriptor_core(first, second, vector_out, count_out, transform_slot,
                                  &params);
}

kq_status kq_vessa_pair_features(kq_properties* /*properties*/, kq_template* first,
                                 kq_template* second, uint16_t** vector_out, uint8_t* count_out,
                                 kq_transform** transform_slot) {
  ClearOutputs(vector_out, count_out);
  ReleaseSlot(transform_slot);  // this entry never returns a transform
  Sections s;
  kq_status status = Lookup(first, second, &s);
  if (status != KQ_STATUS_OK) return status;
  uint16_t values[2] = {};
  uint8_t count = 0;
  // Of these parameters the pair comparison reads only skip_class1 and parser_param. Both are 0
  // here, so every stored keypoint takes part.
  uint32_t stage = kq_vessa_pair_match(s.a, s.length_a, s.b, s.length_b, values, &count,
                                       &kDefaultParams);
  if (stage != KQ_STAGE_OK) return kq_status_from_internal(stage);
  // Both values, histogram and projection, must be present, since the copy below takes two.
  if (count != 2) return KQ_STATUS_FAILED;
  // The values sit in a local array, so they are copied to the heap to outlive this call.
  uint16_t* vector = static_cast<uint16_t*>(kq_malloc(2 * sizeof(uint16_t)));
  if (vector == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  memcpy(vector, values, sizeof(values));
  *vector_out = vector;
  *count_out = 2;
  return KQ_STATUS_OK;
}
