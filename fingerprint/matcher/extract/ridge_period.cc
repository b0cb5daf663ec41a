#include "fingerprint/matcher/extract/ridge_period.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/extract/power_lanes.h"
#include "fingerprint/matcher/extract/tapered_rows.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/toolbox/fft.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/toolbox/row_sums.h"

namespace {

// round(248 j / 15) and round(239 j / 7), mirrored.
constexpr int32_t kWindow32[32] = {0,   17,  33,  50,  66,  83,  99,  116, 132, 149, 165,
                                   182, 198, 215, 231, 248, 248, 231, 215, 198, 182, 165,
                                   149, 132, 116, 99,  83,  66,  50,  33,  17,  0};
constexpr int32_t kWindow16[16] = {0,   34,  68,  102, 137, 171, 205, 239,
                                   239, 205, 171, 137, 102, 68,  34,  0};
// The largest tap, which bounds the window samples.
constexpr int32_t MaxTap(const int32_t* taps, int32_t count) {
  int32_t most = 0;
  for (int32_t i = 0; i < count; ++i) most = taps[i] > most ? taps[i] : most;
  return most;
}
constexpr int32_t kMaxTap32 = MaxTap(kWindow32, 32);

// The frequency plane the analysis reads: row frequency u in -8..8, column frequency v in
// -3..8 (cycles per window).
constexpr int32_t kUMax = 8;
constexpr int32_t kVMin = -3;
constexpr int32_t kVMax = 8;
constexpr int32_t kPlaneRows = 2 * kUMax + 1;
constexpr int32_t kPlaneColumns = kVMax - kVMin + 1;

// Squared radii of 32/19 cycles per window in Q12 and Q11: periods of 19 pixels or more.
constexpr int64_t kMinRadiusSquaredQ12 = 47586034;
constexpr int64_t kMinRadiusSquaredQ11 = 11896508;

constexpr uint32_t kMaxPeaks = 5;
constexpr uint32_t kFlatDeviation = 255;
constexpr uint16_t kEmptyMapSeed = 0x0A00;  // 10 pixels

// Every read of the analysis (energy, sharpening with its two-cell reach, peaks, centroids)
// stays inside u in -8..8, v in -3..8, so cells are read without a range test. The plane is
// held column by column (all u of one v together), the order in which the analysis walks
// it; a cell's neighbours along u are 1 apart, along v kPlaneRows apart.
//
// The powers are held in 32 bits: a transform value here is the mean of the window's samples
// turned by unit factors (each dimension's DFT / n), so its parts are at most the mean
// magnitude of the samples, 255 * (mean tap)^2 / 16 (below 2^18 for both windows), plus the
// transform's fixed-point error (below 2^15), and its power (Re^2 + Im^2) >> 10 stays below
// 2^28. Sums of powers and the sharpened values are formed in 64 bits.
constexpr int32_t PlaneIndex(int32_t u, int32_t v) { return (v - kVMin) * kPlaneRows + u + kUMax; }
template <typename Cell>
struct Cells {
  Cell cell[kPlaneColumns * kPlaneRows];
  Cell& at(int32_t u, int32_t v) { return cell[PlaneIndex(u, v)]; }
  int64_t get(int32_t u, int32_t v) const { return cell[PlaneIndex(u, v)]; }
};
using Plane = Cells<uint32_t>;       // the powers
using SharpPlane = Cells<int64_t>;  // the sharpened values
constexpr int64_t TapSum(const int32_t* taps, int32_t count) {
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += taps[i];
  return sum;
}
constexpr int64_t MeanSampleBound(const int32_t* taps, int32_t count) {
  return 255 * TapSum(taps, count) * TapSum(taps, count) / (16 * count * count) + 1;
}
static_assert(MeanSampleBound(kWindow32, 32) < (1 << 18) &&
                  MeanSampleBound(kWindow16, 16) < (1 << 18),
              "transform parts below 2^18 + 2^15");
constexpr int64_t kPartBound = (int64_t{1} << 18) + (1 << 15);
static_assert(2 * kPartBound * kPartBound / 1024 < (int64_t{1} << 28), "powers below 2^28");

struct Working {
  uint16_t* periods;
  int32_t* block;      // N x N window samples
  int32_t* re;         // N x (N/2 + 1)
  int32_t* im;
  uint32_t* band;      // 4 x (columns + 1): the window statistics' shared sums
};

bool Reserve(uint32_t blocks, uint32_t columns, Working* w) {
  w->periods = static_cast<uint16_t*>(kq_malloc(sizeof(uint16_t) * blocks));
  w->block = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * 32 * 32));
  w->re = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * 32 * 17));
  w->im = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * 32 * 17));
  // 4 x (columns + 1) values; on 32-bit targets a width whose buffer size would wrap is
  // refused like any other buffer that cannot be reserved.
  const bool band_fits = uint64_t{columns} < uint64_t{SIZE_MAX / (4 * sizeof(uint32_t))};
  w->band = band_fits ? static_cast<uint32_t*>(
                            kq_malloc(sizeof(uint32_t) * 4 * (size_t{columns} + 1)))
                      : nullptr;
  return kq_check_allocations(w->periods, w->block, w->re, w->im, w->band, nullptr, nullptr,
                              5) == KQ_STATUS_OK;
}

