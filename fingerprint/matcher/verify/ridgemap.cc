#include "fingerprint/matcher/verify/ridgemap.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/extract/block_orientation.h"
#include "fingerprint/matcher/extract/power_lanes.h"
#include "fingerprint/matcher/extract/tapered_rows.h"
#include "fingerprint/matcher/image/pipeline_math.h"
#include "fingerprint/matcher/toolbox/binary_image.h"
#include "fingerprint/matcher/toolbox/fft.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/toolbox/row_sums.h"

namespace {

constexpr uint32_t kWindow = 32;
constexpr uint32_t kSpectrumColumns = 17;
constexpr uint32_t kGridColumns = kq_internal::kRidgemapGridColumns;
constexpr uint32_t kPeaks = kq_internal::kRidgemapPeaks;
constexpr uint32_t kTooSmall = 14;
constexpr int64_t kLongestPeriodRadius = 47586034;  // r^2 of a period of 19 pixels

// w[i] = w[31 - i] = (127 + 4228 i) / 256, as a table.
struct TaperTable {
  int32_t w[32];
  constexpr TaperTable() : w() {
    for (uint32_t i = 0; i < 32; ++i) w[i] = static_cast<int32_t>((127 + 4228 * (i < 16 ? i : 31 - i)) / 256);
  }
  constexpr int32_t Max() const {
    int32_t m = 0;
    for (int32_t v : w) m = v > m ? v : m;
    return m;
  }
};
constexpr TaperTable kTaper;
// The tap products w[j] w[k] / 16 of the window rows' float lanes (extract/tapered_rows.h),
// exact for taps below 256.
static_assert(kTaper.Max() < 256, "taps of the exact float lanes");
constexpr kq_internal::TapProducts<32> kTapProducts(kTaper.w);

// Four unsigned 32-bit lanes (SSE2 on x86, NEON on ARM, plain code elsewhere).
typedef uint32_t Words __attribute__((vector_size(16)));
Words LoadWords(const uint32_t* p) {
  Words v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Bit t set for each lane t whose value, read as signed, is above 0.
uint32_t PositiveBits(Words v) {
  typedef int32_t Signed __attribute__((vector_size(16)));
  const Signed above = reinterpret_cast<Signed>(v) > Signed{0, 0, 0, 0};
#if defined(__SSE2__)
  return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(reinterpret_cast<__m128i>(above))));
#else
  return (above[0] & 1u) | (above[1] & 2u) | (above[2] & 4u) | (above[3] & 8u);
#endif
}

// The half-plane energy of step 10 as it is summed: unsigned 32-bit sums, which wrap, so that
// they may be taken in any order; four lanes and the rest.
struct BandEnergy {
  Words lanes = {0, 0, 0, 0};
  uint32_t rest = 0;
  uint32_t Total() const { return lanes[0] + lanes[1] + lanes[2] + lanes[3] + rest; }
};

