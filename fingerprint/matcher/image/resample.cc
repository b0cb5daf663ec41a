#include "fingerprint/matcher/image/resample.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/image/filter_kernels.h"

namespace {

constexpr uint32_t kStageBadArgument = 7;
constexpr uint32_t kMaxResizeSize = 65536;

size_t At(uint32_t y, uint32_t x, uint32_t columns) {
  return static_cast<size_t>(y) * columns + x;
}

// The block-centred layout shared by both upsamplings: every output pixel is clamped into
// the interpolated area (rows and columns half .. half + (n - 1) f - 1), which gives the
// replicated margins. An output row y reads cell row `cell` of the map, `step` rows into it.
struct CentredLayout {
  CentredLayout(uint32_t grid_rows, uint32_t grid_columns, uint32_t f)
      : half(f / 2),
        last_row(half + (grid_rows - 1) * f - 1),
        last_column(half + (grid_columns - 1) * f - 1) {}
  void RowOf(uint32_t y, uint32_t f, uint32_t* cell, uint32_t* step) const {
    const uint32_t yy = std::clamp(y, half, last_row) - half;
    *cell = yy / f;
    *step = yy % f;
  }
  uint32_t half, last_row, last_column;
};

// ((f - j)((f - k)a + kb) + j((f - k)c + kd)) / f^2, truncated, for the four corners a, b
// (top) and c, d (bottom) of a cell, j rows and k columns into it. A row of the cell is
// interpolated from its two columns v = (f - j)top + j bottom: the numerator is
// (f - k)v0 + k v1 = f v0 + k (v1 - v0), the same value in 32-bit arithmetic (wrapping
// included), so each pixel adds one step to the last. Every numerator n is at most
// 255 f^2. The quotient comes from a multiply by a rounded-up reciprocal R = 2^s / f^2 + 1
// (error e = R f^2 - 2^s, 0 < e <= f^2): for n e < 2^s the product's top bits are the exact
// quotient. The usual cell sizes have such an R for s = 24 with 255 f^2 R < 2^32: then the
// quotient is the top byte of the 32-bit product n R, which also steps by one addition per
// pixel, and four pixels' top bytes are gathered into one word. Otherwise
// s = 24 + ceil(log2 f^2) in 64 bits serves every numerator below 2^24 (f up to 256);
// larger f divide (f^2 in 64 bits, which never wraps to 0).
class BilinearRows {
 public:
  explicit BilinearRows(uint32_t f) : f_(f), square_(uint64_t{f} * f) {
    if (f == 0 || f > 256) return;  // f = 0 is refused before any row is asked for
    const uint64_t largest = 255 * square_;
    const uint64_t top_reciprocal = (uint64_t{1} << 24) / square_ + 1;
    const uint64_t error = top_reciprocal * square_ - (uint64_t{1} << 24);
    top_byte_ = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ &&
                largest * top_reciprocal < (uint64_t{1} << 32) &&
                largest * error < (uint64_t{1} << 24);
    top_reciprocal_ = static_cast<uint32_t>(top_reciprocal);
    uint32_t log2 = 0;
    while ((uint64_t{1} << log2) < square_) ++log2;
    shift_ = 24 + log2;
    reciprocal_ = (uint64_t{1} << shift_) / square_ + 1;
  }

  // One output row j rows into the cells between map rows top and bottom.
  void Fill(const uint8_t* top, const uint8_t* bottom, uint32_t grid_columns, uint32_t j,
            const CentredLayout& layout, uint8_t* row, uint32_t width) const {
    if (top_byte_) {
      FillWith(top, bottom, grid_columns, j, layout, row, width, TopByteQuotient{this});
    } else if (reciprocal_ != 0) {
      FillWith(top, bottom, grid_columns, j, layout, row, width, PixelQuotient{[this](uint32_t n) {
        return static_cast<uint8_t>((n * reciprocal_) >> shift_);
      }});
    } else {
      FillWith(top, bottom, grid_columns, j, layout, row, width,
               PixelQuotient{[this](uint32_t n) { return static_cast<uint8_t>(n / square_); }});
    }
  }

