#include "fingerprint/matcher/extract/enhance.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/extract/filter_banks.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/toolbox/fft.h"

namespace {

constexpr uint32_t kIndicesPerGroup = 176;
constexpr uint32_t kFullIndices = 3 * kIndicesPerGroup;
constexpr int16_t kNoPixel = -1;

// The filter bins of every byte value: period bins 0..10 for periods 5..15 (clamped),
// orientation bins of 8 codes (folded by half a turn, the last half bin back to 0) and the
// quality bands 0, 11 and 22 (76 and up, 31 and up, below), looked up per pixel.
struct BinTables {
  constexpr BinTables()
      : period(), orientation(), quality(), period_part(), quality_part() {
    for (uint32_t v = 0; v < 256; ++v) {
      const int32_t p = static_cast<int32_t>(v) - 5;
      period[v] = static_cast<uint8_t>(p < 0 ? 0 : (p > 10 ? 10 : p));
      const uint32_t folded = v > 128 ? v - 128 : v;
      const uint32_t bin = (folded + 4) >> 3;
      orientation[v] = static_cast<uint8_t>(bin == 16 ? 0 : bin);
      quality[v] = static_cast<uint8_t>(v >= 76 ? 0 : (v >= 31 ? 11 : 22));
      period_part[v] = static_cast<uint16_t>(16 * period[v]);
      quality_part[v] = static_cast<uint16_t>(16 * quality[v]);
    }
  }
  uint8_t period[256];
  uint8_t orientation[256];
  uint8_t quality[256];
  // The filter index is orientation + period_part + quality_part (without quality bands,
  // orientation + period_part): the products by 16 looked up too.
  uint16_t period_part[256];
  uint16_t quality_part[256];
};
constexpr BinTables kBins{};

// The filters of one bank decoded from their run-length code into plain gains, each on the
// first tile that uses it, so a call decodes a filter at most once. A filter's rows hold
// their gains (0 outside the runs, as the code implies) and the span of columns [first, end)
// outside which every gain is 0.
struct DecodedBank {
  uint8_t* gains;  // KQ_FILTER_COUNT filters of n x (n/2 + 1) cells
  uint8_t* spans;  // per filter and row: first, end
  uint8_t* decoded;  // per filter: 1 once decoded; then per filter: the largest row end,
                     // then the largest row frequency with a non-zero gain

  const uint8_t* Decode(const uint8_t* filter, uint32_t index, uint32_t n) {
    const uint32_t half = n / 2 + 1, cells = n * half;
    uint8_t* gain = gains + static_cast<size_t>(index) * cells;
    if (decoded[index] != 0) return gain;
    std::memset(gain, 0, cells);
    // Each row's span from the non-zero gains of the passing runs, the only cells that can
    // hold any: the runs are walked with their row and column.
    uint8_t* span = spans + static_cast<size_t>(index) * n * 2;
    for (uint32_t row = 0; row < n; ++row) {
      span[2 * row] = static_cast<uint8_t>(half);
      span[2 * row + 1] = 0;
    }
    uint32_t cell = 0, row = 0, column = 0;
    for (const uint8_t* code = filter; cell < cells && *code != 0;) {
      const uint32_t run = std::min<uint32_t>(*code & 0x7F, cells - cell);
      const bool passing = (*code++ & 0x80) != 0;
      if (passing) {
        std::memcpy(gain + cell, code, run);
        for (uint32_t k = 0; k < run; ++k) {
          if (code[k] != 0) {
            span[2 * row] = std::min<uint8_t>(span[2 * row], static_cast<uint8_t>(column));
            span[2 * row + 1] = static_cast<uint8_t>(column + 1);
          }
          if (++column == half) {
            column = 0;
            ++row;
          }
        }
        code += run;
      } else {
        column += run;
        row += column / half;
        column %= half;
      }
      cell += run;
    }
    for (uint32_t r = 0; r < n; ++r) {
      uint8_t& first = span[2 * r];
      const uint8_t end = span[2 * r + 1];
      if (end == 0) first = 0;
      reach[index] = std::max<uint8_t>(reach[index], end);
      if (end != 0) {
        const uint32_t frequency = r <= n / 2 ? r : n - r;
        row_reach[index] = std::max<uint8_t>(row_reach[index], static_cast<uint8_t>(frequency));
      }
    }
    decoded[index] = 1;
    return gain;
  }
  // The column frequencies 0 .. Reach - 1 hold every non-zero gain of a decoded filter.
  uint32_t Reach(uint32_t index) const { return reach[index]; }
  // Rows of frequencies beyond +-RowReach (mirrored or not) have only zero gains.
  uint32_t RowReach(uint32_t index) const { return row_reach[index]; }
  uint8_t* reach;
  uint8_t* row_reach;
  const uint8_t* Span(uint32_t index, uint32_t n, uint32_t row) const {
    return spans + (index * n + row) * 2;
  }
};

// Working set of one enhancement, reserved all together.
struct Work {
  int32_t* window;
  int32_t* re;
  int32_t* im;
  int32_t* filtered_re;
  int32_t* filtered_im;
  int32_t* scratch;
  int16_t* heads;
  int16_t* links;
  uint8_t* quarters;  // per filter index: the tile quarters holding its pixels
  DecodedBank bank;
  // The full path's filtered spectra may be non-zero outside the low region (see
  // ApplyLowFilter): set until they are first cleared, and by every filter applied there.
  bool outside_low = true;

