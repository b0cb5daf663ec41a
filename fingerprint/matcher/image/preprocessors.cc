#include "fingerprint/matcher/image/preprocessors.h"

#include <algorithm>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/image/tile_filter.h"
#include "fingerprint/matcher/toolbox/image_operations.h"

namespace {

size_t PixelCount(const kq_image* image) { return size_t{image->rows} * image->columns; }

// Per pixel, over its clipped 9 x 9 window of n pixels with sum S and sum of squares Q:
// trunc(trunc(16 Q + trunc(-16 S / n) S) / n) / 16, at most 255.
void LocalVarianceMap(const uint8_t* p, uint32_t rows, uint32_t columns, uint8_t* out) {
  // In 32 bits: n <= 81, S <= 81 * 255 and Q <= 81 * 255^2, so |16 Q| and |16 S^2 / n| stay
  // below 2^27. The 64-bit quotients this once took are runtime calls on the target.
  for (uint32_t y = 0; y < rows; ++y) {
    const uint32_t y0 = y < 4 ? 0 : y - 4, y1 = std::min(rows - 1, y + 4);
    for (uint32_t x = 0; x < columns; ++x) {
      const uint32_t x0 = x < 4 ? 0 : x - 4, x1 = std::min(columns - 1, x + 4);
      int32_t n = 0, s = 0, q = 0;
      for (uint32_t yy = y0; yy <= y1; ++yy) {
        const uint8_t* row = p + size_t{yy} * columns;
        for (uint32_t xx = x0; xx <= x1; ++xx) {
          const int32_t v = row[xx];
          ++n;
          s += v;
          q += v * v;
        }
      }
      const int32_t a = -16 * s / n;
      const int32_t v = (16 * q + a * s) / n / 16;
      out[size_t{y} * columns + x] = static_cast<uint8_t>(std::min<int32_t>(v, 255));
    }
  }
}

// 0 where more than 5/255 of the clipped 17 x 17 window has a variance of at most 4.
void FlatAreaMask(const uint8_t* variance, uint32_t rows, uint32_t columns, uint8_t* mask) {
  // n <= 289, so 255 k fits 32 bits.
  for (uint32_t y = 0; y < rows; ++y) {
    const uint32_t y0 = y < 8 ? 0 : y - 8, y1 = std::min(rows - 1, y + 8);
    for (uint32_t x = 0; x < columns; ++x) {
      const uint32_t x0 = x < 8 ? 0 : x - 8, x1 = std::min(columns - 1, x + 8);
      int32_t n = 0, k = 0;
      for (uint32_t yy = y0; yy <= y1; ++yy) {
        const uint8_t* row = variance + size_t{yy} * columns;
        for (uint32_t xx = x0; xx <= x1; ++xx) {
          ++n;
          k += row[xx] <= 4;
        }
      }
      mask[size_t{y} * columns + x] = 255 * k / n > 5 ? 0 : 255;
    }
  }
}

kq_image* ImageFrom(const kq_image* input, const uint8_t* pixels) {
  return kq_image_create(input->rows, input->columns, input->row_resolution,
                         input->row_resolution, pixels, input->user_word);
}

}  // namespace

kq_status kq_ruq_filter(kq_properties* properties, kq_image* image, kq_image** out) {
  const uint32_t deviation = kq_setting_get(properties, "kq.ruq.filter.std", 70);
  const uint32_t mean = kq_setting_get(properties, "kq.ruq.filter.mean", 127);
  const uint32_t enable = kq_setting_get(properties, "kq.ruq.filter.enable", 1);
  if (out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  if (image == nullptr || image->pixels == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  if (enable == 0) {
    *out = kq_image_clone(image);
    return *out == nullptr ? KQ_STATUS_OUT_OF_MEMORY : KQ_STATUS_OK;
  }
  auto* buffer = static_cast<uint8_t*>(kq_malloc(PixelCount(image)));
  if (buffer == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_img_normalise_global(image->pixels, image->rows, image->columns,
                          static_cast<uint8_t>(mean), deviation, buffer);
  kq_image* result = kq_image_create(image->rows, image->columns, image->row_resolution,
                                     image->column_resolution, buffer, image->user_word);
  kq_free(buffer);
  if (result == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  *out = result;
  return KQ_STATUS_OK;
}

kq_status kq_vessa_enhance(kq_properties* /*properties*/, kq_image* image, kq_image** out) {
  if (out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  *out = nullptr;
  if (image == nullptr || image->pixels == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  const uint32_t rows = image->rows, columns = image->columns;
  const size_t n = PixelCount(image);
  auto* work = static_cast<uint8_t*>(kq_malloc(n));
  auto* variance = static_cast<uint8_t*>(kq_malloc(n));
  auto* mask = static_cast<uint8_t*>(kq_malloc(n));
  if (kq_check_allocations(work, variance, mask, nullptr, nullptr, nullptr, nullptr, 3)) {
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  std::memcpy(work, image->pixels, n);
  kq_img_stretch_below(work, rows, columns, 1, 250, work);
  LocalVarianceMap(work, rows, columns, variance);
  FlatAreaMask(variance, rows, columns, mask);
  kq_status status = KQ_STATUS_OK;
  const uint32_t enhanced = kq_img_bandpass_enhance(work, rows, columns,
                                                    image->row_resolution, work);
  if (enhanced != 0) {
    status = kq_status_from_internal(enhanced);
  } else {
    kq_img_stretch_percentile(work, rows, columns, 1, work);
    kq_image* result = ImageFrom(image, work);
    if (result == nullptr) {
      status = KQ_STATUS_OUT_OF_MEMORY;
    } else {
      status = kq_image_set_second_plane(result, mask);
      if (status != KQ_STATUS_OK) {
        kq_image_delete(result);
      } else {
        *out = result;
      }
    }
  }
  kq_free(work);
  kq_free(variance);
  kq_free(mask);
  return status;
}

kq_status kq_generic_preprocess(kq_properties* /*properties*/, kq_image* image,
                                kq_image** out) {
  if (out == nullptr || image == nullptr || image->pixels == nullptr) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  auto* work = static_cast<uint8_t*>(kq_malloc(PixelCount(image)));
  if (work == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  const uint32_t resolution = image->row_resolution;
  uint32_t status = kq_image_apply_operations(image->pixels, image->rows, image->columns,
                                              resolution, (1u << 8) | (1u << 9), work);
  if (status == 0) {
    status = kq_image_apply_operations(work, image->rows, image->columns, resolution,
                                       (1u << 7) | (1u << 10), work);
  }
  kq_status result = kq_status_from_internal(status);
  if (status == 0) {
    *out = ImageFrom(image, work);
    if (*out == nullptr) result = KQ_STATUS_OUT_OF_MEMORY;
  }
  kq_free(work);
  return result;
}

const kq_preprocessor kq_ruq_filter_record = {kq_ruq_filter};
const kq_preprocessor kq_vessa_enhance_record = {kq_vessa_enhance};
const kq_preprocessor kq_generic_preprocess_record = {kq_generic_preprocess};
