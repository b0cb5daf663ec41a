#include "fingerprint/matcher/image/quality_estimate.h"

#include "fingerprint/matcher/image/segmentation.h"

namespace {

constexpr uint32_t kNominalDpi = 500;
// Square pixels per square millimetre at 500 dpi, rounded.
constexpr uint64_t kPixelsPerSquareMillimetre = 388;

uint32_t Distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// The resolution the analysis runs at: the image's own, half or double it when that lands
// within the tolerance of the target, else the target.
uint32_t WorkingResolution(uint32_t x, uint32_t target, uint32_t tolerance) {
  if (Distance(x, target) <= tolerance) return x;
  if (Distance(x >> 1, target) <= tolerance) return x >> 1;
  if (Distance(2 * x, target) <= tolerance) return 2 * x;
  return target;
}

}  // namespace

const kq_quality_method_table kq_quality_ops = {kq_quality_estimate, kq_image_compare_default};

kq_status kq_quality_estimate(kq_properties* /*properties*/, kq_image* image,
                              kq_quality** out_quality) {
  return kq_quality_estimate_scaled(image, out_quality, 1);
}

kq_status kq_quality_estimate_scaled(kq_image* image, kq_quality** out_quality, uint32_t s) {
  if (out_quality == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  *out_quality = nullptr;
  if (image == nullptr || s == 0) return KQ_STATUS_INVALID_ARGUMENT;
  const uint32_t x = kq_image_get_row_resolution(image);
  if (x == 0 || x != kq_image_get_column_resolution(image)) return KQ_STATUS_NOT_SUPPORTED;
  const uint32_t target = kNominalDpi / s;
  const uint32_t tolerance = 8 / s;
  const uint32_t w = WorkingResolution(x, target, tolerance);
  kq_image* resampled = nullptr;
  const kq_image* analysed = image;
  if (w != x) {
    resampled = kq_image_resample_to_resolution(image, static_cast<uint16_t>(w),
                                                static_cast<uint16_t>(w));
    if (resampled == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    analysed = resampled;
  }
  const uint32_t rows = kq_image_get_rows(analysed);
  const uint32_t columns = kq_image_get_columns(analysed);
  uint8_t quality = 0, condition = 0;
  uint32_t pixel_area = 0;
  uint32_t result = kq_quality_analyse(kq_image_get_data(analysed), rows, columns, &quality,
                                       &pixel_area, &condition, s);
  kq_image_delete(resampled);
  if (result != 0) return kq_status_from_internal(result);

  // In 64 bits: the 32-bit product a s^2 (target^2 / w) wraps for images of a few million
  // pixels, which would report a small area for a large finger.
  uint64_t a = static_cast<uint64_t>(rows) * columns;
  if (pixel_area < a) a = pixel_area;
  const uint64_t per_pixel = (static_cast<uint64_t>(target) * target) / w;
  const uint64_t square_mm = ((a * s * s * per_pixel) / kPixelsPerSquareMillimetre) / w;
  kq_quality* q = kq_quality_create(quality, static_cast<uint16_t>(square_mm), condition);
  if (q == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_image_set_quality(image, q);
  *out_quality = q;
  return KQ_STATUS_OK;
}

kq_status kq_image_compare(const kq_image* image_a, const kq_image* image_b,
                           uint32_t* out_same, uint32_t s) {
  if (out_same == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  *out_same = 0;
  if (image_a == nullptr || image_b == nullptr || s == 0) return KQ_STATUS_INVALID_ARGUMENT;
  const uint32_t rows = kq_image_get_rows(image_b);
  const uint32_t columns = kq_image_get_columns(image_b);
  if (kq_image_get_rows(image_a) != rows || kq_image_get_columns(image_a) != columns) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  const uint32_t count = kq_img_difference_count(kq_image_get_data(image_a),
                                                 kq_image_get_data(image_b), rows, columns, s);
  if (count == 0xFFFFFFFFu) return KQ_STATUS_OUT_OF_MEMORY;
  *out_same = count <= (rows * columns) / 10 ? 1 : 0;
  return KQ_STATUS_OK;
}

kq_status kq_image_compare_default(kq_properties* /*properties*/, const kq_image* image_a,
                                   const kq_image* image_b, uint32_t* out_same) {
  return kq_image_compare(image_a, image_b, out_same, 1);
}