  bool Reserve(uint32_t n, uint32_t indices, uint32_t tile_pixels) {
    const size_t half = static_cast<size_t>(n) * (n / 2 + 1);
    window = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * n * n));
    re = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * half));
    im = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * half));
    filtered_re = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * half));
    filtered_im = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * half));
    scratch = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * half));
    heads = static_cast<int16_t*>(kq_malloc(sizeof(int16_t) * indices));
    links = static_cast<int16_t*>(kq_malloc(sizeof(int16_t) * tile_pixels));
    quarters = static_cast<uint8_t*>(kq_malloc(indices));
    bank.gains = static_cast<uint8_t*>(kq_malloc(static_cast<size_t>(KQ_FILTER_COUNT) * n * (n / 2 + 1)));
    bank.spans = static_cast<uint8_t*>(kq_malloc(static_cast<size_t>(KQ_FILTER_COUNT) * n * 2));
    bank.decoded = static_cast<uint8_t*>(kq_malloc(3 * KQ_FILTER_COUNT));
    if (kq_check_allocations(window, re, im, filtered_re, filtered_im, scratch, heads, 7)) {
      for (void* p : {static_cast<void*>(links), static_cast<void*>(quarters),
                      static_cast<void*>(bank.gains),
                      static_cast<void*>(bank.spans), static_cast<void*>(bank.decoded)}) {
        kq_free(p);
      }
      return false;
    }
    if (links == nullptr || quarters == nullptr || bank.gains == nullptr || bank.spans == nullptr ||
        bank.decoded == nullptr) {
      Release();
      return false;
    }
    std::memset(bank.decoded, 0, 3 * KQ_FILTER_COUNT);
    bank.reach = bank.decoded + KQ_FILTER_COUNT;
    bank.row_reach = bank.decoded + 2 * KQ_FILTER_COUNT;
    return true;
  }
  void Release() {
    for (void* p : {static_cast<void*>(window), static_cast<void*>(re), static_cast<void*>(im),
                    static_cast<void*>(filtered_re), static_cast<void*>(filtered_im),
                    static_cast<void*>(scratch), static_cast<void*>(heads),
                    static_cast<void*>(links), static_cast<void*>(quarters),
                    static_cast<void*>(bank.gains),
                    static_cast<void*>(bank.spans), static_cast<void*>(bank.decoded)}) {
      kq_free(p);
    }
  }
};

// Geometry of one path: tiles of `tile` samples every `step` pixels, windows of n samples
// starting `margin` samples before the tile.
struct Path {
  uint32_t n;
  uint32_t tile;
  uint32_t step;
  uint32_t margin;
  bool with_quality;
  int32_t output_divisor;
};

// Both paths sample (pixel - 128) times this.
constexpr int32_t kSampleScale = 8192;

// The filter of an index, whether its rows are mirrored, and its quality group (the number
// of repeated applications).
struct FilterChoice {
  uint32_t filter;
  bool mirror;
  uint32_t group;
};
FilterChoice FilterOfIndex(uint32_t index) {
  const uint32_t group = index / kIndicesPerGroup;
  const uint32_t rest = index % kIndicesPerGroup;
  const uint32_t p = rest >> 4, o = rest & 15;
  const bool mirror = o > 8;
  return {p * KQ_FILTER_ORIENTATION_BINS + (mirror ? 16 - o : o), mirror, group};
}