 private:
  // Quotients of a cell row one pixel at a time.
  template <typename One>
  struct PixelQuotient {
    uint8_t operator()(uint32_t n) const { return one(n); }
    void Run(uint32_t n, uint32_t delta, uint32_t steps, uint32_t /*room*/, uint8_t* out) const {
      for (uint32_t k = 0; k < steps; ++k, n += delta) out[k] = one(n);
    }
    One one;
  };
  template <typename One>
  PixelQuotient(One) -> PixelQuotient<One>;

  // Quotients as the top bytes of n R: the product steps by delta R (mod 2^32, exact since
  // every product fits), and the top bytes of four of them make one little-endian word.
  // Sixteen pixels go at once as four such words in lanes, when the row has room for them:
  // pixels past the cell's steps are then written with values of no use, which the next
  // cells and the right margin, written later from left to right, overwrite.
  struct TopByteQuotient {
    typedef uint32_t Lanes4 __attribute__((vector_size(16)));

    uint8_t operator()(uint32_t n) const {
      return static_cast<uint8_t>((n * rows->top_reciprocal_) >> 24);
    }
    void Run(uint32_t n, uint32_t delta, uint32_t steps, uint32_t room, uint8_t* out) const {
      uint32_t product = n * rows->top_reciprocal_;
      const uint32_t step = delta * rows->top_reciprocal_;
      uint32_t k = 0;
      for (; k + 8 < steps && k + 16 <= room; k += 16) {
        const uint32_t step4 = 4 * step;
        const Lanes4 p0 = {product, product + step4, product + 2 * step4, product + 3 * step4};
        const Lanes4 p1 = p0 + step, p2 = p1 + step, p3 = p2 + step;
        const Lanes4 words = (p0 >> 24) | ((p1 >> 16) & 0xFF00u) | ((p2 >> 8) & 0xFF0000u) |
                             (p3 & 0xFF000000u);
        std::memcpy(out + k, &words, sizeof(words));
        product += 4 * step4;
      }
      for (; k + 4 <= steps; k += 4) {
        const uint32_t p1 = product + step, p2 = p1 + step, p3 = p2 + step;
        const uint32_t word = (product >> 24) | ((p1 >> 16) & 0xFF00u) |
                              ((p2 >> 8) & 0xFF0000u) | (p3 & 0xFF000000u);
        std::memcpy(out + k, &word, sizeof(word));
        product = p3 + step;
      }
      for (; k < steps; ++k, product += step) out[k] = static_cast<uint8_t>(product >> 24);
    }
    const BilinearRows* rows;
  };

  template <typename Quotient>
  void FillWith(const uint8_t* top, const uint8_t* bottom, uint32_t grid_columns, uint32_t j,
                const CentredLayout& layout, uint8_t* row, uint32_t width,
                const Quotient& quotient) const {
    const uint32_t upper = f_ - j;
    uint32_t v0 = upper * top[0] + j * bottom[0];
    // Left margin (the first cell's first column), the cells, the right margin (the last
    // cell's last column, written by the cells when it lies inside the row).
    const uint32_t left = std::min(layout.half, width);
    if (left > 0) std::memset(row, quotient(f_ * v0), left);
    for (uint32_t c = 0; c + 1 < grid_columns; ++c) {
      const uint32_t x0 = layout.half + c * f_;
      if (x0 >= width) break;
      const uint32_t v1 = upper * top[c + 1] + j * bottom[c + 1];
      quotient.Run(f_ * v0, v1 - v0, std::min(f_, width - x0), width - x0, row + x0);
      v0 = v1;
    }
    if (layout.last_column + 1 < width) {
      std::memset(row + layout.last_column + 1, row[layout.last_column],
                  width - layout.last_column - 1);
    }
  }