#if defined(__SSE2__)
// Grid cells 16 - c of one grid row from column frequencies c = 0 to 8 of one spectrum row,
// columns 17 and 18 of its mirror row from c = 1 and 2 (the same as cells 15 and 14), and the
// row's part of the band energy (c = 1 to 8, and c = 0 with kZeroInBand) added to `band`.
template <bool kZeroInBand>
__attribute__((always_inline)) inline void PowerRow(const int32_t* re, const int32_t* im, uint32_t* cells,
                                                    uint32_t* mirror, BandEnergy* band) {
  const __m128i low = kq_internal::FourPowers(re, im), high = kq_internal::FourPowers(re + 4, im + 4);
  // Lanes c, c + 1, c + 2, c + 3 go to cells 16 - c down to 13 - c: reversed.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + 13), _mm_shuffle_epi32(low, 0x1B));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + 9), _mm_shuffle_epi32(high, 0x1B));
  // Lanes 1 and 2 to mirror columns 17 and 18.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(mirror + 17), _mm_shuffle_epi32(low, 0x09));
  const int64_t x = re[8], y = im[8];
  cells[8] = static_cast<uint32_t>(static_cast<uint64_t>(x * x + y * y) >> 10);
  const Words zero_lane = {kZeroInBand ? ~0u : 0u, ~0u, ~0u, ~0u};
  band->lanes += (reinterpret_cast<Words>(low) & zero_lane) + reinterpret_cast<Words>(high);
  band->rest += cells[8];
}
#else
// Grid cells 16 - c of one grid row from column frequencies c = 0 to 8 of one spectrum row:
// |x|^2 >> 10, the sum of squares formed in 64 bits and its bits 10 to 41 kept; columns 17
// and 18 of its mirror row from c = 1 and 2 (the same as cells 15 and 14), and the row's part
// of the band energy (c = 1 to 8, and c = 0 with kZeroInBand) added to `band`.
template <bool kZeroInBand>
__attribute__((always_inline)) inline void PowerRow(const int32_t* re, const int32_t* im, uint32_t* cells,
                                                    uint32_t* mirror, BandEnergy* band) {
  uint32_t sum = 0;
  for (uint32_t c = 0; c <= 8; ++c) {
    const int64_t x = re[c], y = im[c];
    const uint32_t power = static_cast<uint32_t>(static_cast<uint64_t>(x * x + y * y) >> 10);
    cells[16 - c] = power;
    if (c > 0 || kZeroInBand) sum += power;
  }
  mirror[17] = cells[15];
  mirror[18] = cells[14];
  band->rest += sum;
}

#endif

// a * 2^k / (b scaled to 2^bits) for both a of the pair, the normalisation by bit length:
// k = 30 - floor(log2 b) (found once for the two); the numerator shifted by k, the divisor
// by bits - k.
struct NormalisedPair {
  int64_t first, second;
};
NormalisedPair Normalised(int64_t a1, int64_t a2, uint32_t b, uint32_t bits) {
  const int32_t k = 30 - static_cast<int32_t>(kq_log2_floor(b));
  const int64_t divisor = static_cast<int32_t>(bits) >= k ? int64_t{b} >> (static_cast<int32_t>(bits) - k)
                                                          : int64_t{b} << (k - static_cast<int32_t>(bits));
  const auto one = [k, divisor](int64_t a) {
    const int64_t numerator = k >= 0 ? a * (int64_t{1} << k) : a / (int64_t{1} << -k);
    return divisor == 0 ? 0 : numerator / divisor;
  };
  return {one(a1), one(a2)};
}

// 7. The tapered window at (y0, x0), pixels outside the image counting 0: the window rows
// inside the image are found once and each is clipped once, not tested per pixel. The first
// and last rows, whose taper is 0, are zero whatever the pixels.
static_assert(kTaper.w[0] == 0 && kTaper.w[31] == 0, "the window's edge rows are zero");
void TaperWindow(const uint8_t* image, int32_t rows, int32_t cols, int32_t y0, int32_t x0, int32_t mean,
                 int32_t* window) {
  const int32_t n = static_cast<int32_t>(kWindow);
  const auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
  const int32_t k0 = clamp(-y0, 1, n - 1), k1 = clamp(rows - y0, k0, n - 1);
  const int32_t j0 = clamp(-x0, 0, n), j1 = clamp(cols - x0, j0, n);
  std::memset(window, 0, sizeof(int32_t) * static_cast<size_t>(k0 * n));
  std::memset(window + k1 * n, 0, sizeof(int32_t) * static_cast<size_t>((n - k1) * n));
  if (k0 == k1 || j0 == j1) {
    std::memset(window + k0 * n, 0, sizeof(int32_t) * static_cast<size_t>((k1 - k0) * n));
    return;
  }
  const uint8_t* row = image + static_cast<std::ptrdiff_t>(y0 + k0) * cols;
  const kq_internal::TaperedRows<32> taper(kTapProducts, mean);
  if (j0 == 0 && j1 == n) {
    for (int32_t k = k0; k < k1; ++k, row += cols) taper.Row(k, row + x0, window + k * n);
    return;
  }
  // Rows cut by the image's side: the pixels outside read as the mean, whose sample is 0.
  uint8_t clipped[kWindow];
  std::memset(clipped, mean, kWindow);
  for (int32_t k = k0; k < k1; ++k, row += cols) {
    std::memcpy(clipped + j0, row + (x0 + j0), static_cast<size_t>(j1 - j0));
    taper.Row(k, clipped, window + k * n);
  }
}

