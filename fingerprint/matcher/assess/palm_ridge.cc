// Palm ridge chain: normalisation, orientation map, oriented smoothing and the whole chain.
#include "fingerprint/matcher/assess/palm_ridge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/assess/palm_binarise.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/image/box_filter.h"

namespace {

constexpr uint32_t kMaxOrientationRadius = 18;
constexpr int32_t kLastInsideRow = 160;

// The four absolute differences of interior pixel (x, y): horizontal, diagonal, vertical
// and anti-diagonal.
void Differences(const uint8_t* p, int32_t w, int32_t x, int32_t y, int32_t out[4]) {
  const int32_t v = p[y * w + x];
  out[0] = std::abs(v - p[y * w + x - 1]);
  out[1] = std::abs(v - p[(y - 1) * w + x - 1]);
  out[2] = std::abs(v - p[(y - 1) * w + x]);
  out[3] = std::abs(v - p[(y - 1) * w + x + 1]);
}

// Adds sign times the column sums of column x over rows y0..y1 to s. For radius <= 18 a
// column sum is at most 37 * 255, so it never wraps as a signed 16-bit value.
void AddColumn(const uint8_t* p, int32_t w, int32_t x, int32_t y0, int32_t y1, int32_t sign, int32_t s[4]) {
  for (int32_t y = y0; y <= y1; ++y) {
    int32_t d[4];
    Differences(p, w, x, y, d);
    for (int i = 0; i < 4; ++i) s[i] += sign * d[i];
  }
}

uint8_t OrientationCode(const int32_t sums[4]) {
  const int32_t v[4] = {sums[0], (181 * sums[1]) >> 8, sums[2], (181 * sums[3]) >> 8};
  const int32_t smax = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
  int k = 0;
  int32_t best = 0;
  for (int i = 0; i < 4; ++i) {
    const int32_t m = (v[i] + v[(i + 1) % 4]) >> 1;
    if (i == 0 || m < best) {
      best = m;
      k = i;
    }
  }
  const int32_t d = v[0] + v[1] + v[2] + v[3] - 4 * smax;
  if (d == 0) return KQ_NO_ORIENTATION;
  const int32_t t = 16 * ((v[(k + 1) % 4] - v[k]) + 3 * (v[(k + 2) % 4] - v[(k + 3) % 4])) / d;
  // A code below 0 would wrap into 128..255 and read as another direction.
  return static_cast<uint8_t>(std::clamp(t + 32 * k + 16, 0, 126));
}

uint8_t SampleOrZero(const uint8_t* src, int32_t w, int32_t h, int32_t x, int32_t y) {
  return (x < 0 || y < 0 || x >= w || y >= h) ? 0 : src[y * w + x];
}

enum class Region { kInterior, kTop, kBottom, kLeft, kRight };

// One oriented sum of src at (x, y) for orientation code c (0..126).
uint8_t OrientedValue(const uint8_t* src, int32_t w, int32_t h, int32_t x, int32_t y, uint32_t c, Region region) {
  const bool mirrored = c > 64;
  const uint32_t row = mirrored ? 128 - c : c;
  int32_t sum = 8 * src[y * w + x];
  for (uint32_t g = 0; g < KQ_ORIENTED_KERNEL_GROUPS; ++g) {
    const int32_t weight = 8 - static_cast<int32_t>(g);
    int32_t group_sum = 0;
    for (uint16_t i = kq_oriented_kernel.start[row][g]; i < kq_oriented_kernel_group_end(row, g); ++i) {
      const int32_t dy = kq_oriented_kernel.dy[i];
      const int32_t dx = kq_oriented_kernel.dx[i];
      // (ax, ay) is the offset after mirroring: codes above 64 negate dy.
      const int32_t ay = mirrored ? -dy : dy;
      switch (region) {
        case Region::kInterior:
          group_sum += SampleOrZero(src, w, h, x + dx, y + ay) + SampleOrZero(src, w, h, x - dx, y - ay);
          break;
        case Region::kTop:  // the half that points down
          group_sum += mirrored ? SampleOrZero(src, w, h, x - dx, y + dy) : SampleOrZero(src, w, h, x + dx, y + dy);
          break;
        case Region::kBottom:  // the half that points up
          group_sum += mirrored ? SampleOrZero(src, w, h, x + dx, y - dy) : SampleOrZero(src, w, h, x - dx, y - dy);
          break;
        case Region::kLeft:  // the half that points right
          group_sum += SampleOrZero(src, w, h, x + dx, y + ay);
          break;
        case Region::kRight:  // the half that points left
          group_sum += SampleOrZero(src, w, h, x - dx, y - ay);
          break;
      }
    }
    sum += weight * group_sum;
  }
  return static_cast<uint8_t>(region == Region::kInterior ? sum >> 7 : sum / 68);
}

}  // namespace

uint16_t kq_oriented_kernel_group_end(uint32_t row, uint32_t group) {
  if (group + 1 < KQ_ORIENTED_KERNEL_GROUPS) return kq_oriented_kernel.start[row][group + 1];
  if (row + 1 < KQ_ORIENTED_KERNEL_ROWS) return kq_oriented_kernel.start[row + 1][0];
  return static_cast<uint16_t>(KQ_ORIENTED_KERNEL_OFFSETS);
}