  uint32_t f_;
  uint64_t square_;
  bool top_byte_ = false;
  uint32_t top_reciprocal_ = 0;
  uint32_t shift_ = 0;
  uint64_t reciprocal_ = 0;
};

// Circular interpolation of byte angles, first along the rows of the cell and then between
// them: from a (step 0) to b (step f), the short way; half a turn runs downward from a. For
// each step t the move is a table over the difference d = b - a (mod 256): below half a
// turn up by t d / f, else down by t (256 - d) / f, kept mod 256 so that a move is one
// addition. The usual cell sizes keep a table per step, built with additions only.
class AngleSteps {
 public:
  explicit AngleSteps(uint32_t f) : f_(f) {
    if (f > kTableSteps) return;
    for (uint32_t t = 0; t < f; ++t) {
      uint8_t up[129];  // t v / f for v = 0 .. 128, below 256 for t < f
      uint32_t quotient = 0, remainder = 0;
      for (uint32_t v = 0; v <= 128; ++v) {
        up[v] = static_cast<uint8_t>(quotient);
        remainder += t;
        if (remainder >= f) {
          remainder -= f;
          ++quotient;
        }
      }
      FillMoves(moves_[t], [&up](uint32_t v) { return uint32_t{up[v]}; });
    }
  }

  // The moves of step t for d = 0 .. 255: the table's row, or `scratch` filled with them.
  const uint8_t* Row(uint32_t t, uint8_t* scratch) const {
    if (f_ <= kTableSteps) return moves_[t];
    FillMoves(scratch, [this, t](uint32_t v) { return t * v / f_; });
    return scratch;
  }

  // From a towards b, t steps of f.
  uint8_t Circular(uint32_t a, uint32_t b, uint32_t t) const {
    if (f_ <= kTableSteps) return CircularByRow(a, b, moves_[t]);
    const uint32_t d = (b - a) & 0xFF;
    return static_cast<uint8_t>(d >= 128 ? a - t * (256 - d) / f_ : a + t * d / f_);
  }
  // The same with the moves of t taken from Row.
  static uint8_t CircularByRow(uint32_t a, uint32_t b, const uint8_t* moves) {
    return static_cast<uint8_t>(a + moves[(b - a) & 0xFF]);
  }

 private:
  static constexpr uint32_t kTableSteps = 32;

  // moves[d] from the steps t v / f of v = 0 .. 128.
  template <typename StepOf>
  static void FillMoves(uint8_t* moves, const StepOf& step_of) {
    for (uint32_t d = 0; d < 128; ++d) moves[d] = static_cast<uint8_t>(step_of(d));
    for (uint32_t d = 128; d < 256; ++d) moves[d] = static_cast<uint8_t>(0u - step_of(256 - d));
  }

  uint32_t f_;
  uint8_t moves_[kTableSteps][256];
};

// Angles upsampled in strips of columns: the along-row interpolation of the two cell rows
// an output row reads is kept per strip and reused for every output row between them, so
// each pixel costs one circular step between the two.
void UpsampleAngleRows(const uint8_t* map, uint32_t grid_columns, uint32_t f,
                       const CentredLayout& layout, uint8_t* out, uint32_t height,
                       uint32_t width) {
  const AngleSteps steps(f);
  constexpr uint32_t kStrip = 256;
  uint8_t lines[2][kStrip];
  uint8_t scratch[256];
  // The along-row interpolation of map row r over the strip's columns.
  auto interpolate = [&](uint32_t r, uint32_t x_begin, uint32_t count, uint8_t* line) {
    const uint8_t* cells = map + At(r, 0, grid_columns);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t xx = std::clamp(x_begin + i, layout.half, layout.last_column) - layout.half;
      const uint32_t c = xx / f, k = xx % f;
      line[i] = steps.Circular(cells[c], cells[c + 1], k);
    }
  };
  for (uint32_t x_begin = 0; x_begin < width; x_begin += kStrip) {
    const uint32_t count = std::min(kStrip, width - x_begin);
    uint8_t* upper = lines[0];
    uint8_t* lower = lines[1];
    uint32_t cached = UINT32_MAX;
    for (uint32_t y = 0; y < height; ++y) {
      uint32_t r = 0, j = 0;
      layout.RowOf(y, f, &r, &j);
      if (r != cached) {
        if (cached != UINT32_MAX && r == cached + 1) {
          std::swap(upper, lower);
        } else {
          interpolate(r, x_begin, count, upper);
        }
        interpolate(r + 1, x_begin, count, lower);
        cached = r;
      }
      const uint8_t* step_row = steps.Row(j, scratch);
      uint8_t* row = out + At(y, x_begin, width);
      for (uint32_t i = 0; i < count; ++i) {
        row[i] = AngleSteps::CircularByRow(upper[i], lower[i], step_row);
      }
    }
  }
}