void Release(Working* w) {
  kq_free(w->periods);
  kq_free(w->block);
  kq_free(w->re);
  kq_free(w->im);
  kq_free(w->band);
}

// The rows and columns of a size x size window at (top, left) that lie inside the image.
struct Clip {
  int32_t row_begin, row_end, column_begin, column_end;
  bool empty() const { return row_begin >= row_end || column_begin >= column_end; }
  bool whole(int32_t size) const {
    return row_begin == 0 && column_begin == 0 && row_end == size && column_end == size;
  }
};

Clip ClipWindow(uint32_t rows, uint32_t columns, int32_t top, int32_t left, int32_t size) {
  const int64_t r = static_cast<int64_t>(rows), c = static_cast<int64_t>(columns);
  Clip clip;
  clip.row_begin = static_cast<int32_t>(std::max<int64_t>(top, 0) - top);
  clip.row_end = static_cast<int32_t>(std::min<int64_t>(int64_t{top} + size, r) - top);
  clip.column_begin = static_cast<int32_t>(std::max<int64_t>(left, 0) - left);
  clip.column_end = static_cast<int32_t>(std::min<int64_t>(int64_t{left} + size, c) - left);
  return clip;
}

// Window statistics over the pixels inside the image.
struct WindowStats {
  uint64_t n = 0;
  uint64_t s1 = 0;
  uint64_t s2 = 0;
};

// The statistics of the windows of one block row, from shared sums: per image column the
// sum of the pixels and of their squares over the rows of the band that the row's windows
// cover inside the image, and prefix sums of both over the columns, so that each window's
// sums are two differences. The band moves down from one block row to the next by adding
// the rows that enter and taking away those that leave, so each pixel row is summed about
// twice per pass instead of once per overlapping window.
//
// Bounds: a column sum covers at most 32 rows, so it stays below 32 * 255^2 < 2^21; the
// prefix sums may wrap in 32 bits on wide images, but a window's true sums stay below
// 32 * 32 * 255^2 < 2^27, so the difference of two wrapped prefix sums is exact.
class BandSums {
 public:
  // `buffer` holds 4 * (columns + 1) values.
  BandSums(const uint8_t* image, uint32_t rows, uint32_t columns, uint32_t* buffer)
      : image_(image),
        rows_(static_cast<int64_t>(rows)),
        columns_(columns),
        sum1_(buffer),
        sum2_(buffer + (static_cast<size_t>(columns) + 1)),
        prefix1_(buffer + 2 * (static_cast<size_t>(columns) + 1)),
        prefix2_(buffer + 3 * (static_cast<size_t>(columns) + 1)) {}

  // Makes the band the image rows within [top, top + size); `top` never decreases from one
  // call to the next, so neither end of the band moves up.
  void MoveTo(int32_t top, int32_t size) {
    const int64_t begin = std::max<int64_t>(top, 0);
    const int64_t end = std::min<int64_t>(int64_t{top} + size, rows_);
    if (begin >= end) {
      begin_ = end_ = 0;
      return;
    }
    if (begin == begin_ && end == end_) return;
    if (begin_ >= end_) {
      std::memset(sum1_, 0, sizeof(uint32_t) * columns_);
      std::memset(sum2_, 0, sizeof(uint32_t) * columns_);
      for (int64_t r = begin; r < end; ++r) MoveRow<true>(r);
    } else {
      // The rows that leave, then those that enter; bands that share no row swap all.
      for (int64_t r = begin_; r < std::min(begin, end_); ++r) MoveRow<false>(r);
      for (int64_t r = std::max(end_, begin); r < end; ++r) MoveRow<true>(r);
    }
    begin_ = begin;
    end_ = end;
    uint32_t p1 = 0, p2 = 0;
    prefix1_[0] = 0;
    prefix2_[0] = 0;
    for (uint32_t c = 0; c < columns_; ++c) {
      p1 += sum1_[c];
      p2 += sum2_[c];
      prefix1_[c + 1] = p1;
      prefix2_[c + 1] = p2;
    }
  }

  // The statistics of the band's pixels in the image columns within [left, left + size).
  WindowStats Window(int32_t left, int32_t size) const {
    WindowStats s;
    const int64_t begin = std::max<int64_t>(left, 0);
    const int64_t end = std::min<int64_t>(int64_t{left} + size, int64_t{columns_});
    if (begin_ >= end_ || begin >= end) return s;
    s.n = static_cast<uint64_t>(end_ - begin_) * static_cast<uint64_t>(end - begin);
    s.s1 = prefix1_[end] - prefix1_[begin];
    s.s2 = prefix2_[end] - prefix2_[begin];
    return s;
  }

 private:
  // Adds row r's pixels and squares to the column sums, or takes them off.
  template <bool kAdd>
  void MoveRow(int64_t r) {
    kq_internal::MoveRowSums<kAdd>(image_ + static_cast<size_t>(r) * columns_, columns_, sum1_,
                                   sum2_);
  }

  const uint8_t* image_;
  int64_t rows_;
  uint32_t columns_;
  uint32_t* sum1_;
  uint32_t* sum2_;
  uint32_t* prefix1_;
  uint32_t* prefix2_;
  int64_t begin_ = 0;  // the band's image rows [begin_, end_); empty when equal
  int64_t end_ = 0;
};