bool ForegroundAt(const uint8_t* mask, uint32_t nbr, uint32_t nbc, uint32_t b, uint32_t y,
                  uint32_t x) {
  uint32_t br = y / b, bc = x / b;
  return br < nbr && bc < nbc && mask[br * nbc + bc] != 0;
}

// kq_spectrum_apply_filter with a decoded filter: the same products, cell by cell, over each
// row's span of non-zero gains; the other cells become 0. Returns one more than the highest
// column holding a non-zero result (0 when all are zero): the columns the inverse transform
// needs. The transform size is a template constant, so clearing a row takes a few stores.
template <uint32_t n>
int ApplyDecodedFilterOf(const DecodedBank& bank, const uint8_t* gains, uint32_t filter,
                         bool mirror, uint32_t repeat, const int32_t* in_re,
                         const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
  constexpr uint32_t half = n / 2 + 1;
  uint32_t used = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t row = (mirror ? n - k : k) % n;
    const uint8_t* span = bank.Span(filter, n, k);
    const uint32_t first = span[0], end = span[1];
    const uint8_t* g = gains + k * half;
    const int32_t* from_re = in_re + row * half;
    const int32_t* from_im = in_im + row * half;
    int32_t* to_re = out_re + row * half;
    int32_t* to_im = out_im + row * half;
    std::memset(to_re, 0, sizeof(int32_t) * half);
    std::memset(to_im, 0, sizeof(int32_t) * half);
    for (uint32_t c = first; c < end; ++c) {
      const int32_t gain = g[c];
      int32_t re = from_re[c], im = from_im[c];
      re = static_cast<int32_t>((static_cast<int64_t>(re) * gain) >> 8);
      im = static_cast<int32_t>((static_cast<int64_t>(im) * gain) >> 8);
      for (uint32_t r = 1; r <= repeat; ++r) {
        re = static_cast<int32_t>((static_cast<int64_t>(re) * gain) >> 8);
        im = static_cast<int32_t>((static_cast<int64_t>(im) * gain) >> 8);
      }
      to_re[c] = re;
      to_im[c] = im;
    }
    // The row's highest non-zero result, looked for from the span's end down to the
    // columns already counted.
    for (uint32_t c = end; c > first && c > used; --c) {
      if ((to_re[c - 1] | to_im[c - 1]) != 0) {
        used = c;
        break;
      }
    }
  }
  return static_cast<int>(used);
}

// The filtered spectra of the full path where a filter passes only low frequencies: columns
// 0 .. kLowColumns - 1 of the rows of frequencies -kLowRows .. kLowRows. The arrays are then
// kept zero outside that region, so a filter that stays inside it writes only the region.
constexpr uint32_t kLowWidth = kq_internal::kLowColumns;
constexpr uint32_t kLowReach = kq_internal::kLowRows;

// The low region's rows in order: 0 .. kLowReach, then 32 - kLowReach .. 31.
constexpr uint32_t kLowRowCount = 2 * kLowReach + 1;
constexpr uint32_t LowRow(uint32_t k) { return k <= kLowReach ? k : 32 - kLowRowCount + k; }

// (x * gain) >> 8 applied kRepeat + 1 times: the products of kq_spectrum_apply_filter. A
// spectrum part here is below 2^21 in magnitude (the forward transform of samples within
// [-2^20, 2^20), or such a part already scaled by gains below 1) and a gain below 2^8, so
// the product fits 32 bits exactly and the shift is the same as on 64 bits.
template <uint32_t kRepeat>
inline int32_t Gained(int32_t x, int32_t gain) {
  x = (x * gain) >> 8;
  if constexpr (kRepeat > 0) return Gained<kRepeat - 1>(x, gain);
  return x;
}