struct Buffers {
  int32_t* window = nullptr;
  int32_t* re = nullptr;
  int32_t* im = nullptr;
  uint32_t* g = nullptr;
  int32_t* h = nullptr;
  ~Buffers() {
    kq_free(window);
    kq_free(re);
    kq_free(im);
    kq_free(g);
    kq_free(h);
  }
};

uint32_t& G(const Buffers& b, uint32_t i, uint32_t j) { return b.g[i * kGridColumns + j]; }

}  // namespace

namespace kq_internal {

uint32_t RidgemapPowerGrid(const uint8_t* image, int32_t rows, int32_t cols, int32_t y0, int32_t x0, int32_t mean,
                           int32_t* window, int32_t* re, int32_t* im, uint32_t* grid) {
  TaperWindow(image, rows, cols, y0, x0, mean, window);
  // Only row and column frequencies -8 to 8 reach the cells the analysis reads (grid rows 8
  // to 24, columns 8 to 18): the low-column transform of the low rows gives their bits
  // without computing the others. The samples, (pixel - mean) * w[j] * w[k] / 16, lie
  // within [-2^20, 2^20), so the transform need not test their range.
  static_assert(kq_internal::kLowColumns == 9, "the grid reads column frequencies 0 to 8");
  static_assert(kq_internal::kLowRows == 8, "the grid reads row frequencies -8 to 8");
  static_assert(int64_t{255} * kTaper.Max() * kTaper.Max() / 16 < (int64_t{1} << 20), "samples of the narrow range");
  static_assert(kTaper.w[0] == 0 && kTaper.w[kWindow - 1] == 0, "the window's edge columns are zero");
  kq_internal::Fft2d32LowColumns(window, re, im, kq_internal::SampleRange::kNarrowZeroEdges, kq_internal::kLowRows);
  // 9. Row frequency -9 (grid row 25, and row 7 of the mirrored columns) is read by no step.
  // Rows r of the spectrum go to grid rows 16 - r, mirrored into rows 16 + r; rows 31 - r to
  // grid rows 17 + r, mirrored into rows 15 - r. 10. The band energy: grid rows 8 to 24 of
  // columns 8 to 15 (c = 1 to 8 of every row), and column 16 (c = 0) of rows 8 to 15.
  constexpr uint32_t kStride = kq_internal::kLowColumns;
  BandEnergy band;
  PowerRow<false>(re, im, grid + 16 * kGridColumns, grid + 16 * kGridColumns, &band);
  for (uint32_t r = 1; r <= 8; ++r) {
    PowerRow<true>(re + r * kStride, im + r * kStride, grid + (16 - r) * kGridColumns,
                   grid + (16 + r) * kGridColumns, &band);
  }
  for (uint32_t r = 0; r < 8; ++r) {
    PowerRow<false>(re + (31 - r) * kStride, im + (31 - r) * kStride, grid + (17 + r) * kGridColumns,
                    grid + (15 - r) * kGridColumns, &band);
  }
  return band.Total();
}

void RidgemapSharpenedPeaks(const uint32_t* grid, uint32_t energy, int32_t* sharpened, RidgemapPeak* peaks) {
  // 11. Wrapping 32-bit arithmetic, compared as signed afterwards; cells at or below the
  // energy floor stay 0. Rows 10 to 22 of columns 10 to 17, four columns at a time, are
  // written whole for every block, and the cells around them that the peak search reads
  // are never written (the caller keeps them zero). Each group of four columns goes down
  // the rows holding the grid rows and horizontal pair sums it reuses: cross = up + down +
  // (left + right), far = the pair sums of the rows above and below + the cells two rows
  // away + the pair two columns away (the same wrapping sums). positive[i - 10] gets bit
  // j - 10 for each sharpened value above 0, the least a peak needs (the list takes only
  // values above its fifth entry's, which is never negative).
  const Words floor = {energy / 128, energy / 128, energy / 128, energy / 128};
  uint32_t positive[13] = {};
  for (uint32_t j = 10; j <= 17; j += 4) {
    const auto at = [grid, j](uint32_t r, int32_t dj) { return LoadWords(grid + r * kGridColumns + j + dj); };
    const auto pair = [&at](uint32_t r, int32_t d) { return at(r, -d) + at(r, d); };
    Words two_up = at(8, 0), up = at(9, 0), centre = at(10, 0), down = at(11, 0);
    Words pairs_up = pair(9, 1), pairs = pair(10, 1);
    for (uint32_t i = 10; i <= 22; ++i) {
      const Words two_down = at(i + 2, 0), pairs_down = pair(i + 1, 1);
      const Words cross = up + down + pairs;
      const Words far = pairs_up + pairs_down + two_up + two_down + pair(i, 2);
      const Words value = 2u * (8u * centre - cross) - far;
      const Words kept = value & reinterpret_cast<Words>(centre > floor);
      std::memcpy(sharpened + i * kGridColumns + j, &kept, sizeof(kept));
      positive[i - 10] |= PositiveBits(kept) << (j - 10);
      two_up = up;
      up = centre;
      centre = down;
      down = two_down;
      pairs_up = pairs;
      pairs = pairs_down;
    }
  }
  // 12. Only the positive values are visited, in the scan's order.
  for (uint32_t e = 0; e < kPeaks; ++e) peaks[e] = {0, 0, 0};
  for (uint32_t i = 10; i <= 22; ++i) {
    // Columns 10 to 16 when i <= 15, else 10 to 15.
    for (uint32_t bits = positive[i - 10] & (i <= 15 ? 0x7Fu : 0x3Fu); bits != 0; bits &= bits - 1) {
      const uint32_t j = 10 + static_cast<uint32_t>(__builtin_ctz(bits));
      const int32_t* here = sharpened + i * kGridColumns + j;
      const int32_t v = *here;
      const int32_t* above = here - kGridColumns;
      const int32_t* below = here + kGridColumns;
      const bool local = v > peaks[kPeaks - 1].value && v >= above[-1] && v >= above[0] && v >= above[1] &&
                         v >= here[-1] && v >= here[1] && v >= below[-1] && v >= below[0] && v >= below[1];
      if (!local) continue;
      uint32_t at = 0;
      while (at < kPeaks && peaks[at].value >= v) ++at;
      for (uint32_t k = kPeaks - 1; k > at; --k) peaks[k] = peaks[k - 1];
      peaks[at] = {v, static_cast<uint8_t>(i), static_cast<uint8_t>(j)};
    }
  }
}

}  // namespace kq_internal