// Windowed samples (w[i] w[j] (p - mean)) / 16, 0 outside the image, in float lanes
// (extract/tapered_rows.h), exact for taps below 256.
static_assert(kMaxTap32 < 256 && MaxTap(kWindow16, 16) < 256, "taps of the exact float lanes");
constexpr kq_internal::TapProducts<32> kTapProducts32(kWindow32);
constexpr kq_internal::TapProducts<16> kTapProducts16(kWindow16);

// The samples of a window of the pass's own taps: w32 for 32 x 32, w16 for 16 x 16.
template <int32_t kSize>
struct FloatWindow : kq_internal::TaperedRows<kSize> {
  static_assert(kSize == 32 || kSize == 16, "the pass's window sizes");
  explicit FloatWindow(int32_t mean)
      : kq_internal::TaperedRows<kSize>(Products(), mean) {}
  static const kq_internal::TapProducts<kSize>& Products() {
    if constexpr (kSize == 32) {
      return kTapProducts32;
    } else {
      return kTapProducts16;
    }
  }
};

// The first and last window rows, whose taps are 0, are 0 whatever the pixels.
static_assert(kWindow32[0] == 0 && kWindow32[31] == 0 && kWindow16[0] == 0 && kWindow16[15] == 0,
              "the windows' edge rows are zero");

template <int32_t kSize>
void WholeWindowSamples(const uint8_t* __restrict window, uint32_t columns, int32_t mean,
                        int32_t* __restrict block) {
  const FloatWindow<kSize> samples(mean);
  std::memset(block, 0, sizeof(int32_t) * kSize);
  std::memset(block + kSize * (kSize - 1), 0, sizeof(int32_t) * kSize);
  for (int32_t i = 1; i < kSize - 1; ++i) {
    samples.Row(i, window + static_cast<size_t>(i) * columns, block + i * kSize);
  }
}

// A window cut by the image's edge: rows outside, and the edge rows, are 0; a row's pixels
// outside are taken as the mean, whose samples are 0 exactly, so each row inside goes
// through the float lanes. Rows that the edge does not cut (a window cut only at the top or
// bottom) are read in place.
template <int32_t kSize>
void ClippedWindowSamples(const uint8_t* image, uint32_t columns, int32_t top, int32_t left,
                          const Clip& clip, int32_t mean, int32_t* block) {
  const int32_t row_begin = std::max(clip.row_begin, 1);
  const int32_t row_end = std::max(std::min(clip.row_end, kSize - 1), row_begin);
  std::memset(block, 0, sizeof(int32_t) * kSize * row_begin);
  std::memset(block + kSize * row_end, 0, sizeof(int32_t) * kSize * (kSize - row_end));
  const FloatWindow<kSize> samples(mean);
  if (clip.column_begin == 0 && clip.column_end == kSize) {
    for (int32_t i = row_begin; i < row_end; ++i) {
      samples.Row(i, image + static_cast<size_t>(top + i) * columns + left, block + i * kSize);
    }
    return;
  }
  uint8_t row[kSize];
  std::memset(row, mean, sizeof(row));
  const int32_t width = clip.column_end - clip.column_begin;
  for (int32_t i = row_begin; i < row_end; ++i) {
    std::memcpy(row + clip.column_begin,
                image + static_cast<size_t>(top + i) * columns + left + clip.column_begin,
                static_cast<size_t>(width));
    samples.Row(i, row, block + i * kSize);
  }
}

// The samples of the kSize x kSize window at (top, left) around `mean`.
template <int32_t kSize>
void WindowSamples(const uint8_t* image, uint32_t rows, uint32_t columns, int32_t top,
                   int32_t left, uint8_t mean, int32_t* block) {
  const Clip clip = ClipWindow(rows, columns, top, left, kSize);
  if (clip.whole(kSize)) {
    WholeWindowSamples<kSize>(image + static_cast<size_t>(top) * columns + left, columns, mean,
                              block);
  } else if (!clip.empty()) {
    ClippedWindowSamples<kSize>(image, columns, top, left, clip, mean, block);
  } else {
    std::memset(block, 0, sizeof(int32_t) * kSize * kSize);
  }
}

// Power of the half spectrum: (Re^2 + Im^2) >> 10.
void PowerOf(const int32_t* re, const int32_t* im, int32_t n, int64_t* power) {
  for (int32_t k = 0; k < n * (n / 2 + 1); ++k) {
    power[k] = (static_cast<int64_t>(re[k]) * re[k] + static_cast<int64_t>(im[k]) * im[k]) >> 10;
  }
}

