#include "fingerprint/matcher/image/box_filter.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"

namespace {

constexpr uint32_t kMaxRadius = 32;
// Output columns handled per strip; the column sums of one strip (plus its two margins of
// at most 32 columns) live on the stack, so images of any width need no heap.
constexpr uint32_t kStripColumns = 1024;

typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint16_t Sums8 __attribute__((vector_size(16)));
typedef int16_t SignedSums8 __attribute__((vector_size(16)));

// Adds (Sign = 1) or subtracts (Sign = -1) one image row into 16-bit column sums, eight
// columns per step.
template <int Sign>
void AccumulateRow(const uint8_t* row, uint16_t* sums, uint32_t count) {
  uint32_t c = 0;
  for (; c + 8 <= count; c += 8) {
    Bytes8 in;
    Sums8 acc;
    std::memcpy(&in, row + c, sizeof(in));
    std::memcpy(&acc, sums + c, sizeof(acc));
    const Sums8 wide = __builtin_convertvector(in, Sums8);
    acc = Sign > 0 ? acc + wide : acc - wide;
    std::memcpy(sums + c, &acc, sizeof(acc));
  }
  for (; c < count; ++c) {
    sums[c] = static_cast<uint16_t>(Sign > 0 ? sums[c] + row[c] : sums[c] - row[c]);
  }
}

// Adds one image row into 16-bit column sums and subtracts another, eight columns per step.
void SlideRows(const uint8_t* added, const uint8_t* removed, uint16_t* sums, uint32_t count) {
  uint32_t c = 0;
  for (; c + 8 <= count; c += 8) {
    Bytes8 in, out;
    Sums8 acc;
    std::memcpy(&in, added + c, sizeof(in));
    std::memcpy(&out, removed + c, sizeof(out));
    std::memcpy(&acc, sums + c, sizeof(acc));
    acc += __builtin_convertvector(in, Sums8) - __builtin_convertvector(out, Sums8);
    std::memcpy(sums + c, &acc, sizeof(acc));
  }
  for (; c < count; ++c) sums[c] = static_cast<uint16_t>(sums[c] + added[c] - removed[c]);
}

// A strip's column sums, indexed by absolute column. The strip's buffer starts at its first
// column; a pointer moved back by that column would point before the buffer, which is
// undefined.
class StripSums {
 public:
  StripSums(const uint16_t* sums, uint32_t first) : sums_(sums), first_(first) {}
  uint16_t operator[](uint32_t column) const { return sums_[column - first_]; }
  const uint16_t* at(uint32_t column) const { return sums_ + (column - first_); }

