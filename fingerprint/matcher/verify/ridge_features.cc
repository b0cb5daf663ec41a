/*
 * Turns a fingerprint image into a ridge-map template, and compares two such templates at a given
 * alignment. Extraction asks for the working size, resamples the image if its resolution differs,
 * and wraps the encoded map in a template of the format the comparison later looks up. Comparison
 * takes the hint out of the transform slot, lets the map comparison score and adjust it, and puts
 * a new transform in its place. The public feature entries differ just in the match parameters
 * they hand to the shared core.
 */
#include "fingerprint/matcher/verify/ridge_features.h"

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/extract/minutiae_extractor.h"
#include "fingerprint/matcher/templates/container.h"

namespace {

// Written by the extraction and looked up by the comparison, so both must keep using the same
// value.
constexpr uint32_t kRidgeFormat = 77;
constexpr int32_t kDefaultDpi = 500;

int32_t Dpi(kq_properties* properties) {
  return static_cast<int32_t>(kq_setting_get(properties, "kq.extractor.dpi", kDefaultDpi));
}

}  // namespace

kq_status kq_ridgemap_working_size(kq_properties* properties, int32_t resolution_1, int32_t resolution_2,
                                   int32_t size_1, int32_t size_2, int32_t* out_resolution_1,
                                   int32_t* out_resolution_2, int32_t* out_size_1, int32_t* out_size_2) {
  // The same rule as the minutiae extractors at full resolution: the smaller side a
  // multiple of 12, no resampling within 8 dpi.
  return kq_minutiae_working_size_std(properties, resolution_1, resolution_2, size_1, size_2,
                                      out_resolution_1, out_resolution_2, out_size_1, out_size_2);
}