// ApplyDecodedFilterOf<32> for a filter of column reach <= kLowWidth and row reach <=
// kLowReach, on arrays that are zero outside the low region: the same results, in the low
// region only (which it wholly writes). Rows of the input are 17 cells apart.
template <uint32_t kRepeat>
int ApplyLowFilter(const DecodedBank& bank, const uint8_t* gains, uint32_t filter, bool mirror,
                   const int32_t* in_re, const int32_t* in_im, int32_t* out_re,
                   int32_t* out_im) {
  constexpr uint32_t n = 32, half = n / 2 + 1;
  uint32_t used = 0;
  for (uint32_t t = 0; t < kLowRowCount; ++t) {
    const uint32_t k = LowRow(t);
    const uint32_t row = (mirror ? n - k : k) % n;
    int32_t* to_re = out_re + row * half;
    int32_t* to_im = out_im + row * half;
    for (uint32_t c = 0; c < kLowWidth; ++c) {
      to_re[c] = 0;
      to_im[c] = 0;
    }
    const uint8_t* span = bank.Span(filter, n, k);
    const uint32_t first = span[0], end = span[1];
    const uint8_t* g = gains + k * half;
    const int32_t* from_re = in_re + row * half;
    const int32_t* from_im = in_im + row * half;
    for (uint32_t c = first; c < end; ++c) {
      to_re[c] = Gained<kRepeat>(from_re[c], g[c]);
      to_im[c] = Gained<kRepeat>(from_im[c], g[c]);
    }
    for (uint32_t c = end; c > first && c > used; --c) {
      if ((to_re[c - 1] | to_im[c - 1]) != 0) {
        used = c;
        break;
      }
    }
  }
  return static_cast<int>(used);
}

// One row of samples wholly inside the image, with a fixed length so it runs in vector lanes.
template <uint32_t kLength>
void WholeRowSamples(const uint8_t* __restrict from, int32_t* __restrict to) {
  for (uint32_t j = 0; j < kLength; ++j) {
    to[j] = (static_cast<int32_t>(from[j]) - 128) * kSampleScale;
  }
}

// A row cut by the image's side: the pixels outside read as 128, whose samples are 0.
template <uint32_t kLength>
void CutRowSamples(const uint8_t* from, uint32_t j_begin, uint32_t j_end, int32_t* to) {
  uint8_t row[kLength];
  std::memset(row, 128, sizeof(row));
  std::memcpy(row + j_begin, from, j_end - j_begin);
  WholeRowSamples<kLength>(row, to);
}

// The samples (pixel - 128) * scale of the window of n x n samples, `step` pixels apart,
// starting `margin` samples before the tile at (ty, tx); 0 outside the image. The rows and
// columns inside are found once, so the inner loop runs without range tests.
void WindowSamples(const Path& path, const uint8_t* source, uint32_t rows, uint32_t columns,
                   uint32_t ty, uint32_t tx, int32_t* window) {
  const int64_t step = path.step, margin = path.margin;
  uint32_t j_begin = path.n, j_end = 0;
  for (uint32_t j = 0; j < path.n; ++j) {
    const int64_t x = static_cast<int64_t>(tx) + (static_cast<int64_t>(j) - margin) * step;
    if (x < 0 || x >= columns) continue;
    if (j_begin == path.n) j_begin = j;
    j_end = j + 1;
  }
  if (j_begin >= j_end) {
    std::memset(window, 0, sizeof(int32_t) * path.n * path.n);
    return;
  }
  // Each row is written once: zeros where it lies outside the image, samples elsewhere.
  const int64_t x_begin = static_cast<int64_t>(tx) + (static_cast<int64_t>(j_begin) - margin) * step;
  for (uint32_t i = 0; i < path.n; ++i) {
    const int64_t y = static_cast<int64_t>(ty) + (static_cast<int64_t>(i) - margin) * step;
    int32_t* to = window + i * path.n;
    if (y < 0 || y >= rows) {
      std::memset(to, 0, sizeof(int32_t) * path.n);
      continue;
    }
    const uint8_t* from = source + static_cast<size_t>(y) * columns + x_begin;
    if (step == 1 && j_begin == 0 && j_end == path.n && (path.n == 32 || path.n == 16)) {
      if (path.n == 32) {
        WholeRowSamples<32>(from, to);
      } else {
        WholeRowSamples<16>(from, to);
      }
      continue;
    }
    if (step == 1 && (path.n == 32 || path.n == 16)) {
      if (path.n == 32) {
        CutRowSamples<32>(from, j_begin, j_end, to);
      } else {
        CutRowSamples<16>(from, j_begin, j_end, to);
      }
      continue;
    }
    std::memset(to, 0, sizeof(int32_t) * j_begin);
    std::memset(to + j_end, 0, sizeof(int32_t) * (path.n - j_end));
    if (step == 1) {
      for (uint32_t j = j_begin; j < j_end; ++j) {
        to[j] = (static_cast<int32_t>(from[j - j_begin]) - 128) * kSampleScale;
      }
    } else {
      for (uint32_t j = j_begin; j < j_end; ++j) {
        to[j] = (static_cast<int32_t>(from[(j - j_begin) * step]) - 128) * kSampleScale;
      }
    }
  }
}