namespace {

// The sums of one row of blocks' windows: per image column, the pixels and their squares
// over the window rows that lie inside the image, so that a window's count and sums take
// one pass over its columns instead of one over its pixels (the same integers). Moving down
// to the next row of blocks takes off the rows left behind and adds the rows reached.
struct ColumnSums {
  uint32_t* sum = nullptr;
  uint32_t* squares = nullptr;
  int32_t top = 0, end = 0;  // the image rows summed, [top, end)
  ~ColumnSums() {
    kq_free(sum);
    kq_free(squares);
  }
  uint32_t window_rows() const { return static_cast<uint32_t>(end - top); }
  // The window rows y0 .. y0 + 31 within the image; y0 never decreases between calls.
  void MoveTo(const uint8_t* image, int32_t rows, int32_t cols, int32_t y0) {
    const int32_t new_top = y0 < 0 ? 0 : (y0 < rows ? y0 : rows);
    const int32_t reach = y0 + static_cast<int32_t>(kWindow);
    const int32_t new_end = reach < new_top ? new_top : (reach < rows ? reach : rows);
    if (new_top >= end) {
      std::memset(sum, 0, sizeof(uint32_t) * static_cast<size_t>(cols));
      std::memset(squares, 0, sizeof(uint32_t) * static_cast<size_t>(cols));
      top = end = new_top;
    }
    const size_t width = static_cast<size_t>(cols);
    for (; top < new_top; ++top) kq_internal::MoveRowSums<false>(image + static_cast<size_t>(top) * width, width, sum, squares);
    for (; end < new_end; ++end) kq_internal::MoveRowSums<true>(image + static_cast<size_t>(end) * width, width, sum, squares);
  }

};

// The sums of one window of a row of blocks over its image columns [left, end), from the
// column sums: moving right to the next block takes off the columns left behind and adds
// the columns reached (the same integers as summing the window's columns anew).
struct WindowSums {
  int32_t left = 0, end = 0;
  uint32_t s1 = 0, s2 = 0;
  // left never decreases between calls within a row of blocks.
  void MoveTo(const ColumnSums& sums, int32_t new_left, int32_t new_end) {
    if (new_end < new_left) new_end = new_left;
    if (new_left >= end) {
      s1 = s2 = 0;
      left = end = new_left;
    }
    for (; left < new_left; ++left) {
      s1 -= sums.sum[left];
      s2 -= sums.squares[left];
    }
    for (; end < new_end; ++end) {
      s1 += sums.sum[end];
      s2 += sums.squares[end];
    }
  }
};

// Analyses one block into its cell (coherence excepted).
void AnalyseBlock(const uint8_t* image, int32_t rows, int32_t cols, int32_t y0, int32_t x0,
                  const kq_ridgemap_params& p, const Buffers& b, const ColumnSums& sums, WindowSums* window,
                  uint8_t* cell) {
  // 6.
  const int32_t left = x0 < 0 ? 0 : x0;
  const int32_t end = x0 + static_cast<int32_t>(kWindow) < cols ? x0 + static_cast<int32_t>(kWindow) : cols;
  window->MoveTo(sums, left, end);
  const uint32_t n = end > left ? sums.window_rows() * static_cast<uint32_t>(end - left) : 0;
  if (n == 0) return;
  const uint32_t s1 = window->s1, s2 = window->s2;
  const int32_t mean = static_cast<int32_t>((s1 + n / 2) / n);
  const uint32_t variance = static_cast<uint32_t>((16 * s2 - s1 * (16 * s1 / n)) / n / 16);
  if (static_cast<int64_t>(variance) < p.min_variance) return;
  // 7. to 10.
  const uint32_t energy = kq_internal::RidgemapPowerGrid(image, rows, cols, y0, x0, mean, b.window, b.re, b.im, b.g);
  // 11. and 12.
  kq_internal::RidgemapPeak peaks[kPeaks];
  kq_internal::RidgemapSharpenedPeaks(b.g, energy, b.h, peaks);
  // 13.
  for (uint32_t e = 0; e < kPeaks; ++e) {
    if (peaks[e].value <= 0) continue;
    const int32_t r0 = peaks[e].row, c0 = peaks[e].column;
    uint32_t sum = 0;
    int64_t mr = 0, mc = 0;
    for (int d = -1; d <= 1; ++d) {
      for (int k = -1; k <= 1; ++k) sum += G(b, r0 + d, c0 + k);
      mr += int64_t{G(b, r0 + 1, c0 + d)} - G(b, r0 - 1, c0 + d);
      mc += int64_t{G(b, r0 + d, c0 + 1)} - G(b, r0 + d, c0 - 1);
    }
    if (sum < energy / 8) break;
    if (sum == 0) continue;  // an energy below 8 lets S = 0 pass: no peak, and no division by 0
    const NormalisedPair offsets = Normalised(mc, mr, sum, 12);
    const int64_t dc = offsets.first, dr = offsets.second;
    const int64_t fx = dc + (c0 - 16) * 4096, fy = dr + (r0 - 16) * 4096;
    const int64_t r2 = fx * fx + fy * fy;
    if (r2 <= kLongestPeriodRadius) continue;
    const uint32_t root = kq_isqrt32_floor(r2 > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(r2));
    const uint32_t period = static_cast<uint16_t>((uint32_t{1} << 25) / (root == 0 ? 1 : root));
    if (static_cast<int32_t>(period) < p.min_period || static_cast<int32_t>(period) > p.max_period) continue;
    const uint32_t r2_32 = r2 > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(r2);
    const NormalisedPair doubled = Normalised(2 * fx * fy, fx * fx - fy * fy, r2_32, 15);
    int64_t vy = doubled.first, vx = doubled.second;
    vy = vy > 32767 ? 32767 : (vy < -32767 ? -32767 : vy);
    vx = vx > 32767 ? 32767 : (vx < -32767 ? -32767 : vx);
    const int32_t v8 = peaks[e].value >> 8;
    const int32_t next = e + 1 < kPeaks ? peaks[e + 1].value : 0;
    cell[KQ_RIDGEMAP_ORIENTATION] = kq_atan2_byte(static_cast<int16_t>(vy), static_cast<int16_t>(vx));
    cell[KQ_RIDGEMAP_FREQUENCY] = static_cast<uint8_t>(((uint32_t{1} << 18) + period / 2) / period);
    cell[KQ_RIDGEMAP_SEPARATION] = static_cast<uint8_t>(v8 == 0 ? 0 : ((v8 - (next >> 8)) * 255) / v8);
    // 14.
    int32_t clamped = static_cast<int32_t>(variance > 0x7FFFFFFF ? 0x7FFFFFFF : variance);
    clamped = clamped < p.contrast_low ? p.contrast_low : (clamped > p.contrast_high ? p.contrast_high : clamped);
    const int32_t spread = p.contrast_high - p.contrast_low;
    cell[KQ_RIDGEMAP_STRENGTH] = static_cast<uint8_t>(peaks[e].value >= (1 << 25) ? 255 : peaks[e].value >> 17);
    cell[KQ_RIDGEMAP_CONTRAST] = static_cast<uint8_t>(spread > 0 ? (clamped - p.contrast_low) * 255 / spread : 0);
    cell[KQ_RIDGEMAP_VALID] = 1;
    return;
  }
}

}  // namespace

