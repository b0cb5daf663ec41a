/*
 * Compares two blocks of orientation and frequency cells and finds the rotation and offset that
 * make the first lie best on the second. A search parses both blocks, rejects unlikely angles by
 * histogram, then repeatedly rotates the first map into the caller's work buffer, measures its
 * extents and correlates it with the second at many offsets. Coarse hits are refined in angle,
 * then on the fine grids if both blocks have usable ones, then by half-cell shifts. The Search
 * struct carries the best score and pose between stages, and its rotated map and extents must come
 * from the same Rotate call before any correlation.
 */
#include "fingerprint/matcher/verify/qox_block.h"

#include <cstring>
#include <initializer_list>

#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/histogram_entropy.h"

namespace {

constexpr uint32_t kNotParsed = 1;
constexpr uint16_t kMagic = 0x5BDA;
constexpr uint8_t kVersion = 2;
constexpr uint32_t kHeaderBytes = 10;
constexpr uint16_t kResultCapacity = 18;
constexpr uint16_t kResultFilled = 17;
// Indexed by the all-angles flag, then by level; the same number ends a search early and decides a
// match. Entry 0 is 32768, one above the highest value FinalScore returns, so level 0 never stops
// early.
constexpr uint32_t kEarlyStop[2][13] = {
    {32768, 6078, 7050, 8630, 9147, 10137, 10507, 11253, 11523, 12119, 12316, 12669, 12776},
    {32768, 6699, 7536, 8972, 9453, 10385, 10728, 11420, 11698, 12277, 12475, 12843, 12962}};
// Rotations in 1/512 turn, so 128 is a quarter turn and -256 a half turn, about 21 apart. The
// order is by growing size because a search without the all-angles flag takes the first three: 0,
// 21 and -21.
constexpr int32_t kAngles[24] = {0,   21,  -21,  43,  -43,  64,  -64,  85,  -85,  107,  -107, 128,
                                 -128, 149, -149, 171, -171, 192, -192, 213, -213, 235, -235, -256};

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
// The input is clamped because the root function takes 32 bits; larger values give the root of
// 0xFFFFFFFF instead of wrapping to a small one.
uint32_t Root(uint64_t v) { return kq_isqrt32_floor(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v)); }
// Signed division rounded half away from zero.
int32_t DivRound(int64_t a, int64_t b) {
  // Integer division truncates towards zero, so half the divisor is added with the sign of a: 20 /
  // 8 gives 24 / 8 = 3 and -20 / 8 gives -3. The divisor must be positive.
  const int64_t q = (a < 0 ? a - b / 2 : a + b / 2) / b;
  return static_cast<int32_t>(q);
}
int32_t CeilDiv(int32_t a, int32_t b) { return b <= 0 ? 0 : (a + b - 1) / b; }

// Views into the caller's block bytes: the pointers own nothing and are valid as long as that
// buffer is. fine and side stay null when the block has no such section.
struct Block {
  uint32_t w = 0, h = 0, s = 0, f = 0;
  const uint8_t* cells = nullptr;
  const uint8_t* fine = nullptr;
  const uint8_t* side = nullptr;
  uint8_t tail = 0;
};

bool Parse(const uint8_t* block, size_t length, Block* out) {
  return kq_qox_block_parse(block, length, &out->w, &out->h, &out->s, &out->f, &out->cells,
                            &out->fine, &out->tail, &out->side) == 0;
}

// The fine grid of a block, when the search may use it (its rows fit the 8-bit stride).
bool UsableFine(const Block& b) { return b.fine != nullptr && 3 * b.w < KQ_QOX_MAX_SIDE; }

// Cell size of the first map over that of the second, as a fraction of 32: equal s and f give 32,
// and a first s twice as large gives 64. Both divisions round down, so a very small ratio becomes
// 0 and leaves an empty working map.
uint32_t Ratio(const Block& b1, const Block& b2) {
  return ((b1.s * 32 * b2.f) / b2.s) / b1.f;
}

// Working size of the rotated first map, each side in 8 bits.
void WorkingSize(const Block& b1, uint32_t w1, uint32_t h1, uint32_t r, uint32_t flags,
                 uint32_t* w, uint32_t* h) {
  // The square form gives both sides the length of the longer one, so a quarter turn does not crop
  // a long map. With a 20 by 30 map and r = 40 the sizes are 25 by 37, or 37 by 37 when square.
  if (flags & KQ_QOX_SQUARE) {
    *w = *h = ((r * (w1 > h1 ? w1 : h1)) >> 5) & 0xFF;
  } else {
    *w = ((w1 * r) >> 5) & 0xFF;
    *h = ((h1 * r) >> 5) & 0xFF;
  }
  (void)b1;
}

uint32_t ValidCells(const uint8_t* cells, uint32_t w, uint32_t h) {
  uint32_t n = 0;
  // The second byte of a cell doubles as its validity mark: zero means there is nothing to
  // compare.
  for (uint32_t i = 0; i < w * h; ++i) n += cells[2 * i + 1] != 0 ? 1 : 0;
  return n;
}

// The column range of every overlap row at (dx, dy), in second-map coordinates.
template <typename VisitRow>
void WalkRows(const kq_qox_extent_record& e2, const kq_qox_extent_record& e1, int32_t dx, int32_t dy,
              VisitRow visit_row) {
  // A first-map cell (x, y) lies on second-map cell (x + dx, y + dy), so the first map's bounds
  // are shifted before the two boxes are intersected.
  const int32_t r0 = Max(e1.first_row + dy, e2.first_row), r1 = Min(e1.last_row + dy, e2.last_row);
  const int32_t c0 = Max(e1.first_column + dx, e2.first_column);
  const int32_t c1 = Min(e1.last_column + dx, e2.last_column);
  for (int32_t y = r0; y <= r1; ++y) {
    int32_t lo = c0, hi = c1;
    // Row ranges are stored from the record's first row, hence the subtraction in the index. An
    // empty row holds first = w and last = -1, which makes lo exceed hi and skips the row.
    if (e2.per_row != 0) {
      lo = Max(lo, e2.row_first[y - e2.first_row]);
      hi = Min(hi, e2.row_last[y - e2.first_row]);
    }
    if (e1.per_row != 0) {
      lo = Max(lo, e1.row_first[y - dy - e1.first_row] + dx);
      hi = Min(hi, e1.row_last[y - dy - e1.first_row] + dx);
    }
    if (lo <= hi) visit_row(y, lo, hi);
  }
}

