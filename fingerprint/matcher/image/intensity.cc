#include "fingerprint/matcher/image/intensity.h"

#include <algorithm>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/toolbox/byte_lanes.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

constexpr uint32_t kStageBadArgument = 7;
// The two-class iteration converges in a handful of steps; the cap only guards against an
// endless cycle between two thresholds more than 2 apart.
constexpr int kMaxThresholdSteps = 256;

size_t PixelCount(uint32_t height, uint32_t width) { return size_t{height} * width; }

// Normalises one pixel v against centre c with gain g (1/32 units) to target_mean (0..255):
// target_mean - g (c - v) / 32 at or below the centre, else target_mean + g (v - c) / 32,
// clipped to 0..255. The quotient of the non-negative product is a shift; without a branch,
// both sides are clipped at both ends, which changes nothing (below the centre the value is
// at most target_mean, above it at least target_mean).
uint8_t NormalisedPixel(int32_t v, int32_t c, uint32_t g, int32_t target_mean) {
  const uint32_t distance = static_cast<uint32_t>(v <= c ? c - v : v - c);
  const int64_t move = static_cast<int64_t>((uint64_t{g} * distance) >> 5);
  const int64_t o = v <= c ? target_mean - move : target_mean + move;
  return static_cast<uint8_t>(std::clamp<int64_t>(o, 0, 255));
}

// NormalisedPixel of n pixels against their own centres, eight at a time in 16-bit lanes (the
// compiler's generic vectors, so any target builds them), the rest one by one. The move
// (g d) >> 5 with d = |v - c| <= 255 only matters up to 256, where every target clips: a
// gain of 2^13 or more moves every d >= 1 by 256 or more, so the gain is capped there.
// With g = 256 h + l (h <= 32, l <= 255), (g d) >> 5 = 8 h d + ((l d) >> 5), each part and
// their sum below 2^16.
void NormaliseRun(const uint8_t* image, const uint8_t* centre, size_t n, uint32_t g,
                  int32_t target_mean, uint8_t* out) {
  typedef kq_internal::WordLanes Words;
  typedef uint16_t UnsignedWords __attribute__((vector_size(16)));
  typedef uint8_t Bytes8 __attribute__((vector_size(8)));
  const uint32_t capped = std::min<uint32_t>(g, 1u << 13);
  const uint16_t high = static_cast<uint16_t>(capped >> 8);
  const uint16_t low = static_cast<uint16_t>(capped & 255);
  static_assert(8u * 32 * 255 < 65536 && 8u * 31 * 255 + ((255u * 255) >> 5) < 65536,
                "the parts of the move fit 16-bit lanes");
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const Words v = kq_internal::WidenBytes(image + k);
    const Words c = kq_internal::WidenBytes(centre + k);
    const Words difference = v - c;
    const Words below = difference >> 15;  // -1 where v < c
    const UnsignedWords distance = (UnsignedWords)((difference ^ below) - below);
    UnsignedWords move = ((high * distance) << 3) + ((low * distance) >> 5);
    move = move > 256 ? UnsignedWords{} + 256 : move;
    Words o = static_cast<int16_t>(target_mean) + (((Words)move ^ below) - below);
    o = o < 0 ? Words{} : o;
    o = o > 255 ? Words{} + 255 : o;
    const Bytes8 bytes = __builtin_convertvector((UnsignedWords)o, Bytes8);
    std::memcpy(out + k, &bytes, sizeof(bytes));
  }
  for (; k < n; ++k) out[k] = NormalisedPixel(image[k], centre[k], g, target_mean);
}

