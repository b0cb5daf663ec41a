/*
 * Builds each output by computing, for every destination sample, which source sample belongs
 * there, then copying it. Frame operations do the luma plane byte by byte first and the chroma
 * plane after it, moving V and U together through CopyPair so that a pair is not split or swapped.
 * Scaling takes its indices from two NearestMap tables, while the rotations derive theirs from row
 * and column.
 */
#include "camera_effects/refocus/nv21_image.h"

#include <stddef.h>

#include <vector>

namespace {

// Nearest source index of each destination index: index x ratio in single precision,
// truncated, as the phone's scaler has always mapped them.
std::vector<uint16_t> NearestMap(uint16_t dst_size, uint16_t src_size) {
  // Going from 6 to 4 gives a ratio of 1.5 and the map 0, 1, 3, 4. A destination size of 0 gives
  // an empty map.
  std::vector<uint16_t> map(dst_size);
  const float ratio = static_cast<float>(src_size) / static_cast<float>(dst_size);
  for (uint16_t i = 0; i < dst_size; ++i) {
    map[i] = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<float>(i) * ratio));
  }
  return map;
}

void CopyPair(uint8_t* dst, size_t to, const uint8_t* src, size_t from) {
  dst[to] = src[from];
  dst[to + 1] = src[from + 1];
}

}  // namespace

extern "C" {

int ScaleNV21(uint8_t* dst, uint16_t dst_width, uint16_t dst_height, const uint8_t* src,
              uint16_t src_width, uint16_t src_height, uint32_t src_size) {
  if (dst == nullptr || src == nullptr) return 0;
  // Computed in double because the product of two 16-bit sides can exceed an int. A 4 x 2 source
  // needs 12 bytes.
  if (static_cast<double>(src_width) * src_height * 1.5 > static_cast<double>(src_size)) return 0;
  const std::vector<uint16_t> xmap = NearestMap(dst_width, src_width);
  const std::vector<uint16_t> ymap = NearestMap(dst_height, src_height);
  const size_t src_luma = size_t(src_width) * src_height;
  const size_t dst_luma = size_t(dst_width) * dst_height;
  for (size_t y = 0; y < dst_height; ++y) {
    for (size_t x = 0; x < dst_width; ++x) {
      const size_t i = size_t(ymap[y]) * src_width + xmap[x];
      if (i < src_luma) dst[y * dst_width + x] = src[i];
    }
  }
  for (size_t j = 0; j < size_t(dst_height / 2); ++j) {
    for (size_t k = 0; k < size_t(dst_width / 2); ++k) {
      // Chroma row 2 x (ymap / 2) of the source, pair xmap: the V, U order is kept.
      const size_t i = size_t(ymap[j] >> 1) * src_width + xmap[k];
      const size_t from = src_luma + 2 * i;
      // The second test keeps both bytes of the pair inside src_size. A row map value of 5 reads
      // chroma row 4, since the shift and the doubling round it down to even.
      if (i + 1 < src_luma / 2 && from + 1 < src_size) {
        CopyPair(dst, dst_luma + j * dst_width + 2 * k, src, from);
      }
    }
  }
  return 1;
}

int NV21Rotate180(uint8_t* dst, const uint8_t* src, int width, int height) {
  // The result is 1 here too, so it does not tell a caller that dst was written.
  if (dst == nullptr || src == nullptr || width <= 0 || height <= 0) return 1;  // nothing to do
  const size_t w = size_t(width), h = size_t(height), luma = w * h;
  for (size_t k = 0; k < luma; ++k) dst[k] = src[luma - 1 - k];
  for (size_t r = 0; r < h / 2; ++r) {
    for (size_t c = 0; c < w / 2; ++c) {
      // In a 4 x 2 frame the first pair, at byte 8, comes from byte 10.
      CopyPair(dst, luma + r * w + 2 * c, src, luma + (h / 2 - 1 - r) * w + 2 * (w / 2 - 1 - c));
    }
  }
  return 1;
}

int NV21Rotate90(uint8_t* dst, const uint8_t* src, int width, int height) {
  if (dst == nullptr || src == nullptr || width <= 0 || height <= 0) return 1;  // nothing to do
  const size_t w = size_t(width), h = size_t(height), luma = w * h;
  for (size_t r = 0; r < h; ++r) {
    // The destination stride is h. With w = 4 and h = 2, src[0] lands in dst[1] and src[4] in
    // dst[0].
    for (size_t c = 0; c < w; ++c) dst[c * h + h - 1 - r] = src[r * w + c];
  }
  if (width <= 1) return 1;
  for (size_t r = 0; r < h / 2; ++r) {
    for (size_t c = 0; c < w / 2; ++c) {
      CopyPair(dst, luma + c * h + 2 * (h / 2 - 1 - r), src, luma + r * w + 2 * c);
    }
  }
  return 1;
}

int DepthRotateCCW90(uint16_t* dst, const uint16_t* src, int width, int height) {
  if (dst == nullptr || src == nullptr || width <= 0 || height <= 0) return 0;
  const size_t w = size_t(width), h = size_t(height);
  for (size_t r = 0; r < h; ++r) {
    // The last column becomes the first row: with w = 3 and h = 2, src[2] goes to dst[0] and
    // src[0] to dst[4].
    for (size_t c = 0; c < w; ++c) dst[(w - 1 - c) * h + r] = src[r * w + c];
  }
  return 1;
}

int DepthRotateCCW180(uint16_t* dst, const uint16_t* src, int width, int height) {
  if (dst == nullptr || src == nullptr || width <= 0 || height <= 0) return 0;
  const size_t n = size_t(width) * size_t(height);
  for (size_t k = 0; k < n; ++k) dst[k] = src[n - 1 - k];
  return 1;
}

}  // extern "C"
