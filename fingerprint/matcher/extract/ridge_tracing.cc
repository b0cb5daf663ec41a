/*
 * Follows the one-pixel-wide dark lines (value 0) of a skeleton image and turns them into
 * direction samples grouped by class code, plus a four-byte curvature summary. The scan runs in
 * rings from the outside inwards, traces a line as soon as it meets one of its ends, and only
 * remembers clean junctions. The junctions are traced after the scan, because lines that run into
 * them still need their pixels. Tracing erases pixels as it goes, so the skeleton is working
 * storage and the order of the passes matters. Samples collect in per-class lists and are copied
 * to the caller's context at the end; a failed allocation stops the work through one shared flag.
 */
#include "fingerprint/matcher/extract/ridge_tracing.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

constexpr uint32_t kOk = KQ_STAGE_OK;
constexpr uint32_t kOutOfMemory = KQ_STAGE_OUT_OF_MEMORY;
// These two values serve both as the kind of a traced point and as the class list in which
// EndSample files the sample of such an end.
constexpr uint32_t kOrdinary = 5;
constexpr uint32_t kAtBifurcation = 4;

// A growable array on the library heap for trivially copyable records. Push reports a
// failed reservation; Release gives the block back.
template <typename T>
struct Array {
  // Copying an Array copies the pointer, not the records, and there is no destructor: exactly one
  // holder must call Release.
  T* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  // The value must not refer into this same array, because growing frees the old block before the
  // value is read. Capacity goes 16, 32, 64 and so on.
  bool Push(const T& value) {
    if (count == capacity && !Reserve(capacity == 0 ? 16 : capacity * 2)) return false;
    items[count++] = value;
    return true;
  }
  // Room for at least n records in all.
  bool Reserve(uint32_t n) {
    if (n <= capacity) return true;
    auto* block = static_cast<T*>(kq_malloc(sizeof(T) * n));
    // A failed allocation leaves the old block, count and capacity as they were, so the records
    // held so far can still be released.
    if (block == nullptr) return false;
    if (count > 0) std::memcpy(block, items, sizeof(T) * count);
    kq_free(items);
    items = block;
    capacity = n;
    return true;
  }
  // Later records move down by one, so indices above this one change. Whatever the removed record
  // owns is not released; the caller must have taken it over. The index must be below count.
  void RemoveAt(uint32_t index) {
    std::memmove(items + index, items + index + 1, sizeof(T) * (count - index - 1));
    --count;
  }
  void Release() {
    kq_free(items);
    items = nullptr;
    count = capacity = 0;
  }
  T& operator[](uint32_t i) { return items[i]; }
  const T& operator[](uint32_t i) const { return items[i]; }
};

// The kind starts as 5, becomes 4 at a junction end, and is overwritten with a sequence code where
// Sequence starts a sample.
struct Point {
  int32_t row;
  int32_t column;
  uint8_t value;
  uint32_t kind;
};
using PointList = Array<Point>;

// A direction sample; samples at a bifurcation end own a copy of the ridge, oriented so
// that the sample's end is its head.
struct Sample {
  uint8_t angle;
  int16_t column;
  int16_t row;
  PointList ridge;
};

// The scaled offset between a window's centroid and its middle point, as a vector along the
// chord's normal, with its length in deviation.
struct Curvature {
  int32_t row;
  int32_t column;
  uint8_t deviation;
};

// Angles at one ridge point towards the points d ahead (front) and d behind (back). turn is back -
// front as a signed byte and angle its magnitude: 128 where the ridge runs straight on, near 0
// where it doubles back.
struct Vertex {
  uint32_t index;
  uint8_t front;  // a_f
  uint8_t back;   // a_b
  int32_t turn;   // D
  int32_t angle;  // A
};

// An extremum found while the pass over a ridge is still running. It is filed only if its value
// turns out to be the extreme of the whole ridge.
struct Candidate {
  uint32_t code;
  int32_t value;
  Sample sample;
};

struct Cell {
  int32_t row;
  int32_t column;
};

// Neighbour order: up, up-right, right, down-right, down, down-left, left, up-left.
constexpr int32_t kRing[8][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}};

uint8_t Angle(const Point& from, const Point& to) {
  return kq_atan2_trunc_byte(to.row - from.row, to.column - from.column);
}

// Wraps a difference of byte angles into -128..127, so 200 becomes -56 and 128 becomes -128.
int32_t SignedByte(int32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); }

// The point at arc length n from the head (or the tail): axis steps count 10, diagonal
// steps 14; the first point where the accumulated length plus 5 reaches 10 n. -1 when the
// list does not reach it.
int32_t kq_point_list_at_length(const PointList& list, uint32_t n, bool from_tail) {
  // Three diagonal steps and n = 3 give a goal of 30: the lengths are 0, 14 and 28, and 28 + 5
  // reaches it, so index 2 is returned. n = 0 gives the starting end, and an empty list gives -1.
  const int64_t goal = 10 * static_cast<int64_t>(n);
  int64_t length = 0;
  for (uint32_t step = 0; step < list.count; ++step) {
    const uint32_t i = from_tail ? list.count - 1 - step : step;
    if (length + 5 >= goal) return static_cast<int32_t>(i);
    if (step + 1 < list.count) {
      const uint32_t j = from_tail ? i - 1 : i + 1;
      const bool diagonal = list[i].row != list[j].row && list[i].column != list[j].column;
      length += diagonal ? 14 : 10;
    }
  }
  return -1;
}