uint32_t kq_span_contains_any_row(const kq_span* spans, int32_t x, int32_t y) {
  if (spans == nullptr || y < 0) return 0;
  const kq_span& s = spans[y >> 1];
  return s.right > 0 && s.left >= 0 && s.right > s.left && x >= s.left && x <= s.right ? 1 : 0;
}

void kq_palm_normalise(uint8_t* image, uint8_t* scratch1, uint8_t* scratch2, uint8_t* scratch3, uint32_t width,
                       uint32_t height) {
  kq_img_local_contrast_normalise(image, scratch1, scratch2, scratch3, width, height);
}

void kq_orientation_map(const uint8_t* src, uint8_t* dst, uint8_t* ring, uint32_t width, uint32_t height,
                        uint32_t radius) {
  // The window sums are formed per row from direct column sums, the same values as the
  // ring-buffer form, without the ring: the chain's image-sized buffer holds only
  // 4 x 33 rows of images up to 193 pixels wide, and wider ones would overrun it.
  (void)ring;
  if (radius > kMaxOrientationRadius || src == nullptr || dst == nullptr || width < 3 || height < 3) return;
  const int32_t r = static_cast<int32_t>(radius);
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  for (int32_t y = 0; y < h; ++y) {
    const int32_t y0 = std::max(1, y - r);
    const int32_t y1 = std::min(h - 2, y + r);
    int32_t s[4] = {0, 0, 0, 0};
    int32_t left = 1;    // first column in s
    int32_t right = 0;   // last column in s
    for (int32_t x = 0; x < w; ++x) {
      const int32_t x0 = std::max(1, x - r);
      const int32_t x1 = std::min(w - 2, x + r);
      while (right < x1) AddColumn(src, w, ++right, y0, y1, 1, s);
      while (left < x0) AddColumn(src, w, left++, y0, y1, -1, s);
      dst[y * w + x] = y0 <= y1 ? OrientationCode(s) : KQ_NO_ORIENTATION;
    }
  }
}

void kq_oriented_smooth(const uint8_t* src, uint8_t* dst, const uint8_t* orientation, const uint8_t* fallback,
                        const kq_span* spans, uint32_t width, uint32_t height, uint32_t border) {
  if (src == nullptr || dst == nullptr || orientation == nullptr || fallback == nullptr || spans == nullptr) return;
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  const int32_t b = static_cast<int32_t>(std::min<uint32_t>(border, 0x7FFF));
  for (int32_t y = 0; y < h; ++y) {
    const bool top = y < b;
    const bool bottom = y >= h - b;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = y * w + x;
      const bool inside = y <= kLastInsideRow && kq_span_contains_any_row(spans, x, y) != 0;
      const bool left = x < b;
      const bool right = x >= w - b;
      if ((top || bottom) && (left || right)) {
        dst[i] = inside ? fallback[i] : 255;
        continue;
      }
      const uint32_t c = orientation[i] & 127u;
      if (c == KQ_NO_ORIENTATION || !inside) {
        dst[i] = 255;
        continue;
      }
      const Region region = top      ? Region::kTop
                            : bottom ? Region::kBottom
                            : left   ? Region::kLeft
                            : right  ? Region::kRight
                                     : Region::kInterior;
      dst[i] = OrientedValue(src, w, h, x, y, c, region);
    }
  }
}

kq_status kq_palm_ridge_image(uint8_t* image, uint8_t* mask_out, uint32_t width, uint32_t height) {
  if (image == nullptr || mask_out == nullptr || width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 ||
      static_cast<uint64_t>(width) * height > KQ_REGION_MAX_PIXELS) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  uint8_t* t1 = static_cast<uint8_t*>(kq_malloc(KQ_REGION_MAX_PIXELS));
  uint8_t* t2 = static_cast<uint8_t*>(kq_malloc(KQ_REGION_MAX_PIXELS));
  uint8_t* t3 = static_cast<uint8_t*>(kq_malloc(KQ_REGION_MAX_PIXELS));
  kq_span* spans = static_cast<kq_span*>(kq_malloc(sizeof(kq_span) * KQ_SPAN_COUNT));
  kq_status status = KQ_STATUS_OUT_OF_MEMORY;
  if (t1 != nullptr && t2 != nullptr && t3 != nullptr && spans != nullptr) {
    const size_t n = static_cast<size_t>(width) * height;
    // Region mask and spans.
    kq_region_mask_and_spans(image, width, height, t1, t2, t3, spans);
    std::memcpy(mask_out, t1, n);
    // Normalise, orient and smooth along the ridges.
    kq_palm_normalise(image, t3, t2, t1, width, height);
    kq_orientation_map(image, t2, t1, width, height, 16);
    kq_img_mean3x3_round_u8(image, t1, width, height);
    kq_oriented_smooth(image, t3, t2, t1, spans, width, height, 6);
    // Binarise, clean up and thin.
    kq_binarise_two_means(t3, image, t1, width, height, 4, 7);
    const int8_t g = kq_edge_density(image, t1, t2, spans, width, height);
    kq_binarise_adaptive(t3, image, t1, t2, width, height, 3, 5, g > 42 ? 7 : 9);
    kq_ridge_cleanup(image, t1, width, height);
    kq_thin(image, width, height);
    status = KQ_STATUS_OK;
  }
  kq_free(t1);
  kq_free(t2);
  kq_free(t3);
  kq_free(spans);
  return status;
}
