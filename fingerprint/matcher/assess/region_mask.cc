// Region mask, texture measure and row spans of the palm classifier's front end.
#include "fingerprint/matcher/assess/region_mask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/image/box_filter.h"

namespace {

constexpr uint32_t kMaxRadius = 18;
constexpr uint32_t kMaxSpanPairs = KQ_SPAN_COUNT - 1;

// The four absolute differences of interior pixel (x, y), by plane.
uint8_t Difference(const uint8_t* p, uint32_t w, uint32_t x, uint32_t y, int plane) {
  const int32_t v = p[y * w + x];
  int32_t other = 0;
  // Planes 0 to 3 compare the pixel with its left, upper-left, upper and upper-right neighbours,
  // so consecutive planes lie 45 degrees apart. MeasureOf relies on that cyclic order. The reads
  // at x - 1, x + 1 and y - 1 need a pixel off the image border.
  switch (plane) {
    case 0: other = p[y * w + x - 1]; break;
    case 1: other = p[(y - 1) * w + x - 1]; break;
    case 2: other = p[(y - 1) * w + x]; break;
    default: other = p[(y - 1) * w + x + 1]; break;
  }
  return static_cast<uint8_t>(std::abs(v - other));
}

// Finds the cyclically adjacent pair of directions with the lowest mean, corrects the extremes
// from all four values and returns their ratio scaled to 127. Scaled sums of 1000, 600, 200, 600
// give k = 1, d = -1600, a numerator of -25600 and t = 16, hence e = 0 and 127 * 200 / 1000 = 25.
uint8_t MeasureOf(const int16_t sums[4], uint8_t pixel, int32_t t_limit) {
  // 181 / 256 is about 1 / sqrt(2): diagonal neighbours lie sqrt(2) times farther apart, so their
  // sums are scaled down before being compared with the other two.
  int32_t v[4] = {sums[0], (181 * sums[1]) >> 8, sums[2], (181 * sums[3]) >> 8};
  int32_t smin = std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
  int32_t smax = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
  int k = 0;
  uint16_t best = 0xFFFF;
  for (int i = 0; i < 4; ++i) {
    uint16_t m = static_cast<uint16_t>(static_cast<uint16_t>(v[i] + v[(i + 1) % 4]) >> 1);
    if (i == 0 || m < best) {
      best = m;
      k = i;
    }
  }
  const int16_t d = static_cast<int16_t>(v[0] + v[1] + v[2] + v[3] - 4 * smax);
  // Four equal sums have no direction and make d zero, so this test must stay ahead of the
  // division by d.
  if (d == 0) return 255;
  if (smax < t_limit) return 255;
  if (smax - smin < (t_limit >> 4)) return 255;
  const int16_t numerator =
      static_cast<int16_t>(16 * (3 * (v[(k + 2) % 4] - v[(k + 3) % 4]) + (v[(k + 1) % 4] - v[k])));
  const int32_t t = numerator / d;
  // e widens the spread at both ends: it is taken off smin and added to smax. At t = 0 it is half
  // of smax - smin, at t = 16 or -16 nothing. When it exceeds smin the result is held at 0.
  const int16_t e = static_cast<int16_t>((16 - std::abs(t)) * (smax - smin) / 32);
  if (smax + e == 0 || pixel > 250) return 255;
  if (e > smin) return 0;
  return static_cast<uint8_t>(127 * (smin - e) / (smax + e));
}

}  // namespace

void kq_img_halve_u8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
  const uint32_t hw = width / 2;
  for (uint32_t y = 0; y < height / 2; ++y) {
    for (uint32_t x = 0; x < hw; ++x) {
      const uint8_t* p = src + (2 * y) * width + 2 * x;
      // The 2 rounds to nearest: 1, 2, 2, 2 sum to 7 and give 2, not 1.
      dst[y * hw + x] = static_cast<uint8_t>((p[0] + p[1] + p[width] + p[width + 1] + 2) >> 2);
    }
  }
}

void kq_img_double_u8(const uint8_t* src, uint8_t* dst, uint32_t half_width, uint32_t half_height) {
  const uint32_t w = 2 * half_width;
  for (uint32_t y = 0; y < 2 * half_height; ++y) {
    // Each source pixel fills a 2 x 2 cell. Source rows are read again after output has been
    // written, so the buffers must not overlap.
    for (uint32_t x = 0; x < w; ++x) dst[y * w + x] = src[(y / 2) * half_width + x / 2];
  }
}