// One source position of the 16.16 general step: the two samples and the weight of the
// second (indices clamped for one-pixel sources, where that weight is 0).
struct Tap {
  uint32_t first, second, weight;
};

Tap TapAt(uint64_t position, uint32_t size) {
  const uint32_t whole = static_cast<uint32_t>(position >> 16);
  const uint32_t fraction = static_cast<uint32_t>(position & 0xFFFF);
  Tap t;
  if (fraction >= 0x8000) {
    t = {whole, whole + 1, (fraction - 0x8000) >> 8};
  } else {
    t = {whole == 0 ? 0 : whole - 1, whole, (fraction + 0x8000) >> 8};
  }
  t.first = std::min(t.first, size - 1);
  t.second = std::min(t.second, size - 1);
  return t;
}

typedef uint16_t Weighted8 __attribute__((vector_size(16)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));

Weighted8 LoadWeighted(const uint16_t* p) {
  Weighted8 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// (t (256 - wy) + b wy) >> 16 of 16-bit weighted rows t and b in 16-bit lanes: with
// t = 256 t_h + t_l (and b alike) the sum is 256 H + L, where H and L weigh the high and the
// low bytes (each at most 255 x 256), so the result is (H + (L >> 8)) >> 8, and every term
// fits 16 bits.
Bytes8 VerticalWeights(Weighted8 t, Weighted8 b, Weighted8 top_weight, Weighted8 weight) {
  const Weighted8 high = (t >> 8) * top_weight + (b >> 8) * weight;
  const Weighted8 low = (t & 0xFF) * top_weight + (b & 0xFF) * weight;
  return __builtin_convertvector((high + (low >> 8)) >> 8, Bytes8);
}

void BilinearResize(const uint8_t* image, uint32_t h, uint32_t w, uint8_t* out,
                    uint32_t new_height, uint32_t new_width) {
  const uint64_t sx = (uint64_t{w - 1} << 16) / new_width;
  const uint64_t sy = (uint64_t{h - 1} << 16) / new_height;
  // Column taps are the same for every row: computed once per strip of columns, as index
  // and weight arrays. The horizontal weighting of a source row (at most 255 x 256, in 16
  // bits) is the same for every output row that reads it: the two last ones are kept.
  // Every tap reads two adjacent pixels: the positions run from half a step past 0.5 to half
  // a step short of w - 0.5, so neither index is ever clamped, except in a one-column
  // source, which reads its pixel twice.
  constexpr uint32_t kStrip = 512;
  uint32_t first[kStrip];
  uint16_t first_weight[kStrip], second_weight[kStrip];
  uint16_t pairs[kStrip];
  uint16_t lines[2][kStrip];
  for (uint32_t j0 = 0; j0 < new_width; j0 += kStrip) {
    const uint32_t j1 = std::min(new_width, j0 + kStrip);
    const uint32_t count = j1 - j0;
    for (uint32_t j = 0; j < count; ++j) {
      const Tap tx = TapAt(sx / 2 + 0x8000 + (j0 + j) * sx, w);
      first[j] = tx.first;
      first_weight[j] = static_cast<uint16_t>(256 - tx.weight);
      second_weight[j] = static_cast<uint16_t>(tx.weight);
    }
    uint32_t line_row[2] = {UINT32_MAX, UINT32_MAX};
    // The slot holding the weighted source row r, filled if needed without evicting keep.
    auto line = [&](uint32_t r, uint32_t keep) -> const uint16_t* {
      for (int k = 0; k < 2; ++k) {
        if (line_row[k] == r) return lines[k];
      }
      const int slot = line_row[0] == keep ? 1 : 0;
      const uint8_t* row = image + At(r, 0, w);
      uint16_t* weighted = lines[slot];
      const uint32_t next = w > 1 ? 1 : 0;
      for (uint32_t j = 0; j < count; ++j) {
        pairs[j] = static_cast<uint16_t>(row[first[j]] | row[first[j] + next] << 8);
      }
      uint32_t j = 0;
      for (; j + 8 <= count; j += 8) {
        const Weighted8 pair = LoadWeighted(pairs + j);
        const Weighted8 v = (pair & 0xFF) * LoadWeighted(first_weight + j) +
                            (pair >> 8) * LoadWeighted(second_weight + j);
        std::memcpy(weighted + j, &v, sizeof(v));
      }
      for (; j < count; ++j) {
        weighted[j] = static_cast<uint16_t>((pairs[j] & 0xFF) * first_weight[j] +
                                            (pairs[j] >> 8) * second_weight[j]);
      }
      line_row[slot] = r;
      return weighted;
    };
    for (uint32_t i = 0; i < new_height; ++i) {
      const Tap ty = TapAt(sy / 2 + 0x8000 + i * sy, h);
      const uint16_t* top = line(ty.first, ty.second);
      const uint16_t* bottom = line(ty.second, ty.first);
      const uint32_t wy = ty.weight;
      const Weighted8 top_weight = Weighted8{} + static_cast<uint16_t>(256 - wy);
      const Weighted8 bottom_weight = Weighted8{} + static_cast<uint16_t>(wy);
      uint8_t* o = out + At(i, j0, new_width);
      // Vertical weighting of the two weighted rows: the same sum of the four pixels.
      uint32_t j = 0;
      for (; j + 8 <= count; j += 8) {
        const Bytes8 bytes = VerticalWeights(LoadWeighted(top + j), LoadWeighted(bottom + j),
                                             top_weight, bottom_weight);
        std::memcpy(o + j, &bytes, sizeof(bytes));
      }
      for (; j < count; ++j) {
        o[j] = static_cast<uint8_t>((uint32_t{top[j]} * (256 - wy) + bottom[j] * wy) >> 16);
      }
    }
  }
}

// The sum of n bytes; eight at a time as one word, whose bytes are added pairwise into four
// 16-bit lanes (at most 510 each) and the lanes into the top one by a multiply (at most
// 2040, no carry out of a lane); then four at a time the same way in two lanes.
uint32_t SumOfBytes(const uint8_t* bytes, uint32_t n) {
  uint32_t sum = 0, x = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t v;
    std::memcpy(&v, bytes + x, sizeof(v));
    const uint64_t pairs = (v & 0x00FF00FF00FF00FFu) + ((v >> 8) & 0x00FF00FF00FF00FFu);
    sum += static_cast<uint32_t>((pairs * 0x0001000100010001u) >> 48);
  }
  if (x + 4 <= n) {
    uint32_t v;
    std::memcpy(&v, bytes + x, sizeof(v));
    const uint32_t pairs = (v & 0x00FF00FFu) + ((v >> 8) & 0x00FF00FFu);
    sum += (pairs * 0x00010001u) >> 16;
    x += 4;
  }
  for (; x < n; ++x) sum += bytes[x];
  return sum;
}

}  // namespace