// Removes the banding along lines (rows or columns): count lines of length pixels, line i
// pixel j at i * line_step + j * pixel_step.
uint32_t RemoveBanding(uint8_t* image, uint32_t count, uint32_t length, size_t line_step,
                       size_t pixel_step) {
  if (count < 2 || length == 0) return kStageBadArgument;
  auto* sums = static_cast<int64_t*>(kq_malloc(sizeof(int64_t) * count));
  if (sums == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    int64_t s = 0;
    for (uint32_t j = 0; j < length; ++j) s += image[i * line_step + j * pixel_step];
    sums[i] = s;
  }
  // Second differences with replicated ends, kept in place of the sums once used. Products
  // are 64-bit: row sums times their differences pass 2^31 on ordinary frames.
  int64_t a = 0, d2 = 0, previous = sums[0];
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t here = sums[i];
    const int64_t next = i + 1 < count ? sums[i + 1] : here;
    const int64_t d = 2 * here - previous - next;
    previous = here;
    sums[i] = d;
    a += here * d;
    d2 += d * d;
  }
  if (d2 != 0) {
    // k = trunc(a 2^16 / d2), split so that a 2^16 cannot overflow.
    const int64_t q = a / d2, r = a % d2;
    int64_t k = q * 65536;
    if (r > -(int64_t{1} << 47) && r < (int64_t{1} << 47)) {
      k += r * 65536 / d2;
    } else {
      k += r / (d2 >> 16);  // only for images far beyond any sensor frame
    }
    k /= length;
    for (uint32_t i = 0; i < count; ++i) {
      // 64-bit like the sums: a 32-bit product would wrap and flip the correction's sign.
      const int64_t correction = (k * sums[i] + 32768) >> 16;
      for (uint32_t j = 0; j < length; ++j) {
        uint8_t& v = image[i * line_step + j * pixel_step];
        v = static_cast<uint8_t>(std::clamp<int64_t>(v - correction, 0, 255));
      }
    }
  }
  kq_free(sums);
  return KQ_STAGE_OK;
}

}  // namespace

void kq_img_histogram(const uint8_t* image, uint32_t height, uint32_t width,
                      uint32_t histogram[256]) {
  std::memset(histogram, 0, 256 * sizeof(uint32_t));
  const size_t n = PixelCount(height, width);
  for (size_t i = 0; i < n; ++i) ++histogram[image[i]];
}

uint8_t kq_hist_mean(const uint32_t histogram[256], uint32_t n) {
  if (n == 0) return 0;
  uint64_t sum = 0;
  for (uint32_t level = 0; level < 256; ++level) sum += uint64_t{level} * histogram[level];
  return static_cast<uint8_t>(sum / n);
}

uint16_t kq_hist_variance(const uint32_t histogram[256], uint8_t mean, uint32_t n) {
  if (n == 0) return 0;
  uint64_t sum = 0;
  for (int32_t level = 0; level < 256; ++level) {
    const int64_t d = level - mean;
    sum += static_cast<uint64_t>(d * d) * histogram[level];
  }
  return static_cast<uint16_t>(sum / n);
}

void kq_hist_percentile_bounds(const uint32_t histogram[256], uint32_t p, uint8_t* low,
                               uint8_t* high) {
  uint64_t n = 0;
  for (int i = 0; i < 256; ++i) n += histogram[i];
  const uint64_t t = uint64_t{p} * n / 100;
  uint32_t lo = 0;
  uint64_t running = 0;
  for (uint32_t level = 0; level < 256; ++level) {
    running += histogram[level];
    if (running > t) {
      lo = level;
      break;
    }
  }
  running = 0;
  int32_t hi = -1;
  for (int32_t level = 255; level >= 0; --level) {
    running += histogram[level];
    if (running > t) {
      hi = level;
      break;
    }
  }
  if (hi < 0) {
    *low = static_cast<uint8_t>(lo);
    *high = lo == 0 ? 1 : 0;
    return;
  }
  if (static_cast<uint32_t>(hi) == lo) {
    *low = static_cast<uint8_t>(hi == 0 ? 0 : hi - 1);
    *high = static_cast<uint8_t>(hi == 0 ? 1 : hi);
    return;
  }
  *low = static_cast<uint8_t>(lo);
  *high = static_cast<uint8_t>(hi);
}

void kq_img_stretch(const uint8_t* image, uint32_t height, uint32_t width, uint8_t low,
                    uint8_t high, uint8_t* out) {
  // The span is an unsigned 32-bit divisor (bounds the wrong way round make it huge, so
  // every pixel maps to 0); an empty span (low = high, only from a direct call) gives a step
  // at low instead of a division by zero.
  const uint32_t span = static_cast<uint32_t>(int32_t{high} - int32_t{low});
  const size_t n = PixelCount(height, width);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = image[i];
    if (v <= low) {
      out[i] = 0;
    } else if (span == 0) {
      out[i] = 255;
    } else {
      out[i] = static_cast<uint8_t>(std::min(255u, 255u * ((v - low) & 0xFF) / span));
    }
  }
}