void kq_texture_measure(const uint8_t* src, uint8_t* dst, uint8_t* ring, uint32_t width, uint32_t height,
                        uint32_t radius, uint32_t strength) {
  if (radius > kMaxRadius || src == nullptr || dst == nullptr || ring == nullptr || width < 3 || height < 3) return;
  const int32_t r = static_cast<int32_t>(radius);
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  // The limit is for the whole window and does not shrink where the window is clipped. With radius
  // 10 and strength 5 it is 500: a full window of 441 pixels needs a mean difference just above 1,
  // the 100 pixels left at a corner need 5.
  const int32_t t_limit = r * r * static_cast<int32_t>(strength);
  // Window sums over the clipped window, in 16-bit wrapping arithmetic. They equal the
  // incremental ring-buffer sums: sums modulo 2^16 do not depend on the order of additions
  // and removals. The caller's ring buffer is not used: its size is not passed, and the
  // image-sized buffers the callers hand over hold 4 (2r + 1) rows only of narrow images.
  for (int32_t y = 0; y < h; ++y) {
    // Clipping to 1 .. h - 2 keeps Difference inside the image. With radius 0 a border pixel has
    // an empty window, whose zero sums measure as 255.
    const int32_t y0 = std::max(1, y - r);
    const int32_t y1 = std::min(h - 2, y + r);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t x0 = std::max(1, x - r);
      const int32_t x1 = std::min(w - 2, x + r);
      uint16_t s[4] = {0, 0, 0, 0};
      for (int32_t yy = y0; yy <= y1; ++yy) {
        for (int32_t xx = x0; xx <= x1; ++xx) {
          for (int plane = 0; plane < 4; ++plane) {
            s[plane] = static_cast<uint16_t>(
                s[plane] + Difference(src, width, static_cast<uint32_t>(xx), static_cast<uint32_t>(yy), plane));
          }
        }
      }
      const int16_t sums[4] = {static_cast<int16_t>(s[0]), static_cast<int16_t>(s[1]), static_cast<int16_t>(s[2]),
                               static_cast<int16_t>(s[3])};
      dst[y * w + x] = MeasureOf(sums, src[y * w + x], t_limit);
    }
  }
}

void kq_region_mask_from_measure(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                 uint32_t radius, uint32_t threshold) {
  if (src == nullptr || dst == nullptr || width == 0 || height == 0) return;
  const int32_t r = static_cast<int32_t>(radius);
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  // Sixty percent of the full window: 21 * 126 / 10 = 264 of 441 pixels for radius 10. The figure
  // stays the same where the window is clipped, so pixels near the border need a denser
  // neighbourhood.
  const uint16_t need = static_cast<uint16_t>((2 * r + 1) * (12 * r + 6) / 10);
  // The loops below skip the outermost rows and columns, which therefore keep the outside value
  // set here.
  std::memset(dst, 255, static_cast<size_t>(width) * height);
  auto below = [&](int32_t x, int32_t y) -> uint16_t { return src[y * w + x] < threshold ? 1 : 0; };
  // Column counts over the window's rows, updated from row to row, and the window count
  // along each row from them, both 16-bit.
  auto* counts = static_cast<uint16_t*>(kq_malloc(sizeof(uint16_t) * width));
  if (counts == nullptr) {
    // Without room for the column counts, the same counts window by window.
    for (int32_t y = 1; y < h - 1; ++y) {
      for (int32_t x = 1; x < w - 1; ++x) {
        uint16_t n = 0;
        for (int32_t yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
          for (int32_t xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
            n = static_cast<uint16_t>(n + below(xx, yy));
          }
        }
        dst[y * w + x] = n < need ? 255 : 0;
      }
    }
    return;
  }
  std::memset(counts, 0, sizeof(uint16_t) * width);
  auto add_row = [&](int32_t y, int32_t sign) {
    for (int32_t x = 0; x < w; ++x) counts[x] = static_cast<uint16_t>(counts[x] + sign * below(x, y));
  };
  // Rows 0 .. r are the window of row 0; each later row adds y + r and drops y - r - 1.
  for (int32_t y = 0; y <= std::min(h - 1, r); ++y) add_row(y, 1);
  for (int32_t y = 1; y < h - 1; ++y) {
    if (y + r <= h - 1) add_row(y + r, 1);
    if (y - r - 1 >= 0) add_row(y - r - 1, -1);
    uint16_t n = 0;
    // Starts the running count for x = 1. For radius 10 that is columns 0 to 11; later, x = 12
    // adds column 22 and drops column 1.
    for (int32_t x = 0; x <= std::min(w - 1, r + 1); ++x) n = static_cast<uint16_t>(n + counts[x]);
    for (int32_t x = 1; x < w - 1; ++x) {
      if (x > 1) {
        if (x + r <= w - 1) n = static_cast<uint16_t>(n + counts[x + r]);
        if (x - r - 1 >= 0) n = static_cast<uint16_t>(n - counts[x - r - 1]);
      }
      dst[y * w + x] = n < need ? 255 : 0;
    }
  }
  kq_free(counts);
}