void kq_img_block_mean(const uint8_t* image, uint32_t /*height*/, uint32_t width, uint32_t b,
                       uint32_t grid_rows, uint32_t grid_columns, uint8_t* out) {
  if (b == 0) return;
  for (uint32_t i = 0; i < grid_rows; ++i) {
    for (uint32_t j = 0; j < grid_columns; ++j) {
      uint32_t sum = 0;
      for (uint32_t y = i * b; y < (i + 1) * b; ++y) {
        sum += SumOfBytes(image + At(y, j * b, width), b);
      }
      out[At(i, j, grid_columns)] = static_cast<uint8_t>(sum / (b * b));
    }
  }
}

void kq_img_block_deviation(const uint8_t* image, uint32_t /*height*/, uint32_t width,
                            const uint8_t* means, uint32_t b, uint32_t grid_rows,
                            uint32_t grid_columns, uint16_t* out) {
  if (b == 0) return;
  const uint32_t c = (b + 1) / 2;
  for (uint32_t i = 0; i < grid_rows; ++i) {
    for (uint32_t j = 0; j < grid_columns; ++j) {
      const int32_t m = means[At(i, j, grid_columns)];
      uint32_t sum = 0;
      for (uint32_t y = 0; y < b; y += 2) {
        for (uint32_t x = 0; x < b; x += 2) {
          const int32_t d = image[At(i * b + y, j * b + x, width)] - m;
          sum += static_cast<uint32_t>(d * d);
        }
      }
      out[At(i, j, grid_columns)] = static_cast<uint16_t>(sum / (c * c));
    }
  }
}

