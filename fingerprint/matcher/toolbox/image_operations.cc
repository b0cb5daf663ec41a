/*
 * Applies a chosen set of enhancement steps to an 8-bit grey image, one after another on the same
 * buffer. kq_image_apply_operations copies the source into the destination, then walks the table
 * kq_image_operations and runs the entries whose mask bit is set, so table position fixes both bit
 * number and order. The entries share one signature and mostly wrap an image kernel with fixed
 * settings. The spectral ones hand a kq_spectrum callback to a tile filter, which needs a
 * temporary workspace. No state is kept between calls.
 */
#include "fingerprint/matcher/toolbox/image_operations.h"

#include <algorithm>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/image/tile_filter.h"
#include "fingerprint/matcher/toolbox/filter_tables.h"

namespace {

// Widens before multiplying: with a 64-bit size_t, 65536 x 65536 gives 2^32, where a 32-bit
// product would wrap to 0.
size_t PixelCount(uint32_t rows, uint32_t columns) { return size_t{rows} * columns; }

// The shift drops the low 16 bits, so a coefficient of magnitude below 256 has power 0 and can
// never pass the strict peak test in SmoothAxisPeaks.
int64_t Power(int64_t re, int64_t im) { return (re * re + im * im) >> 16; }

// Replaces the coefficients at (0, d), (0, 2d), (0, 3d), d = n / 8, by the vertical blend
// (upper + 2 centre + lower) / 4 of rows n - 1 and 1; with only_peaks, only where the centre
// power exceeds both neighbours'.
void SmoothAxisPeaks(int32_t* re, int32_t* im, uint32_t n, bool only_peaks) {
  // half is the row stride of the half spectrum. For n = 64, half = 33 and d = 8, so columns 8, 16
  // and 24 of row 0 are treated.
  const uint32_t half = n / 2 + 1, d = n / 8;
  for (uint32_t m = 1; m <= 3; ++m) {
    const uint32_t c = m * d;
    // Rows wrap around in frequency, so row n - 1 is the neighbour of row 0 on the negative side.
    // With n = 64 and c = 8, up is 63 * 33 + 8 = 2087 and down is 41.
    const uint32_t up = (n - 1) * half + c, down = half + c;
    if (only_peaks) {
      const int64_t p0 = Power(re[c], im[c]);
      // A tie with either neighbour leaves the coefficient as it is.
      if (!(p0 > Power(re[down], im[down]) && p0 > Power(re[up], im[up]))) continue;
    }
    // The sum is formed in 64 bits because four times a 32-bit sample may not fit in 32. Only row
    // 0 is written and only rows 1 and n - 1 are blended in, so the three columns don't affect
    // each other.
    re[c] = static_cast<int32_t>((int64_t{re[up]} + 2 * int64_t{re[c]} + re[down]) / 4);
    im[c] = static_cast<int32_t>((int64_t{im[up]} + 2 * int64_t{im[c]} + im[down]) / 4);
  }
}

// Runs the tile filter with its own workspace, in place on image.
uint32_t TileInPlace(uint8_t* image, uint32_t rows, uint32_t columns, bool large,
                     kq_spectrum_filter_fn filter, const void* context) {
  const uint32_t size = kq_img_tile_filter_workspace(large ? 64 : 32);
  auto* workspace = static_cast<uint8_t*>(kq_malloc(size));
  if (workspace == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  // The image is passed as both destination and source. A failing status is kept until the
  // workspace has been freed.
  const uint32_t status =
      large ? kq_img_tile_filter64(image, image, rows, columns, 32, workspace, size, filter,
                                   context)
            : kq_img_tile_filter32(image, image, rows, columns, 16, workspace, size, filter,
                                   context);
  kq_free(workspace);
  return status;
}

}  // namespace

uint32_t kq_spectrum_notch_peaks(int32_t* re, int32_t* im, uint32_t n, uint8_t*, uint32_t,
                                 const void*) {
  SmoothAxisPeaks(re, im, n, true);
  return KQ_STAGE_OK;
}

uint32_t kq_spectrum_smooth_peaks(int32_t* re, int32_t* im, uint32_t n, uint8_t*, uint32_t,
                                  const void*) {
  SmoothAxisPeaks(re, im, n, false);
  return KQ_STAGE_OK;
}

// Scales each coefficient by weight / 256. The weights must hold n * (n / 2 + 1) bytes in the
// spectrum's own row-major layout, 544 for n = 32. Real and imaginary parts get the same weight,
// which keeps the phase apart from rounding.
uint32_t kq_spectrum_weight(int32_t* re, int32_t* im, uint32_t n, uint8_t*, uint32_t,
                            const void* weights) {
  const auto* w = static_cast<const uint8_t*>(weights);
  const uint32_t count = n * (n / 2 + 1);
  for (uint32_t i = 0; i < count; ++i) {
    // The shift floors, so negative values round away from zero: -3 with weight 128 gives -384 >>
    // 8 = -2. Even weight 255 attenuates slightly, as the divisor is 256.
    re[i] = static_cast<int32_t>((int64_t{re[i]} * w[i]) >> 8);
    im[i] = static_cast<int32_t>((int64_t{im[i]} * w[i]) >> 8);
  }
  return KQ_STAGE_OK;
}

uint32_t kq_op_stretch_below(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t,
                             uint8_t* output) {
  kq_img_stretch_below(image, rows, columns, 1, 250, output);
  return KQ_STAGE_OK;
}

uint32_t kq_op_sharpen_laplace(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t,
                               uint8_t* output) {
  const size_t n = PixelCount(rows, columns);
  if (n == 0) return KQ_STAGE_OK;
  auto* copy = static_cast<uint8_t*>(kq_malloc(2 * n));
  if (copy == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  // Neighbours must be read from the unsharpened pixels, and output may be the same buffer as
  // image, as it is when called through kq_image_apply_operations.
  std::memcpy(copy, image, n);
  // Neighbours outside the image repeat the edge pixel.
  auto at = [&](int64_t y, int64_t x) -> int32_t {
    y = std::clamp<int64_t>(y, 0, rows - 1);
    x = std::clamp<int64_t>(x, 0, columns - 1);
    return copy[y * columns + x];
  };
  for (int64_t y = 0; y < rows; ++y) {
    for (int64_t x = 0; x < columns; ++x) {
      const int32_t p = at(y, x);
      // Corners count once and direct neighbours twice, 12 in total, so 12 * p - s is zero on flat
      // areas and those pass unchanged.
      const int32_t s = at(y - 1, x - 1) + at(y - 1, x + 1) + at(y + 1, x - 1) +
                        at(y + 1, x + 1) +
                        2 * (at(y - 1, x) + at(y + 1, x) + at(y, x - 1) + at(y, x + 1));
      // Adds a sixteenth of the difference, truncated toward zero. With p = 100 and all neighbours
      // 80, s = 960 and the result is 100 + 240 * 8 / 128 = 115.
      output[y * columns + x] =
          static_cast<uint8_t>(std::clamp(p + (12 * p - s) * 8 / 128, 0, 255));
    }
  }
  kq_free(copy);
  return KQ_STAGE_OK;
}

uint32_t kq_op_remove_pits(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t,
                           uint8_t* output) {
  return kq_img_remove_pits(image, rows, columns, 4, output);
}

uint32_t kq_op_notch_peaks(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t,
                           uint8_t*) {
  return TileInPlace(image, rows, columns, true, kq_spectrum_notch_peaks, nullptr);
}

uint32_t kq_op_smooth_peaks(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t,
                            uint8_t*) {
  return TileInPlace(image, rows, columns, true, kq_spectrum_smooth_peaks, nullptr);
}

// The second pass reads and writes output, so kq_img_sharpen has to work in place.
uint32_t kq_op_sharpen_twice(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t,
                             uint8_t* output) {
  const uint32_t status = kq_img_sharpen(image, rows, columns, output);
  if (status != KQ_STAGE_OK) return status;
  return kq_img_sharpen(output, rows, columns, output);
}

uint32_t kq_op_bandpass(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t parameter,
                        uint8_t* output) {
  return kq_img_bandpass_enhance(image, rows, columns, parameter, output);
}

// The parameter picks one of three weight tables; values between the bands, such as 450, are
// rejected before anything is allocated. The result goes back into image, not into the output
// argument.
uint32_t kq_op_weight_filter(uint8_t* image, uint32_t rows, uint32_t columns,
                             uint32_t parameter, uint8_t*) {
  const uint8_t* table = nullptr;
  if (parameter >= 490 && parameter <= 510) {
    table = kq_tables::kWeight500;
  } else if (parameter >= 333 && parameter <= 393) {
    table = kq_tables::kWeight363;
  } else if (parameter >= 400 && parameter <= 440) {
    table = kq_tables::kWeight420;
  } else {
    return KQ_STAGE_IMAGE_TOO_SMALL;  // 14: unsupported resolution band
  }
  const size_t n = PixelCount(rows, columns);
  const uint32_t size = kq_img_tile_filter_workspace(32);
  auto* workspace = static_cast<uint8_t*>(kq_malloc(size));
  // An empty image still requests one byte, so a null result means failure and not a zero-size
  // request.
  auto* filtered = static_cast<uint8_t*>(kq_malloc(n == 0 ? 1 : n));
  if (kq_check_allocations(workspace, filtered, nullptr, nullptr, nullptr, nullptr, nullptr, 2)) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  const uint32_t status = kq_img_tile_filter32(filtered, image, rows, columns, 16, workspace,
                                               size, kq_spectrum_weight, table);
  // Filtering into a separate buffer leaves image untouched when the tile filter fails.
  if (status == KQ_STAGE_OK) std::memcpy(image, filtered, n);
  kq_free(workspace);
  kq_free(filtered);
  return status;
}

uint32_t kq_op_remove_row_banding(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t,
                                  uint8_t*) {
  return kq_img_remove_row_banding(image, rows, columns);
}

uint32_t kq_op_remove_column_banding(uint8_t* image, uint32_t rows, uint32_t columns,
                                     uint32_t, uint8_t*) {
  return kq_img_remove_column_banding(image, rows, columns);
}

uint32_t kq_op_normalise(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t,
                         uint8_t* output) {
  kq_img_normalise_global(image, rows, columns, 127, 60, output);
  return KQ_STAGE_OK;
}

uint32_t kq_op_quantise_mean_split(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t,
                                   uint8_t* output) {
  // One block holds three tables of 256 entries: counts, moments and codes. The histogram below
  // relies on it starting at zero.
  auto* table = static_cast<uint32_t*>(kq_calloc(3 * 256, sizeof(uint32_t)));
  if (table == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  uint32_t* counts = table;
  uint32_t* moments = table + 256;
  uint32_t* codes = table + 512;
  const size_t n = PixelCount(rows, columns);
  for (size_t i = 0; i < n; ++i) ++counts[image[i]];
  for (uint32_t g = 0; g < 256; ++g) {
    // Turns both tables into running totals, so the mean of levels a + 1 to b is the difference of
    // two moments over the difference of two counts. The moment must be taken first, while
    // counts[g] is still the plain histogram value. Pixels 0, 1, 1, 2 end with moments[2] = 4 and
    // counts[2] = 4, a mean of 1.
    moments[g] = g * counts[g] + (g > 0 ? moments[g - 1] : 0);
    if (g > 0) counts[g] += counts[g - 1];
  }
  kq_mean_split_codes(table, 7, 0, 255);
  for (size_t i = 0; i < n; ++i) output[i] = static_cast<uint8_t>(codes[image[i]]);
  kq_free(table);
  return KQ_STAGE_OK;
}

uint32_t kq_op_stretch_percentile(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t,
                                  uint8_t* output) {
  kq_img_stretch_percentile(image, rows, columns, 0, output);
  return KQ_STAGE_OK;
}

// Reordering entries changes both the meaning of mask bits and the processing order. Mask 0x21
// runs kq_op_stretch_below, then kq_op_sharpen_twice.
const kq_image_operation kq_image_operations[KQ_IMAGE_OPERATION_COUNT] = {
    kq_op_stretch_below,      kq_op_sharpen_laplace,       kq_op_remove_pits,
    kq_op_notch_peaks,        kq_op_smooth_peaks,          kq_op_sharpen_twice,
    kq_op_bandpass,           kq_op_weight_filter,         kq_op_remove_row_banding,
    kq_op_remove_column_banding, kq_op_normalise,          kq_op_quantise_mean_split,
    kq_op_stretch_percentile,
};

uint32_t kq_image_apply_operations(const uint8_t* src, uint32_t rows, uint32_t columns,
                                   uint32_t parameter, uint32_t mask, uint8_t* dst) {
  if (dst == nullptr) return KQ_STATUS_NOT_SUPPORTED;
  // memmove allows src and dst to overlap.
  if (src != dst) std::memmove(dst, src, PixelCount(rows, columns));
  for (uint32_t i = 0; i < KQ_IMAGE_OPERATION_COUNT; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    // Passing dst as both image and output is what lets operations that write only to image be
    // chained with those that write to output.
    const uint32_t status = kq_image_operations[i](dst, rows, columns, parameter, dst);
    // Stops at the first failure and leaves in dst what earlier operations did. Mask 0x81 with
    // parameter 450 returns an error with the image already stretched.
    if (status != KQ_STAGE_OK) return status;
  }
  return KQ_STAGE_OK;
}
