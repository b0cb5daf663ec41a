/*
 * Filters an 8-bit image in the frequency domain, one overlapping square tile at a time. Each tile
 * goes through a forward transform, a caller-supplied spectrum filter and an inverse transform,
 * then is blended into the output over what earlier tiles left there. Tiles must therefore run in
 * raster order, and the input must stay separate from the output, because later tiles read pixels
 * whose filtered values are already written. The band-pass entry point runs this engine with
 * 64-pixel tiles and a weight table chosen by resolution, on a padded copy of the image.
 */
#include "fingerprint/matcher/image/tile_filter.h"

#include <algorithm>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/toolbox/binary_image.h"
#include "fingerprint/matcher/toolbox/fft.h"
#include "fingerprint/matcher/toolbox/filter_tables.h"

namespace {

constexpr uint32_t kStageBadArgument = 7;
constexpr uint32_t kStageUnsupportedResolution = 13;
// Right shift after the inverse transform, by log2 of the tile size.
constexpr uint32_t kInverseShift[8] = {0, 0, 0, 0, 4, 2, 0, 0};
constexpr uint32_t kBandpassPadding = 4;

// Adapter to the forward callback's signature; the tile size argument goes unused because the
// transform is fixed at 32.
void Forward32(const int32_t* tile, int32_t* re, int32_t* im, uint32_t) {
  kq_fft2d_32(tile, re, im);
}
void Forward64(const int32_t* tile, int32_t* re, int32_t* im, uint32_t) {
  kq_fft2d_64(tile, re, im);
}

// Blends tile value t into the output value o with weight w / 256 for the tile.
uint8_t Blend(uint8_t o, uint8_t t, int64_t w) {
  // The +128 rounds the shift: o = 100, t = 200, w = 64 gives 100 + (6528 >> 8) = 125.
  const int64_t v = o + ((w * (int64_t{t} - o) + 128) >> 8);
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

// Origins of the tiles along one axis: count and step as in the tiling rule.
struct Axis {
  uint32_t count, step;
};
// Both divisions round up. With size 100, n 64 and o 32 the count is 3 and the step 18, so tiles
// start at 0, 18 and 36 and really overlap by 46, more than requested. A size equal to n gives one
// tile and step 0, which also avoids dividing by zero.
Axis TileAxis(uint32_t size, uint32_t n, uint32_t o) {
  const int64_t s = n - o;
  const int64_t count = (int64_t{size} - 1 + s - o) / s;
  const int64_t step = count > 1 ? (int64_t{size} - 2 - n + count) / (count - 1) : 0;
  return {static_cast<uint32_t>(std::max<int64_t>(count, 1)), static_cast<uint32_t>(step)};
}

}  // namespace

// The tile bytes, the samples and three half-spectrum planes, plus 4 bytes that cover the
// alignment pad of at most 3. A filter that needs scratch memory must be given a larger workspace.
uint32_t kq_img_tile_filter_workspace(uint32_t n) {
  return n * (n + 4 * (3 * (n / 2 + 1) + n)) + 4;
}

uint32_t kq_img_tile_filter(uint8_t* output, const uint8_t* input, uint32_t height,
                            uint32_t width, uint32_t overlap, uint8_t* workspace,
                            uint32_t workspace_size, uint32_t l, kq_tile_forward_fn forward,
                            kq_tile_inverse_fn inverse, kq_spectrum_filter_fn filter,
                            const void* context) {
  if (l != 5 && l != 6) return kStageBadArgument;
  const uint32_t n = 1u << l, half = n / 2 + 1;
  // Keeps the tile advance n - o at least 1, since TileAxis divides by it.
  const uint32_t o = std::min(overlap, n - 1);
  if (n > height || n > width) return KQ_STAGE_IMAGE_TOO_SMALL;
  const uintptr_t misalign = reinterpret_cast<uintptr_t>(workspace) & 3;
  // The int32_t planes start n * n bytes after the tile, a multiple of 4, so aligning the tile
  // aligns them too.
  const uint32_t pad = misalign == 0 ? 0 : static_cast<uint32_t>(4 - misalign);
  const uint32_t layout = n * n + 4 * n * n + 3 * 4 * n * half;
  // Testing the pad first keeps the unsigned subtraction from wrapping.
  if (workspace == nullptr || workspace_size < pad || workspace_size - pad < layout) {
    return KQ_STAGE_WORKSPACE_TOO_SMALL;
  }
  uint8_t* tile = workspace + pad;
  auto* samples = reinterpret_cast<int32_t*>(tile + n * n);
  int32_t* re = samples + n * n;
  int32_t* im = re + n * half;
  int32_t* scratch = im + n * half;
  uint8_t* callback_scratch = reinterpret_cast<uint8_t*>(scratch + n * half);
  const uint32_t callback_size = workspace_size - pad - layout;
  const uint32_t k = kInverseShift[l];

  const Axis ay = TileAxis(height, n, o), ax = TileAxis(width, n, o);
  uint32_t status = KQ_STAGE_OK;
  for (uint32_t a = 0; a < ay.count; ++a) {
    // The last tile is pinned to the image edge, so rounding in the step leaves no uncovered rows.
    const uint32_t y0 = a + 1 == ay.count ? height - n : std::min(a * ay.step, height - n);
    // The first tile has no ramp and is copied outright, so output pixels are written before any
    // blend reads them.
    const uint32_t oy = a == 0 ? 0 : n - std::min(ay.step, n);
    const int64_t qy = 65536 / (oy + 1);
    for (uint32_t b = 0; b < ax.count; ++b) {
      const uint32_t x0 = b + 1 == ax.count ? width - n : std::min(b * ax.step, width - n);
      const uint32_t ox = b == 0 ? 0 : n - std::min(ax.step, n);
      const int64_t qx = 65536 / (ox + 1);
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* row = input + size_t{y0 + i} * width + x0;
        for (uint32_t j = 0; j < n; ++j) samples[i * n + j] = (int32_t{row[j]} - 128) * 4096;
      }
      forward(samples, re, im, n);
      status = filter(re, im, n, callback_scratch, callback_size, context);
      // Stops at once, leaving the output only partly written.
      if (status != KQ_STAGE_OK) return status;
      inverse(re, im, samples, scratch);
      for (uint32_t i = 0; i < n * n; ++i) {
        // Adds back the 128 removed before the transform, scaled by the remaining gain, and
        // rounds. With k = 4 a sample of 160 gives 2216 >> 4 = 138.
        const int64_t v = (int64_t{samples[i]} + (int64_t{128} << k) + ((1 << k) >> 1)) >> k;
        tile[i] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
      }
      const int64_t corner = (qy * qx) >> 16;
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* out = output + size_t{y0 + i} * width + x0;
        const uint8_t* t = tile + i * n;
        for (uint32_t j = 0; j < n; ++j) {
          if (i >= oy && j >= ox) {
            out[j] = t[j];
          } else if (j >= ox) {
            // The ramp stays strictly between old and new: for oy = 32, qy is 1985 and the weights
            // run from 7 to 248 of 256.
            out[j] = Blend(out[j], t[j], ((i + 1) * qy) >> 8);
          } else if (i >= oy) {
            out[j] = Blend(out[j], t[j], ((j + 1) * qx) >> 8);
          } else {
            // In the corner both ramps multiply, so the weight grows with distance from either
            // edge.
            out[j] = Blend(out[j], t[j], (int64_t{i + 1} * (j + 1) * corner) >> 8);
          }
        }
      }
    }
  }
  return status;
}