 private:
  const uint16_t* sums_;  // sums_[0] is column first_'s
  uint32_t first_;
};

// Walks the rows of strips of at most kStripColumns columns, keeping 16-bit column sums over
// the rows of each row's clipped window of radius r (65 x 255 fits), and calls
// row(y, x0, x1, sums, row_count) for output columns x0 .. x1 - 1 of row y; sums (StripSums)
// is indexed by absolute column and covers the clipped windows of those columns.
template <typename Row>
void ForEachWindowRow(const uint8_t* src, uint32_t columns, uint32_t rows, uint32_t r,
                      Row row) {
  uint16_t column_sums[kStripColumns + 2 * kMaxRadius];
  for (uint32_t x0 = 0; x0 < columns; x0 += kStripColumns) {
    const uint32_t x1 = std::min(columns, x0 + kStripColumns);
    const uint32_t c0 = x0 > r ? x0 - r : 0;
    const uint32_t c1 = std::min(columns, x1 + r);
    std::memset(column_sums, 0, (c1 - c0) * sizeof(uint16_t));
    for (uint32_t y = 0; y < std::min(rows, r + 1); ++y) {
      AccumulateRow<1>(src + static_cast<size_t>(y) * columns + c0, column_sums, c1 - c0);
    }
    for (uint32_t y = 0; y < rows; ++y) {
      const uint8_t* added =
          y > 0 && y + r < rows ? src + static_cast<size_t>(y + r) * columns + c0 : nullptr;
      const uint8_t* removed = y > r ? src + static_cast<size_t>(y - r - 1) * columns + c0 : nullptr;
      if (added != nullptr && removed != nullptr) {
        SlideRows(added, removed, column_sums, c1 - c0);
      } else if (added != nullptr) {
        AccumulateRow<1>(added, column_sums, c1 - c0);
      } else if (removed != nullptr) {
        AccumulateRow<-1>(removed, column_sums, c1 - c0);
      }
      const uint32_t row_count = std::min(rows - 1, y + r) - (y > r ? y - r : 0) + 1;
      row(y, x0, x1, StripSums(column_sums, c0), row_count);
    }
  }
}

// Calls emit(index, S, n) for every pixel with the sum S and count n of its clipped window
// of radius r. A sliding 32-bit row sum over the column sums keeps the cost independent of r.
template <typename Emit>
void ForEachWindowSum(const uint8_t* src, uint32_t columns, uint32_t rows, uint32_t r,
                      Emit emit) {
  ForEachWindowRow(src, columns, rows, r,
                   [&](uint32_t y, uint32_t x0, uint32_t x1, StripSums sums,
                       uint32_t row_count) {
                     // Window of x0: columns max(0, x0 - r) .. min(columns - 1, x0 + r).
                     const uint32_t lo = x0 > r ? x0 - r : 0;
                     const uint32_t hi = std::min(columns - 1, x0 + r);
                     uint32_t s = 0;
                     for (uint32_t c = lo; c <= hi; ++c) s += sums[c];
                     const size_t base = static_cast<size_t>(y) * columns;
                     for (uint32_t x = x0; x < x1; ++x) {
                       if (x > x0) {
                         if (x + r < columns) s += sums[x + r];
                         if (x > r) s -= sums[x - r - 1];
                       }
                       const uint32_t col_count =
                           std::min(columns - 1, x + r) - (x > r ? x - r : 0) + 1;
                       emit(base + x, s, row_count * col_count);
                     }
                   });
}

void RoundedMean(const uint8_t* src, uint8_t* dst, uint32_t columns, uint32_t rows,
                 uint32_t r) {
  ForEachWindowSum(src, columns, rows, r, [dst](size_t i, uint32_t s, uint32_t n) {
    dst[i] = static_cast<uint8_t>((s + n / 2) / n);
  });
}

// Walks the rows of windows of radius R as ForEachWindowRow does. In rows whose window lies
// inside the image, the columns whose window lies inside too go to lanes(out_index, sum)
// eight at a time, with the sums of their 2R + 1 column sums (full count (2R + 1)^2) in
// 16-bit lanes; every other pixel goes to clipped(index, S, n) with its clipped window's sum
// and count.
template <uint32_t R, typename Clipped, typename Lanes>
void ForEachFixedWindowRow(const uint8_t* src, uint32_t columns, uint32_t rows,
                           Clipped clipped, Lanes lanes) {
  constexpr uint32_t kSpan = 2 * R + 1;
  static_assert(kSpan * kSpan * 255 < 65536, "16-bit window sums");
  ForEachWindowRow(src, columns, rows, R, [&](uint32_t y, uint32_t x0, uint32_t x1,
                                               StripSums sums, uint32_t row_count) {
    // Columns x0 .. x1 - 1 whose window lies inside the image: xa .. xb - 1.
    const uint32_t xa = std::min(x1, std::max(x0, R));
    const uint32_t xb = std::max(xa, std::min(x1, columns > R ? columns - R : 0));
    const size_t base = static_cast<size_t>(y) * columns;
    auto clipped_at = [&](uint32_t x) {
      const uint32_t lo = x > R ? x - R : 0;
      const uint32_t hi = std::min(columns - 1, x + R);
      uint32_t s = 0;
      for (uint32_t c = lo; c <= hi; ++c) s += sums[c];
      clipped(base + x, s, row_count * (hi - lo + 1));
    };
    if (row_count != kSpan) {
      for (uint32_t x = x0; x < x1; ++x) clipped_at(x);
      return;
    }
    for (uint32_t x = x0; x < xa; ++x) clipped_at(x);
    uint32_t x = xa;
    for (; x + 8 <= xb; x += 8) {
      Sums8 s;
      std::memcpy(&s, sums.at(x - R), sizeof(s));
      for (uint32_t k = 1; k < kSpan; ++k) {
        Sums8 next;
        std::memcpy(&next, sums.at(x - R + k), sizeof(next));
        s += next;
      }
      lanes(base + x, s);
    }
    for (; x < xb; ++x) clipped_at(x);
    for (x = std::max(xb, xa); x < x1; ++x) clipped_at(x);
  });
}

// Rounded means of radius R, the same as RoundedMean, handed to one(index, mean) for the
// clipped windows and to eight(index, means) for eight full ones. The numerators S + n / 2 of
// the full windows, n = (2R + 1)^2, stay below 2^16, so the quotients run in 16-bit lanes,
// where division by a constant is a high-half multiply.
template <uint32_t R, typename One, typename Eight>
void ForEachRoundedMean(const uint8_t* src, uint32_t columns, uint32_t rows, One one,
                        Eight eight) {
  constexpr uint32_t kCount = (2 * R + 1) * (2 * R + 1);
  static_assert(kCount * 255 + kCount / 2 < 65536, "16-bit numerators");
  ForEachFixedWindowRow<R>(
      src, columns, rows,
      [&one](size_t i, uint32_t s, uint32_t n) { one(i, static_cast<uint8_t>((s + n / 2) / n)); },
      [&eight](size_t i, Sums8 s) {
        constexpr uint16_t kHalf = kCount / 2, kDivisor = kCount;
        eight(i, __builtin_convertvector((s + kHalf) / kDivisor, Bytes8));
      });
}

template <uint32_t R>
void RoundedMeanFixed(const uint8_t* src, uint8_t* dst, uint32_t columns, uint32_t rows) {
  ForEachRoundedMean<R>(
      src, columns, rows, [dst](size_t i, uint8_t mean) { dst[i] = mean; },
      [dst](size_t i, Bytes8 means) { std::memcpy(dst + i, &means, sizeof(means)); });
}

// (a + b + 1) >> 1 in 8-bit lanes as (a | b) - ((a ^ b) >> 1).
Bytes8 RoundedPairMean(Bytes8 a, Bytes8 b) { return (a | b) - ((a ^ b) >> 1); }

// The chip preprocessing's first step: dst = the rounded pair mean of the 3 x 3 and 5 x 5
// rounded means of src, with the 3 x 3 means left in means3. The 5 x 5 means go straight
// into the pair mean.
void PairMeanOf3And5(const uint8_t* src, uint8_t* means3, uint8_t* dst, uint32_t columns,
                     uint32_t rows) {
  RoundedMeanFixed<1>(src, means3, columns, rows);
  ForEachRoundedMean<2>(
      src, columns, rows,
      [means3, dst](size_t i, uint8_t mean) {
        dst[i] = static_cast<uint8_t>((means3[i] + mean + 1) >> 1);
      },
      [means3, dst](size_t i, Bytes8 means) {
        Bytes8 a;
        std::memcpy(&a, means3 + i, sizeof(a));
        const Bytes8 pair = RoundedPairMean(a, means);
        std::memcpy(dst + i, &pair, sizeof(pair));
      });
}

// 256 S stays below 2^32 for every window of radius 32 or less (65^2 x 255 x 256).
int32_t ContrastValue(uint32_t p, uint32_t s, uint32_t n) {
  const int32_t m = static_cast<int32_t>((256u * s) / n);
  const int32_t c = static_cast<int32_t>(128 * p) - m / 2 + 16384;
  return std::clamp(c, 0, 32768);
}

// The contrast split's radius in the chip preprocessing, whose full windows run in lanes.
constexpr uint32_t kChipRadius = 4;

// floor(128 S / 81), which is floor(floor(256 S / 81) / 2), for the full windows of radius 4
// (S <= 81 x 255), as 128 a + floor(128 b / 81) with S = 81 a + b: every term stays below
// 2^16, so it runs in 16-bit lanes, where division by a constant is a high-half multiply.
template <typename V>
constexpr V HalfScaledQuotientBy81(V s) {
  const V a = s / 81;
  const V b = s - a * 81;
  return a * 128 + (b * 128) / 81;
}

constexpr bool HalfScaledQuotientBy81IsExact() {
  for (uint32_t s = 0; s <= 81 * 255; ++s) {
    if (HalfScaledQuotientBy81(s) != 256 * s / 81 / 2) return false;
  }
  return true;
}
static_assert(HalfScaledQuotientBy81IsExact() && 128 * 255 + 16384 < 65536,
              "contrast of a full radius-4 window in 16-bit lanes");

// The deviation magnitude (|c - 16384| + 127) >> 7 of contrast values c in 0 .. 32768, from
// their offsets c - 16384 or from the values, where |c - 16384| + 127 fits the 16-bit lanes.
Bytes8 DeviationMagnitude(SignedSums8 offset) {
  const Sums8 deviation = (Sums8)(offset < 0 ? -offset : offset);
  return __builtin_convertvector((deviation + 127) >> 7, Bytes8);
}
Bytes8 DeviationMagnitude(Sums8 c) { return DeviationMagnitude((SignedSums8)(c - 16384)); }
uint8_t DeviationMagnitude(int32_t c) {
  const int32_t d = c - 16384;
  return static_cast<uint8_t>(((d < 0 ? -d : d) + 127) >> 7);
}

// ContrastValue of eight full windows of radius 4 (sums s, pixels p): 128 p + 16384 less
// the halved scaled mean, clamped to 0 .. 32768, split into its high and low bytes; returns
// the eight offsets c - 16384. Both 128 p and the halved mean lie in 0 .. 32640, so their
// difference, clamped to -16384 .. 16384, runs in signed lanes.
SignedSums8 ContrastLanes(const uint8_t* p, Sums8 s, uint8_t* high, uint8_t* low) {
  Bytes8 pixels;
  std::memcpy(&pixels, p, sizeof(pixels));
  const SignedSums8 scaled = (SignedSums8)(__builtin_convertvector(pixels, Sums8) * 128);
  SignedSums8 offset = scaled - (SignedSums8)HalfScaledQuotientBy81(s);
  offset = offset < -16384 ? SignedSums8{} - 16384 : offset;
  offset = offset > 16384 ? SignedSums8{} + 16384 : offset;
  const Sums8 c = (Sums8)offset + 16384;
  const Bytes8 top = __builtin_convertvector(c >> 8, Bytes8);
  const Bytes8 bottom = __builtin_convertvector(c & 0xFF, Bytes8);
  std::memcpy(high, &top, sizeof(top));
  std::memcpy(low, &bottom, sizeof(bottom));
  return offset;
}

// The contrast split of radius 4 with the deviation magnitudes written to their own plane in
// the same pass (kq_img_contrast_split writes them over its source, so it needs a second
// pass).
void ContrastSplitWithDeviation(const uint8_t* img, uint8_t* high, uint8_t* low,
                                uint8_t* deviation, uint32_t columns, uint32_t rows) {
  ForEachFixedWindowRow<kChipRadius>(
      img, columns, rows,
      [=](size_t i, uint32_t s, uint32_t k) {
        const int32_t c = k == 81 ? ContrastValue(img[i], s, 81) : ContrastValue(img[i], s, k);
        high[i] = static_cast<uint8_t>(c >> 8);
        low[i] = static_cast<uint8_t>(c & 0xFF);
        deviation[i] = DeviationMagnitude(c);
      },
      [=](size_t i, Sums8 s) {
        const Bytes8 magnitude = DeviationMagnitude(ContrastLanes(img + i, s, high + i, low + i));
        std::memcpy(deviation + i, &magnitude, sizeof(magnitude));
      });
}

// The terms of the [3 5 3; 5 8 5; 3 5 3] smoothing that come from the pixel itself, its right
// neighbour and the row below, 3 (down[x - 1] + down[x + 1]) + 5 (down[x] + mid[x + 1]) +
// 8 mid[x] (at most 6120), for x = 1 .. columns - 2, eight at a time in 16-bit lanes.
void LowerSmoothingTerms(const uint8_t* mid, const uint8_t* down, uint32_t columns,
                         uint16_t* terms) {
  auto widen = [](const uint8_t* p) {
    Bytes8 v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_convertvector(v, Sums8);
  };
  const uint32_t last = columns - 2;
  uint32_t x = 1;
  for (; x + 7 <= last; x += 8) {
    const Sums8 sum = 3 * (widen(down + x - 1) + widen(down + x + 1)) +
                      5 * (widen(down + x) + widen(mid + x + 1)) + 8 * widen(mid + x);
    std::memcpy(terms + x, &sum, sizeof(sum));
  }
  for (; x <= last; ++x) {
    terms[x] = static_cast<uint16_t>(3u * (down[x - 1] + down[x + 1]) +
                                     5u * (down[x] + mid[x + 1]) + 8u * mid[x]);
  }
}

// The chip preprocessing's last step, in place in raster order: every interior pixel
// becomes its [3 5 3; 5 8 5; 3 5 3] / 40 mean, with the already smoothed upper and left
// neighbours feeding in. Rows go four at a time, each two columns behind the one above, so a
// pixel finds the row above smoothed through its right neighbour and the row below not yet
// touched, as in raster order, while the four rows' chains of left neighbours (carried in
// registers) run side by side. With Lower, the terms that do not depend on smoothed pixels
// (the pixel, its right neighbour and the row below, none touched before the band starts)
// come from lower[k], taken in lanes for the band's rows of at most kLowerColumns columns.
constexpr uint32_t kSmoothingBand = 4;
constexpr uint32_t kLowerColumns = 256;  // 2 KB of stack for a band's terms

// One pixel of the smoothing: mid[x] = the mean over up, mid and down around x, with left the
// smoothed left neighbour; returns the new value. With Lower, lower[x] holds the terms of mid
// and down.
template <bool Lower>
uint32_t SmoothPixel(const uint8_t* up, uint8_t* mid, const uint8_t* down,
                     const uint16_t* lower, size_t x, uint32_t left) {
  const uint32_t below =
      Lower ? lower[x]
            : 3u * (down[x - 1] + down[x + 1]) + 5u * (down[x] + mid[x + 1]) + 8u * mid[x];
  const uint32_t value = (3u * (up[x - 1] + up[x + 1]) + 5u * (up[x] + left) + below) / 40;
  mid[x] = static_cast<uint8_t>(value);
  return value;
}

// A band of up to kSmoothingBand rows from first_row. Step t smooths column t - kLag k of row
// k; from the step where the last row starts to the one where the first row ends every row
// of a full band has a column, and those steps run without checks, the rows' pointers and
// left neighbours in registers.
template <bool Lower>
void SmoothBand(uint8_t* first_row, uint32_t columns, uint32_t band,
                uint16_t (*lower)[kLowerColumns]) {
  constexpr uint32_t kLag = 2;
  const uint32_t last = columns - 2;
  uint8_t* row[kSmoothingBand + 2] = {};  // the row above, the band's rows, the row below
  uint32_t left[kSmoothingBand] = {};
  row[0] = first_row - columns;
  for (uint32_t k = 0; k <= band; ++k) row[k + 1] = first_row + static_cast<size_t>(k) * columns;
  for (uint32_t k = 0; k < band; ++k) {
    left[k] = row[k + 1][0];
    if (Lower) LowerSmoothingTerms(row[k + 1], row[k + 2], columns, lower[k]);
  }
  auto smooth_step = [&](uint32_t t) {
    for (uint32_t k = 0; k < band && kLag * k < t; ++k) {
      const uint32_t x = t - kLag * k;
      if (x <= last) {
        left[k] = SmoothPixel<Lower>(row[k], row[k + 1], row[k + 2], lower[k], x, left[k]);
      }
    }
  };
  const uint32_t end = last + kLag * (band - 1);
  uint32_t t = 1;
  if (band == kSmoothingBand) {
    static_assert(kSmoothingBand == 4, "the full band's steps name four rows");
    for (; t < std::min(1 + kLag * (kSmoothingBand - 1), end + 1); ++t) smooth_step(t);
    const uint8_t* above = row[0];
    uint8_t *r0 = row[1], *r1 = row[2], *r2 = row[3], *r3 = row[4];
    const uint8_t* under = row[5];
    uint32_t l0 = left[0], l1 = left[1], l2 = left[2], l3 = left[3];
    for (size_t x = t; x <= last; ++x) {
      l0 = SmoothPixel<Lower>(above, r0, r1, lower[0], x, l0);
      l1 = SmoothPixel<Lower>(r0, r1, r2, lower[1], x - kLag, l1);
      l2 = SmoothPixel<Lower>(r1, r2, r3, lower[2], x - 2 * kLag, l2);
      l3 = SmoothPixel<Lower>(r2, r3, under, lower[3], x - 3 * kLag, l3);
    }
    t = std::max(t, last + 1);
    left[0] = l0;
    left[1] = l1;
    left[2] = l2;
    left[3] = l3;
  }
  for (; t <= end; ++t) smooth_step(t);
}

void SmoothInRasterOrder(uint8_t* pixels, uint32_t columns, uint32_t rows) {
  if (columns < 3 || rows < 3) return;
  uint16_t lower[kSmoothingBand][kLowerColumns];
  for (uint32_t y0 = 1; y0 + 1 < rows; y0 += kSmoothingBand) {
    const uint32_t band = std::min(kSmoothingBand, rows - 1 - y0);
    uint8_t* first_row = pixels + static_cast<size_t>(y0) * columns;
    if (columns <= kLowerColumns) {
      SmoothBand<true>(first_row, columns, band, lower);
    } else {
      SmoothBand<false>(first_row, columns, band, lower);
    }
  }
}

// Quotients of |q| <= 65536 by d = 1 .. 256 as (|q| m_d) >> 25 with m_d = 2^25 / d + 1:
// the excess |q| (m_d d - 2^25) <= 2^16 x 256 stays below 2^25, so the result is exact.
constexpr uint32_t kReciprocalShift = 25;

constexpr uint32_t Reciprocal(uint32_t d) { return (1u << kReciprocalShift) / d + 1; }

// (x r) >> 13 in eight unsigned 16-bit lanes, for products x r below 2^29 (kept modulo 2^16):
// the high and low halves of the products on SSE2, a widening multiply and a narrowing shift
// on NEON, lane by lane elsewhere.
Sums8 ProductsOver8192(Sums8 x, Sums8 r) {
#if defined(__SSE2__)
  const Sums8 high = (Sums8)_mm_mulhi_epu16((__m128i)x, (__m128i)r);
  return high << 3 | (x * r) >> 13;
#elif defined(__ARM_NEON)
  const uint16x8_t a = (uint16x8_t)x, b = (uint16x8_t)r;
  const uint32x4_t low = vmull_u16(vget_low_u16(a), vget_low_u16(b));
  const uint32x4_t high = vmull_u16(vget_high_u16(a), vget_high_u16(b));
  return (Sums8)vcombine_u16(vshrn_n_u32(low, 13), vshrn_n_u32(high, 13));
#else
  Sums8 e;
  for (int k = 0; k < 8; ++k) e[k] = static_cast<uint16_t>((uint32_t{x[k]} * r[k]) >> 13);
  return e;
#endif
}

// floor(4x / d) for x <= 16384, x < 128 d and d <= 256 in 16-bit lanes, with r the gathered
// reciprocals floor(2^15 / d). The estimate floor(x r / 2^13) lies in q - 2 .. q: x r / 2^13
// is at most 4x / d and, as r > 2^15 / d - 1, above 4x / d - x / 2^13 >= 4x / d - 2. The
// remainder 4x - e d (below 3d, exact modulo 2^16) takes the last two steps.
Sums8 QuarterQuotient(Sums8 x, Sums8 d, Sums8 r) {
  Sums8 q = ProductsOver8192(x, r);
  Sums8 rest = (x << 2) - q * d;
#pragma GCC unroll 2
  for (int step = 0; step < 2; ++step) {
    const Sums8 take = (Sums8)((SignedSums8)rest >= (SignedSums8)d);  // all ones where it holds
    rest -= d & take;
    q -= take;
  }
  return q;
}

// The contrast normalisation's quotient step: for every pixel, v = 512 + (c - 16384) * 4 /
// (deviation + 1), divided toward zero and clamped to 0 .. 1024, where c is the contrast
// (high << 8 | low) and deviation the pixel; v replaces the contrast in high and low, and
// *smallest and *largest take in every v. Eight pixels at a time in 16-bit lanes, with the
// reciprocals of their divisors read from a table; a quotient of 512 or more, which clamps v
// to 0 or 1024 all the same, is taken as 512: it is 512 or more exactly when |c - 16384| >=
// 128 (deviation + 1). The tail goes one by one.
struct DeviationReciprocals {
  uint16_t of[256];  // floor(2^15 / (deviation + 1))
};

constexpr DeviationReciprocals MakeDeviationReciprocals() {
  DeviationReciprocals table{};
  for (uint32_t k = 0; k < 256; ++k) table.of[k] = static_cast<uint16_t>((1u << 15) / (k + 1));
  return table;
}

void DeviationQuotients(const uint8_t* deviation, uint8_t* high, uint8_t* low, size_t n,
                        int32_t* smallest, int32_t* largest) {
  static constexpr DeviationReciprocals kReciprocals = MakeDeviationReciprocals();
  const uint16_t* reciprocal = kReciprocals.of;
  Sums8 lane_smallest = Sums8{} + 0xFFFF, lane_largest = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Bytes8 h, l, dev;
    std::memcpy(&h, high + i, sizeof(h));
    std::memcpy(&l, low + i, sizeof(l));
    std::memcpy(&dev, deviation + i, sizeof(dev));
    const Sums8 contrast =
        __builtin_convertvector(h, Sums8) << 8 | __builtin_convertvector(l, Sums8);
    const SignedSums8 offset = (SignedSums8)(contrast - 16384);  // -16384 .. 16384
    const SignedSums8 below = offset < 0;
    const SignedSums8 x = below ? -offset : offset;
    const Sums8 d = __builtin_convertvector(dev, Sums8) + 1;
    const uint8_t* at = deviation + i;
    const Sums8 r = {reciprocal[at[0]], reciprocal[at[1]], reciprocal[at[2]], reciprocal[at[3]],
                     reciprocal[at[4]], reciprocal[at[5]], reciprocal[at[6]], reciprocal[at[7]]};
    // x >= 128 d, with 128 d - 1 <= 32767.
    const SignedSums8 limit = (SignedSums8)(__builtin_convertvector(dev, Sums8) * 128 + 127);
    const SignedSums8 q =
        x > limit ? SignedSums8{} + 512 : (SignedSums8)QuarterQuotient((Sums8)x, d, r);
    const Sums8 v = (Sums8)(below ? 512 - q : 512 + q);
    const Bytes8 top = __builtin_convertvector(v >> 8, Bytes8);
    const Bytes8 bottom = __builtin_convertvector(v & 0xFF, Bytes8);
    std::memcpy(high + i, &top, sizeof(top));
    std::memcpy(low + i, &bottom, sizeof(bottom));
    lane_smallest = v < lane_smallest ? v : lane_smallest;
    lane_largest = v > lane_largest ? v : lane_largest;
  }
  for (int k = 0; k < 8; ++k) {
    *smallest = std::min(*smallest, int32_t{lane_smallest[k]});
    *largest = std::max(*largest, int32_t{lane_largest[k]});
  }
  for (; i < n; ++i) {
    const int32_t contrast = (high[i] << 8) + low[i];
    const int32_t q = (contrast - 16384) * 4;  // divided toward zero by deviation[i] + 1
    const uint32_t magnitude = static_cast<uint32_t>(q < 0 ? -q : q);
    const int32_t quotient = static_cast<int32_t>(
        (uint64_t{magnitude} * Reciprocal(deviation[i] + 1u)) >> kReciprocalShift);
    int32_t v = (q < 0 ? -quotient : quotient) + 512;
    v = std::clamp(v, 0, 1024);
    high[i] = static_cast<uint8_t>(v >> 8);
    low[i] = static_cast<uint8_t>(v & 0xFF);
    *smallest = std::min(*smallest, v);
    *largest = std::max(*largest, v);
  }
}