kq_ridgemap_params* kq_ridgemap_default_params(kq_ridgemap_params* params) {
  if (params == nullptr) return nullptr;
  *params = kq_ridgemap_params{4, 0, 16, 4608, 1208, 7000, 500, {8, 8, 6, 6, 4, 4}, {1, 1, 1, 2, 3, 3}};
  return params;
}

kq_ridgemap* kq_ridgemap_create(uint32_t rows, uint32_t cols, int32_t col_offset, int32_t row_offset) {
  if (rows > 255 || cols > 255) return nullptr;
  const size_t cells = size_t{rows} * cols * KQ_RIDGEMAP_CELL_BYTES;
  auto* map = static_cast<kq_ridgemap*>(kq_calloc(1, sizeof(kq_ridgemap) + (cells == 0 ? 1 : cells)));
  if (map == nullptr) return nullptr;
  map->magic = KQ_RIDGEMAP_MAGIC;
  map->version = 1;
  map->step = 0;
  map->rows = static_cast<uint8_t>(rows);
  map->cols = static_cast<uint8_t>(cols);
  map->row_offset = static_cast<int8_t>(row_offset);
  map->col_offset = static_cast<int8_t>(col_offset);
  map->field_count = KQ_RIDGEMAP_FIELDS;
  map->cells = reinterpret_cast<uint8_t*>(map + 1);
  return map;
}