// Meant for one Run: the lists are not emptied between runs, and the skeleton is consumed by the
// first.
class RidgeTracer {
 public:
  // Members are initialised in declaration order, so s_ must stay declared ahead of d_ and the
  // margins, and rows_, columns_ and b_ ahead of the grid sizes. At half scale distances are
  // halved with truncation: a margin of 5 gives margin_ 2 and inner_margin_ 4, and d_ is 6 instead
  // of 12.
  RidgeTracer(const kq_trace_descriptor& descriptor, uint8_t* skeleton, const uint8_t* mask,
              uint32_t b, uint32_t margin, kq_extract_context* set)
      : rows_(static_cast<int32_t>(descriptor.rows)),
        columns_(static_cast<int32_t>(descriptor.columns)),
        skeleton_(skeleton),
        mask_(mask),
        b_(static_cast<int32_t>(b)),
        grid_rows_(b == 0 ? 0 : rows_ / b_),
        grid_columns_(b == 0 ? 0 : columns_ / b_),
        s_((set->options & KQ_TRACE_HALF_SCALE) ? 2 : 1),
        d_(12 / s_),
        margin_(static_cast<int32_t>(margin) / s_),
        inner_margin_(static_cast<int32_t>(margin + 4) / s_),
        want_summary_((set->options & KQ_TRACE_WANT_SUMMARY) != 0),
        want_features_((set->options & KQ_TRACE_WANT_FEATURES) != 0) {}

  // A sample's ridge copy belongs to the class list that holds the sample, so the copies go before
  // the list's own block.
  ~RidgeTracer() {
    for (Array<Sample>& list : classes_) {
      for (uint32_t i = 0; i < list.count; ++i) list[i].ridge.Release();
      list.Release();
    }
    curvatures_.Release();
    bifurcations_.Release();
    row_offsets_.Release();
    column_blocks_.Release();
  }

  // A copy would share the lists' blocks and release them a second time.
  RidgeTracer(const RidgeTracer&) = delete;
  RidgeTracer& operator=(const RidgeTracer&) = delete;

  uint32_t Run(kq_extract_context* set, uint32_t slot_offset) {
    // Old entries go first, so a run that fails later does not leave the results of an earlier run
    // in these slots.
    if (want_features_) ClearEntries(set, slot_offset);
    if (!TabulateBlocks()) return kOutOfMemory;
    // For 10 rows and 8 columns this is 4. Ring 2 takes columns 1 and 6 over rows 1..8, then rows
    // 1 and 8 over columns 2..5; ring 4 takes columns 3 and 4, and its row part is empty. Row 0
    // and column 0 are not scanned.
    const int32_t rings = (rows_ / 2 < columns_ / 2) ? rows_ / 2 : columns_ / 2;
    for (int32_t k = 2; k <= rings && ok_; ++k) {
      // Ring k: columns k - 1 and C - k, then rows k - 1 and R - k between them (a ring
      // that has shrunk to one line visits it once).
      for (int32_t column : {k - 1, columns_ - k}) {
        VisitColumn(column, k - 1, rows_ - k);
        if (k - 1 == columns_ - k) break;
      }
      for (int32_t row : {k - 1, rows_ - k}) {
        VisitRow(row, k, columns_ - k - 1);
        if (k - 1 == rows_ - k) break;
      }
    }
    // Must follow the whole scan: tracing a junction erases its pixel, and a line reaching it
    // afterwards would no longer be recognised as ending at a junction.
    for (uint32_t i = 0; i < bifurcations_.count && ok_; ++i) TraceBifurcation(bifurcations_[i]);
    // ok_ is cleared by failed allocations alone, so this one status covers each way the tracing
    // can stop early.
    if (!ok_) return kOutOfMemory;
    if (want_summary_) WriteSummary(set->tracing_summary);
    if (want_features_) return WriteEntries(set, slot_offset);
    return kOk;
  }

 private:
  bool Inside(int32_t r, int32_t c) const { return r >= 0 && c >= 0 && r < rows_ && c < columns_; }
  uint8_t& Pixel(int32_t r, int32_t c) { return skeleton_[static_cast<size_t>(r) * columns_ + c]; }
  // Positions outside the image count as off, so callers can probe neighbours at the border.
  bool On(int32_t r, int32_t c) { return Inside(r, c) && Pixel(r, c) == 0; }

  // The mask offset of each row's block row (block row times grid columns) and the block
  // column of each column, -1 past the last whole block, so that the validity test of every
  // pixel of the scan looks its blocks up without dividing. False when they cannot be had.
  bool TabulateBlocks() {
    // Reserving the full length first means that the pushes below do not reallocate. b_ must not
    // be 0 here; kq_trace_ridges rejects that value before a tracer exists.
    if (!row_offsets_.Reserve(static_cast<uint32_t>(rows_ > 0 ? rows_ : 0)) ||
        !column_blocks_.Reserve(static_cast<uint32_t>(columns_ > 0 ? columns_ : 0))) {
      return false;
    }
    for (int32_t r = 0; r < rows_; ++r) {
      const int32_t br = r / b_;
      if (!row_offsets_.Push(br < grid_rows_ ? int64_t{br} * grid_columns_ : -1)) return false;
    }
    for (int32_t c = 0; c < columns_; ++c) {
      // With b_ 16 and 100 columns there are 6 whole blocks, so columns 96..99 get -1 and count as
      // background.
      const int32_t bc = c / b_;
      if (!column_blocks_.Push(bc < grid_columns_ ? bc : -1)) return false;
    }
    return true;
  }

  // Whether the block of (r, c), a pixel inside the image, is a whole foreground block.
  bool ForegroundInside(int32_t r, int32_t c) const {
    const int64_t row_offset = row_offsets_[static_cast<uint32_t>(r)];
    const int32_t bc = column_blocks_[static_cast<uint32_t>(c)];
    if (row_offset < 0 || bc < 0) return false;
    return mask_[static_cast<size_t>(row_offset) + static_cast<size_t>(bc)] != 0;
  }

  bool Foreground(int32_t r, int32_t c) const { return Inside(r, c) && ForegroundInside(r, c); }