// Where each slot of a tile (row i, column j) sits: its sample in the window and its pixel
// from the tile's first pixel.
constexpr uint32_t kMaxTilePixels = 256;
struct SlotPlaces {
  uint16_t window[kMaxTilePixels];
  size_t pixel[kMaxTilePixels];
};

// The filtered samples of the slots on one list, divided by kDivisor (divisor when 0),
// truncated toward zero and written as bytes.
template <int32_t kDivisor>
void WriteSamples(const int32_t* window, int16_t head, const int16_t* links,
                  const SlotPlaces& places, int8_t* tile_out, int32_t divisor) {
  for (int16_t slot = head; slot != kNoPixel; slot = links[slot]) {
    const int32_t sample = window[places.window[slot]];
    const int32_t v = kDivisor != 0 ? sample / kDivisor : sample / divisor;
    tile_out[places.pixel[slot]] = static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF));
  }
}

// The pixels of one tile on lists by filter index: heads[index] is the last slot pushed
// (kNoPixel for none), links[slot] the slot pushed before it, quarters[index] the tile
// quarters holding them (bit 0 top left, 1 top right, 2 bottom left, 3 bottom right), and
// used[0 .. count - 1] the indices with pixels, in the order first seen. Between tiles every
// head is kNoPixel and every quarter set empty; Reset restores that for the indices used.
struct TileLists {
  int16_t* heads;
  int16_t* links;
  uint8_t* quarters;
  uint16_t* used;
  uint32_t count;

  void Push(uint32_t index, int16_t slot, uint8_t quarter) {
    const int16_t head = heads[index];
    if (head == kNoPixel) used[count++] = static_cast<uint16_t>(index);
    links[slot] = head;
    heads[index] = slot;
    quarters[index] = static_cast<uint8_t>(quarters[index] | quarter);
  }
  void Reset() {
    for (uint32_t u = 0; u < count; ++u) {
      heads[used[u]] = kNoPixel;
      quarters[used[u]] = 0;
    }
    count = 0;
  }
};

// Pushes the tile's samples (tile_rows x tile_columns of a tile of `tile` per side, `step`
// pixels apart; kStep when not 0) on the lists of their filter indices, which is
// kq_enhance_filter_index inlined: the quality band of each pixel from `quality` (rows
// `columns` apart like the other maps), or fixed_part for every pixel when it is null.
template <uint32_t kStep>
void BinTile(const uint8_t* orientation, const uint8_t* period, const uint8_t* quality,
             uint32_t fixed_part, uint32_t columns, uint32_t tile, uint32_t tile_rows,
             uint32_t tile_columns, TileLists* lists, uint32_t runtime_step = kStep) {
  const uint32_t step = kStep != 0 ? kStep : runtime_step;
  const uint32_t half_tile = tile / 2;
  const uint32_t left_end = std::min(tile_columns, half_tile);
  for (uint32_t i = 0; i < tile_rows; ++i) {
    const size_t first = static_cast<size_t>(i) * step * columns;
    const uint8_t* orientation_row = orientation + first;
    const uint8_t* period_row = period + first;
    const uint8_t* quality_row = quality != nullptr ? quality + first : nullptr;
    const uint8_t row_quarter = i < half_tile ? 1 : 4;
    // The left half of the tile row, then the right half, each in one quarter.
    auto bin = [&](uint32_t j_begin, uint32_t j_end, uint8_t quarter) {
      if (quality_row != nullptr) {
        for (uint32_t j = j_begin; j < j_end; ++j) {
          const uint32_t index = kBins.orientation[orientation_row[j * step]] +
                                 kBins.period_part[period_row[j * step]] +
                                 kBins.quality_part[quality_row[j * step]];
          lists->Push(index, static_cast<int16_t>(i * tile + j), quarter);
        }
      } else {
        for (uint32_t j = j_begin; j < j_end; ++j) {
          const uint32_t index = kBins.orientation[orientation_row[j * step]] +
                                 kBins.period_part[period_row[j * step]] + fixed_part;
          lists->Push(index, static_cast<int16_t>(i * tile + j), quarter);
        }
      }
    };
    bin(0, left_end, row_quarter);
    bin(half_tile, tile_columns, static_cast<uint8_t>(2 * row_quarter));
  }
}