// The stretch of the quotient values v = high << 8 | low, which lie in smallest .. largest
// (within 0 .. 1024), to out = min(255, (v - smallest) 255 / range), by a table over v built
// step by step: with 255 = a range + b, each step adds a to the quotient and b to the
// remainder, carrying one when the remainder reaches range.
void Stretch(const uint8_t* high, const uint8_t* low, size_t n, int32_t smallest,
             int32_t largest, int32_t range, uint8_t* out) {
  uint8_t stretched[1025];
  const int32_t a = 255 / range, b = 255 % range;
  int32_t quotient = 0, remainder = 0;
  for (int32_t v = smallest; v <= largest; ++v) {
    stretched[v] = static_cast<uint8_t>(std::min(255, quotient));
    quotient += a;
    remainder += b;
    if (remainder >= range) {
      remainder -= range;
      ++quotient;
    }
  }
  for (size_t i = 0; i < n; ++i) out[i] = stretched[high[i] << 8 | low[i]];
}

}  // namespace

void kq_img_mean3x3_round_u8(const uint8_t* src, uint8_t* dst, uint32_t columns,
                             uint32_t rows) {
  RoundedMeanFixed<1>(src, dst, columns, rows);
}

void kq_img_mean5x5_round_u8(const uint8_t* src, uint8_t* dst, uint32_t columns,
                             uint32_t rows) {
  RoundedMeanFixed<2>(src, dst, columns, rows);
}