uint32_t kq_img_upsample_blocks(const uint8_t* map, uint32_t grid_rows, uint32_t grid_columns,
                                uint32_t f, uint8_t* out, uint32_t height, uint32_t width) {
  if (grid_rows < 2 || grid_columns < 2 || f == 0) return kStageBadArgument;
  const CentredLayout layout(grid_rows, grid_columns, f);
  const BilinearRows rows(f);
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t r = 0, j = 0;
    layout.RowOf(y, f, &r, &j);
    const uint8_t* top = map + At(r, 0, grid_columns);
    rows.Fill(top, top + grid_columns, grid_columns, j, layout, out + At(y, 0, width), width);
  }
  return KQ_STAGE_OK;
}

uint32_t kq_img_upsample_angles(const uint8_t* map, uint32_t grid_rows, uint32_t grid_columns,
                                uint32_t f, uint8_t* out, uint32_t height, uint32_t width) {
  if (grid_rows < 2 || grid_columns < 2 || f == 0) return kStageBadArgument;
  UpsampleAngleRows(map, grid_columns, f, CentredLayout(grid_rows, grid_columns, f), out,
                    height, width);
  return KQ_STAGE_OK;
}

uint32_t kq_img_upsample_blocks_padded(const uint8_t* map, uint32_t grid_rows,
                                       uint32_t grid_columns, uint32_t f, uint8_t fill,
                                       uint8_t* out, uint32_t height, uint32_t width) {
  if (grid_rows < 2 || grid_columns < 2 || f == 0) return kStageBadArgument;
  const uint32_t padded_rows = grid_rows + 2, padded_columns = grid_columns + 2;
  const uint32_t scratch_rows = height + 2 * f, scratch_columns = width + 2 * f;
  auto* padded = static_cast<uint8_t*>(kq_malloc(size_t{padded_rows} * padded_columns));
  auto* scratch = static_cast<uint8_t*>(kq_malloc(size_t{scratch_rows} * scratch_columns));
  if (kq_check_allocations(padded, scratch, nullptr, nullptr, nullptr, nullptr, nullptr, 2)) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  std::memset(padded, fill, size_t{padded_rows} * padded_columns);
  for (uint32_t i = 0; i < grid_rows; ++i) {
    std::memcpy(padded + At(i + 1, 1, padded_columns), map + At(i, 0, grid_columns),
                grid_columns);
  }
  kq_img_upsample_blocks(padded, padded_rows, padded_columns, f, scratch, scratch_rows,
                         scratch_columns);
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(out + At(y, 0, width), scratch + At(y + f, f, scratch_columns), width);
  }
  kq_free(padded);
  kq_free(scratch);
  return KQ_STAGE_OK;
}