// The output is cleared before the other checks, so a failure after that point leaves it null.
kq_status kq_ridgemap_extract_with(kq_properties* properties, kq_image* image, uint32_t template_type,
                                   kq_template** out_template, const kq_ridgemap_params* params) {
  if (out_template == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  *out_template = nullptr;
  if (template_type != kRidgeFormat) return KQ_STATUS_NOT_SUPPORTED;
  if (image == nullptr || image->pixels == nullptr || image->row_resolution == 0 ||
      image->column_resolution == 0) {
    return KQ_STATUS_NOT_SUPPORTED;
  }
  int32_t r1 = 0, r2 = 0, rows = 0, columns = 0;
  kq_ridgemap_working_size(properties, image->row_resolution, image->row_resolution, image->rows,
                           image->columns, &r1, &r2, &rows, &columns);
  kq_image* working = image;
  kq_image* resampled = nullptr;
  // The computed rows and columns are used just for resampling; at an equal resolution the
  // caller's image is read directly at its own size.
  if (r2 != image->row_resolution) {
    resampled = kq_image_resample_with_resolution(image, static_cast<uint16_t>(rows), static_cast<uint16_t>(columns),
                                                  static_cast<uint16_t>(r2), static_cast<uint16_t>(r2));
    if (resampled == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    working = resampled;
  }
  uint8_t* data = nullptr;
  uint16_t length = 0, aux = 0;
  uint8_t reserved = 0;
  const uint32_t status = kq_ridgemap_extract(working->pixels, static_cast<int16_t>(working->rows),
                                              static_cast<int16_t>(working->columns), &data, &length,
                                              &reserved, &aux, params);
  // Released before the status is looked at, so that a failed extraction does not leak the
  // resampled image.
  kq_image_delete(resampled);
  // The extraction has its own status codes, such as 14 for an image with a side shorter than
  // three block steps, so they are translated here.
  if (status != 0) return kq_status_from_internal(status);
  *out_template = kq_template_create(kRidgeFormat, data, length);
  kq_free(data);
  return *out_template == nullptr ? KQ_STATUS_OUT_OF_MEMORY : KQ_STATUS_OK;
}

kq_status kq_ridgemap_extract_template(kq_properties* properties, kq_image* image, kq_context* /*context*/,
                                       uint32_t template_type, kq_template** out_template) {
  kq_ridgemap_params params;
  kq_ridgemap_default_params(&params);
  // Coherence is then measured on the block-aligned full-resolution pixels, not on a copy that
  // keeps every second row and column.
  params.half_res_coherence = 0;
  return kq_ridgemap_extract_with(properties, image, template_type, out_template, &params);
}

// Takes over the hint: it is released on every path, success included, so a caller must not keep
// using the old pointer. On success the caller receives a new vector and a new transform.
kq_status kq_ridge_features_core(kq_properties* properties, kq_template* first, kq_template* second,
                                 const kq_ridgemap_match_params* params, uint16_t** vector_out,
                                 uint8_t* count_out, kq_transform** transform_slot) {
  if (vector_out != nullptr) *vector_out = nullptr;
  if (count_out != nullptr) *count_out = 0;
  // 1.
  if (transform_slot == nullptr || *transform_slot == nullptr || vector_out == nullptr || count_out == nullptr) {
    // A missing output pointer also uses up the hint, which keeps the slot empty after this
    // refusal too.
    if (transform_slot != nullptr && *transform_slot != nullptr) {
      kq_transform_release(*transform_slot);
      *transform_slot = nullptr;
    }
    return KQ_STATUS_NOT_SUPPORTED;
  }
  // 3. (the hint goes first, so that the slot is empty on every failure)
  const int32_t dpi = Dpi(properties);
  int16_t x = 0, y = 0;
  uint8_t angle = 0;
  // Read at the same dpi that the refined transform is created with below, so both share one
  // scale.
  kq_transform_get(*transform_slot, &x, &y, &angle, dpi);
  kq_transform_release(*transform_slot);
  *transform_slot = nullptr;
  // 2.
  const uint8_t *a = nullptr, *b = nullptr;
  uint32_t la = 0, lb = 0;
  kq_status status = kq_template_get_format_data(first, kRidgeFormat, &a, &la);
  // Skipped when the first lookup failed, so the first error is the one returned.
  if (status == 0) status = kq_template_get_format_data(second, kRidgeFormat, &b, &lb);
  if (status != 0) return status;
  // 4. and 5.
  int16_t features[KQ_RIDGEMAP_FEATURES];
  uint8_t count = KQ_RIDGEMAP_FEATURES;
  // The fields start with the angle, whereas the transform calls take x and y first.
  kq_ridgemap_alignment alignment = {angle, x, y};
  // The count goes in as the array's capacity and comes back as the number written; the alignment
  // goes in as the hint and is read back as the result.
  const uint32_t compared = kq_ridgemap_compare(a, la, b, lb, features, &count, &alignment, params);
  if (compared != 0) return kq_status_from_internal(compared);
  // The copy below reads the whole array, so a shorter result is refused.
  if (count != KQ_RIDGEMAP_FEATURES) return KQ_STATUS_NOT_SUPPORTED;
  // 6.
  auto* vector = static_cast<uint16_t*>(kq_malloc(sizeof(uint16_t) * KQ_RIDGEMAP_FEATURES));
  if (vector == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  // Keeps the bits of signed values: -1 is stored as 65535, and a reader must convert back to
  // int16_t to recover the sign.
  for (uint32_t i = 0; i < KQ_RIDGEMAP_FEATURES; ++i) vector[i] = static_cast<uint16_t>(features[i]);
  // 7.
  kq_transform* refined = kq_transform_create(alignment.x, alignment.y, alignment.angle, dpi);
  // The outputs are assigned after both allocations succeed, so this failure leaves them null and
  // zero as set at the start.
  if (refined == nullptr) {
    kq_free(vector);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  *transform_slot = refined;
  *vector_out = vector;
  *count_out = KQ_RIDGEMAP_FEATURES;
  return KQ_STATUS_OK;
}

kq_status kq_ridge_features(kq_properties* properties, kq_template* first, kq_template* second,
                            uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot) {
  const kq_ridgemap_match_params params = kq_ridgemap_default_match_params();
  return kq_ridge_features_core(properties, first, second, &params, vector_out, count_out, transform_slot);
}

kq_status kq_ridge_features_b(kq_properties* properties, kq_template* first, kq_template* second,
                              uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot) {
  kq_ridgemap_match_params params = kq_ridgemap_default_match_params();
  // Zero limits leave no search around the hint; the other parameters stay as in
  // kq_ridge_features.
  params.max_rotation = 0;
  params.max_shift = 0;
  return kq_ridge_features_core(properties, first, second, &params, vector_out, count_out, transform_slot);
}

// The extraction calls this same working-size function, so the size given through the table and
// the one used for resampling agree.
const kq_extractor_ops kq_ridgemap_extractor = {kq_ridgemap_extract_template, kq_ridgemap_working_size};