void kq_img_stretch_hist(const uint8_t* image, uint32_t height, uint32_t width,
                         const uint32_t histogram[256], uint32_t p, uint8_t* out) {
  uint8_t low = 0, high = 255;
  if (p <= 99) kq_hist_percentile_bounds(histogram, p, &low, &high);
  kq_img_stretch(image, height, width, low, high, out);
}

void kq_img_stretch_below(const uint8_t* image, uint32_t height, uint32_t width, uint32_t p,
                          uint32_t level, uint8_t* out) {
  uint32_t histogram[256];
  kq_img_histogram(image, height, width, histogram);
  for (uint32_t l = level; l < 256; ++l) histogram[l] = 0;
  kq_img_stretch_hist(image, height, width, histogram, p, out);
}

void kq_img_percentile_bounds(const uint8_t* image, uint32_t height, uint32_t width,
                              uint32_t p, uint8_t* low, uint8_t* high) {
  if (p > 99) return;
  uint32_t histogram[256];
  kq_img_histogram(image, height, width, histogram);
  kq_hist_percentile_bounds(histogram, p, low, high);
}

void kq_img_stretch_percentile(const uint8_t* image, uint32_t height, uint32_t width,
                               uint32_t p, uint8_t* out) {
  uint8_t low = 0, high = 255;
  kq_img_percentile_bounds(image, height, width, p, &low, &high);
  kq_img_stretch(image, height, width, low, high, out);
}

void kq_img_brighten(const uint8_t* image, uint32_t height, uint32_t width, uint32_t k,
                     uint8_t* out) {
  const uint32_t f = std::min(k, 100u);
  const size_t n = PixelCount(height, width);
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>(image[i] + f * (255u - image[i]) / 100u);
  }
}

uint32_t kq_normalisation_gain(uint32_t q) {
  const uint64_t scaled = uint64_t{q} * 256;
  if (scaled < (uint64_t{1} << 24)) return kq_isqrt_q14(q << 16);
  if (scaled < (uint64_t{1} << 28)) return 4 * kq_isqrt_q14(q << 12);
  return 16 * kq_isqrt_q14(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{q} << 8,
                                                                     0xFFFFFFFFu)));
}

void kq_img_normalise_global_with(const uint8_t* image, uint32_t height, uint32_t width,
                                  uint8_t mean, uint8_t target_mean, uint32_t variance,
                                  uint32_t target_variance, uint8_t* out) {
  uint32_t g = 0;
  if (variance != 0) {
    const uint64_t q = uint64_t{target_variance} * 256 / variance;
    g = kq_normalisation_gain(static_cast<uint32_t>(std::min<uint64_t>(q, 0xFFFFFFFFu)));
  }
  const size_t n = PixelCount(height, width);
  for (size_t i = 0; i < n; ++i) out[i] = NormalisedPixel(image[i], mean, g, target_mean);
}

void kq_img_normalise_global(const uint8_t* image, uint32_t height, uint32_t width,
                             uint8_t target, uint32_t target_deviation, uint8_t* out) {
  const size_t n = PixelCount(height, width);
  if (n == 0 || n > 0xFFFFFFFFu) return;
  uint32_t histogram[256];
  kq_img_histogram(image, height, width, histogram);
  const uint8_t m = kq_hist_mean(histogram, static_cast<uint32_t>(n));
  const uint16_t var = kq_hist_variance(histogram, m, static_cast<uint32_t>(n));
  kq_img_normalise_global_with(image, height, width, m, static_cast<uint8_t>((target + m) / 2),
                               var, target_deviation * target_deviation, out);
}

void kq_img_normalise_blocks(const uint8_t* image, uint32_t width, const uint8_t* block_mask,
                             uint32_t b, uint32_t grid_rows, uint32_t grid_columns,
                             uint8_t target_mean, uint32_t target_deviation,
                             const uint8_t* local_mean, const uint16_t* block_variance,
                             uint8_t* out) {
  const int32_t target_variance = static_cast<int32_t>((target_deviation * target_deviation) &
                                                       0xFFFF);
  for (uint32_t i = 0; i < grid_rows; ++i) {
    for (uint32_t j = 0; j < grid_columns; ++j) {
      const size_t cell = size_t{i} * grid_columns + j;
      uint32_t g = 0;
      if (block_mask[cell] != 0 && block_variance[cell] != 0) {
        g = kq_normalisation_gain(
            static_cast<uint32_t>(target_variance * 256 / int32_t{block_variance[cell]}));
      }
      const bool inside = block_mask[cell] != 0;
      for (uint32_t y = i * b; y < (i + 1) * b; ++y) {
        const size_t first = size_t{y} * width + size_t{j} * b;
        if (!inside) {
          std::memset(out + first, 255, b);
          continue;
        }
        NormaliseRun(image + first, local_mean + first, b, g, target_mean, out + first);
      }
    }
  }
}