uint32_t Enhance(const Path& path, const uint8_t* source, uint32_t rows, uint32_t columns,
                 const uint8_t* period, const uint8_t* orientation, const uint8_t* mask,
                 const uint8_t* quality, uint32_t nbr, uint32_t nbc, uint32_t b, int8_t* out) {
  const uint32_t indices = path.with_quality ? kFullIndices : kIndicesPerGroup;
  const uint32_t tile_pixels = path.tile * path.tile;
  Work w;
  if (!w.Reserve(path.n, indices, tile_pixels)) return KQ_STAGE_OUT_OF_MEMORY;
  std::memset(out, 0, static_cast<size_t>(rows) * columns);
  if (b == 0) {
    w.Release();
    return KQ_STAGE_OK;
  }
  const uint8_t* bank = path.n == 32 ? kq_filter_bank32 : kq_filter_bank16;
  const uint16_t* offsets = path.n == 32 ? kq_filter_bank32_offsets : kq_filter_bank16_offsets;
  // Tiles of 16 or 8 samples: slots split into row and column by shifts.
  const uint32_t tile_bits = path.tile == 16 ? 4 : 3;
  SlotPlaces places;
  for (uint32_t slot = 0; slot < tile_pixels; ++slot) {
    const uint32_t i = slot >> tile_bits, j = slot & (path.tile - 1);
    places.window[slot] = static_cast<uint16_t>((i + path.margin) * path.n + j + path.margin);
    places.pixel[slot] = static_cast<size_t>(i) * path.step * columns + j * path.step;
  }
  for (uint32_t k = 0; k < indices; ++k) w.heads[k] = kNoPixel;
  std::memset(w.quarters, 0, indices);
  uint16_t tile_indices[kMaxTilePixels];  // a tile's indices with pixels: one per pixel at most
  const uint32_t span = path.tile * path.step;
  const uint32_t last = span - 1, centre = span / 2;
  for (uint32_t ty = 0; ty < rows; ty += span) {
    for (uint32_t tx = 0; tx < columns; tx += span) {
      if (!ForegroundAt(mask, nbr, nbc, b, ty, tx) &&
          !ForegroundAt(mask, nbr, nbc, b, ty, tx + last) &&
          !ForegroundAt(mask, nbr, nbc, b, ty + last, tx) &&
          !ForegroundAt(mask, nbr, nbc, b, ty + last, tx + last) &&
          !ForegroundAt(mask, nbr, nbc, b, ty + centre, tx + centre)) {
        continue;
      }
      WindowSamples(path, source, rows, columns, ty, tx, w.window);
      // The tile's samples inside the image: rows and columns ty + i * step < rows and
      // tx + j * step < columns.
      const uint32_t tile_rows = std::min(path.tile, (rows - ty + path.step - 1) / path.step);
      const uint32_t tile_columns =
          std::min(path.tile, (columns - tx + path.step - 1) / path.step);
      TileLists lists{w.heads, w.links, w.quarters, tile_indices, 0};
      const size_t first = static_cast<size_t>(ty) * columns + tx;
      // Without a quality map every pixel reads quality 0; the reduced path has no bands.
      const uint32_t fixed_part = path.with_quality ? kBins.quality_part[0] : 0;
      const uint8_t* tile_quality =
          path.with_quality && quality != nullptr ? quality + first : nullptr;
      if (path.step == 1) {
        BinTile<1>(orientation + first, period + first, tile_quality, fixed_part, columns,
                   path.tile, tile_rows, tile_columns, &lists);
      } else {
        BinTile<0>(orientation + first, period + first, tile_quality, fixed_part, columns,
                   path.tile, tile_rows, tile_columns, &lists, path.step);
      }
      if (lists.count == 0) continue;
      if (path.n == 32) {
        // The filters read only the column frequencies below their reach; where all of this
        // tile's filters stay within the low columns, only those are transformed.
        uint32_t reach = 0;
        for (uint32_t u = 0; u < lists.count; ++u) {
          const FilterChoice choice = FilterOfIndex(tile_indices[u]);
          w.bank.Decode(bank + offsets[choice.filter], choice.filter, path.n);
          reach = std::max(reach, w.bank.Reach(choice.filter));
        }
        if (reach <= static_cast<uint32_t>(kq_internal::kLowColumns)) {
          // Samples (pixel - 128) * scale lie within [-2^20, 2^20).
          static_assert(128 * kSampleScale <= (1 << 20), "samples of the narrow range");
          kq_internal::Fft2d32LowColumnsOfHalfSpectrum(w.window, w.re, w.im,
                                                       kq_internal::SampleRange::kNarrow);
        } else {
          kq_fft2d_32(w.window, w.re, w.im);
        }
      } else {
        kq_fft2d_16(w.window, w.re, w.im);
      }
      // The indices in any order: each pixel takes its value from its own index's inverse.
      for (uint32_t u = 0; u < lists.count; ++u) {
        const uint32_t index = tile_indices[u];
        const FilterChoice choice = FilterOfIndex(index);
        const uint8_t* gains = w.bank.Decode(bank + offsets[choice.filter], choice.filter, path.n);
        int used;
        if (path.n == 16) {
          used = ApplyDecodedFilterOf<16>(w.bank, gains, choice.filter, choice.mirror,
                                          choice.group, w.re, w.im, w.filtered_re,
                                          w.filtered_im);
        } else if (w.bank.Reach(choice.filter) <= kLowWidth &&
                   w.bank.RowReach(choice.filter) <= kLowReach) {
          if (w.outside_low) {
            std::memset(w.filtered_re, 0, sizeof(int32_t) * 32 * 17);
            std::memset(w.filtered_im, 0, sizeof(int32_t) * 32 * 17);
            w.outside_low = false;
          }
          switch (choice.group) {
            case 0:
              used = ApplyLowFilter<0>(w.bank, gains, choice.filter, choice.mirror, w.re, w.im,
                                       w.filtered_re, w.filtered_im);
              break;
            case 1:
              used = ApplyLowFilter<1>(w.bank, gains, choice.filter, choice.mirror, w.re, w.im,
                                       w.filtered_re, w.filtered_im);
              break;
            default:
              used = ApplyLowFilter<2>(w.bank, gains, choice.filter, choice.mirror, w.re, w.im,
                                       w.filtered_re, w.filtered_im);
              break;
          }
        } else {
          used = ApplyDecodedFilterOf<32>(w.bank, gains, choice.filter, choice.mirror,
                                          choice.group, w.re, w.im, w.filtered_re,
                                          w.filtered_im);
          w.outside_low = true;
        }
        // Only the tile's rows, the window's central half, are read back, and of those only
        // the quarters holding pixels of this index; only the columns the filter left
        // non-zero are transformed (most filters pass nothing above column frequency 8),
        // and the rows it cleared are not read. The gains are below 1 (a byte / 256, floored:
        // no part grows) on a transform of samples within [-2^20, 2^20), so the inverse need
        // not test its range.
        kq_internal::Ifft2dCentralRows(static_cast<int>(path.n), w.filtered_re, w.filtered_im,
                                       w.window, w.scratch, used, w.quarters[index],
                                       static_cast<int>(w.bank.RowReach(choice.filter)),
                                       kq_internal::SpectrumRange::kFiltered);
        // The divisors of both paths as constants (no division instruction); the same
        // truncation toward zero.
        int8_t* tile_out = out + static_cast<size_t>(ty) * columns + tx;
        if (path.output_divisor == 8) {
          WriteSamples<8>(w.window, w.heads[index], w.links, places, tile_out, 8);
        } else if (path.output_divisor == 32) {
          WriteSamples<32>(w.window, w.heads[index], w.links, places, tile_out, 32);
        } else {
          WriteSamples<0>(w.window, w.heads[index], w.links, places, tile_out,
                          path.output_divisor);
        }
      }
      lists.Reset();
    }
  }
  w.Release();
  return KQ_STAGE_OK;
}

}  // namespace