  // Inside the frame narrowed by m, and the blocks m pixels away on all four sides are
  // foreground (with m = 0 the four are the pixel's own block).
  bool Valid(int32_t r, int32_t c, int32_t m) const {
    // With m = 4 and 100 columns, c may run from 5 to 94. The frame test also keeps the four
    // probes below inside the image.
    if (!(m < c && c < columns_ - 1 - m && m < r && r < rows_ - 1 - m)) return false;
    if (m == 0) return Foreground(r, c);
    return Foreground(r, c - m) && Foreground(r, c + m) && Foreground(r - m, c) &&
           Foreground(r + m, c);
  }
  // Uses the wider margin (4 more pixels before scaling), so an end close to the border or the
  // mask's edge, which may be a cut and not a true ridge end, gives no samples of its own.
  bool kq_trace_end_is_inside(const Point& p) const {
    return Valid(p.row, p.column, inner_margin_);
  }

  int32_t OnNeighbours(int32_t r, int32_t c) {
    if (r >= 1 && c >= 1 && r + 1 < rows_ && c + 1 < columns_) {
      // All eight neighbours lie inside: read them through offsets, without range tests.
      const uint8_t* p = &Pixel(r, c);
      // Signed, so that the negative row offsets below stay negative.
      const ptrdiff_t w = columns_;
      return (p[-w - 1] == 0) + (p[-w] == 0) + (p[-w + 1] == 0) + (p[-1] == 0) + (p[1] == 0) +
             (p[w - 1] == 0) + (p[w] == 0) + (p[w + 1] == 0);
    }
    int32_t n = 0;
    for (const auto& step : kRing) n += On(r + step[0], c + step[1]) ? 1 : 0;
    return n;
  }

  // Three on-neighbours, no two of them next to each other around the ring.
  bool CleanBifurcation(int32_t r, int32_t c) {
    // Up, down-right and down-left pass; up, up-right and down fail, because the first two are
    // adjacent. The modulo also compares up-left with up, where the ring closes.
    if (!On(r, c)) return false;
    bool on[8];
    int32_t n = 0;
    for (int i = 0; i < 8; ++i) {
      on[i] = On(r + kRing[i][0], c + kRing[i][1]);
      n += on[i] ? 1 : 0;
    }
    if (n != 3) return false;
    for (int i = 0; i < 8; ++i) {
      if (on[i] && on[(i + 1) % 8]) return false;
    }
    return true;
  }

  bool Append(PointList* list, int32_t r, int32_t c) {
    if (list->Push(Point{r, c, Pixel(r, c), kOrdinary})) return true;
    ok_ = false;
    return false;
  }

  // One pixel of the scan; most are off or invalid and end here.
  void Visit(int32_t r, int32_t c) {
    if (!Valid(r, c, margin_)) {
      // An erased pixel no longer counts as a neighbour, so a line that crosses into the
      // background gets an end at the last valid pixel and can be traced from there.
      Pixel(r, c) = 255;
      return;
    }
    if (Pixel(r, c) == 0) VisitOn(r, c);
  }

  // The scan's pixels (first_row .. last_row, c) in order. With margin 0 (the ridge
  // skeleton's) a pixel is valid when it lies inside the frame and its block is foreground;
  // the column's part of that is taken once for the line.
  void VisitColumn(int32_t c, int32_t first_row, int32_t last_row) {
    if (margin_ != 0) {
      for (int32_t r = first_row; r <= last_row && ok_; ++r) Visit(r, c);
      return;
    }
    // A frame column gets -1 like a column past the last block, so VisitBlock erases its pixels
    // without a frame test of its own.
    const int32_t bc = 0 < c && c < columns_ - 1 ? column_blocks_[static_cast<uint32_t>(c)] : -1;
    for (int32_t r = first_row; r <= last_row && ok_; ++r) {
      const int64_t row_offset =
          0 < r && r < rows_ - 1 ? row_offsets_[static_cast<uint32_t>(r)] : -1;
      VisitBlock(r, c, row_offset, bc);
    }
  }

  // The same for the pixels (r, first_column .. last_column), the row's part taken once.
  void VisitRow(int32_t r, int32_t first_column, int32_t last_column) {
    if (margin_ != 0) {
      for (int32_t c = first_column; c <= last_column && ok_; ++c) Visit(r, c);
      return;
    }
    const int64_t row_offset = 0 < r && r < rows_ - 1 ? row_offsets_[static_cast<uint32_t>(r)] : -1;
    for (int32_t c = first_column; c <= last_column && ok_; ++c) {
      const int32_t bc = 0 < c && c < columns_ - 1 ? column_blocks_[static_cast<uint32_t>(c)] : -1;
      VisitBlock(r, c, row_offset, bc);
    }
  }

  // A pixel of a margin-0 line: valid when its block (mask offset row_offset + bc, either
  // negative outside the frame or past the last whole block) is foreground.
  void VisitBlock(int32_t r, int32_t c, int64_t row_offset, int32_t bc) {
    uint8_t& pixel = Pixel(r, c);
    // The sign tests must come before the mask access, since -1 marks positions that have no
    // block.
    if (row_offset < 0 || bc < 0 || mask_[static_cast<size_t>(row_offset) + bc] == 0) {
      pixel = 255;
      return;
    }
    if (pixel == 0) VisitOn(r, c);
  }

  // A valid on-pixel of the scan: a ridge end is traced, a clean bifurcation remembered.
  void VisitOn(int32_t r, int32_t c) {
    const int32_t n = OnNeighbours(r, c);
    // One neighbour means a line end. A pixel with none is left alone, and two neighbours mean the
    // middle of a line, which is reached from its end.
    if (n == 1) {
      PointList ridge;
      if (Follow(r, c, &ridge)) {
        if (want_summary_) AddCurvature(ridge);
        // Follow leaves a junction and the pixel before it lit, and that pixel can later look like
        // a line end itself. Walking it again gives a list of two points, which this limit keeps
        // out of the samples.
        if (want_features_ && ridge.count >= 3) RidgeFeatures(&ridge);
      }
      ridge.Release();
    } else if (want_features_ && n == 3 && CleanBifurcation(r, c)) {
      // Stored only; the neighbour count already made is a cheap filter before the costlier ring
      // test.
      if (!bifurcations_.Push(Cell{r, c})) ok_ = false;
    }
  }