// The cells of the overlap at (dx, dy) (optionally of one row and column parity), in
// second-map coordinates, with their first-map coordinates.
template <typename Visit>
void WalkOverlap(const kq_qox_extent_record& e2, const kq_qox_extent_record& e1, int32_t dx, int32_t dy,
                 int32_t row_parity, int32_t column_parity, Visit visit) {
  WalkRows(e2, e1, dx, dy, [&](int32_t y, int32_t lo, int32_t hi) {
    // A negative parity switches that filter off. Parity is taken in second-map coordinates, so
    // the four parity pairs split an overlap into four disjoint sets of cells.
    if (row_parity >= 0 && (y & 1) != row_parity) return;
    for (int32_t x = lo; x <= hi; ++x) {
      if (column_parity >= 0 && (x & 1) != column_parity) continue;
      visit(x, y, x - dx, y - dy);
    }
  });
}

uint32_t FinalScore(uint64_t sum, uint32_t compared, uint32_t estimated, uint32_t size_weight) {
  // 441 = 21 * 21 is the most one pair can earn, so this is the mean agreement with 32768 as
  // perfect. The divisor counts at least 20 pairs, so a single perfect pair earns a twentieth of
  // full score.
  const uint64_t score = (sum << 15) / (uint64_t{compared > 20 ? compared : 20} * 441);
  // The weight grows with the fourth root of the overlap size, and 256 leaves the mean unchanged.
  // With size_weight 39 and 400 pairs the inner root is 1280 and g is 223, so perfect agreement
  // gives 32768 * 223 / 256 = 28544.
  const uint64_t g = Root(uint64_t{size_weight} * Root(uint64_t{estimated} << 12));
  // Products from 2^23 up would shift to 32768 or more, so they are capped at 32767, which keeps
  // the score in 15 bits.
  if (g * score >= (uint64_t{1} << 23)) return 32767;
  return static_cast<uint32_t>((g * score) >> 8);
}

struct CellPair {
  int32_t df, d_o, fa, oa;
};

CellPair Compare(const uint8_t* a, const uint8_t* b) {
  CellPair p;
  p.df = int32_t{a[1]} - b[1];
  // Orientation wraps at 256, so the difference is taken in 8 bits and read as signed: 250 against
  // 5 gives 245, that is -11. The frequency difference above does not wrap.
  p.d_o = static_cast<int8_t>(static_cast<uint8_t>(a[0] - b[0]));
  // Agreement falls by one per unit of error and reaches zero at 21. A pair's worth is the product
  // of both agreements, so a complete miss in either value earns nothing.
  p.fa = Max(0, 21 - Abs(p.df));
  p.oa = Max(0, 21 - Abs(p.d_o));
  return p;
}

// The maps and settings one search works with.
struct Search {
  const uint8_t* second;  // cells of the grid in use
  uint32_t w2, h2;
  const uint8_t* first;
  uint32_t w1, h1;
  uint32_t w, h;  // rotated first map
  uint8_t* rotated;
  uint32_t r;
  uint32_t size_weight;
  uint32_t sampled;
  kq_qox_extent_record extents2;
  kq_qox_extent_record extents1;
  uint32_t per_row;

  // The best score so far and its pose: theta in 1/512 turn, dx and dy in cells of the grid in
  // use, sx and sy in 1/32 cell.
  uint32_t best = 0;
  int32_t theta = 0, dx = 0, dy = 0, sx = 0, sy = 0;

  void Rotate(int32_t angle, int32_t shift_x, int32_t shift_y) {
    kq_qox_rotate_map(first, w1, h1, rotated, w, h, angle, shift_x, shift_y,
                      static_cast<int32_t>(r), static_cast<int32_t>(r));
    // The extents describe the rotated map, so they are recomputed with it; stale ones would make
    // Correlate walk the wrong rows and columns.
    kq_qox_extents(rotated, w, h, &extents1, per_row);
  }
  // Tries every angle theta + delta and every offset within range of the best; true when
  // the best passes early_stop (which ends the search).
  bool Refine(const int32_t* deltas, uint32_t count, int32_t range, uint32_t min_area,
              uint32_t sample, uint32_t early_stop) {
    // The centre is copied first because theta, dx and dy move as better scores turn up; without
    // the copies the window would drift during the loops. On return the work buffer holds the last
    // angle tried, not necessarily the best one, so later steps rotate again.
    const int32_t base_theta = theta, base_dx = dx, base_dy = dy;
    for (uint32_t k = 0; k < count; ++k) {
      Rotate(base_theta + deltas[k], 0, 0);
      for (int32_t y = base_dy - range; y <= base_dy + range; ++y) {
        for (int32_t x = base_dx - range; x <= base_dx + range; ++x) {
          const uint32_t score = Correlate(x, y, min_area, sample);
          if (score > best) {
            best = score;
            theta = base_theta + deltas[k];
            dx = x;
            dy = y;
          }
          // The test is on the running best, so a best already above the limit on entry ends the
          // call after one correlation.
          if (best > early_stop) return true;
        }
      }
    }
    return false;
  }
  uint32_t Correlate(int32_t x, int32_t y, uint32_t min_area, uint32_t sample) {
    uint32_t score = 0;
    kq_qox_correlate(second, w2, h2, &extents2, rotated, w, h, &extents1, x, y, &score, min_area,
                     sample, size_weight);
    return score;
  }
};

}  // namespace