// One row u of the plane from its spectrum row: the powers of column frequencies 0..8 at
// (u, v), those of v = 1..3 again at (-u, -v); returns the row's share of the band energy,
// v = 1..kEnergyVMax, and v = 0 with kZeroInBand.
template <int32_t kEnergyVMax, bool kZeroInBand>
__attribute__((always_inline)) inline int64_t PlaneRow(const int32_t* __restrict row_re,
                                                       const int32_t* __restrict row_im,
                                                       uint32_t* __restrict column,
                                                       uint32_t* __restrict mirror) {
  uint32_t power[kVMax + 1];
#pragma GCC unroll 9
  for (int32_t v = 0; v <= kVMax; ++v) {
    power[v] = static_cast<uint32_t>((static_cast<int64_t>(row_re[v]) * row_re[v] +
                                      static_cast<int64_t>(row_im[v]) * row_im[v]) >>
                                     10);
    column[v * kPlaneRows] = power[v];
  }
#pragma GCC unroll 3
  for (int32_t v = 1; v <= -kVMin; ++v) mirror[-v * kPlaneRows] = power[v];
  int64_t energy = kZeroInBand ? power[0] : 0;
#pragma GCC unroll 8
  for (int32_t v = 1; v <= kEnergyVMax; ++v) energy += power[v];
  return energy;
}

#if defined(__SSE2__)
// Four spectrum rows of consecutive row frequencies u0..u0 + 3 (rows `first`.. of the
// spectrum) into the plane: the powers of column frequencies 0..7 four at a time, turned
// (4 x 4 transposes) so that each column frequency's four u are one store; the conjugate
// columns v = -1..-3 reversed; frequency 8 one by one. Returns the rows' share of the band
// energy.
template <int32_t kStride, int32_t kEnergyVMax>
int64_t PlaneRows4(const int32_t* re, const int32_t* im, int32_t u0, Plane* plane) {
  const auto put = [](uint32_t* at, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
  };
  // Lane k of the band sums: u0 + k; each sum adds at most 8 powers below 2^28.
  __m128i band = _mm_setzero_si128();
#pragma GCC unroll 2
  for (int32_t block = 0; block < 2; ++block) {
    __m128i p[4];
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) {
      p[k] = kq_internal::FourPowers(re + k * kStride + 4 * block, im + k * kStride + 4 * block);
    }
    const __m128i t0 = _mm_unpacklo_epi32(p[0], p[1]), t1 = _mm_unpacklo_epi32(p[2], p[3]);
    const __m128i t2 = _mm_unpackhi_epi32(p[0], p[1]), t3 = _mm_unpackhi_epi32(p[2], p[3]);
    const __m128i column[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                               _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
#pragma GCC unroll 4
    for (int32_t c = 0; c < 4; ++c) {
      const int32_t v = 4 * block + c;
      put(&plane->at(u0, v), column[c]);
      if (v >= 1 && v <= -kVMin) {
        put(&plane->at(-u0 - 3, -v), _mm_shuffle_epi32(column[c], 0x1B));
      }
      if (v >= 1 && v <= kEnergyVMax) band = _mm_add_epi32(band, column[c]);
    }
    if (block == 0) {
      // v = 0 counts for u >= 1.
      const __m128i u = _mm_add_epi32(_mm_set1_epi32(u0), _mm_setr_epi32(0, 1, 2, 3));
      const __m128i positive = _mm_cmpgt_epi32(u, _mm_setzero_si128());
      band = _mm_add_epi32(band, _mm_and_si128(column[0], positive));
    }
  }
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), band);
  int64_t energy = int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
#pragma GCC unroll 4
  for (int32_t k = 0; k < 4; ++k) {
    const int64_t x = re[k * kStride + 8], y = im[k * kStride + 8];
    const uint32_t power = static_cast<uint32_t>((x * x + y * y) >> 10);
    plane->at(u0 + k, 8) = power;
    if (kEnergyVMax >= 8) energy += power;
  }
  return energy;
}
#endif

// The analysis plane of the spectrum (re, im) of an n x n window (n of 16 or 32), held as n
// rows of `kStride` column frequencies 0..kStride - 1 (kStride > kVMax): the power
// (Re^2 + Im^2) >> 10 of column frequencies 0..8, the negative ones (v = -1..-3) stored with
// their conjugates at (-u, -v), which the plane also holds. Returns the band energy: the
// sum over v = 1..kEnergyVMax, all u, and over v = 0, u = 1..8. With SSE2 the rows of u = -8..7
// go four at a time (spectrum rows n - 8.., n - 4.., 0.. and 4..), row 8 alone; otherwise row
// by row, those of u >= 0 and those of u < 0 (spectrum rows n + u) in two loops, so that
// neither tests the sign.
template <int32_t kN, int32_t kStride, int32_t kEnergyVMax>
int64_t FillPlane(const int32_t* re, const int32_t* im, Plane* plane) {
  static_assert(kStride > kVMax && kEnergyVMax <= kVMax, "the plane's columns");
#if defined(__SSE2__)
  static_assert(kStride >= 8 + 1, "frequencies 0..7 in two vectors of four");
  int64_t energy = 0;
#pragma GCC unroll 4
  for (int32_t u0 = -kUMax; u0 < kUMax; u0 += 4) {
    const int32_t first = u0 >= 0 ? u0 : u0 + kN;
    energy +=
        PlaneRows4<kStride, kEnergyVMax>(re + first * kStride, im + first * kStride, u0, plane);
  }
  energy += PlaneRow<kEnergyVMax, true>(re + kUMax * kStride, im + kUMax * kStride,
                                        &plane->at(kUMax, 0), &plane->at(-kUMax, 0));
  return energy;
#else
  int64_t energy = PlaneRow<kEnergyVMax, false>(re, im, &plane->at(0, 0), &plane->at(0, 0));
  for (int32_t u = 1; u <= kUMax; ++u) {
    energy += PlaneRow<kEnergyVMax, true>(re + u * kStride, im + u * kStride, &plane->at(u, 0),
                                          &plane->at(-u, 0));
  }
  for (int32_t u = 1; u <= kUMax; ++u) {
    energy += PlaneRow<kEnergyVMax, false>(re + (kN - u) * kStride, im + (kN - u) * kStride,
                                           &plane->at(-u, 0), &plane->at(u, 0));
  }
  return energy;
#endif
}