uint32_t kq_enhance_filter_index(uint8_t period, uint8_t orientation, uint8_t quality,
                                 uint32_t with_quality) {
  const uint32_t band = with_quality ? kBins.quality[quality] : 0;
  return kBins.orientation[orientation] + 16 * (band + kBins.period[period]);
}

void kq_spectrum_apply_filter(const uint8_t* filter, uint32_t n, uint32_t mirror,
                              uint32_t repeat, const int32_t* in_re, const int32_t* in_im,
                              int32_t* out_re, int32_t* out_im) {
  const uint32_t half = n / 2 + 1;
  const uint32_t cells = n * half;
  // Cells are visited in order; within one filter row the targets are contiguous, so runs
  // are applied row segment by row segment. Filter row k acts on spectrum row (n - k) mod n
  // when mirrored.
  uint32_t cell = 0, row = 0, column = 0, base = 0;
  auto advance = [&](uint32_t count, auto segment) {
    while (count > 0 && cell < cells) {
      const uint32_t length = std::min(count, half - column);
      segment(base + column, length);
      count -= length;
      cell += length;
      column += length;
      if (column == half) {
        column = 0;
        ++row;
        base = (mirror ? n - row : row) * half;
      }
    }
  };
  auto zeros = [&](uint32_t first, uint32_t length) {
    std::memset(out_re + first, 0, sizeof(int32_t) * length);
    std::memset(out_im + first, 0, sizeof(int32_t) * length);
  };
  const uint8_t* code = filter;
  while (cell < cells && *code != 0) {
    const uint32_t run = *code & 0x7F;
    if (*code++ & 0x80) {
      advance(run, [&](uint32_t first, uint32_t length) {
        for (uint32_t k = 0; k < length; ++k) {
          const int32_t gain = code[k];
          int32_t re = in_re[first + k], im = in_im[first + k];
          for (uint32_t r = 0; r <= repeat; ++r) {
            re = static_cast<int32_t>((static_cast<int64_t>(re) * gain) >> 8);
            im = static_cast<int32_t>((static_cast<int64_t>(im) * gain) >> 8);
          }
          out_re[first + k] = re;
          out_im[first + k] = im;
        }
        code += length;
      });
    } else {
      advance(run, zeros);
    }
  }
  advance(cells - cell, zeros);
}