void kq_img_mean9x9_round_u8(const uint8_t* src, uint8_t* dst, uint32_t columns,
                             uint32_t rows) {
  RoundedMeanFixed<4>(src, dst, columns, rows);
}

void kq_img_mean_round_u8(const uint8_t* src, uint8_t* dst, uint32_t columns, uint32_t rows,
                          uint32_t r) {
  if (r == 0 || r > kMaxRadius) {
    if (dst != src) std::memmove(dst, src, static_cast<size_t>(columns) * rows);
    return;
  }
  switch (r) {
    case 1: return RoundedMeanFixed<1>(src, dst, columns, rows);
    case 2: return RoundedMeanFixed<2>(src, dst, columns, rows);
    case 4: return RoundedMeanFixed<4>(src, dst, columns, rows);
    default: return RoundedMean(src, dst, columns, rows, r);
  }
}

void kq_img_mean_pair_round_u8(uint8_t* img, uint8_t* tmp1, uint8_t* tmp2, uint32_t columns,
                               uint32_t rows, uint32_t r1, uint32_t r2) {
  kq_img_mean_round_u8(img, tmp1, columns, rows, r1);
  kq_img_mean_round_u8(img, tmp2, columns, rows, r2);
  const size_t n = static_cast<size_t>(columns) * rows;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Bytes8 a, b;
    std::memcpy(&a, tmp1 + i, sizeof(a));
    std::memcpy(&b, tmp2 + i, sizeof(b));
    const Bytes8 mean = RoundedPairMean(a, b);
    std::memcpy(img + i, &mean, sizeof(mean));
  }
  for (; i < n; ++i) img[i] = static_cast<uint8_t>((tmp1[i] + tmp2[i] + 1) >> 1);
}