// Signed quotient num / den at `fraction` bits, with numerator and denominator normalised by
// the denominator's bit length instead of a wider division.
int64_t NormalisedQuotient(int64_t num, int64_t den, int32_t fraction) {
  if (den <= 0) return 0;
  const int32_t bits = 63 - __builtin_clzll(static_cast<uint64_t>(den));  // floor(log2(den))
  const int32_t h = 30 - bits;
  if (h >= fraction) {
    int64_t divisor = den << (h - fraction);
    return (num * (int64_t{1} << h)) / divisor;
  }
  int64_t divisor = den >> (fraction - h);
  if (divisor == 0) return 0;
  return (num * (int64_t{1} << (h > 0 ? h : 0))) / divisor;
}

struct Variant {
  bool reduced;
  int32_t size;
  int32_t energy_v_max;
  int32_t precision;  // centroid fraction bits
  int64_t min_radius_squared;
};

constexpr Variant kFull = {false, 32, 8, 12, kMinRadiusSquaredQ12};
constexpr Variant kReduced = {true, 16, 7, 11, kMinRadiusSquaredQ11};

struct BlockResult {
  uint16_t period = 0;
  uint32_t frequency = 0;
  uint8_t angle = 0;
};

// The peak analysis of a window's plane `p` with band energy `energy`. `sharpened` is all 0
// on entry and is left so: the sharpening writes only the cells above the energy floor and
// clears them again once the peaks are listed, and the cells that the peak test reads
// beyond the sharpened range (u = -7 or 7, v = 7) are never written.
template <bool kReducedPath>
BlockResult AnalysePlane(const Plane& p, int64_t energy, uint32_t max_period,
                         uint32_t min_period, SharpPlane* sharpened) {
  constexpr const Variant& variant = kReducedPath ? kReduced : kFull;
  BlockResult result;
  const uint32_t* power = p.cell;
  int64_t* sharp = sharpened->cell;
  constexpr int32_t kV = kPlaneRows;  // one step along v
  // The cells of u in -6..6, v in -1..6 above the energy floor, column by column.
  uint8_t above[13 * 8];
  uint32_t above_count = 0;
  // The powers are below 2^28, so a floor of 2^32 or more passes none of them, as the floor
  // cut to 32 bits does not either.
  const int64_t energy_floor = energy >> 7;
  const uint32_t floor32 =
      energy_floor < UINT32_MAX ? static_cast<uint32_t>(energy_floor) : UINT32_MAX;
  for (int32_t v = -1; v <= 6; ++v) {
    const int32_t first = PlaneIndex(-6, v);
#pragma GCC unroll 13
    for (int32_t i = first; i < first + 13; ++i) {
      if (power[i] > floor32) above[above_count++] = static_cast<uint8_t>(i);
    }
  }
  // Their sharpened values. Only a cell sharpened above 0 can be a peak, since a candidate
  // must pass the list's fifth value, which is 0 until the list is full and a listed value
  // after; those of the peak search's half plane (v = 0 with u >= 1, then v = 1..6) are
  // listed in its scan order, which in the plane's order is every index from (1, 0) on.
  uint8_t positive[13 * 8];
  uint32_t positive_count = 0;
  for (uint32_t k = 0; k < above_count; ++k) {
    const int32_t i = above[k];
    // Powers below 2^28: the sums of four are formed in 64 bits all the same.
    const int64_t c = power[i];
    const int64_t axis = power[i - 1] + power[i + 1] + power[i - kV] + power[i + kV];
    int64_t value;
    if (variant.reduced) {
      value = 4 * c - axis;
    } else {
      const int64_t diagonal =
          power[i - kV - 1] + power[i - kV + 1] + power[i + kV - 1] + power[i + kV + 1];
      const int64_t far = power[i - 2] + power[i + 2] + power[i - 2 * kV] + power[i + 2 * kV];
      value = 16 * c - 2 * axis - diagonal - far;
    }
    sharp[i] = value;
    if (value > 0 && i >= PlaneIndex(1, 0)) positive[positive_count++] = static_cast<uint8_t>(i);
  }

  struct Peak {
    int64_t s;
    int32_t index;
  };
  Peak peaks[kMaxPeaks] = {};
  uint32_t count = 0;
  for (uint32_t k = 0; k < positive_count; ++k) {
    const int32_t i = positive[k];
    const int64_t c = sharp[i];
    bool peak = c >= sharp[i - 1] && c >= sharp[i + 1] && c >= sharp[i - kV] && c >= sharp[i + kV];
    if (!variant.reduced) {
      peak = peak && c >= sharp[i - kV - 1] && c >= sharp[i - kV + 1] && c >= sharp[i + kV - 1] &&
             c >= sharp[i + kV + 1];
    }
    const int64_t fifth = count == kMaxPeaks ? peaks[kMaxPeaks - 1].s : 0;
    if (!peak || c <= fifth) continue;
    uint32_t at = 0;
    while (at < count && peaks[at].s >= c) ++at;
    if (count < kMaxPeaks) ++count;
    for (uint32_t m = count - 1; m > at; --m) peaks[m] = peaks[m - 1];
    peaks[at] = {c, i};
  }
  // The sharpened plane is all 0 again for the next window.
  for (uint32_t k = 0; k < above_count; ++k) sharp[above[k]] = 0;

  const int64_t one = int64_t{1} << variant.precision;
  for (uint32_t i = 0; i < count; ++i) {
    if (peaks[i].s == 0) continue;
    const int32_t k = peaks[i].index % kPlaneRows - kUMax;
    const int32_t l = peaks[i].index / kPlaneRows + kVMin;
    int64_t total = 0, row_difference = 0, column_difference = 0;
    for (int32_t d = -1; d <= 1; ++d) {
      for (int32_t e = -1; e <= 1; ++e) total += p.get(k + d, l + e);
      row_difference += p.get(k + 1, l + d) - p.get(k - 1, l + d);
      column_difference += p.get(k + d, l + 1) - p.get(k + d, l - 1);
    }
    const int64_t du = NormalisedQuotient(row_difference, total, variant.precision);
    const int64_t dv = NormalisedQuotient(column_difference, total, variant.precision);
    const int64_t fu = du + one * k;
    const int64_t fv = dv + one * l;
    const int64_t rho_squared = fu * fu + fv * fv;
    if (rho_squared <= variant.min_radius_squared) continue;
    if (total < (energy >> 3)) return BlockResult{};
    const uint32_t rho = kq_isqrt32_floor(static_cast<uint32_t>(rho_squared));
    if (variant.reduced) {
      uint32_t frequency = ((rho / 2) + 16) >> 5;
      if (frequency > 255) frequency = 255;
      result.frequency = frequency;
      result.period = static_cast<uint16_t>(
          frequency == 0 ? 0 : (frequency / 2 + (1u << 18)) / frequency);
    } else {
      result.period = static_cast<uint16_t>(rho == 0 ? 0 : (1u << 25) / rho);
    }
    const int64_t y = NormalisedQuotient(2 * fu * fv, rho_squared, 15);
    const int64_t x = NormalisedQuotient(fu * fu - fv * fv, rho_squared, 15);
    result.angle = kq_atan2_trunc_byte(static_cast<int32_t>(y), static_cast<int32_t>(x));
    break;
  }
  if (result.period < 256 * min_period || result.period > 256 * max_period) {
    result.period = 0;
    if (!variant.reduced) result.frequency = 0;
  }
  if (!variant.reduced && result.period != 0) {
    uint32_t f = ((1u << 18) + result.period / 2) / result.period;
    result.frequency = f > 255 ? 255 : f;
  }
  return result;
}