uint32_t kq_enhance_tiles(const uint8_t* image, uint32_t rows, uint32_t columns,
                          const uint8_t* period, const uint8_t* orientation,
                          const uint8_t* mask, const uint8_t* quality, uint32_t nbr,
                          uint32_t nbc, uint32_t b, int8_t* out) {
  const Path full = {32, 16, 1, 8, true, 8};
  return Enhance(full, image, rows, columns, period, orientation, mask, quality, nbr, nbc, b,
                 out);
}

uint32_t kq_enhance_tiles_reduced(const uint8_t* image, uint32_t rows, uint32_t columns,
                                  const uint8_t* period, const uint8_t* orientation,
                                  const uint8_t* mask, uint32_t nbr, uint32_t nbc, uint32_t b,
                                  int8_t* out, uint32_t f) {
  // A step of 0 would never leave the first tile.
  if (f == 0) return KQ_STAGE_BAD_ARGUMENT;
  const Path reduced = {16, 8, f, 4, false, 32};
  const uint8_t* source = image;
  uint8_t* smoothed = nullptr;
  const size_t pixels = static_cast<size_t>(rows) * columns;
  if (f == 2) {
    smoothed = static_cast<uint8_t*>(kq_malloc(pixels));
    if (smoothed == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
    uint32_t status = kq_img_binomial3x3_u8(image, rows, columns, smoothed);
    if (status != KQ_STAGE_OK) {
      kq_free(smoothed);
      return status;
    }
    source = smoothed;
  }
  uint32_t status = Enhance(reduced, source, rows, columns, period, orientation, mask, nullptr,
                            nbr, nbc, b, out);
  kq_free(smoothed);
  if (status != KQ_STAGE_OK || f != 2) return status;
  return kq_img_binomial3x3_s8_gain(out, rows, columns, out);
}