int16_t kq_contrast_value(const uint8_t* pixel, uint32_t window_sum, uint32_t window_count) {
  if (window_count == 0) return 16384;
  return static_cast<int16_t>(
      static_cast<uint16_t>(ContrastValue(*pixel, window_sum, window_count)));
}

void kq_img_contrast_split(uint8_t* img, uint8_t* high, uint8_t* low, uint32_t columns,
                           uint32_t rows, uint32_t r) {
  const size_t n = static_cast<size_t>(columns) * rows;
  if (r == 0 || r > kMaxRadius) {
    std::memmove(high, img, n);
    std::memset(low, 0, n);
    return;
  }
  auto split = [img, high, low](size_t i, uint32_t s, uint32_t k) {
    // 81 is the interior count of radius 4, the chip preprocessing's: a constant divisor.
    const int32_t c = k == 81 ? ContrastValue(img[i], s, 81) : ContrastValue(img[i], s, k);
    high[i] = static_cast<uint8_t>(c >> 8);
    low[i] = static_cast<uint8_t>(c & 0xFF);
  };
  if (r == kChipRadius) {
    ForEachFixedWindowRow<kChipRadius>(img, columns, rows, split, [img, high, low](size_t i, Sums8 s) {
      ContrastLanes(img + i, s, high + i, low + i);
    });
  } else {
    ForEachWindowSum(img, columns, rows, r, split);
  }
  // The deviation magnitudes, once every window has read the pixels.
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Bytes8 h, l;
    std::memcpy(&h, high + i, sizeof(h));
    std::memcpy(&l, low + i, sizeof(l));
    const Bytes8 magnitude = DeviationMagnitude(
        __builtin_convertvector(h, Sums8) << 8 | __builtin_convertvector(l, Sums8));
    std::memcpy(img + i, &magnitude, sizeof(magnitude));
  }
  for (; i < n; ++i) img[i] = DeviationMagnitude((high[i] << 8) | low[i]);
}