uint32_t kq_img_smooth_halve(const uint8_t* image, uint32_t height, uint32_t width,
                             uint8_t* out) {
  const size_t n = size_t{height} * width;
  if (height < 2 || width < 2) return KQ_STAGE_OK;  // the halved image is empty
  auto* smooth = static_cast<uint8_t*>(kq_malloc(n));
  if (smooth == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  uint32_t status = kq_img_binomial3x3_u8(image, height, width, smooth);
  if (status == KQ_STAGE_OK) {
    const uint32_t h = height / 2, w = width / 2;
    for (uint32_t i = 0; i < h; ++i) {
      const uint8_t* a = smooth + At(2 * i, 0, width);
      const uint8_t* b = a + width;
      for (uint32_t j = 0; j < w; ++j) {
        out[At(i, j, w)] =
            static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) >> 2);
      }
    }
  }
  kq_free(smooth);
  return status;
}

uint32_t kq_img_resize(const uint8_t* image, uint32_t height, uint32_t width, uint8_t* out,
                       uint32_t new_height, uint32_t new_width) {
  if (height >= kMaxResizeSize || width >= kMaxResizeSize || new_height >= kMaxResizeSize ||
      new_width >= kMaxResizeSize) {
    return kStageBadArgument;
  }
  if (new_height == 0 || new_width == 0) return KQ_STAGE_OK;
  if (height == 0 || width == 0) return kStageBadArgument;
  if (height == new_height && width == new_width) {
    std::memmove(out, image, size_t{height} * width);
    return KQ_STAGE_OK;
  }
  if (height == 2 * new_height && width == 2 * new_width) {
    for (uint32_t i = 0; i < new_height; ++i) {
      const uint8_t* a = image + At(2 * i, 0, width);
      const uint8_t* b = a + width;
      for (uint32_t j = 0; j < new_width; ++j) {
        out[At(i, j, new_width)] =
            static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) >> 2);
      }
    }
    return KQ_STAGE_OK;
  }
  const uint8_t* source = image;
  uint8_t* reduced = nullptr;
  uint32_t h = height, w = width;
  while (h > 2 * new_height && w > 2 * new_width) {
    auto* next = static_cast<uint8_t*>(kq_malloc(size_t{h / 2} * (w / 2)));
    const uint32_t status =
        next == nullptr ? KQ_STAGE_OUT_OF_MEMORY : kq_img_smooth_halve(source, h, w, next);
    kq_free(reduced);
    if (status != KQ_STAGE_OK) {
      kq_free(next);
      return status;
    }
    reduced = next;
    source = next;
    h /= 2;
    w /= 2;
    if (h <= 2 * new_height || w <= 2 * new_width) break;
  }
  BilinearResize(source, h, w, out, new_height, new_width);
  kq_free(reduced);
  return KQ_STAGE_OK;
}