  // Follows a line from (r, c) until it ends or meets a junction.
  bool Follow(int32_t r, int32_t c, PointList* list) {
    // Each round erases one pixel, so the walk also ends on a closed loop. On false the list may
    // hold a partial line, which the caller still releases.
    for (;;) {
      if (!Append(list, r, c)) return false;
      // Erased before counting, so that the walk sees only what lies ahead and cannot turn back.
      Pixel(r, c) = 255;
      const int32_t n = OnNeighbours(r, c);
      if (n > 1) {
        // Lit again before the tests, because a junction next to this pixel counts it among its
        // three branches.
        Pixel(r, c) = 0;
        if (!CleanBifurcation(r, c)) {
          bool found = false;
          // The walk can stop one step short of the junction. If this pixel lies above the
          // junction and another branch to the junction's right, the two touch diagonally, so two
          // neighbours are seen here already. The junction is then appended, so that the list ends
          // on it.
          for (int32_t wr = r - 1; wr <= r + 1 && !found; ++wr) {
            for (int32_t wc = c - 1; wc <= c + 1 && !found; ++wc) {
              if (CleanBifurcation(wr, wc)) {
                if (!Append(list, wr, wc)) return false;
                found = true;
              }
            }
          }
        }
        (*list)[list->count - 1].kind = kAtBifurcation;
        // The junction and the pixel before it stay lit. Without that pixel the junction would
        // show two branches instead of three, and the scan would not remember it as clean.
        for (uint32_t i = list->count >= 2 ? list->count - 2 : 0; i < list->count; ++i) {
          Pixel((*list)[i].row, (*list)[i].column) = 0;
        }
        return true;
      }
      if (n == 0) return true;
      for (const auto& step : kRing) {
        if (On(r + step[0], c + step[1])) {
          r += step[0];
          c += step[1];
          break;
        }
      }
    }
  }