uint32_t kq_qox_block_parse(const uint8_t* block, size_t length, uint32_t* out_w, uint32_t* out_h,
                            uint32_t* out_s, uint32_t* out_f, const uint8_t** out_cells,
                            const uint8_t** out_fine, uint8_t* out_tail, const uint8_t** out_side) {
  if (block == nullptr || length < kHeaderBytes) return kNotParsed;
  // The magic and f are stored high byte first. Outputs are written after every check has passed,
  // so a rejected block leaves them as they were.
  if (((block[0] << 8) | block[1]) != kMagic || block[2] != kVersion) return kNotParsed;
  const uint32_t s = block[3], f = (uint32_t{block[4]} << 8) | block[5];
  const uint32_t w = block[6], h = block[7];
  // A row of 128 cells or more would wrap the 8-bit row stride of the rotation.
  if (s == 0 || f == 0 || w >= KQ_QOX_MAX_SIDE) return kNotParsed;
  // Two zero bytes here mean that the block carries no checksum. Otherwise the XOR of the whole
  // block, these bytes included, must be zero.
  if (block[8] != 0 || block[9] != 0) {
    uint8_t check = 0;
    for (size_t i = 0; i < length; ++i) check ^= block[i];
    if (check != 0) return kNotParsed;
  }
  const size_t cells = size_t{w} * h;
  // length is known to be at least the header size here, so the subtraction cannot wrap.
  if (length - kHeaderBytes < 2 * cells) return kNotParsed;
  size_t rest = length - kHeaderBytes - 2 * cells;
  const uint8_t* at = block + kHeaderBytes + 2 * cells;
  const uint8_t* fine = nullptr;
  const uint8_t* side = nullptr;
  uint8_t tail = 0;
  // The fine grid has 3 by 3 cells of two bytes for each coarse cell, 18 bytes in all. With one
  // cell or more that exceeds the five bytes of side and tail, so the sections cannot be confused.
  // Without cells the test would hold for any length, hence the first condition.
  if (cells != 0 && rest >= 18 * cells) {
    fine = at;
    at += 18 * cells;
    rest -= 18 * cells;
  }
  if (rest >= 4) {
    side = at;
    at += 4;
    rest -= 4;
  }
  if (rest >= 1) {
    tail = *at;
    rest -= 1;
  }
  // The optional parts must use up the block exactly: after the cells, 5 bytes are a side part and
  // a tail, while 2 bytes leave one over and are refused.
  if (rest != 0) return kNotParsed;
  *out_w = w;
  *out_h = h;
  *out_s = s;
  *out_f = f;
  *out_cells = block + kHeaderBytes;
  if (out_fine != nullptr) *out_fine = fine;
  if (out_tail != nullptr) *out_tail = tail;
  if (out_side != nullptr) *out_side = side;
  return 0;
}

uint32_t kq_qox_orientation_hist(const uint8_t* cells, uint32_t w, uint32_t h, uint32_t* hist12) {
  std::memset(hist12, 0, 12 * sizeof(uint32_t));
  uint32_t n = 0;
  for (uint32_t i = 0; i < w * h; ++i) {
    if (cells[2 * i + 1] == 0) continue;
    // Bins are centred on multiples of 21. Values 242 to 255 give 12 and wrap to bin 0, joining 0
    // to 10, because orientation is circular.
    uint32_t bin = (cells[2 * i] + 10u) / 21u;
    if (bin == 12) bin = 0;
    ++hist12[bin];
    ++n;
  }
  return n;
}

uint32_t kq_qox_frequency_hist(const uint8_t* cells, uint32_t w, uint32_t h, uint32_t* hist12) {
  std::memset(hist12, 0, 12 * sizeof(uint32_t));
  uint32_t n = 0;
  for (uint32_t i = 0; i < w * h; ++i) {
    const int32_t c = cells[2 * i + 1];
    if (c == 0) continue;
    // Each bin spans 10.5 units from 57 up, and values outside the range go to the end bins: 68
    // gives 22 / 21 = 1, and 173 or more gives 11.
    int32_t bin = (2 * (c - 57)) / 21;
    bin = bin < 0 ? 0 : (bin > 11 ? 11 : bin);
    ++hist12[bin];
    ++n;
  }
  return n;
}

uint32_t kq_hist_circular_intersection(const uint32_t* h1, const uint32_t* h2, uint32_t* out12) {
  uint32_t best = 0;
  for (uint32_t k = 0; k < 12; ++k) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 12; ++i) {
      // Turning the first map by k bins moves its bin i onto bin i + k, so entry k tells how many
      // cells could agree in orientation after such a turn. The search uses this to drop angles
      // before rotating anything.
      const uint32_t b = h2[(i + k) % 12];
      sum += h1[i] < b ? h1[i] : b;
    }
    if (out12 != nullptr) out12[k] = sum;
    if (sum > best) best = sum;
  }
  return best;
}

uint32_t kq_qox_extents(const uint8_t* cells, uint32_t w, uint32_t h, kq_qox_extent_record* out,
                        uint32_t per_row) {
  std::memset(out, 0, sizeof(*out));
  out->first_column = out->first_row = 0;
  // Last below first marks an empty record, so callers get a non-positive row count without a
  // separate flag.
  out->last_column = out->last_row = -1;
  int32_t first = -1, last = -1;
  for (uint32_t i = 0; i < w * h; ++i) {
    if (cells[2 * i + 1] == 0) continue;
    if (first < 0) first = static_cast<int32_t>(i);
    last = static_cast<int32_t>(i);
  }
  if (first < 0) return 0;
  const int32_t r0 = first / static_cast<int32_t>(w), r1 = last / static_cast<int32_t>(w);
  // The row arrays have a fixed length, so a map whose last valid row does not fit is reported as
  // empty instead of being written past them.
  if (per_row != 0 && r1 >= static_cast<int32_t>(KQ_QOX_MAX_EXTENT_ROWS)) return 0;
  int32_t c0 = static_cast<int32_t>(w), c1 = -1;
  for (int32_t r = r0; r <= r1; ++r) {
    int32_t lo = -1, hi = -1;
    for (int32_t c = 0; c < static_cast<int32_t>(w); ++c) {
      if (cells[2 * (r * static_cast<int32_t>(w) + c) + 1] == 0) continue;
      if (lo < 0) lo = c;
      hi = c;
    }
    if (per_row != 0) {
      // A row without valid cells gets an empty range.
      out->row_first[r - r0] = static_cast<int16_t>(lo < 0 ? w : lo);
      out->row_last[r - r0] = static_cast<int16_t>(hi);
    }
    if (lo >= 0) {
      c0 = Min(c0, lo);
      c1 = Max(c1, hi);
    }
  }
  out->first_column = c0;
  out->first_row = r0;
  out->last_column = c1;
  out->last_row = r1;
  out->per_row = per_row != 0 ? 1 : 0;
  return static_cast<uint32_t>((r1 - r0 + 1) * (c1 - c0 + 1));
}