uint32_t kq_img_sample_grid(const uint8_t* map, uint32_t image_rows, uint32_t image_columns,
                            uint32_t map_rows, uint32_t map_columns, uint32_t row_offset,
                            uint32_t column_offset, uint32_t cell_height, uint32_t cell_width,
                            kq_sample_grid* grid) {
  // The record keeps cell sizes and grid sizes in bytes: larger ones could not be stored.
  if (cell_height == 0 || cell_width == 0 || cell_height > 255 || cell_width > 255) {
    return kStageBadArgument;
  }
  const uint32_t grid_rows = image_rows / cell_height + 1;
  const uint32_t grid_columns = image_columns / cell_width + 1;
  if (grid_rows > 255 || grid_columns > 255) return kStageBadArgument;
  const size_t cells = size_t{grid_rows} * grid_columns;
  if (grid->cells == nullptr) {
    grid->cells = static_cast<uint8_t*>(kq_malloc(cells));
    if (grid->cells == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  } else if (size_t{grid->grid_rows} * grid->grid_columns < cells) {
    // A cell array the record already holds is used only when it is large enough.
    return KQ_STAGE_WORKSPACE_TOO_SMALL;
  }
  grid->grid_rows = static_cast<uint8_t>(grid_rows);
  grid->grid_columns = static_cast<uint8_t>(grid_columns);
  grid->cell_height = static_cast<uint8_t>(cell_height);
  grid->cell_width = static_cast<uint8_t>(cell_width);
  std::memset(grid->cells, 0, cells);
  // Cells whose centre, shifted by the offsets, lies inside the map take its value.
  for (uint32_t gy = 0; gy < grid_rows; ++gy) {
    const int64_t y = int64_t{gy} * cell_height + cell_height / 2 - int64_t{row_offset};
    if (y < 0 || y >= map_rows) continue;
    for (uint32_t gx = 0; gx < grid_columns; ++gx) {
      const int64_t x = int64_t{gx} * cell_width + cell_width / 2 - int64_t{column_offset};
      if (x < 0 || x >= map_columns) continue;
      grid->cells[At(gy, gx, grid_columns)] =
          map[static_cast<size_t>(y) * map_columns + static_cast<size_t>(x)];
    }
  }
  return KQ_STAGE_OK;
}

void kq_img_paste(uint8_t* destination, uint32_t dst_rows, uint32_t dst_columns,
                  const uint8_t* source, uint32_t src_rows, uint32_t src_columns, int32_t x,
                  int32_t y, uint16_t key) {
  const int64_t r0 = std::max<int64_t>(0, -int64_t{y});
  const int64_t r1 = std::min<int64_t>(int64_t{src_rows} - 1, int64_t{dst_rows} - y - 1);
  const int64_t c0 = std::max<int64_t>(0, -int64_t{x});
  const int64_t c1 = std::min<int64_t>(int64_t{src_columns} - 1, int64_t{dst_columns} - x - 1);
  for (int64_t r = r0; r <= r1; ++r) {
    const uint8_t* in = source + r * src_columns;
    uint8_t* out = destination + (y + r) * int64_t{dst_columns} + x;
    for (int64_t c = c0; c <= c1; ++c) {
      if (key <= 255 && in[c] == key) continue;
      out[c] = in[c];
    }
  }
}

void kq_img_draw_line(uint8_t* image, uint32_t height, uint32_t width, int32_t x0, int32_t y0,
                      int32_t x1, int32_t y1, uint8_t value) {
  auto set = [&](int64_t x, int64_t y) {
    if (x >= 0 && y >= 0 && x < width && y < height) image[y * int64_t{width} + x] = value;
  };
  set(x0, y0);
  set(x1, y1);
  if (y1 < y0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
  if (dy > std::llabs(dx)) {
    for (int64_t k = 1; k < dy; ++k) set(x0 + k * dx / dy, y0 + k);
  } else if (dx <= 0) {
    for (int64_t k = 1; k < -dx; ++k) set(x0 - k, y0 + k * dy / -dx);
  } else {
    for (int64_t k = 1; k < dx; ++k) set(x0 + k, y0 + k * dy / dx);
  }
}

void kq_img_row_table(uint8_t* base, uint32_t n, uint32_t stride, uint8_t** table) {
  for (uint32_t i = 0; i < n; ++i) table[i] = base + size_t{i} * stride;
}