uint32_t kq_img_tile_filter32(uint8_t* output, const uint8_t* input, uint32_t height,
                              uint32_t width, uint32_t overlap, uint8_t* workspace,
                              uint32_t workspace_size, kq_spectrum_filter_fn filter,
                              const void* context) {
  return kq_img_tile_filter(output, input, height, width, overlap, workspace, workspace_size, 5,
                            Forward32, kq_ifft2d_32, filter, context);
}

uint32_t kq_img_tile_filter64(uint8_t* output, const uint8_t* input, uint32_t height,
                              uint32_t width, uint32_t overlap, uint8_t* workspace,
                              uint32_t workspace_size, kq_spectrum_filter_fn filter,
                              const void* context) {
  return kq_img_tile_filter(output, input, height, width, overlap, workspace, workspace_size, 6,
                            Forward64, kq_ifft2d_64, filter, context);
}

uint32_t kq_fft_weight_filter(int32_t* re, int32_t* im, uint32_t n, uint8_t* /*scratch*/,
                              uint32_t /*scratch_size*/, const void* weights) {
  const auto* w = static_cast<const uint8_t*>(weights);
  const uint32_t count = n * (n / 2 + 1);
  for (uint32_t i = 0; i < count; ++i) {
    // Weight 255 keeps the coefficient unchanged and 127 halves it; 0 still leaves 1/256. The
    // product needs 64 bits before the shift.
    re[i] = static_cast<int32_t>((int64_t{re[i]} * (w[i] + 1)) >> 8);
    im[i] = static_cast<int32_t>((int64_t{im[i]} * (w[i] + 1)) >> 8);
  }
  return KQ_STAGE_OK;
}

uint32_t kq_img_bandpass_enhance(const uint8_t* image, uint32_t height, uint32_t width,
                                 uint32_t resolution, uint8_t* out) {
  const uint8_t* weights = nullptr;
  if (resolution >= 323 && resolution <= 355) {
    weights = kq_tables::kBandpass338;
  } else if (resolution >= 358 && resolution <= 390) {
    weights = kq_tables::kBandpass374;
  } else if (resolution >= 492 && resolution <= 524) {
    weights = kq_tables::kBandpass508;
  } else if (resolution >= 984 && resolution <= 1016) {
    weights = kq_tables::kBandpass1000;
  } else {
    // Resolutions between the bands, such as 356 or 400, are refused before anything is allocated.
    return kStageUnsupportedResolution;
  }
  const uint32_t rows = height + 2 * kBandpassPadding, columns = width + 2 * kBandpassPadding;
  // The padding adds 8 to each side length, so the smallest accepted image is 56 x 56.
  if (rows < 64 || columns < 64) return KQ_STAGE_IMAGE_TOO_SMALL;
  const size_t n = size_t{rows} * columns;
  const uint32_t workspace_size = kq_img_tile_filter_workspace(64);
  auto* padded = static_cast<uint8_t*>(kq_malloc(n));
  auto* filtered = static_cast<uint8_t*>(kq_malloc(n));
  auto* workspace = static_cast<uint8_t*>(kq_malloc(workspace_size));
  if (kq_check_allocations(padded, filtered, workspace, nullptr, nullptr, nullptr, nullptr, 3)) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  kq_img_extend_smooth(image, height, width, rows, columns, kBandpassPadding, kBandpassPadding,
                       padded);
  // The minimum workspace is enough here because kq_fft_weight_filter ignores its scratch area.
  const uint32_t status = kq_img_tile_filter64(filtered, padded, rows, columns, 32, workspace,
                                               workspace_size, kq_fft_weight_filter, weights);
  // On failure out is left untouched, while the buffers below are freed either way.
  if (status == KQ_STAGE_OK) {
    std::memcpy(padded, filtered, n);
    kq_img_copy_window_centred(padded, rows, columns, height, width, out);
  }
  kq_free(padded);
  kq_free(filtered);
  kq_free(workspace);
  return status;
}
