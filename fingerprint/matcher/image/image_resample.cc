// The resampled copies of core/image.h, built on the general resize.
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/image/resample.h"

namespace {

// Scales a resolution with the size, in integer arithmetic, kept to 16 bits.
uint16_t ScaledResolution(uint16_t resolution, uint32_t new_size, uint32_t size) {
  // Multiplying first keeps precision: 500 * 300 / 400 = 375. Two 16-bit factors cannot overflow
  // 32 bits, and callers have already ruled out a zero size.
  return static_cast<uint16_t>(uint32_t{resolution} * new_size / size);
}

kq_image* ResampleWith(const kq_image* img, uint16_t new_rows, uint16_t new_columns,
                       uint16_t row_resolution, uint16_t column_resolution) {
  // Created without source pixels, since the resize below fills them; the user word carries over.
  kq_image* out = kq_image_create(new_rows, new_columns, row_resolution, column_resolution,
                                  nullptr, img->user_word);
  if (out == nullptr) return nullptr;
  uint32_t status = kq_img_resize(img->pixels, img->rows, img->columns, out->pixels, new_rows,
                                  new_columns);
  if (status == KQ_STAGE_OK && img->second_plane != nullptr) {
    // The plane has to be attached before the resize, which writes into out->second_plane.
    status = kq_image_set_second_plane(out, nullptr) == KQ_STATUS_OK
                 ? kq_img_resize(img->second_plane, img->rows, img->columns, out->second_plane,
                                 new_rows, new_columns)
                 : KQ_STAGE_OUT_OF_MEMORY;
  }
  // Failure in either plane discards the whole copy, so callers get a complete image or null.
  if (status != KQ_STAGE_OK) {
    kq_image_delete(out);
    return nullptr;
  }
  return out;
}

}  // namespace

kq_image* kq_image_resample(const kq_image* img, uint16_t new_rows, uint16_t new_columns) {
  // Zero rows or columns would be divisors in ScaledResolution.
  if (img == nullptr || img->pixels == nullptr || img->rows == 0 || img->columns == 0) {
    return nullptr;
  }
  // Resolution follows size, so the physical extent stays about the same: 500 rows at 500 become
  // 250 rows at 250.
  return ResampleWith(img, new_rows, new_columns,
                      ScaledResolution(img->row_resolution, new_rows, img->rows),
                      ScaledResolution(img->column_resolution, new_columns, img->columns));
}

kq_image* kq_image_resample_to_resolution(const kq_image* img, uint16_t row_resolution,
                                          uint16_t column_resolution) {
  // A zero source resolution has no scale; sizes beyond 16 bits would wrap.
  if (img == nullptr || img->row_resolution == 0 || img->column_resolution == 0) {
    return nullptr;
  }
  // The size that keeps the physical extent at the new resolution, rounded down: 300 rows at 500
  // become 600 at 1000.
  const uint32_t rows = uint32_t{img->rows} * row_resolution / img->row_resolution;
  const uint32_t columns = uint32_t{img->columns} * column_resolution / img->column_resolution;
  if (rows > 0xFFFF || columns > 0xFFFF) return nullptr;
  // Pixels and source size are not checked above; the called function does that.
  return kq_image_resample_with_resolution(img, static_cast<uint16_t>(rows),
                                           static_cast<uint16_t>(columns), row_resolution,
                                           column_resolution);
}

kq_image* kq_image_resample_with_resolution(const kq_image* img, uint16_t new_rows,
                                            uint16_t new_columns, uint16_t row_resolution,
                                            uint16_t column_resolution) {
  if (img == nullptr || img->pixels == nullptr || img->rows == 0 || img->columns == 0) {
    return nullptr;
  }
  // The given resolutions are stored as they are, without comparing them with the change in size.
  return ResampleWith(img, new_rows, new_columns, row_resolution, column_resolution);
}