void kq_chip_preprocess_image(uint8_t* pixels, uint32_t columns, uint32_t rows) {
  kq_chip_preprocess_image_checked(pixels, columns, rows);
}

void kq_img_local_contrast_normalise(uint8_t* pixels, uint8_t* a, uint8_t* b, uint8_t* c, uint32_t columns,
                                     uint32_t rows) {
  const size_t n = static_cast<size_t>(columns) * rows;
  if (pixels == nullptr || a == nullptr || b == nullptr || c == nullptr || n == 0 || n >= 32768) return;
  // a = pair mean, b and c = its contrast split, pixels = deviation magnitudes, then a = their
  // 9 x 9 mean and b and c the quotients.
  PairMeanOf3And5(pixels, b, a, columns, rows);
  ContrastSplitWithDeviation(a, b, c, pixels, columns, rows);
  kq_img_mean9x9_round_u8(pixels, a, columns, rows);
  int32_t smallest = 30000;
  int32_t largest = 0;
  DeviationQuotients(a, b, c, n, &smallest, &largest);
  // The stretch divides by largest - smallest - 1: a flat frame (range -1) and a spread of
  // one step (range 0) give 0 everywhere, and narrow spreads clamp at 255 instead of
  // wrapping in 8 bits.
  const int32_t range = largest - smallest - 1;
  if (range <= 0) {
    std::memset(pixels, 0, n);
  } else {
    Stretch(b, c, n, smallest, largest, range, pixels);
  }
  SmoothInRasterOrder(pixels, columns, rows);
}

uint32_t kq_chip_preprocess_image_checked(uint8_t* pixels, uint32_t columns, uint32_t rows) {
  const uint64_t n64 = static_cast<uint64_t>(columns) * rows;
  if (pixels == nullptr || n64 == 0 || n64 >= 32768) return KQ_STAGE_OK;
  const size_t n = static_cast<size_t>(n64);
  auto* a = static_cast<uint8_t*>(kq_malloc(n));
  auto* b = static_cast<uint8_t*>(kq_malloc(n));
  auto* c = static_cast<uint8_t*>(kq_malloc(n));
  if (kq_check_allocations(a, b, c, nullptr, nullptr, nullptr, nullptr, 3) != 0) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  kq_img_local_contrast_normalise(pixels, a, b, c, columns, rows);
  kq_free(a);
  kq_free(b);
  kq_free(c);
  return KQ_STAGE_OK;
}