// The index along one axis of the earlier pass's window that starts at `origin`, or -1.
int64_t EarlierWindow(int32_t origin, int32_t offset, uint32_t b, uint32_t count) {
  const int64_t start = int64_t{origin} + offset;
  if (b == 0 || start < 0 || start % b != 0 || start / b >= count) return -1;
  return start / b;
}

uint32_t Spectrum(const Variant& variant, const uint8_t* image, uint32_t rows,
                  uint32_t columns, uint32_t b, uint32_t max_period, uint32_t min_period,
                  uint32_t nbr, uint32_t nbc, uint8_t* out_period, uint8_t* out_frequency,
                  uint8_t* out_angle, const kq_spectrum_windows* earlier,
                  kq_spectrum_window* keep) {
  Working w;
  if (!Reserve(nbr * nbc, columns, &w)) return KQ_STAGE_OUT_OF_MEMORY;
  const int32_t size = variant.size;
  const int32_t offset = (size - static_cast<int32_t>(b)) / 2;
  if (earlier != nullptr && (earlier->windows == nullptr || earlier->reduced != variant.reduced)) {
    earlier = nullptr;
  }
  const int32_t earlier_offset =
      earlier != nullptr ? (size - static_cast<int32_t>(earlier->b)) / 2 : 0;
  Plane plane;
  SharpPlane sharpened;
  std::memset(&sharpened, 0, sizeof(sharpened));
  BandSums band(image, rows, columns, w.band);
  for (uint32_t br = 0; br < nbr; ++br) {
    const int32_t top = static_cast<int32_t>(br * b) - offset;
    band.MoveTo(top, size);
    const int64_t er =
        earlier != nullptr ? EarlierWindow(top, earlier_offset, earlier->b, earlier->nbr) : -1;
    for (uint32_t bc = 0; bc < nbc; ++bc) {
      const uint32_t index = br * nbc + bc;
      const int32_t left = static_cast<int32_t>(bc * b) - offset;
      if (er >= 0) {
        const int64_t ec = EarlierWindow(left, earlier_offset, earlier->b, earlier->nbc);
        if (ec >= 0) {
          // The same pixels through the same analysis: the earlier result stands.
          const kq_spectrum_window& k = earlier->windows[er * earlier->nbc + ec];
          w.periods[index] = k.period;
          if (out_frequency != nullptr) out_frequency[index] = k.frequency;
          if (out_angle != nullptr && k.flat == 0) out_angle[index] = k.angle;
          if (keep != nullptr) keep[index] = k;
          continue;
        }
      }
      const WindowStats st = band.Window(left, size);
      uint64_t deviation = 0;
      if (st.n > 0) {
        uint64_t m16 = (16 * st.s1) / st.n;
        uint64_t sum = 16 * st.s2;
        uint64_t subtract = st.s1 * m16;
        deviation = sum > subtract ? (sum - subtract) / st.n : 0;
      }
      if (st.n == 0 || deviation <= kFlatDeviation) {
        w.periods[index] = 0;
        if (out_frequency != nullptr) out_frequency[index] = 0;
        if (keep != nullptr) keep[index] = {0, 0, 0, 1};
        continue;
      }
      const uint8_t mean = static_cast<uint8_t>((st.s1 + st.n / 2) / st.n);
      if (variant.reduced) {
        WindowSamples<16>(image, rows, columns, top, left, mean, w.block);
      } else {
        WindowSamples<32>(image, rows, columns, top, left, mean, w.block);
      }
      int64_t energy;
      if (variant.reduced) {
        kq_fft2d_16(w.block, w.re, w.im);
        energy = FillPlane<16, 9, kReduced.energy_v_max>(w.re, w.im, &plane);
      } else {
        // Only row and column frequencies up to 8 enter the plane. The samples, tap * tap *
        // (pixel - mean) / 16, lie within [-2^20, 2^20).
        static_assert(kMaxTap32 * kMaxTap32 * 255 / 16 < (1 << 20), "samples of the narrow range");
        static_assert(kUMax <= kq_internal::kLowRows, "the plane reads the low rows");
        static_assert(kWindow32[0] == 0 && kWindow32[31] == 0, "the edge columns are zero");
        kq_internal::Fft2d32LowColumns(w.block, w.re, w.im,
                                       kq_internal::SampleRange::kNarrowZeroEdges, kUMax);
        energy = FillPlane<32, kq_internal::kLowColumns, kFull.energy_v_max>(w.re, w.im, &plane);
      }
      const BlockResult r =
          variant.reduced ? AnalysePlane<true>(plane, energy, max_period, min_period, &sharpened)
                          : AnalysePlane<false>(plane, energy, max_period, min_period, &sharpened);
      w.periods[index] = r.period;
      if (out_frequency != nullptr) out_frequency[index] = static_cast<uint8_t>(r.frequency);
      if (out_angle != nullptr) out_angle[index] = r.angle;
      if (keep != nullptr) keep[index] = {r.period, static_cast<uint8_t>(r.frequency), r.angle, 0};
    }
  }
  // Without a period map to write (as in a pass for the fine maps) the periods reach no one,
  // and finishing them would only clean a copy that is thrown away.
  const uint32_t status =
      out_period != nullptr ? kq_period_map_finish(w.periods, nbr, nbc, out_period) : KQ_STAGE_OK;
  Release(&w);
  return status;
}

}  // namespace