// Narrows both records in place to the rows they share at dy. Without shared rows it returns zero
// or a negative count and changes neither record.
int32_t kq_qox_overlap_rows(kq_qox_extent_record* first, kq_qox_extent_record* second, int32_t dy) {
  const int32_t lo = Max(first->first_row + dy, second->first_row);
  const int32_t hi = Min(first->last_row + dy, second->last_row);
  const int32_t rows = hi - lo + 1;
  if (rows <= 0) return rows;
  const auto narrow = [](kq_qox_extent_record* e, int32_t from, int32_t to) {
    const int32_t skip = from - e->first_row;
    if (e->per_row != 0 && skip > 0) {
      // Index 0 must stay the record's first row, so the kept ranges slide down by the rows
      // dropped. Source and target can overlap, hence memmove.
      std::memmove(e->row_first, e->row_first + skip, sizeof(int16_t) * (to - from + 1));
      std::memmove(e->row_last, e->row_last + skip, sizeof(int16_t) * (to - from + 1));
    }
    e->first_row = from;
    e->last_row = to;
  };
  narrow(first, lo - dy, hi - dy);
  narrow(second, lo, hi);
  return 1;
}

void kq_qox_rotate_map(const uint8_t* src, uint32_t w_src, uint32_t h_src, uint8_t* dst,
                       uint32_t w, uint32_t h, int32_t theta, int32_t shift_x, int32_t shift_y,
                       int32_t r_x, int32_t r_y) {
  // theta is in 1/512 turn and the trigonometry takes 1/65536 turn, so the factor is 128; the mask
  // wraps negative angles.
  const uint32_t angle16 = static_cast<uint32_t>(theta * 128) & 0xFFFF;
  const int64_t c = kq_cos16_q14(angle16), s = kq_sin16_q14(angle16);
  const int64_t rx = r_x > 0 ? r_x : 32, ry = r_y > 0 ? r_y : 32;
  // Q12 steps of the source position per destination column and row: destination cell
  // (row i, column j) samples the source at c0 + i (cos, -sin) + j (sin, cos) in (row,
  // column) components, the library's rows-first order.
  const int64_t column_x = (c * 32 * 4096) / (rx * 16384), column_y = (s * 32 * 4096) / (rx * 16384);
  const int64_t row_x = (-s * 32 * 4096) / (ry * 16384), row_y = (c * 32 * 4096) / (ry * 16384);
  // Destination centre (moved by the sub-cell shift) onto the source centre, Q12.
  const int64_t dcx = (int64_t{w} - 1) * 2048 + int64_t{shift_x} * 128;
  // Half of (side - 1) in Q12 is a factor of 2048, and a shift of 1/32 cell is 128 in Q12.
  // Rotating about the centres keeps the map in the middle of its new frame.
  const int64_t dcy = (int64_t{h} - 1) * 2048 + int64_t{shift_y} * 128;
  const int64_t scx = (int64_t{w_src} - 1) * 2048, scy = (int64_t{h_src} - 1) * 2048;
  const uint8_t stride = static_cast<uint8_t>(2 * w_src);  // maps are narrower than 128 cells
  for (uint32_t j = 0; j < h; ++j) {
    for (uint32_t i = 0; i < w; ++i) {
      const int64_t di = int64_t{i} * 4096 - dcx, dj = int64_t{j} * 4096 - dcy;
      // The walk goes from destination to source, so every destination cell is written once and no
      // holes appear. At r = 32 and theta = 0 the step is 4096, exactly one source cell per
      // destination cell.
      const int64_t x = scx + ((di * column_x + dj * row_x) >> 12);
      const int64_t y = scy + ((di * column_y + dj * row_y) >> 12);
      // The nearest cell is taken instead of a blend, because averaging circular orientations or
      // invalid cells would produce values that no source cell has.
      const int32_t sx = DivRound(x, 4096), sy = DivRound(y, 4096);
      uint8_t* out = dst + 2 * (size_t{j} * w + i);
      if (sx < 0 || sy < 0 || sx >= static_cast<int32_t>(w_src) || sy >= static_cast<int32_t>(h_src)) {
        out[0] = 0;
        out[1] = 0;
        continue;
      }
      const uint8_t* in = src + size_t{stride} * static_cast<uint32_t>(sy) + 2 * static_cast<uint32_t>(sx);
      // The orientation turns with the map. theta and the doubled orientation angle share a unit,
      // so adding in 8 bits wraps at a half turn, where an orientation repeats.
      out[0] = static_cast<uint8_t>(in[0] + theta);
      out[1] = in[1];
    }
  }
}