void kq_region_spans(const uint8_t* mask, kq_span* spans, uint32_t width, uint32_t height) {
  if (spans == nullptr) return;
  // Written before the size checks, so that an image too small for any pair still leaves an empty
  // first span.
  spans[0] = kq_span{0, 0};
  if (mask == nullptr || height <= 2 || width < 3) return;
  const int32_t w = static_cast<int32_t>(width);
  uint32_t k = 0;
  // The table needs room for one entry more than the pairs computed, at most 81. A height of 160
  // gives 79 pairs, from rows 1 to 157, and entry 79 closes the table for rows 158 and 159.
  for (; 2 * k + 1 < height - 1 && k < kMaxSpanPairs; ++k) {
    const uint8_t* row = mask + static_cast<size_t>(2 * k + 1) * width;
    int32_t left = -1;
    int32_t right = -1;
    for (int32_t x = 1; x <= w - 2; ++x) {
      if (row[x] != 255) {
        left = x;
        break;
      }
    }
    for (int32_t x = w - 2; x >= 2; --x) {
      if (row[x] != 255) {
        right = x;
        break;
      }
    }
    // Only the outermost inside pixels count, so gaps between them become part of the span. A row
    // with a single inside pixel gives an empty span.
    spans[k] = (left < 0 || right < 0 || left >= right) ? kq_span{0, 0}
                                                        : kq_span{static_cast<int16_t>(left), static_cast<int16_t>(right)};
  }
  spans[k] = kq_span{0, 0};
}

uint32_t kq_span_contains(const kq_span* spans, int32_t x, int32_t y) {
  // The cast turns a negative y into a large value that fails the test, and 160 >> 1 = 80 is the
  // last table entry. Entries after the closing one are not written by kq_region_spans, so y
  // should lie within the image.
  if (spans == nullptr || static_cast<uint16_t>(y) > 160) return 0;
  const kq_span& s = spans[static_cast<uint16_t>(y) >> 1];
  return s.right > 0 && s.left >= 0 && s.right > s.left && x >= s.left && x <= s.right ? 1 : 0;
}

void kq_region_mask_and_spans(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* mask,
                              uint8_t* measure, uint8_t* scratch, kq_span* spans) {
  const uint32_t hw = width / 2;
  const uint32_t hh = height / 2;
  kq_img_mean3x3_round_u8(pixels, scratch, width, height);
  kq_img_halve_u8(scratch, mask, width, height);
  // kq_texture_measure writes nothing when a half-size side is below 3; the fill then makes the
  // whole image count as outside.
  std::memset(measure, 255, KQ_REGION_MAX_PIXELS);
  kq_texture_measure(mask, measure, scratch, hw, hh, 10, 5);
  // The buffers swap roles because doubling cannot run in place: the half-size measure moves to
  // mask, and its full-size copy overwrites measure.
  std::memcpy(mask, measure, static_cast<size_t>(hw) * hh);
  kq_img_double_u8(mask, measure, hw, hh);
  // The 255 marker fails the threshold of 220. At radius 10, row 1 sees at most 12 * 21 = 252
  // pixels, fewer than the 264 needed, so the span of pair 0 comes out empty.
  kq_region_mask_from_measure(measure, mask, width, height, 10, 220);
  kq_region_spans(mask, spans, width, height);
}

kq_status kq_region_spans_from_image(const uint8_t* pixels, uint32_t width, uint32_t height, kq_span* spans) {
  if (pixels == nullptr || spans == nullptr || width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 ||
      static_cast<uint64_t>(width) * height > KQ_REGION_MAX_PIXELS) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  // Full-size buffers are needed even for small images, since the front end fills all 25,600 bytes
  // of one. On failure the spans stay untouched.
  uint8_t* a = static_cast<uint8_t*>(kq_malloc(KQ_REGION_MAX_PIXELS));
  uint8_t* b = static_cast<uint8_t*>(kq_malloc(KQ_REGION_MAX_PIXELS));
  uint8_t* c = static_cast<uint8_t*>(kq_malloc(KQ_REGION_MAX_PIXELS));
  kq_status status = KQ_STATUS_OUT_OF_MEMORY;
  if (a != nullptr && b != nullptr && c != nullptr) {
    kq_region_mask_and_spans(pixels, width, height, a, b, c, spans);
    status = KQ_STATUS_OK;
  }
  kq_free(a);
  kq_free(b);
  kq_free(c);
  return status;
}