kq_spectrum_window kq_internal::AnalyseWindowTransform(bool reduced, const int32_t* re,
                                                      const int32_t* im, uint32_t max_period,
                                                      uint32_t min_period) {
  // Every cell of the plane that the analysis reads is written first, whatever it held.
  Plane plane;
  std::memset(&plane, 0x5A, sizeof(plane));
  SharpPlane sharpened;
  std::memset(&sharpened, 0, sizeof(sharpened));
  // The pass's own steps: kq_fft2d_16's rows of 9 values on the reduced path,
  // Fft2d32LowColumns' rows of kLowColumns values otherwise.
  const int64_t energy =
      reduced ? FillPlane<16, 9, kReduced.energy_v_max>(re, im, &plane)
              : FillPlane<32, kq_internal::kLowColumns, kFull.energy_v_max>(re, im, &plane);
  const BlockResult r =
      reduced ? AnalysePlane<true>(plane, energy, max_period, min_period, &sharpened)
              : AnalysePlane<false>(plane, energy, max_period, min_period, &sharpened);
  return {r.period, static_cast<uint8_t>(r.frequency), r.angle, 0};
}

int64_t kq_internal::AnalysisPlane(bool reduced, const int32_t* re, const int32_t* im,
                                   int64_t* cells) {
  static_assert(kq_internal::kAnalysisPlaneCells == kPlaneRows * kPlaneColumns, "the plane");
  Plane plane;
  const int64_t energy =
      reduced ? FillPlane<16, 9, kReduced.energy_v_max>(re, im, &plane)
              : FillPlane<32, kq_internal::kLowColumns, kFull.energy_v_max>(re, im, &plane);
  for (int32_t u = -kUMax; u <= kUMax; ++u) {
    for (int32_t v = kVMin; v <= kVMax; ++v) {
      cells[(u + kUMax) * kPlaneColumns + v - kVMin] = plane.get(u, v);
    }
  }
  return energy;
}

void kq_block_power16(const uint8_t* image, uint32_t rows, uint32_t columns, uint32_t /*b*/,
                      int32_t top, int32_t left, uint8_t mean, int64_t* out_power) {
  int32_t block[16 * 16], re[16 * 9], im[16 * 9];
  WindowSamples<16>(image, rows, columns, top, left, mean, block);
  kq_fft2d_16(block, re, im);
  PowerOf(re, im, 16, out_power);
}