void kq_ridgemap_delete(kq_ridgemap* map) { kq_free(map); }

uint32_t kq_ridgemap_analyse(const uint8_t* pixels, uint32_t rows, uint32_t cols,
                             const kq_ridgemap_params* params, kq_ridgemap** out_map) {
  *out_map = nullptr;
  if (pixels == nullptr || params == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  const uint32_t step = params->step & 0xFF;
  if (step == 0 || step > kWindow) return KQ_STATUS_INVALID_ARGUMENT;
  if (rows < 3 * step || cols < 3 * step) return kTooSmall;
  // 2. and 3.
  uint8_t* adjusted = nullptr;
  uint32_t ar = 0, ac = 0;
  int32_t row_offset = 0, col_offset = 0;
  uint32_t status = kq_img_align_to_blocks(pixels, rows, cols, step, 0, &adjusted, &ar, &ac, &row_offset, &col_offset);
  if (status != 0) return status;
  const uint32_t rows_b = ar / step, cols_b = ac / step;
  kq_ridgemap* map = kq_ridgemap_create(rows_b, cols_b, col_offset, row_offset);
  // 4.
  Buffers b;
  ColumnSums sums;
  sums.sum = static_cast<uint32_t*>(kq_malloc(sizeof(uint32_t) * (size_t{ac} + 1)));
  sums.squares = static_cast<uint32_t*>(kq_malloc(sizeof(uint32_t) * (size_t{ac} + 1)));
  b.window = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * kWindow * kWindow));
  b.re = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * kWindow * kSpectrumColumns));
  b.im = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * kWindow * kSpectrumColumns));
  b.g = static_cast<uint32_t*>(kq_calloc(kWindow * kGridColumns, sizeof(uint32_t)));
  b.h = static_cast<int32_t*>(kq_calloc(kWindow * kGridColumns, sizeof(int32_t)));
  uint8_t* coherence = static_cast<uint8_t*>(kq_malloc(size_t{rows_b} * cols_b + 1));
  if (map == nullptr || b.window == nullptr || b.re == nullptr || b.im == nullptr || b.g == nullptr ||
      b.h == nullptr || coherence == nullptr || sums.sum == nullptr || sums.squares == nullptr) {
    kq_free(adjusted);
    kq_free(coherence);
    kq_ridgemap_delete(map);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  map->step = static_cast<uint8_t>(step);
  // 5. to 14.
  const int32_t h = static_cast<int32_t>((kWindow - step) / 2);
  for (uint32_t by = 0; by < rows_b; ++by) {
    const int32_t y0 = static_cast<int32_t>(by * step) - h;
    sums.MoveTo(adjusted, static_cast<int32_t>(ar), static_cast<int32_t>(ac), y0);
    WindowSums window;
    for (uint32_t bx = 0; bx < cols_b; ++bx) {
      uint8_t* cell = map->cells + KQ_RIDGEMAP_CELL_BYTES * (by * cols_b + bx);
      std::memset(cell, 0, KQ_RIDGEMAP_CELL_BYTES);
      AnalyseBlock(adjusted, static_cast<int32_t>(ar), static_cast<int32_t>(ac), y0,
                   static_cast<int32_t>(bx * step) - h, *params, b, sums, &window, cell);
    }
  }
  // 16.
  if (params->half_res_coherence == 0) {
    status = kq_block_coherence(adjusted, ar, ac, coherence, nullptr, rows_b, cols_b, step, 1);
  } else {
    const uint32_t hr = ar / 2, hc = ac / 2;
    uint8_t* half = static_cast<uint8_t*>(kq_malloc(size_t{hr} * hc + 1));
    if (half == nullptr) {
      status = KQ_STATUS_OUT_OF_MEMORY;
    } else {
      for (uint32_t y = 0; y < hr; ++y) {
        for (uint32_t x = 0; x < hc; ++x) half[y * hc + x] = adjusted[(2 * y) * ac + 2 * x];
      }
      status = kq_block_coherence(half, hr, hc, coherence, nullptr, rows_b, cols_b, step / 2, 0);
      kq_free(half);
    }
  }
  kq_free(adjusted);
  if (status != 0) {
    kq_free(coherence);
    kq_ridgemap_delete(map);
    return status;
  }
  for (uint32_t i = 0; i < rows_b * cols_b; ++i) map->cells[KQ_RIDGEMAP_CELL_BYTES * i + KQ_RIDGEMAP_COHERENCE] = coherence[i];
  kq_free(coherence);
  *out_map = map;
  return 0;
}

uint32_t kq_ridgemap_extract(const uint8_t* pixels, int16_t rows, int16_t cols, uint8_t** out_data,
                             uint16_t* out_length, uint8_t* /*reserved*/, uint16_t* out_aux,
                             const kq_ridgemap_params* params) {
  if (out_data != nullptr) *out_data = nullptr;
  if (out_length != nullptr) *out_length = 0;
  if (out_aux != nullptr) *out_aux = 0;
  if (rows < 0 || cols < 0 || out_data == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_ridgemap* map = nullptr;
  uint32_t status = kq_ridgemap_analyse(pixels, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), params, &map);
  if (status != 0) return status;
  status = kq_ridgemap_encode(map, out_data, out_length, params);
  kq_ridgemap_delete(map);
  return status;
}