uint32_t kq_qox_correlate(const uint8_t* second, uint32_t w2, uint32_t h2,
                          const kq_qox_extent_record* extents2, const uint8_t* first, uint32_t w,
                          uint32_t h, const kq_qox_extent_record* extents1, int32_t dx, int32_t dy,
                          uint32_t* out_score, uint32_t min_area, uint32_t sampled,
                          uint32_t size_weight) {
  (void)h2;
  (void)h;
  *out_score = 0;
  const kq_qox_extent_record& e1 = *extents1;
  const kq_qox_extent_record& e2 = *extents2;
  const int32_t rows = Min(e1.last_row + dy, e2.last_row) - Max(e1.first_row + dy, e2.first_row) + 1;
  const int32_t columns =
      Min(e1.last_column + dx, e2.last_column) - Max(e1.first_column + dx, e2.first_column) + 1;
  // min_area is tested against the shared bounding box, invalid cells included, so the number of
  // pairs really compared can be lower.
  if (rows <= 0 || columns <= 0 || static_cast<uint32_t>(rows * columns) < min_area) return 0;
  uint64_t sum = 0;
  uint32_t pairs = 0;
  const auto visit = [&](int32_t x, int32_t y, int32_t x1, int32_t y1) {
    const uint8_t* b = second + 2 * (static_cast<size_t>(y) * w2 + x);
    const uint8_t* a = first + 2 * (static_cast<size_t>(y1) * w + x1);
    if (a[1] == 0 || b[1] == 0) return;
    const CellPair p = Compare(a, b);
    sum += static_cast<uint64_t>(p.fa * p.oa);
    ++pairs;
  };
  uint32_t estimated = 0;
  if (sampled != 0) {
    const int32_t parities[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    uint32_t passes = 0;
    for (const auto& parity : parities) {
      WalkOverlap(e2, e1, dx, dy, parity[0], parity[1], visit);
      ++passes;
      // Stops once more than 31 pairs are seen and the projected count, 4 * pairs / passes,
      // reaches min_area. With min_area 100, 40 pairs in the first pass project to 160 and end the
      // walk.
      if (pairs > 31 && 4 * pairs >= min_area * passes) break;
    }
    // Projects to the full overlap, rounded up; after all four passes this equals pairs.
    // FinalScore averages over the pairs seen but weighs size by this estimate.
    estimated = (4 * pairs + passes - 1) / passes;
  } else {
    // Every pair: whole row runs with pointers.
    WalkRows(e2, e1, dx, dy, [&](int32_t y, int32_t lo, int32_t hi) {
      const uint8_t* b = second + 2 * (static_cast<size_t>(y) * w2 + lo);
      const uint8_t* a = first + 2 * (static_cast<size_t>(y - dy) * w + (lo - dx));
      uint32_t row_sum = 0, row_pairs = 0;
      for (int32_t x = lo; x <= hi; ++x, a += 2, b += 2) {
        if (a[1] == 0 || b[1] == 0) continue;
        // Same arithmetic as Compare, written out for the row loop. The two must stay in step, or
        // sampled and full scores of one pose would follow different rules.
        const int32_t df = int32_t{a[1]} - b[1];
        const int32_t d_o = static_cast<int8_t>(static_cast<uint8_t>(a[0] - b[0]));
        const int32_t fa = 21 - (df < 0 ? -df : df), oa = 21 - (d_o < 0 ? -d_o : d_o);
        row_sum += static_cast<uint32_t>((fa > 0 ? fa : 0) * (oa > 0 ? oa : 0));
        ++row_pairs;
      }
      sum += row_sum;
      pairs += row_pairs;
    });
    estimated = pairs;
  }
  *out_score = FinalScore(sum, pairs, estimated, size_weight);
  return estimated;
}

uint32_t kq_qox_work_size(const uint8_t* block1, size_t length1, const uint8_t* block2,
                          size_t length2, uint32_t flags) {
  Block b1, b2;
  if (!Parse(block1, length1, &b1) || !Parse(block2, length2, &b2)) return 0;
  // The first block alone sets the scale, as in the buffer test of kq_qox_search: the buffer holds
  // the rotated first map, whatever the second block offers.
  const uint32_t scale = UsableFine(b1) ? 3 : 1;
  uint32_t w = 0, h = 0;
  WorkingSize(b1, scale * b1.w, scale * b1.h, Ratio(b1, b2), flags, &w, &h);
  // The result 1 tells an empty working map apart from the 0 of blocks that cannot be parsed.
  if (w == 0 || h == 0) return 1;
  return 2 * w * h > 48 ? 2 * w * h : 48;
}

uint32_t kq_qox_compare(const uint8_t* block1, size_t length1, const uint8_t* block2,
                        size_t length2, uint32_t* out_similarity, uint32_t* out_intersection) {
  Block b1, b2;
  if (!Parse(block1, length1, &b1) || !Parse(block2, length2, &b2)) return kNotParsed;
  // An empty first block counts as success but leaves both outputs as the caller set them.
  if (b1.w == 0 || b1.h == 0) return 0;
  uint32_t h1[12], h2[12];
  kq_qox_orientation_hist(b1.cells, b1.w, b1.h, h1);
  kq_qox_orientation_hist(b2.cells, b2.w, b2.h, h2);
  // The orientation figure is the best over 12 turns and so tolerates rotation. The frequency one
  // below compares bin with bin, since turning a map does not change its frequencies.
  if (out_similarity != nullptr) *out_similarity = kq_hist_circular_intersection(h1, h2, nullptr);
  kq_qox_frequency_hist(b1.cells, b1.w, b1.h, h1);
  kq_qox_frequency_hist(b2.cells, b2.w, b2.h, h2);
  uint32_t intersection = 0;
  for (uint32_t i = 0; i < 12; ++i) intersection += h1[i] < h2[i] ? h1[i] : h2[i];
  if (out_intersection != nullptr) *out_intersection = intersection;
  return 0;
}

namespace {

uint32_t ArgMax(const uint32_t* hist, uint32_t bins) {
  uint32_t best = 0;
  for (uint32_t i = 1; i < bins; ++i) {
    // The strict comparison keeps the lowest bin on a tie, and an empty histogram gives 0.
    if (hist[i] > hist[best]) best = i;
  }
  return best;
}

// Fills values 3 to 18 from a walk of every pair at the best alignment; returns the score
// of that walk.
uint32_t FillStatistics(Search* s, uint16_t* result) {
  // The buffer may still hold another angle from the search, so the map is rotated again to the
  // best pose before the walk.
  s->Rotate(s->theta, s->sx, s->sy);
  uint64_t product = 0, total = 0, cross = 0, orientation = 0, frequency = 0;
  uint32_t n = 0;
  uint32_t hist_first[32] = {}, hist_second[32] = {};
  uint32_t hist_fa[22] = {}, hist_oa[22] = {}, hist_both[22] = {};
  WalkOverlap(s->extents2, s->extents1, s->dx, s->dy, -1, -1,
              [&](int32_t x, int32_t y, int32_t x1, int32_t y1) {
                const uint8_t* b = s->second + 2 * (static_cast<size_t>(y) * s->w2 + x);
                const uint8_t* a = s->rotated + 2 * (static_cast<size_t>(y1) * s->w + x1);
                if (a[1] == 0 || b[1] == 0) return;
                const CellPair p = Compare(a, b);
                product += static_cast<uint64_t>(p.fa * p.oa);
                total += static_cast<uint64_t>(p.fa + p.oa);
                cross += static_cast<uint64_t>(Abs(p.df) * Abs(p.d_o));
                orientation += static_cast<uint64_t>(Abs(p.d_o));
                frequency += static_cast<uint64_t>(Abs(p.df));
                ++hist_first[a[0] / 8];
                ++hist_second[b[0] / 8];
                ++hist_fa[p.fa];
                ++hist_oa[p.oa];
                // The product reaches 441, and 441 / 21 = 21 is the last of the 22 bins.
                ++hist_both[(p.fa * p.oa) / 21];
                ++n;
              });
  // Means divide by at least 20, as in FinalScore, so a tiny overlap cannot show high averages.
  const uint64_t n_prime = n < 20 ? 20 : n;
  const uint32_t e1 = kq_histogram_entropy(hist_first, 32, 1), e2 = kq_histogram_entropy(hist_second, 32, 1);
  const uint32_t e3 = kq_histogram_entropy(hist_first, 32, 4), e4 = kq_histogram_entropy(hist_second, 32, 4);
  const auto spread = [](uint32_t a, uint32_t b) {
    const uint64_t d = a > b ? a - b : b - a;
    // Relative difference of two entropies as a root, at most 255 because the difference is below
    // a + b + 1. For 300 and 100 it is 200 * 65536 / 401 = 32686, whose root is 180.
    return static_cast<uint16_t>(Root((d << 16) / (a + b + 1)));
  };
  result[3] = static_cast<uint16_t>(n);
  result[4] = static_cast<uint16_t>(product / n_prime);
  result[5] = static_cast<uint16_t>(total / n_prime);
  result[6] = static_cast<uint16_t>(Root(cross * 64 / n_prime));
  result[7] = static_cast<uint16_t>(Root(orientation * 256 / n_prime));
  result[8] = static_cast<uint16_t>(Root(frequency * 256 / n_prime));
  result[9] = spread(e1, e2);
  result[10] = static_cast<uint16_t>(e1 < e2 ? e1 : e2);
  result[11] = spread(e3, e4);
  result[12] = static_cast<uint16_t>(e3 < e4 ? e3 : e4);
  result[13] = kq_histogram_entropy(hist_fa, 22, 1);
  result[14] = kq_histogram_entropy(hist_oa, 22, 1);
  result[15] = kq_histogram_entropy(hist_both, 22, 1);
  result[16] = static_cast<uint16_t>(ArgMax(hist_fa, 22));
  result[17] = static_cast<uint16_t>(ArgMax(hist_oa, 22));
  result[18] = static_cast<uint16_t>(ArgMax(hist_both, 22));
  // Set after the values above, so the status changes from 1 to filled once the statistics are in
  // place.
  result[2] = kResultFilled;
  return FinalScore(product, n, n, s->size_weight);
}

// The map's rotation and the alignment record's angle. A map's orientation bytes are
// doubled angles counted from the row axis towards the column axis (the wave vector's
// (row, column) frequencies), so turning a map by theta is a turn by theta in (row, column)
// order: a picture turned the transforms' way, (x, y) to (cx - sy, sx + cy), by a, has its
// map turned by theta = -2a. The record holds a, in 1/256 turn, as every transform does.
int32_t MapAngle(uint8_t record_angle) {
  const int32_t theta = -2 * int32_t{record_angle};
  // Brings the result into -254 to 256: 64 gives -128, 128 gives 256 and 255 gives 2. Both this
  // and RecordAngle wrap, so a record angle survives the round trip.
  return theta <= -256 ? theta + 512 : theta;
}
uint8_t RecordAngle(int32_t theta) { return static_cast<uint8_t>(-(theta / 2)); }

// x or y of the alignment record from the cell offset and sub-cell shift.
int32_t AlignmentCoordinate(int32_t cells, int32_t shift, int32_t s2, int64_t centre, int32_t f2) {
  // Offset and shift become one position in units of s2: 3 cells and -16 with s2 = 8 give 80 * 8 /
  // 32 = 20. centre is twice the real distance in Q14, hence the division by 32768 below.
  const int64_t position = ((int64_t{cells} * 32 + shift) * s2) / 32;
  return static_cast<int32_t>((500 * (position - centre / 32768)) / f2);
}

}  // namespace

uint32_t kq_qox_search(uint8_t* work, size_t work_size, const uint8_t* block1, size_t length1,
                       const uint8_t* block2, size_t length2, uint32_t level, uint16_t* result,
                       uint8_t* decision, kq_qox_alignment* alignment, uint32_t flags) {
  // 1.
  if (level > 12) return kNotParsed;
  const bool all_angles = (flags & KQ_QOX_ALL_ANGLES) != 0;
  const uint32_t early_stop = kEarlyStop[all_angles ? 1 : 0][level];
  const uint32_t angle_count = all_angles ? 24 : 3;
  const uint32_t prior_limit = (flags & KQ_QOX_NARROW_PRIOR) ? 90 : 180;
  const uint32_t divisor = (flags & KQ_QOX_NARROW_PRIOR) ? 60 : 100;
  // 2.
  Block b1, b2;
  if (!Parse(block1, length1, &b1) || !Parse(block2, length2, &b2)) return kNotParsed;
  if (b1.w == 0 || b1.h == 0) return 0;
  // 3.
  Search s{};
  s.r = Ratio(b1, b2);
  WorkingSize(b1, b1.w, b1.h, s.r, flags, &s.w, &s.h);
  const bool fine = UsableFine(b1) && UsableFine(b2);
  const size_t needed = size_t{fine || UsableFine(b1) ? 18u : 2u} * s.w * s.h;
  // The buffer is sized for the fine stage from the start, since that stage reuses it for a map
  // with nine times the cells.
  if (work == nullptr || work_size < (needed > 48 ? needed : 48)) return kNotParsed;
  s.second = b2.cells;
  s.w2 = b2.w;
  s.h2 = b2.h;
  s.first = b1.cells;
  s.w1 = b1.w;
  s.h1 = b1.h;
  s.rotated = work;
  s.per_row = (flags & KQ_QOX_SQUARE) ? 1 : 0;
  // 4.
  uint16_t* block = nullptr;
  // The statistics are written when the caller preset the capacity and a zero status. A return
  // before they are filled in leaves the status at 1.
  if ((flags & KQ_QOX_FILL_RESULT) && result != nullptr && result[1] == kResultCapacity && result[2] == 0) {
    result[2] = 1;
    block = result;
  }
  // 5.
  const uint32_t n1 = (s.r * s.r * ValidCells(b1.cells, b1.w, b1.h)) >> 10;
  const uint32_t n2 = ValidCells(b2.cells, b2.w, b2.h);
  // Without valid cells on both sides this reports success, but score, decision and alignment are
  // not written.
  if (n1 == 0 || n2 == 0) return 0;
  // 6. and 7.
  const int32_t total = static_cast<int32_t>(n1 + n2);
  // The smallest overlap accepted near zero and half turns, 21 percent of the union of both areas.
  // With 121 cells each, a0 = 42, the union is 242 - 42 = 200, and 42 / 200 is 21 percent.
  const int32_t a0 = (21 * total) / 121;
  // Near a quarter turn an elongated second map can overlap less, so the percentage follows its
  // side ratio, held between 12 and 21: 20 by 60 gives 18 - 3 = 15, while a square gives the full
  // 21.
  const int32_t q = (static_cast<int32_t>(Min(b2.w, b2.h)) * 54) / static_cast<int32_t>(Max(b2.w, b2.h)) - 3;
  const int32_t a90 = q < 12 ? (total * 12) / 112 : (total * Min(q, 21)) / (Min(q, 21) + 100);
  const int32_t step = n1 > 168 ? 3 : 2;
  s.sampled = (flags & KQ_QOX_NO_SAMPLING) == 0 && n1 > 168 && n2 > 168 ? 1 : 0;
  // 32000 * s / (13 * f), rounded to nearest by adding half the divisor: s = 8 and f = 500 give
  // 39.
  s.size_weight = (32000 * b2.s + 13 * b1.f / 2) / 13 / b1.f;
  // 9.
  kq_qox_extents(s.second, s.w2, s.h2, &s.extents2, s.per_row);
  const int32_t w = static_cast<int32_t>(s.w), h = static_cast<int32_t>(s.h);
  const int32_t w2 = static_cast<int32_t>(s.w2), h2 = static_cast<int32_t>(s.h2);
  // Refuses maps that could not reach a0 even when fully overlaid. A working side of zero fails
  // here too, which keeps the divisors of the offset loops positive.
  const bool searchable = a0 != 0 && a90 != 0 && a0 <= Min(h, h2) * Min(w, w2);

  if ((flags & KQ_QOX_FROM_ALIGNMENT) && alignment != nullptr) {
    s.theta = MapAngle(alignment->angle);
    // The record's angle turns the picture the transforms' way, (x, y) to (cx - sy, sx + cy);
    // the map, turned by theta, moves its centre that way too.
    const uint32_t turn = static_cast<uint32_t>(2 * alignment->angle * 128) & 0xFFFF;
    const int64_t c = kq_cos16_q14(turn), sn = kq_sin16_q14(turn);
    const int64_t s2 = b2.s;
    const int64_t x = alignment->x + ((int64_t{b1.w} * s2 - 1) * c - (int64_t{b1.h} * s2 - 1) * sn +
                                      (1 - w * s2) * 16384) / 32768;
    const int64_t y = alignment->y + ((int64_t{b1.h} * s2 - 1) * c + (int64_t{b1.w} * s2 - 1) * sn +
                                      (1 - h * s2) * 16384) / 32768;
    // The nearest whole cell is split off and the rest kept in 1/32 cell, so the shift stays
    // within half a cell: x = 20 with s2 = 8 gives 3 cells and -16.
    s.dx = DivRound(x, s2);
    s.dy = DivRound(y, s2);
    s.sx = static_cast<int32_t>(((x - s.dx * s2) * 32) / s2);
    s.sy = static_cast<int32_t>(((y - s.dy * s2) * 32) / s2);
    // With a result block requested, FillStatistics scores this same pose later, so the work is
    // not done twice.
    if (block == nullptr) {
      s.Rotate(s.theta, s.sx, s.sy);
      s.best = s.Correlate(s.dx, s.dy, 1, 0);
    }
  } else if (searchable) {
    // 10. and 11.
    uint32_t hist1[12], hist2[12], intersections[12];
    kq_qox_orientation_hist(b1.cells, b1.w, b1.h, hist1);
    kq_qox_orientation_hist(b2.cells, b2.w, b2.h, hist2);
    const uint32_t peak = kq_hist_circular_intersection(hist1, hist2, intersections);
    // An angle needs at least half of the best intersection, or 50 / 60 of it with the narrow
    // flag: a peak of 120 gives 60 or 100.
    const uint32_t threshold = 50 * peak / divisor;
    const bool prior = b1.side != nullptr && b2.side != nullptr;
    int32_t d1 = 1, d3 = 1, k = 0;
    if (prior) {
      d1 = b1.side[1] + b2.side[1];
      d3 = b1.side[3] + b2.side[3];
      // These sums divide the differences below, so zero becomes 1.
      d1 = d1 == 0 ? 1 : d1;
      d3 = d3 == 0 ? 1 : d3;
      k = Abs(int32_t{b1.side[2]} - b2.side[2]) * 100;
    }
    // 12.
    const int32_t rows_needed = CeilDiv(a0, Min(w, w2));
    for (uint32_t a = 0; a < angle_count; ++a) {
      const int32_t theta = kAngles[a];
      const uint32_t bin = ((static_cast<uint32_t>(theta) & 0xFF) + 10) / 21 % 12;
      if (threshold > intersections[bin]) continue;
      if (prior) {
        // theta / 2 brings the rotation to 1/256 turn, the unit of a byte that wraps, so the
        // difference is again read as a signed byte.
        const int32_t d = static_cast<int8_t>(static_cast<uint8_t>(b1.side[0] - b2.side[0] + theta / 2));
        if (static_cast<int32_t>(prior_limit) < 100 * Abs(d) / d1 + k / d3) continue;
      }
      s.Rotate(theta, 0, 0);
      if (s.extents1.last_row < s.extents1.first_row) continue;
      // t is 128 at zero and half turns and 0 at a quarter turn, so the required area slides from
      // a0 down to a90 and back; theta = 64 lands halfway.
      int32_t t = 128 - Abs(theta);
      if (t <= 0) t = Abs(theta) - 128;
      const int32_t area = a90 + (((a0 - a90) * t) >> 7);
      uint32_t stagger = 1;
      for (int32_t dy = rows_needed - h + 1; dy <= h2 - rows_needed; dy += step) {
        // kq_qox_overlap_rows narrows its arguments, so it gets copies; the originals are needed
        // for the remaining offsets.
        kq_qox_extent_record e1 = s.extents1, e2 = s.extents2;
        if (kq_qox_overlap_rows(&e1, &e2, dy) <= 0) {
          // The start column shifts from row to row, so the tried offsets form a slanted lattice
          // and gaps do not line up. Rows that are skipped must advance it too, or the pattern
          // would break.
          stagger = (stagger + 1) % static_cast<uint32_t>(step);
          continue;
        }
        // v is the number of rows the two frames share at dy; fewer rows demand more columns to
        // reach the same area.
        const int32_t v = Min(Min(h2 - dy, h + dy), Min(h, h2));
        const int32_t columns_needed = CeilDiv(area, v);
        for (int32_t dx = columns_needed - w + static_cast<int32_t>(stagger); dx <= w2 - columns_needed;
             dx += step) {
          const uint32_t score = s.Correlate(dx, dy, static_cast<uint32_t>(area), s.sampled);
          // Neighbours are tried for scores above 80 percent of the best, so a peak between
          // lattice points is still found. With a best of 10000, a score of 8001 qualifies and
          // 8000 does not.
          if (10 * uint64_t{score} <= 8 * uint64_t{s.best}) continue;
          if (score > s.best) {
            s.best = score;
            s.theta = theta;
            s.dx = dx;
            s.dy = dy;
          }
          const int32_t neighbours[4][2] = {{dx - 1, dy}, {dx + 1, dy}, {dx, dy - 1}, {dx, dy + 1}};
          for (const auto& n : neighbours) {
            if (n[0] < columns_needed - w || n[0] >= w2 - columns_needed || n[1] < rows_needed - h ||
                n[1] >= h2 - rows_needed) {
              continue;
            }
            const uint32_t near = s.Correlate(n[0], n[1], static_cast<uint32_t>(area), s.sampled);
            if (near > s.best) {
              s.best = near;
              s.theta = theta;
              s.dx = n[0];
              s.dy = n[1];
            }
          }
        }
        stagger = (stagger + 1) % static_cast<uint32_t>(step);
      }
    }
    const bool found = s.best > 0;
    bool stopped = s.best > early_stop;
    // 13.
    if (found && !stopped) {
      const int32_t area = (((256 - Abs(s.theta)) * a0) + Abs(s.theta) * a90) >> 8;
      // The coarse angles lie about 21 apart, so steps of 7 up to 14 either side cover the gap to
      // the next one.
      const int32_t deltas[] = {0, -7, 7, -14, 14};
      stopped = s.Refine(deltas, 5, 2, static_cast<uint32_t>(Max(area, 0)), s.sampled, early_stop);
    }
    // 14.
    if (found && !stopped) {
      int32_t range = 1;
      uint32_t min_area = static_cast<uint32_t>(Max((((256 - Abs(s.theta)) * a0) + Abs(s.theta) * a90) >> 8, 0));
      if (fine) {
        s.second = b2.fine;
        s.w2 = 3 * b2.w;
        s.h2 = 3 * b2.h;
        s.first = b1.fine;
        s.w1 = 3 * b1.w;
        s.h1 = 3 * b1.h;
        s.w = 3 * s.w;
        s.h = 3 * s.h;
        // One coarse offset spans three fine ones, and the middle is the starting point: 4 becomes
        // 13, and a range of 1 tries 12 to 14.
        s.dx = 3 * s.dx + 1;
        s.dy = 3 * s.dy + 1;
        s.size_weight = (32000 * (b2.s / 3) + 13 * b1.f / 2) / 13 / b1.f + 1;
        // Nine fine cells cover one coarse cell, so the same physical area needs nine times the
        // count.
        min_area *= 9;
        kq_qox_extents(s.second, s.w2, s.h2, &s.extents2, s.per_row);
        range = (flags & KQ_QOX_WIDE_FINE) ? 2 : 1;
      }
      // Earlier scores may come from the coarse grid or from samples and cannot be compared with
      // full ones, so the best restarts from zero while the pose is kept as the centre.
      s.best = 0;
      const int32_t deltas[] = {0, -3, 3};
      stopped = s.Refine(deltas, 3, range, min_area, 0, early_stop);
      // 15.
      if (!stopped) {
        // The shift stage works with plain bounding boxes for both maps; invalid cells are skipped
        // during the walk anyway.
        kq_qox_extents(s.second, s.w2, s.h2, &s.extents2, 0);
        const int32_t keep_per_row = static_cast<int32_t>(s.per_row);
        s.per_row = 0;
        // Tries half-cell shifts, 16 being half of 32. The unshifted pose comes first, and the
        // strict comparison keeps it on a tie.
        for (int32_t shift_y : {0, -16, 16}) {
          for (int32_t shift_x : {0, -16, 16}) {
            if (stopped) break;
            s.Rotate(s.theta, shift_x, shift_y);
            const uint32_t score = s.Correlate(s.dx, s.dy, min_area, 0);
            if (score > s.best) {
              s.best = score;
              s.sx = shift_x;
              s.sy = shift_y;
            }
            stopped = s.best > early_stop;
          }
        }
        s.per_row = static_cast<uint32_t>(keep_per_row);
      }
    }
    if (!found) s.theta = s.dx = s.dy = 0;
  }
  // 16. to 19.
  if (block != nullptr) s.best = FillStatistics(&s, block);
  // 0 means no decision was asked for, 1 a match and 2 no match. It uses the score before the tail
  // scaling below.
  if (decision != nullptr) *decision = level == 0 ? 0 : (s.best > early_stop ? 1 : 2);
  if (result != nullptr) {
    uint32_t value = s.best;
    if ((flags & KQ_QOX_RAW_SCORE) == 0) {
      // Larger tail bytes lower the reported score. A larger tail of 90 gives 55, which leaves it
      // unchanged since 55 * 1024 = 56320; 75 or less is held at 40 and multiplies it by 237 /
      // 202; 255 gives 220 and halves it.
      const int32_t tail = Max(Max(b1.tail, b2.tail) - 35, 40);
      value = static_cast<uint32_t>(uint64_t{s.best} * Root(56320) / Root(uint64_t(tail) * 1024));
      if (value > 65535) value = 65535;
    }
    result[0] = static_cast<uint16_t>(value);
  }
  if (alignment != nullptr) {
    // The search may have ended on either grid, and the first map's width tells which. Cell size
    // and dimensions must come from that same grid, or the offset would be off by a factor of
    // three.
    const bool on_fine = s.w1 != b1.w;
    const int32_t s2 = static_cast<int32_t>(on_fine ? b2.s / 3 : b2.s);
    const uint32_t turn = static_cast<uint32_t>(-s.theta * 128) & 0xFFFF;
    const int64_t c = kq_cos16_q14(turn), sn = kq_sin16_q14(turn);
    const int64_t gw = s.w1, gh = s.h1;
    // Twice the distance, in Q14, from the rotated centre of the first map to the centre of the
    // working frame. Taking it out turns an offset between frames into the translation that goes
    // with a rotation about the origin.
    const int64_t cx = (gw * s2 - 1) * c - (gh * s2 - 1) * sn + (1 - int64_t{s.w} * s2) * 16384;
    const int64_t cy = (gh * s2 - 1) * c + (gw * s2 - 1) * sn + (1 - int64_t{s.h} * s2) * 16384;
    alignment->angle = RecordAngle(s.theta);
    alignment->x = AlignmentCoordinate(s.dx, s.sx, s2, cx, static_cast<int32_t>(b2.f));
    alignment->y = AlignmentCoordinate(s.dy, s.sy, s2, cy, static_cast<int32_t>(b2.f));
  }
  return 0;
}