uint32_t kq_block_spectrum(const uint8_t* image, uint32_t rows, uint32_t columns, uint32_t b,
                           uint32_t max_period, uint32_t min_period, uint32_t nbr,
                           uint32_t nbc, uint8_t* out_period, uint8_t* out_frequency,
                           uint8_t* out_angle) {
  return Spectrum(kFull, image, rows, columns, b, max_period, min_period, nbr, nbc, out_period,
                  out_frequency, out_angle, nullptr, nullptr);
}

uint32_t kq_block_spectrum_reduced(const uint8_t* image, uint32_t rows, uint32_t columns,
                                   uint32_t b, uint32_t max_period, uint32_t min_period,
                                   uint32_t nbr, uint32_t nbc, uint8_t* out_period,
                                   uint8_t* out_frequency, uint8_t* out_angle) {
  return Spectrum(kReduced, image, rows, columns, b, max_period, min_period, nbr, nbc,
                  out_period, out_frequency, out_angle, nullptr, nullptr);
}

uint32_t kq_block_spectrum_pass(bool reduced, const uint8_t* image, uint32_t rows, uint32_t columns,
                                uint32_t b, uint32_t max_period, uint32_t min_period, uint32_t nbr,
                                uint32_t nbc, uint8_t* out_period, uint8_t* out_frequency,
                                uint8_t* out_angle, const kq_spectrum_windows* earlier,
                                kq_spectrum_window* keep) {
  return Spectrum(reduced ? kReduced : kFull, image, rows, columns, b, max_period, min_period, nbr,
                  nbc, out_period, out_frequency, out_angle, earlier, keep);
}

uint32_t kq_period_map_clean(uint16_t* periods, uint32_t nbr, uint32_t nbc) {
  const uint32_t blocks = nbr * nbc;
  auto* copy = static_cast<uint16_t*>(kq_malloc(sizeof(uint16_t) * blocks));
  if (copy == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  if (blocks > 0) std::memcpy(copy, periods, sizeof(uint16_t) * blocks);
  for (uint32_t r = 0; r < nbr; ++r) {
    for (uint32_t c = 0; c < nbc; ++c) {
      const uint32_t i = r * nbc + c;
      const uint32_t v = copy[i];
      if (v == 0) continue;
      uint32_t sum = v, minimum = v, maximum = v, count = 1;
      auto take = [&](uint32_t k) {
        uint32_t n = copy[k];
        if (n == 0) return;
        sum += n;
        if (n < minimum) minimum = n;
        if (n > maximum) maximum = n;
        ++count;
      };
      if (r > 0) take(i - nbc);
      if (c > 0) take(i - 1);
      if (c + 1 < nbc) take(i + 1);
      if (r + 1 < nbr) take(i + nbc);
      if (count == 1) {
        periods[i] = 0;
      } else if (count == 2) {
        periods[i] = static_cast<uint16_t>(sum / 2);
      } else {
        periods[i] = static_cast<uint16_t>((sum - minimum - maximum) / (count - 2));
      }
    }
  }
  kq_free(copy);
  return KQ_STAGE_OK;
}

uint32_t kq_period_map_finish(uint16_t* periods, uint32_t nbr, uint32_t nbc,
                              uint8_t* out_period) {
  uint32_t status = kq_period_map_clean(periods, nbr, nbc);
  if (status != KQ_STAGE_OK || out_period == nullptr) return status;
  status = kq_period_map_clean(periods, nbr, nbc);
  if (status != KQ_STAGE_OK) return status;
  const uint32_t blocks = nbr * nbc;
  if (blocks == 0) return KQ_STAGE_OK;
  bool empty = true;
  for (uint32_t i = 0; i < blocks; ++i) empty &= periods[i] == 0;
  if (empty) periods[0] = kEmptyMapSeed;
  auto* before = static_cast<uint16_t*>(kq_malloc(sizeof(uint16_t) * blocks));
  if (before == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  for (bool filled = true; filled;) {
    filled = false;
    std::memcpy(before, periods, sizeof(uint16_t) * blocks);
    for (uint32_t r = 0; r < nbr; ++r) {
      for (uint32_t c = 0; c < nbc; ++c) {
        if (before[r * nbc + c] != 0) continue;
        uint32_t sum = 0, n = 0;
        for (uint32_t rr = r > 0 ? r - 1 : 0; rr <= r + 1 && rr < nbr; ++rr) {
          for (uint32_t cc = c > 0 ? c - 1 : 0; cc <= c + 1 && cc < nbc; ++cc) {
            if (before[rr * nbc + cc] == 0) continue;
            sum += before[rr * nbc + cc];
            ++n;
          }
        }
        if (n == 0) continue;
        periods[r * nbc + c] = static_cast<uint16_t>(sum / n);
        filled = true;
      }
    }
  }
  kq_free(before);
  status = kq_img_binomial3x3_u16(periods, nbr, nbc, periods);
  if (status != KQ_STAGE_OK) return status;
  for (uint32_t i = 0; i < blocks; ++i) out_period[i] = static_cast<uint8_t>((periods[i] + 128) >> 8);
  return KQ_STAGE_OK;
}