  void AddCurvature(const PointList& ridge) {
    const int32_t w = rows_ / 2 < columns_ / 2 ? rows_ / 2 : columns_ / 2;
    // The window spans half the shorter image side, so shorter ridges add nothing to the summary.
    if (w <= 0 || ridge.count < static_cast<uint32_t>(w)) return;
    // Scales the offsets against the window length, so that windows of different sizes give
    // comparable deviations: w = 150 gives g = 12.
    const int64_t g = 1800 / w;
    const uint32_t q = static_cast<uint32_t>(2 / s_);
    // The window sums slide: each start drops the q points before it and takes the q
    // points after the previous window's end.
    int64_t sum_row = 0, sum_column = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(w); ++i) {
      sum_row += ridge[i].row;
      sum_column += ridge[i].column;
    }
    for (uint32_t start = 0; start + w <= ridge.count; start += q) {
      if (start > 0) {
        // With w = 150 and q = 2, the step to start 2 drops points 0 and 1 and adds points 150 and
        // 151.
        for (uint32_t i = start - q; i < start; ++i) {
          sum_row += ridge[i + w].row - ridge[i].row;
          sum_column += ridge[i + w].column - ridge[i].column;
        }
      }
      const Point& middle = ridge[start + w / 2];
      // Offset of the window's centroid from its middle point, times g. It is near zero on a
      // straight stretch and grows with the bend; multiplying before dividing keeps the fraction.
      const int64_t vr = g * sum_row / w - g * middle.row;
      const int64_t vc = g * sum_column / w - g * middle.column;
      const int64_t squared = vr * vr + vc * vc;
      // Keeps the value within the 32 bits passed to the square root.
      if (squared >= (int64_t{1} << 30)) continue;
      const uint32_t dev = kq_isqrt_round(static_cast<uint32_t>(squared));
      const Point& first = ridge[start];
      const Point& last = ridge[start + w - 1];
      const int32_t chord_rows = last.row - first.row;
      // A vertical chord gets a column difference of 1, since the difference is a divisor below.
      const int32_t chord_columns = last.column == first.column ? 1 : last.column - first.column;
      const int64_t chord = int64_t{chord_rows} * chord_rows + int64_t{chord_columns} * chord_columns;
      // Both sides are squared: with q = 2 the window's ends must be more than 36 pixels apart
      // (1296 squared), because a shorter chord gives no dependable normal. The test on dev keeps
      // it within its byte.
      const int64_t least = 18 * static_cast<int64_t>(q);
      if (dev >= 256 || chord <= least * least) continue;
      // (100, k) is perpendicular to the chord: 30 rows and 60 columns give k = -50, and 100 * 30
      // - 50 * 60 = 0. Of the two opposite normals, the one nearer to the centroid's direction is
      // used.
      const int32_t k = chord_rows * 100 / -chord_columns;
      const uint8_t normal_a = kq_atan2_trunc_byte(100, k);
      const uint8_t normal_b = kq_atan2_trunc_byte(-100, -k);
      const uint8_t direction = kq_atan2_trunc_byte(static_cast<int32_t>(vr), static_cast<int32_t>(vc));
      const uint8_t normal = kq_angle_distance_byte(normal_a, direction) <
                                     kq_angle_distance_byte(normal_b, direction)
                                 ? normal_a
                                 : normal_b;
      const Curvature record{(kq_sin_byte_q14(normal) * static_cast<int32_t>(dev)) >> 14,
                             (kq_cos_byte_q14(normal) * static_cast<int32_t>(dev)) >> 14,
                             static_cast<uint8_t>(dev)};
      if (!curvatures_.Push(record)) {
        ok_ = false;
        return;
      }
    }
  }

  // On success the list takes over the sample's ridge copy; on failure it stays with the caller,
  // which must release it.
  bool Add(uint32_t code, const Sample& sample) {
    if (classes_[code].Push(sample)) return true;
    ok_ = false;
    return false;
  }

  // The sample sits at the from point and carries no ridge copy.
  Sample Between(const Point& from, const Point& to) const {
    return Sample{Angle(from, to), static_cast<int16_t>(from.column), static_cast<int16_t>(from.row),
                  PointList{}};
  }

  // A copy of the ridge with index `end` at its head.
  bool CopyFrom(const PointList& ridge, bool from_tail, PointList* out) {
    for (uint32_t step = 0; step < ridge.count; ++step) {
      const Point& p = ridge[from_tail ? ridge.count - 1 - step : step];
      if (!out->Push(p)) {
        out->Release();
        ok_ = false;
        return false;
      }
    }
    return true;
  }

  // The end sample of one end; the copy goes with the sample for a bifurcation end.
  void EndSample(const PointList& ridge, bool tail, bool at_bifurcation) {
    // The arc length aimed at is capped at the number of steps: 8 points give 7, which the list
    // reaches because a step counts at least 10. The ridge must not be empty.
    const uint32_t reach = ridge.count - 1 < static_cast<uint32_t>(d_) ? ridge.count - 1 : d_;
    const int32_t to = kq_point_list_at_length(ridge, reach, tail);
    if (to < 0) return;
    Sample sample = Between(ridge[tail ? ridge.count - 1 : 0], ridge[to]);
    if (at_bifurcation) {
      // The copy starts at this end, so that later steps can walk away from the junction whichever
      // way the ridge was traced. It is needed because the caller releases the ridge itself.
      if (!CopyFrom(ridge, tail, &sample.ridge)) return;
      if (!Add(kAtBifurcation, sample)) sample.ridge.Release();
      return;
    }
    Add(kOrdinary, sample);
  }

  // Samples from the point at arc length min(count - 1, d) to 2d, 2d to 3d and 3d to 4d.
  void Sequence(PointList* ridge, bool tail, const uint32_t (&codes)[3]) {
    // With d_ 12, samples sit at arc lengths 12, 24 and 36 and point to 24, 36 and 48. A ridge of
    // length 30 gives just the first one, since the others have no target point.
    const uint32_t reach = ridge->count - 1 < static_cast<uint32_t>(d_) ? ridge->count - 1 : d_;
    int32_t from = kq_point_list_at_length(*ridge, reach, tail);
    if (from < 0) return;
    for (uint32_t k = 0; k < 3; ++k) {
      const int32_t to = kq_point_list_at_length(*ridge, (k + 2) * d_, tail);
      if (to < 0) return;
      if (!Add(codes[k], Between((*ridge)[from], (*ridge)[to]))) return;
      (*ridge)[from].kind = codes[k];
      from = to;
    }
  }

  void SampleTowards(const PointList& ridge, bool tail, uint32_t length, uint32_t code) {
    const int32_t to = kq_point_list_at_length(ridge, length, tail);
    if (to < 0) return;
    Add(code, Between(ridge[tail ? ridge.count - 1 : 0], ridge[to]));
  }

  void RidgeFeatures(PointList* ridge) {
    static constexpr uint32_t kEndSequence[3] = {9, 13, 17};
    // The kinds of both ends are read before any sequence sample relabels a point.
    const bool bifurcation_end[2] = {(*ridge)[0].kind == kAtBifurcation,
                                     (*ridge)[ridge->count - 1].kind == kAtBifurcation};
    const bool inside[2] = {kq_trace_end_is_inside((*ridge)[0]),
                            kq_trace_end_is_inside((*ridge)[ridge->count - 1])};
    for (int end = 0; end < 2 && ok_; ++end) {
      const int other = 1 - end;
      // An ordinary end near the border is skipped, but a junction end counts wherever it lies.
      if (!inside[end] && !bifurcation_end[end]) continue;
      EndSample(*ridge, end == 1, bifurcation_end[end]);
      // A junction end gets no sequence yet: its codes depend on how the branches lie around the
      // junction, which TraceBifurcation settles.
      if (bifurcation_end[end] || !ok_) continue;
      if (!inside[other] || bifurcation_end[other] || ridge->count >= 2 * static_cast<uint32_t>(d_)) {
        Sequence(ridge, end == 1, kEndSequence);
      } else {
        // A short ridge with two ordinary inner ends gives a class 0 sample from each, aimed about
        // halfway along: 10 points use arc length 5, and 3 points use 2.
        SampleTowards(*ridge, end == 1, ridge->count <= 3 ? 2 : ridge->count / 2, 0);
      }
    }
    if (ok_) kq_trace_bends(*ridge, false);
  }

  // Bending points of one ridge (classes 18, 19, 22 to 27).
  void kq_trace_bends(const PointList& ridge, bool joined) {
    const uint32_t d = static_cast<uint32_t>(d_);
    const bool inside =
        kq_trace_end_is_inside(ridge[0]) || kq_trace_end_is_inside(ridge[ridge.count - 1]);
    // With d 12 a ridge needs more than 48 points, or more than 44 when neither end is inside.
    if (ridge.count <= (inside ? 4 * d : 3 * d + (2 * d) / 3)) return;
    const uint32_t e = d + d / 3;
    Array<Vertex> vertices;
    // e exceeds d, so both points at distance d exist. With d 12, e is 16, and 49 points give the
    // vertices 16..32.
    for (uint32_t v = e; v + e < ridge.count; ++v) {
      const uint8_t front = Angle(ridge[v], ridge[v + d]);
      const uint8_t back = Angle(ridge[v], ridge[v - d]);
      const int32_t turn = SignedByte(back - front);
      if (!vertices.Push(Vertex{v, front, back, turn, turn < 0 ? -turn : turn})) {
        ok_ = false;
        vertices.Release();
        return;
      }
    }
    if (vertices.count == 0) return;
    auto sample_of = [&ridge](const Vertex& v, uint8_t angle) {
      const Point& p = ridge[v.index];
      return Sample{angle, static_cast<int16_t>(p.column), static_cast<int16_t>(p.row), PointList{}};
    };
    // 128 is the largest magnitude that a signed byte can have, so some vertex equals least even
    // on a perfectly straight ridge.
    int32_t least = 128, most = 0;
    for (uint32_t i = 0; i < vertices.count; ++i) {
      if (vertices[i].angle < least) least = vertices[i].angle;
      if (vertices[i].angle > most) most = vertices[i].angle;
    }
    Array<Candidate> candidates;
    auto candidate = [&](uint32_t code, int32_t value, const Sample& s) {
      // Held back samples carry no ridge copy, so releasing the candidate list alone is enough.
      if (!candidates.Push(Candidate{code, value, s})) ok_ = false;
    };
    // Minima (step 4), flattest points (step 5) and jumps (step 6) in one pass.
    bool decreased = false;
    uint32_t last_decrease = 0;
    bool have_peak = false, have_after = false;
    int32_t running_max = 0;
    Vertex peak{}, after{};
    int32_t jump_max = 0;
    bool jump_raised = false, drop_pending = false;
    Vertex jump_peak{}, jump_drop{};
    for (uint32_t i = 0; i < vertices.count && ok_; ++i) {
      const Vertex& v = vertices[i];
      if (i > 0) {
        const Vertex& previous = vertices[i - 1];
        if (v.angle < previous.angle) {
          decreased = true;
          last_decrease = i;
        } else if (v.angle > previous.angle && decreased) {
          // The bottom of a dip may be flat. Angles 100, 60, 60, 90 fall at index 1 and rise at
          // index 3, so the bottom runs from vertex 1 to vertex 2 with value 60, which lies in the
          // range of both 22 and 23.
          const Vertex& end_of_minimum = previous;
          const Vertex& start_of_minimum = vertices[last_decrease];
          const int32_t value = previous.angle;
          for (uint32_t code : {22u, 23u}) {
            if (code == 22 && value > 72) continue;
            if (code == 23 && (value < 56 || joined)) continue;
            if (end_of_minimum.turn >= 0) candidate(code, value, sample_of(end_of_minimum, end_of_minimum.front));
            if (start_of_minimum.turn <= 0) candidate(code, value, sample_of(start_of_minimum, start_of_minimum.back));
          }
          decreased = false;
        }
        const int32_t j = previous.angle > v.angle ? previous.angle - v.angle : v.angle - previous.angle;
        // Tracks the largest change between neighbouring vertices. Changes of 2, 12, 12, 3 put
        // jump_peak at the start of the first 12 and jump_drop at the end of the second; 3 is more
        // than 7 below 12, so the jump is reported and the search restarts from 3.
        if (j > jump_max) {
          jump_max = j;
          jump_peak = previous;
          jump_raised = true;
        } else if (j < jump_max && jump_raised) {
          jump_drop = previous;
          jump_raised = false;
          drop_pending = true;
        }
        if (drop_pending && j < jump_max - 7) {
          if (!joined) {
            if (jump_drop.turn >= 0 && !Add(27, sample_of(jump_drop, jump_drop.back))) break;
            if (jump_peak.turn <= 0 && !Add(27, sample_of(jump_peak, jump_peak.back))) break;
          }
          jump_max = j;
          drop_pending = false;
        }
      }
      // A peak counts once the angle has fallen more than 7 below it, which ignores small ripples.
      // In 110, 120, 118, 112 the peak is 120, after is 118, and 112 triggers the call with value
      // 120. The search then starts again from 112.
      if (v.angle > running_max) {
        running_max = v.angle;
        peak = v;
        have_peak = true;
        have_after = false;
      } else if (have_peak && !have_after && v.angle < running_max) {
        after = v;
        have_after = true;
      } else if (have_after && v.angle < running_max - 7) {
        if (!joined) Flattest(peak, after, running_max, sample_of, candidate);
        running_max = v.angle;
        have_peak = have_after = false;
      }
    }
    if (ok_) {
      const Vertex* first = nullptr;
      const Vertex* last = nullptr;
      for (uint32_t i = 0; i < vertices.count; ++i) {
        if (vertices[i].angle != least) continue;
        if (first == nullptr) first = &vertices[i];
        last = &vertices[i];
      }
      const Point& fp = ridge[first->index];
      const Point& lp = ridge[last->index];
      const bool last_differs = fp.column != lp.column && fp.row != lp.row;
      // The ranges overlap, so a least angle of 56..72 is filed under both codes.
      for (uint32_t code : {18u, 19u}) {
        if (code == 18 && least > 72) continue;
        if (code == 19 && least < 56) continue;
        // Walking the ridge the other way swaps front and back and negates turn, so this choice
        // gives the same angle for either direction, except at -128, which has no opposite.
        if (!Add(code, sample_of(*first, first->turn >= 0 ? first->front : first->back))) break;
        if (last_differs && !Add(code, sample_of(*last, last->turn >= 0 ? last->front : last->back))) break;
      }
    }
    for (uint32_t code : {24u, 25u, 26u, 22u, 23u}) {
      for (uint32_t i = 0; i < candidates.count && ok_; ++i) {
        const Candidate& c = candidates[i];
        if (c.code != code) continue;
        // Several extrema may tie, and each one that equals the ridge's overall value is filed;
        // lesser dips and peaks are dropped.
        const int32_t wanted = (code >= 24) ? most : least;
        if (c.value == wanted) Add(code, c.sample);
      }
    }
    candidates.Release();
    vertices.Release();
  }

  template <typename SampleOf, typename Propose>
  static void Flattest(const Vertex& peak, const Vertex& after, int32_t value, SampleOf sample_of,
                       Propose propose) {
    // Near a straight line turn lies close to 128 or -128, so its sign flips when the bend changes
    // side. A flip between peak and after selects 25 or 26 by its direction and proposes both
    // points; otherwise the code is 24.
    const int32_t dp = peak.turn, da = after.turn;
    const Sample p = sample_of(peak, peak.back);
    const Sample a = sample_of(after, after.front);
    if (dp < 0 && da > 0) {
      propose(25, value, a);
      propose(25, value, p);
    } else if (dp > 0 && da < 0) {
      propose(26, value, p);
      propose(26, value, a);
    } else if (dp == 0 && da == 0) {
      propose(24, value, a);
      propose(24, value, p);
    } else if (da > 0 || (dp > 0 && da == 0)) {
      propose(24, value, a);
    } else {
      propose(24, value, p);
    }
  }

  // The branches of one clean bifurcation.
  void TraceBifurcation(const Cell& at) {
    static constexpr uint32_t kSecond[3] = {7, 11, 15};
    static constexpr uint32_t kFirst[3] = {6, 10, 14};
    static constexpr uint32_t kThird[3] = {8, 12, 16};
    // With the junction erased, each branch's first pixel looks like a line end and can be
    // followed on its own.
    Pixel(at.row, at.column) = 255;
    for (const auto& step : kRing) {
      const int32_t r = at.row + step[0], c = at.column + step[1];
      // A branch of which just the pixel beside the junction is left, the rest having been traced
      // from its far end, has no neighbour and is skipped.
      if (!On(r, c) || OnNeighbours(r, c) != 1) continue;
      PointList branch;
      if (branch.Push(Point{at.row, at.column, 0, kOrdinary}) && Follow(r, c, &branch)) {
        if (branch.count > 3) {
          // Both ends are marked, so RidgeFeatures files a class 4 sample for each. The one at the
          // far junction is found by its position when that junction's turn comes.
          branch[0].kind = kAtBifurcation;
          branch[branch.count - 1].kind = kAtBifurcation;
          RidgeFeatures(&branch);
          // 12 points aim at arc length 4, and 4 or 5 points at 2.
          const uint32_t third = branch.count < 6 ? 2 : branch.count / 3;
          if (ok_) SampleTowards(branch, false, third, 1);
          if (ok_) SampleTowards(branch, true, third, 1);
        }
      } else {
        ok_ = false;
      }
      branch.Release();
      if (!ok_) return;
    }
    Array<Sample>& ends = classes_[kAtBifurcation];
    uint32_t found[3];
    uint32_t n = 0;
    for (uint32_t i = 0; i < ends.count && n < 3; ++i) {
      // Branches are matched by position alone, so samples from lines traced during the scan and
      // from branches traced just now are found alike.
      if (ends[i].row == at.row && ends[i].column == at.column) found[n++] = i;
    }
    // With fewer than two samples there is nothing to pair, and a single one stays in class 4.
    if (n < 2) return;
    if (n == 2) {
      kq_trace_pair_branches(found[0], found[1]);
      return;
    }
    Sample x = ends[found[0]];
    uint32_t pi = found[1], qi = found[2];
    const uint32_t offset_p = (ends[pi].angle - x.angle) & 0xFF;
    const uint32_t offset_q = (ends[qi].angle - x.angle) & 0xFF;
    // Orders the other two by increasing angle from x, with wrap-around: x 10 with 200 and 90
    // gives offsets 190 and 80, so they are swapped.
    if (offset_q < offset_p) {
      const uint32_t t = pi;
      pi = qi;
      qi = t;
    }
    Sample p = ends[pi], q = ends[qi];
    const uint32_t xp = kq_angle_distance_byte(x.angle, p.angle);
    const uint32_t pq = kq_angle_distance_byte(p.angle, q.angle);
    const uint32_t qx = kq_angle_distance_byte(q.angle, x.angle);
    uint32_t first_index, second_index, third_index;
    // The two branches with the smallest angle between them become first and second, in turning
    // order, and the remaining one is third. Angles 10, 60 and 150 make 10 first, 60 second and
    // 150 third. Ties fall to the last case.
    if (xp < pq && xp < qx) {
      first_index = found[0], second_index = pi, third_index = qi;
    } else if (pq < xp && pq < qx) {
      first_index = pi, second_index = qi, third_index = found[0];
    } else {
      first_index = qi, second_index = found[0], third_index = pi;
    }
    Sample first = ends[first_index], second = ends[second_index];
    // A reference is enough here: Sequence adds to classes 8, 12 and 16, so the class 4 list it
    // points into is not reallocated. The third sample stays in class 4.
    Sample& third = ends[third_index];
    if (third.ridge.count > 2) Sequence(&third.ridge, false, kThird);
    if (!ok_) return;
    PointList joined;
    bool built = true;
    // Both copies start at the junction, so the first is taken backwards and the second without
    // its head. Copies of 5 and 7 points give one line of 11 that runs through the junction once.
    for (uint32_t i = first.ridge.count; i-- > 0 && built;) built = joined.Push(first.ridge[i]);
    for (uint32_t i = 1; i < second.ridge.count && built; ++i) built = joined.Push(second.ridge[i]);
    if (!built) ok_ = false;
    if (built && joined.count > 0) kq_trace_bends(joined, true);
    joined.Release();
    if (!ok_) return;
    // Remove the two moved samples from the bifurcation class, the later index first.
    const uint32_t high = first_index > second_index ? first_index : second_index;
    const uint32_t low = first_index > second_index ? second_index : first_index;
    ends.RemoveAt(high);
    ends.RemoveAt(low);
    MoveWithSequence(&first, 2, kFirst);
    MoveWithSequence(&second, 3, kSecond);
  }

  // Two class-4 samples x and y (x first in class-list order) of one bifurcation leave
  // class 4: x to class 2 when a_y - a_x as a signed byte is negative, else to class 3, y to
  // the other, each with its sequence along its branch.
  void kq_trace_pair_branches(uint32_t x_index, uint32_t y_index) {
    static constexpr uint32_t kSecond[3] = {7, 11, 15};
    static constexpr uint32_t kFirst[3] = {6, 10, 14};
    Array<Sample>& ends = classes_[kAtBifurcation];
    Sample x = ends[x_index], y = ends[y_index];
    // y_index is the larger of the two, so it must be removed first.
    ends.RemoveAt(y_index);
    ends.RemoveAt(x_index);
    // Angles of 20 for x and 240 for y differ by 220, which is -36 as a signed byte, so x goes to
    // class 2; with y at 60 the difference is 40 and x goes to class 3.
    const bool x_first = SignedByte(y.angle - x.angle) < 0;
    Sample& first = x_first ? x : y;
    Sample& second = x_first ? y : x;
    MoveWithSequence(&first, 2, kFirst);
    MoveWithSequence(&second, 3, kSecond);
  }

  // Adds the sequence along the sample's own branch copy and files the sample under code.
  void MoveWithSequence(Sample* sample, uint32_t code, const uint32_t (&codes)[3]) {
    if (ok_ && sample->ridge.count > 2) Sequence(&sample->ridge, false, codes);
    // Must be called for both samples even after a failure, since this is where a sample that can
    // no longer be filed gives back its ridge copy.
    if (!ok_ || !classes_[code].Push(*sample)) {
      ok_ = false;
      sample->ridge.Release();
    }
  }

  void WriteSummary(uint8_t* summary) const {
    const uint32_t n = curvatures_.count;
    // Without any curvature record a fixed pattern is written, so the four bytes are defined in
    // each case.
    if (n == 0) {
      summary[0] = 0;
      summary[1] = 0x80;
      summary[2] = 0;
      summary[3] = 0xFF;
      return;
    }
    int64_t sum_row = 0, sum_column = 0, sum_dev = 0;
    for (uint32_t i = 0; i < n; ++i) {
      sum_row += curvatures_[i].row;
      sum_column += curvatures_[i].column;
      sum_dev += curvatures_[i].deviation;
    }
    const int32_t mean = static_cast<int32_t>(sum_dev / static_cast<int64_t>(n));
    // Both sums are halved together, which keeps the direction while bringing them into the range
    // of the angle function.
    while (sum_row > INT32_MAX || sum_row < -INT32_MAX || sum_column > INT32_MAX || sum_column < -INT32_MAX) {
      sum_row /= 2;
      sum_column /= 2;
    }
    const uint8_t direction = (sum_row == 0 && sum_column == 0)
                                  ? 0
                                  : kq_atan2_trunc_byte(static_cast<int32_t>(sum_row),
                                                        static_cast<int32_t>(sum_column));
    uint64_t spread = 0, dev_spread = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const Curvature& c = curvatures_[i];
      const uint8_t a = (c.row == 0 && c.column == 0) ? 0 : kq_atan2_trunc_byte(c.row, c.column);
      // The signed byte takes the short way round: direction 250 and angle 5 differ by 245, which
      // counts as -11. The squares stay below 2^16, so their mean fits 32 bits.
      const int64_t da = SignedByte(direction - a);
      spread += static_cast<uint64_t>(da * da);
      const int64_t dd = mean - c.deviation;
      dev_spread += static_cast<uint64_t>(dd * dd);
    }
    summary[0] = direction;
    summary[1] = static_cast<uint8_t>(kq_isqrt_round(static_cast<uint32_t>(spread / n)));
    summary[2] = static_cast<uint8_t>(mean);
    summary[3] = static_cast<uint8_t>(kq_isqrt_round(static_cast<uint32_t>(dev_spread / n)));
  }

  // The slots must hold either null or a block from the library heap on entry, since whatever they
  // hold is freed.
  static void ClearEntries(kq_extract_context* set, uint32_t slot_offset) {
    for (uint32_t code = 0; code < KQ_TRACE_CLASS_COUNT; ++code) {
      const uint32_t slot = slot_offset + code;
      if (slot >= KQ_TRACE_FEATURE_SLOTS) break;
      kq_free(set->trace_features[slot].bytes);
      set->trace_features[slot] = kq_trace_feature{0, nullptr};
    }
  }

  uint32_t WriteEntries(kq_extract_context* set, uint32_t slot_offset) const {
    for (uint32_t code = 0; code < KQ_TRACE_CLASS_COUNT; ++code) {
      const Array<Sample>& list = classes_[code];
      const uint32_t slot = slot_offset + code;
      // An empty class keeps the empty entry that ClearEntries wrote.
      if (list.count == 0 || slot >= KQ_TRACE_FEATURE_SLOTS) continue;
      auto* bytes = static_cast<uint8_t*>(kq_malloc(3 * static_cast<size_t>(list.count)));
      // Entries written before a failure stay in the set, which owns their blocks.
      if (bytes == nullptr) return kOutOfMemory;
      for (uint32_t i = 0; i < list.count; ++i) {
        // Three bytes per sample: column, row and angle. The factor brings half-scale positions
        // back to full scale.
        bytes[3 * i] = static_cast<uint8_t>(list[i].column * s_);
        bytes[3 * i + 1] = static_cast<uint8_t>(list[i].row * s_);
        bytes[3 * i + 2] = list[i].angle;
      }
      set->trace_features[slot] = kq_trace_feature{3 * list.count, bytes};
    }
    return kOk;
  }

  const int32_t rows_;
  const int32_t columns_;
  uint8_t* const skeleton_;
  const uint8_t* const mask_;
  const int32_t b_;
  const int32_t grid_rows_;
  const int32_t grid_columns_;
  const int32_t s_;
  const int32_t d_;
  const int32_t margin_;
  const int32_t inner_margin_;
  const bool want_summary_;
  const bool want_features_;
  // Once false it is not set again; the loops test it and unwind, and Run turns it into the
  // status.
  bool ok_ = true;
  // Indexed by class code. Codes up to 27 are used, so the count must be at least 28.
  Array<Sample> classes_[KQ_TRACE_CLASS_COUNT];
  Array<Curvature> curvatures_;
  Array<Cell> bifurcations_;
  Array<int64_t> row_offsets_;
  Array<int32_t> column_blocks_;
};

}  // namespace

// The skeleton is overwritten and cannot be reused as an image afterwards. The margin is given in
// full-scale pixels even when the half-scale option is set.
uint32_t kq_trace_ridges(const kq_trace_descriptor* descriptor, uint8_t* skeleton,
                         const uint8_t* mask, uint32_t b, uint32_t margin,
                         kq_extract_context* set, uint32_t slot_offset) {
  if (descriptor == nullptr || skeleton == nullptr || mask == nullptr || set == nullptr || b == 0) {
    return KQ_STAGE_BAD_ARGUMENT;
  }
  RidgeTracer tracer(*descriptor, skeleton, mask, b, margin, set);
  return tracer.Run(set, slot_offset);
}