uint32_t kq_img_normalise_local(const uint8_t* image, uint32_t height, uint32_t width,
                                const uint8_t* block_mask, uint32_t b, uint32_t grid_rows,
                                uint32_t grid_columns, uint8_t target_mean,
                                uint32_t target_deviation, uint8_t* out) {
  // The upsampling needs a 2 x 2 grid, and the grid must lie inside the image.
  if (b == 0 || grid_rows < 2 || grid_columns < 2 || uint64_t{grid_rows} * b > height ||
      uint64_t{grid_columns} * b > width) {
    return kStageBadArgument;
  }
  const size_t cells = size_t{grid_rows} * grid_columns;
  auto* means = static_cast<uint8_t*>(kq_malloc(cells));
  auto* local = static_cast<uint8_t*>(kq_malloc(PixelCount(height, width)));
  auto* variance = static_cast<uint16_t*>(kq_malloc(cells * sizeof(uint16_t)));
  if (kq_check_allocations(means, local, variance, nullptr, nullptr, nullptr, nullptr, 3)) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  kq_img_block_mean(image, height, width, b, grid_rows, grid_columns, means);
  uint32_t status = kq_img_masked_fill_u8(means, block_mask, grid_rows, grid_columns, means);
  if (status == KQ_STAGE_OK) {
    status = kq_img_upsample_blocks(means, grid_rows, grid_columns, b, local, height, width);
  }
  if (status == KQ_STAGE_OK) {
    kq_img_block_deviation(image, height, width, means, b, grid_rows, grid_columns, variance);
    status = kq_img_masked_fill_u16(variance, block_mask, grid_rows, grid_columns, variance);
  }
  if (status == KQ_STAGE_OK) {
    status = kq_img_mean3x3_u16(variance, grid_rows, grid_columns, variance);
  }
  if (status == KQ_STAGE_OK) {
    for (size_t c = 0; c < cells; ++c) variance[c] = std::max<uint16_t>(variance[c], 100);
    kq_img_normalise_blocks(image, width, block_mask, b, grid_rows, grid_columns, target_mean,
                            target_deviation, local, variance, out);
  }
  kq_free(means);
  kq_free(local);
  kq_free(variance);
  return status;
}

uint32_t kq_img_remove_row_banding(uint8_t* image, uint32_t height, uint32_t width) {
  return RemoveBanding(image, height, width, width, 1);
}

uint32_t kq_img_remove_column_banding(uint8_t* image, uint32_t height, uint32_t width) {
  return RemoveBanding(image, width, height, 1, width);
}

uint8_t kq_img_iterative_threshold(const uint8_t* image, uint32_t height, uint32_t width,
                                   uint8_t initial) {
  uint32_t histogram[256];
  kq_img_histogram(image, height, width, histogram);
  uint32_t t = initial;
  uint32_t next = t;
  for (int step = 0; step < kMaxThresholdSteps; ++step) {
    uint64_t sum_lo = 0, n_lo = 0, sum_hi = 0, n_hi = 0;
    for (uint32_t level = 0; level < 256; ++level) {
      if (level < t) {
        sum_lo += uint64_t{level} * histogram[level];
        n_lo += histogram[level];
      } else {
        sum_hi += uint64_t{level} * histogram[level];
        n_hi += histogram[level];
      }
    }
    const uint32_t m_lo = n_lo == 0 ? t : static_cast<uint32_t>(sum_lo / n_lo);
    const uint32_t m_hi = n_hi == 0 ? t : static_cast<uint32_t>(sum_hi / n_hi);
    next = (m_hi + 4 * m_lo) / 5;
    if ((next > t ? next - t : t - next) <= 2) break;
    t = next;
  }
  return static_cast<uint8_t>(next);
}
