/*
 * Turns a signed 8-bit image into a pair of 0/1 byte planes, ridge and valley, tidies such planes,
 * and crops or pads images to whole blocks. Binarisation takes a percentile threshold per block,
 * smooths the grid of thresholds and then splits the pixels; margin clearing and coherence cleanup
 * work on two planes in place, while the 3x3 operations run a per-pixel rule through Filter3x3.
 * The resizing functions build on one clipped window copy, and block alignment chooses per axis
 * between cropping and padding before it hands over to one of three fills. Images are row-major
 * with no gap between rows, and nothing is kept between calls. Functions that return an image
 * through a pointer allocate it with kq_malloc and pass ownership to the caller.
 */
#include "fingerprint/matcher/toolbox/binary_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/toolbox/window3x3.h"

namespace {

// Reported for a block size of 0 in the binarisation, and for an empty source or one that does not
// fit its place in the band padding.
constexpr uint32_t kStageBadArgument = 7;

// The row is widened before the multiplication, so the index does not wrap at 32 bits on a large
// plane.
size_t At(uint32_t y, uint32_t x, uint32_t columns) {
  return static_cast<size_t>(y) * columns + x;
}

typedef uint8_t Bytes16 __attribute__((vector_size(16)));
constexpr uint32_t kGroup = 16;

// Copying through memcpy lets the address have any alignment, which the callers need: they load
// from i - 1 and i + 1 as well as from i.
Bytes16 LoadBytes(const uint8_t* from) {
  Bytes16 v;
  std::memcpy(&v, from, sizeof(v));
  return v;
}

// Whether any of the kGroup pixels from index i (none on the plane's border) is coherent
// (above 15) and differs from at least three of its four neighbours: each lane of a
// comparison is -1 where it holds, so four of them sum to minus the count.
bool AnyMayFlip(const uint8_t* plane, const uint8_t* coherence, size_t i, uint32_t columns) {
  // The loads reach from i - 1 to i + 16 in the middle row and cover the same 16 columns in the
  // rows above and below, hence the demand that no lane lies on the border.
  const Bytes16 v = LoadBytes(plane + i);
  const auto differing = (LoadBytes(plane + i - 1) != v) + (LoadBytes(plane + i + 1) != v) +
                         (LoadBytes(plane + i - columns) != v) +
                         (LoadBytes(plane + i + columns) != v);
  const auto flips = (LoadBytes(coherence + i) > 15) & (differing <= -3);
  // A lane that would flip is all ones, so it is enough to see whether either 64-bit half is
  // non-zero.
  uint64_t halves[2];
  std::memcpy(halves, &flips, sizeof(halves));
  return (halves[0] | halves[1]) != 0;
}

// Counts the non-zero neighbours (centre excluded) and the neighbours of the clipped
// 8-neighbourhood of x in the rows given (null rows lie outside the image).
void CountNeighbours(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t x,
                     uint32_t columns, int* set, int* total) {
  *set = 0;
  *total = 0;
  for (const uint8_t* row : {up, mid, down}) {
    if (row == nullptr) continue;
    // Signed 64-bit columns let x = 0 start at -1 and be skipped, where an unsigned x - 1 would
    // wrap. In an image of at least 2 x 2, total ends at 3 in a corner, 5 on an edge and 8 inside.
    for (int64_t xx = int64_t{x} - 1; xx <= int64_t{x} + 1; ++xx) {
      if (xx < 0 || xx >= columns || (row == mid && xx == x)) continue;
      ++*total;
      if (row[xx] != 0) ++*set;
    }
  }
}

// Pixels below t become ridge 0 and valley 1, the others ridge 1 and valley 0; eight lanes
// at a time, where a lane below t compares as -1.
void SplitAtThreshold(const int8_t* pixels, uint32_t n, int8_t t, uint8_t* ridge,
                      uint8_t* valley) {
  typedef int8_t Signed8 __attribute__((vector_size(8)));
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    Signed8 v;
    std::memcpy(&v, pixels + x, sizeof(v));
    const Signed8 below = v < t;
    // A lane below t holds -1 and gives ridge 0 and valley 1; a lane at or above t holds 0 and
    // gives ridge 1 and valley 0.
    const Signed8 ridge_bits = below + 1, valley_bits = -below;
    std::memcpy(ridge + x, &ridge_bits, sizeof(ridge_bits));
    std::memcpy(valley + x, &valley_bits, sizeof(valley_bits));
  }
  // Takes what is left after the groups of eight: for n = 20 the vector loop does 16 pixels and
  // this one the last 4, by the same rule.
  for (; x < n; ++x) {
    const bool below_threshold = pixels[x] < t;
    ridge[x] = below_threshold ? 0 : 1;
    valley[x] = below_threshold ? 1 : 0;
  }
}

}  // namespace

// block_mask holds one byte per whole block, and blocks with 0 are left out. Their pixels, and
// those right of or below the last whole block, end as 1 in both planes, so 1/1 marks pixels that
// were not judged. With 100 rows and b = 16 the grid has 6 rows and the last 4 image rows stay
// that way.
uint32_t kq_block_percentile_binarise(const int8_t* image, const uint8_t* /*coherence*/,
                                      uint32_t rows, uint32_t columns,
                                      const uint8_t* block_mask, uint32_t b, uint32_t p,
                                      uint8_t* ridge, uint8_t* valley) {
  if (b == 0) return kStageBadArgument;
  const uint32_t grid_rows = rows / b, grid_columns = columns / b;
  const size_t cells = static_cast<size_t>(grid_rows) * grid_columns;
  // Unmasked blocks keep threshold 0 in the grid that is smoothed.
  auto* threshold = static_cast<int8_t*>(kq_calloc(cells == 0 ? 1 : cells, 1));
  // At least one byte is requested even for an empty grid, so null here means that memory ran out.
  // The planes have not been written yet.
  if (threshold == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  const size_t n = static_cast<size_t>(rows) * columns;
  std::memset(ridge, 1, n);
  std::memset(valley, 1, n);
  const uint64_t area = uint64_t{b} * b;
  // The level is the first whose share of the block, 100 below / area truncated, passes p:
  // that is 100 below >= (p + 1) area, or below >= needed, the quotient rounded up. A share
  // never passes 100; below p = 100 every block reaches `needed` (at most its area).
  const bool reachable = p < 100;
  // For b = 16 and p = 50 the area is 256 and needed is (51 * 256 + 99) / 100 = 131: 131 pixels
  // give a share of 51, which passes 50, while 130 give 50 and do not.
  const uint64_t needed = ((uint64_t{p} + 1) * area + 99) / 100;
  for (uint32_t by = 0; by < grid_rows; ++by) {
    for (uint32_t bx = 0; bx < grid_columns; ++bx) {
      if (block_mask[At(by, bx, grid_columns)] == 0) continue;
      // Counts per level (value + 128) and per run of 16 levels.
      uint32_t histogram[256] = {};
      uint32_t coarse[16] = {};
      for (uint32_t y = by * b; y < (by + 1) * b; ++y) {
        const int8_t* row = image + At(y, bx * b, columns);
        for (uint32_t x = 0; x < b; ++x) {
          // Shifts -128..127 to 0..255 so the pixel can index the histogram; v >> 4 then names its
          // run of 16 levels.
          const uint32_t v = static_cast<uint32_t>(row[x] + 128);
          ++histogram[v];
          ++coarse[v >> 4];
        }
      }
      // Stays at the top level when p is 100 or more, where no share can pass.
      int32_t level = 127;
      if (reachable) {
        // The run of levels where the count reaches `needed`, then the level inside it.
        uint64_t below = 0;
        // Whole runs are skipped while they cannot reach the count. With needed = 131 and runs of
        // 100, 20 and 30, below grows to 120, run stops at 2 and the fine search starts at level
        // 32. The last run is not skipped, which keeps the index inside coarse.
        uint32_t run = 0;
        while (run < 15 && below + coarse[run] < needed) below += coarse[run++];
        for (uint32_t v = 16 * run; v < 256; ++v) {
          below += histogram[v];
          if (below >= needed) {
            level = static_cast<int32_t>(v) - 128;
            break;
          }
        }
      }
      threshold[At(by, bx, grid_columns)] = static_cast<int8_t>(level);
    }
  }
  uint32_t status = KQ_STAGE_OK;
  // Smoothed in place, so neighbouring blocks get thresholds that differ less abruptly. Blocks
  // left out take part with their 0 and so influence the blocks beside them. An empty grid has
  // nothing to smooth.
  if (cells > 0) status = kq_img_binomial3x3_s8(threshold, grid_rows, grid_columns, threshold);
  if (status != KQ_STAGE_OK) {
    // On this path both planes hold 1 throughout, since the split has not begun.
    kq_free(threshold);
    return status;
  }
  for (uint32_t by = 0; by < grid_rows; ++by) {
    for (uint32_t bx = 0; bx < grid_columns; ++bx) {
      if (block_mask[At(by, bx, grid_columns)] == 0) continue;
      const int8_t t = threshold[At(by, bx, grid_columns)];
      for (uint32_t y = by * b; y < (by + 1) * b; ++y) {
        const size_t first = At(y, bx * b, columns);
        // A pixel equal to the threshold counts as ridge: with t = 5, a 5 gives ridge 1 and valley
        // 0, a 4 the reverse. Inside a judged block exactly one of the planes is therefore 1.
        SplitAtThreshold(image + first, b, t, ridge + first, valley + first);
      }
    }
  }
  kq_free(threshold);
  return KQ_STAGE_OK;
}

// Clearing means writing 1 to both planes, the same 1/1 the binarisation gives to pixels it did
// not judge.
void kq_binary_clear_margins(uint8_t* a, uint8_t* b, uint32_t rows, uint32_t columns,
                             uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
  top = std::min(top, rows);
  // Top and left are clipped first and their opposites get what remains, so the subtractions below
  // cannot wrap. With 10 rows, top = 8 and bottom = 5, bottom becomes 2.
  bottom = std::min(bottom, rows - top);
  left = std::min(left, columns);
  right = std::min(right, columns - left);
  for (uint8_t* plane : {a, b}) {
    std::memset(plane, 1, static_cast<size_t>(top) * columns);
    std::memset(plane + At(rows - bottom, 0, columns), 1, static_cast<size_t>(bottom) * columns);
    for (uint32_t y = top; y < rows - bottom; ++y) {
      std::memset(plane + At(y, 0, columns), 1, left);
      std::memset(plane + At(y, columns - right, columns), 1, right);
    }
  }
}

// Flips coherent pixels that differ from at least three of their four neighbours, in one forward
// and one backward sweep. The border is left as it is, and plane must hold only 0 and 1 for 1 - v
// to be a flip.
void kq_binary_coherence_cleanup(uint8_t* plane, uint8_t* twin, const uint8_t* coherence,
                                 uint32_t rows, uint32_t columns) {
  // Without an interior there is nothing to visit, and rows - 2 or columns - 2 could wrap in the
  // backward sweep.
  if (rows < 3 || columns < 3) return;
  auto visit = [&](uint32_t y, uint32_t x) {
    const size_t i = At(y, x, columns);
    if (coherence[i] <= 15) return;
    const uint8_t v = plane[i];
    const int differing = (plane[i - 1] != v) + (plane[i + 1] != v) +
                          (plane[i - columns] != v) + (plane[i + columns] != v);
    if (differing < 3) return;
    plane[i] = static_cast<uint8_t>(1 - v);
    // The twin inverts its own value instead of taking the complement of plane, so a pixel that is
    // 1 in both planes becomes 0 in both.
    twin[i] = static_cast<uint8_t>(1 - twin[i]);
  };
  // Both sweeps take pixels in order, and a flip changes what the pixels after it see. A
  // group of kGroup pixels is skipped when none of them would flip with the plane as it
  // stands: until the first flip inside the group every pixel sees exactly that plane, so
  // the sweep would flip none of them. Other groups are visited pixel by pixel.
  for (uint32_t y = 1; y + 1 < rows; ++y) {
    uint32_t x = 1;
    // The strict bound keeps the last lane, x + 15, off the right border. With 35 columns the
    // groups start at 1 and 17, and column 33 is left to the loop below.
    for (; x + kGroup < columns; x += kGroup) {
      if (!AnyMayFlip(plane, coherence, At(y, x, columns), columns)) continue;
      for (uint32_t k = 0; k < kGroup; ++k) visit(y, x + k);
    }
    for (; x + 1 < columns; ++x) visit(y, x);
  }
  // y and x are unsigned, and stopping at 1 keeps the border out and ends both loops before a
  // decrement could wrap.
  for (uint32_t y = rows - 2; y >= 1; --y) {
    uint32_t x = columns - 2;
    for (; x >= kGroup; x -= kGroup) {
      // The group is the 16 pixels that end at x, so its first index is x - 15, at least 1 by the
      // loop condition. Visits then go from x downwards, in keeping with the sweep.
      if (!AnyMayFlip(plane, coherence, At(y, x + 1 - kGroup, columns), columns)) continue;
      for (uint32_t k = 0; k < kGroup; ++k) visit(y, x - k);
    }
    for (; x >= 1; --x) visit(y, x);
  }
}

uint32_t kq_binary_remove_isolated(const uint8_t* src, uint32_t rows, uint32_t columns,
                                   uint8_t* dst) {
  return kq_internal::Filter3x3(
      src, rows, columns, dst,
      [rows, columns](const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t x,
                      uint32_t y) -> uint8_t {
        // Border pixels are copied, so the tests below see all eight neighbours.
        if (y == 0 || x == 0 || y + 1 == rows || x + 1 == columns) return mid[x];
        int set, total;
        CountNeighbours(up, mid, down, x, columns, &set, &total);
        if (mid[x] == 1 && set == 0) return 0;
        if (mid[x] != 1 && set == total) return 1;
        return mid[x];
      });
}

uint32_t kq_binary_majority3x3(const uint8_t* src, uint32_t rows, uint32_t columns,
                               uint8_t* dst) {
  return kq_internal::Filter3x3(
      src, rows, columns, dst,
      [columns](const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t x,
                uint32_t) -> uint8_t {
        int set, total;
        CountNeighbours(up, mid, down, x, columns, &set, &total);
        // The centre joins the vote, which makes 9 votes inside, 6 on an edge and 4 in a corner. A
        // corner needs all 4 and the others need 5, so an edge pixel needs 5 of its 6. In an image
        // one pixel high or wide there are at most 3 votes and the result is 0.
        set += mid[x] != 0;
        ++total;
        return (total == 4 ? set == 4 : set >= 5) ? 1 : 0;
      });
}

uint32_t kq_binary_erode3x3(const uint8_t* src, uint32_t rows, uint32_t columns, uint8_t* dst) {
  return kq_internal::Filter3x3(
      src, rows, columns, dst,
      [columns](const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t x,
                uint32_t) -> uint8_t {
        if (mid[x] != 1) return mid[x];
        int set, total;
        CountNeighbours(up, mid, down, x, columns, &set, &total);
        // Compared with total, not with 8, so the image border does not eat into a region that
        // touches it.
        return set == total ? 1 : 0;
      });
}

uint32_t kq_binary_dilate3x3(const uint8_t* src, uint32_t rows, uint32_t columns,
                             uint8_t* dst) {
  return kq_internal::Filter3x3(
      src, rows, columns, dst,
      [columns](const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t x,
                uint32_t) -> uint8_t {
        // Non-zero values pass through as they are; a zero becomes 1 as soon as one neighbour is
        // set.
        if (mid[x] != 0) return mid[x];
        int set, total;
        CountNeighbours(up, mid, down, x, columns, &set, &total);
        return set > 0 ? 1 : 0;
      });
}

uint32_t kq_binary_open3x3(const uint8_t* src, uint32_t rows, uint32_t columns, uint8_t* dst) {
  const uint32_t status = kq_binary_erode3x3(src, rows, columns, dst);
  if (status != KQ_STAGE_OK) return status;
  // The dilation reads and writes the same plane, so Filter3x3 has to keep accepting a destination
  // equal to its source.
  return kq_binary_dilate3x3(dst, rows, columns, dst);
}

// Offsets and stride are in bytes from the start of the buffer, so the same code smooths a row
// with stride 1 and a column with the row width as stride.
void kq_line_smooth3(uint8_t* bytes, uint32_t n, int64_t source_offset,
                     int64_t destination_offset, int64_t stride) {
  if (n == 0) return;
  auto src = [&](uint32_t i) -> uint32_t { return bytes[source_offset + i * stride]; };
  auto dst = [&](uint32_t i) -> uint8_t& { return bytes[destination_offset + i * stride]; };
  // Handled apart because the start values below read a second element.
  if (n == 1) {
    dst(0) = static_cast<uint8_t>(src(0));
    return;
  }
  // Sources are read ahead of the writes, so a destination equal to the source also works.
  uint32_t before = src(0), here = src(0), after = src(1);
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0) {
      before = here;
      here = after;
      after = i + 1 < n ? src(i + 1) : 0;
    }
    if (i == 0) {
      // The ends average two values and the rest three, all rounded down: 10, 20, 40 becomes 15,
      // 23, 30.
      dst(i) = static_cast<uint8_t>((here + after) >> 1);
    } else if (i + 1 == n) {
      dst(i) = static_cast<uint8_t>((here + before) >> 1);
    } else {
      dst(i) = static_cast<uint8_t>((before + here + after) / 3);
    }
  }
}

// A positive offset starts the window inside the source and crops it; a negative one places the
// source further into the destination. Bytes of dst that the source does not cover are not
// written, so a caller that pads must fill them.
void kq_img_copy_window(const uint8_t* src, uint32_t rows, uint32_t columns,
                        uint32_t dst_rows, uint32_t dst_columns, int32_t row_offset,
                        int32_t column_offset, uint8_t* dst) {
  const int64_t ro = row_offset, co = column_offset;
  const int64_t sy = std::max<int64_t>(ro, 0), sx = std::max<int64_t>(co, 0);
  const int64_t dy = std::max<int64_t>(-ro, 0), dx = std::max<int64_t>(-co, 0);
  // Going from 10 rows to 6 with offset 2 copies min(10, 8) - 2 = 6 rows from source row 2. Going
  // from 10 rows to 16 with offset -3 copies min(10, 13) = 10 rows to destination row 3.
  const int64_t n_rows = std::min<int64_t>(rows, int64_t{dst_rows} + ro) - sy;
  const int64_t n_columns = std::min<int64_t>(columns, int64_t{dst_columns} + co) - sx;
  if (n_rows <= 0 || n_columns <= 0) return;
  for (int64_t y = 0; y < n_rows; ++y) {
    std::memcpy(dst + (dy + y) * dst_columns + dx, src + (sy + y) * columns + sx,
                static_cast<size_t>(n_columns));
  }
}

void kq_img_copy_window_centred(const uint8_t* src, uint32_t rows, uint32_t columns,
                                uint32_t dst_rows, uint32_t dst_columns, uint8_t* dst) {
  // Division truncates towards zero, so an odd difference puts the extra row at the end both ways:
  // 10 to 7 gives 1, and 7 to 10 gives -1.
  const int32_t ro = static_cast<int32_t>((int64_t{rows} - dst_rows) / 2);
  const int32_t co = static_cast<int32_t>((int64_t{columns} - dst_columns) / 2);
  kq_img_copy_window(src, rows, columns, dst_rows, dst_columns, ro, co, dst);
}

uint32_t kq_img_crop_to_blocks(const uint8_t* src, uint32_t rows, uint32_t columns,
                               uint32_t b, uint8_t** out_image, uint32_t* out_rows,
                               uint32_t* out_columns, int32_t* out_row_offset,
                               int32_t* out_column_offset) {
  // The test for b = 0 comes first and guards the remainders below; a side shorter than one block
  // would leave an empty image.
  if (b == 0 || rows < b || columns < b) return KQ_STAGE_IMAGE_TOO_SMALL;
  const uint32_t new_rows = rows - rows % b, new_columns = columns - columns % b;
  auto* image = static_cast<uint8_t*>(kq_malloc(static_cast<size_t>(new_rows) * new_columns));
  if (image == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  // The window starts at half the remainder, the value reported as offset: 100 rows with b = 16
  // become 96 starting at row 2.
  kq_img_copy_window_centred(src, rows, columns, new_rows, new_columns, image);
  *out_image = image;
  *out_rows = new_rows;
  *out_columns = new_columns;
  *out_row_offset = static_cast<int32_t>((rows % b) >> 1);
  *out_column_offset = static_cast<int32_t>((columns % b) >> 1);
  return KQ_STAGE_OK;
}

namespace {

// Clears out and places src at (top, left), clipped to out.
void PlaceImage(const uint8_t* src, uint32_t rows, uint32_t columns, uint32_t out_rows,
                uint32_t out_columns, uint32_t top, uint32_t left, uint8_t* out) {
  std::memset(out, 0, static_cast<size_t>(out_rows) * out_columns);
  kq_img_copy_window(src, rows, columns, out_rows, out_columns,
                     -static_cast<int32_t>(top), -static_cast<int32_t>(left), out);
}

}  // namespace

// Grows the placed image outwards one ring at a time, each ring a smoothed copy of the edge next
// to it, so detail fades with distance. If no part of the source lands inside out, out stays zero.
void kq_img_extend_smooth(const uint8_t* src, uint32_t rows, uint32_t columns,
                          uint32_t out_rows, uint32_t out_columns, uint32_t top,
                          uint32_t left, uint8_t* out) {
  PlaceImage(src, rows, columns, out_rows, out_columns, top, left, out);
  if (top >= out_rows || left >= out_columns) return;
  // The covered rectangle [r0, r1) x [c0, c1); each round adds one ring from the rectangle as
  // it stood at the start of the round.
  int64_t r0 = top, c0 = left;
  int64_t r1 = std::min<int64_t>(out_rows, int64_t{top} + rows);
  int64_t c1 = std::min<int64_t>(out_columns, int64_t{left} + columns);
  if (r1 <= r0 || c1 <= c0) return;
  const int64_t w = out_columns;
  while (r0 > 0 || c0 > 0 || r1 < out_rows || c1 < out_columns) {
    const uint32_t span = static_cast<uint32_t>(c1 - c0);
    const uint32_t height = static_cast<uint32_t>(r1 - r0);
    auto new_row = [&](int64_t from, int64_t to) {
      // Reads only inside the rectangle and writes only outside it, so the order of the four sides
      // within a round does not matter. A corner repeats the end pixel of the edge row.
      kq_line_smooth3(out, span, from * w + c0, to * w + c0, 1);
      if (c0 > 0) out[to * w + c0 - 1] = out[from * w + c0];
      if (c1 < w) out[to * w + c1] = out[from * w + c1 - 1];
    };
    if (r0 > 0) new_row(r0, r0 - 1);
    if (c0 > 0) kq_line_smooth3(out, height, r0 * w + c0, r0 * w + c0 - 1, w);
    if (c1 < w) kq_line_smooth3(out, height, r0 * w + c1 - 1, r0 * w + c1, w);
    if (r1 < out_rows) new_row(r1 - 1, r1);
    // The bounds move after all four sides are written, and a side that has reached the border
    // stops. Each round moves at least one side, so the loop ends.
    if (r0 > 0) --r0;
    if (c0 > 0) --c0;
    if (c1 < w) ++c1;
    if (r1 < out_rows) ++r1;
  }
}

void kq_group_max(uint8_t* bytes, uint32_t n, uint32_t group) {
  if (group == 0) return;
  for (uint32_t start = 0; start < n; start += group) {
    // The last group may be shorter: n = 20 and group = 8 gives groups of 8, 8 and 4.
    const uint32_t end = std::min(n, start + group);
    const uint8_t m = *std::max_element(bytes + start, bytes + end);
    std::memset(bytes + start, m, end - start);
  }
}

// Fills the padding with maxima of the nearest source edge, taken over a band of up to 8 pixels.
// src must not overlap out, because it is read again after out has been written and smoothed.
uint32_t kq_img_extend_band_max(const uint8_t* src, uint32_t rows, uint32_t columns,
                                uint32_t out_rows, uint32_t out_columns, uint32_t top,
                                uint32_t left, uint8_t* out) {
  if (rows == 0 || columns == 0 || uint64_t{top} + rows > out_rows ||
      uint64_t{left} + columns > out_columns) {
    return kStageBadArgument;
  }
  // One zeroed block holds four profiles: top and bottom with one byte per column, left and right
  // with one per row. Zero is the neutral start for a maximum.
  auto* profiles = static_cast<uint8_t*>(kq_calloc(2 * (size_t{rows} + columns), 1));
  if (profiles == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  uint8_t* t = profiles;
  uint8_t* b = t + columns;
  uint8_t* l = b + columns;
  uint8_t* r = l + rows;
  const uint32_t band_rows = std::min(rows, 8u), band_columns = std::min(columns, 8u);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      const uint8_t v = src[At(y, x, columns)];
      // A row among the first 8 counts for the top band only, a column among the first 8
      // for the left band only, also where the bands overlap in a small image.
      if (y < band_rows) {
        t[x] = std::max(t[x], v);
      } else if (y >= rows - band_rows) {
        b[x] = std::max(b[x], v);
      }
      if (x < band_columns) {
        l[y] = std::max(l[y], v);
      } else if (x >= columns - band_columns) {
        r[y] = std::max(r[y], v);
      }
    }
  }
  // Each profile is flattened in steps of 8, so a bright pixel spreads over its whole group.
  kq_group_max(t, columns, 8);
  kq_group_max(b, columns, 8);
  kq_group_max(l, rows, 8);
  kq_group_max(r, rows, 8);
  const uint8_t corners[4] = {
      static_cast<uint8_t>((t[0] + l[0]) >> 1), static_cast<uint8_t>((t[columns - 1] + r[0]) >> 1),
      static_cast<uint8_t>((b[0] + l[rows - 1]) >> 1),
      static_cast<uint8_t>((b[columns - 1] + r[rows - 1]) >> 1)};
  for (uint32_t y = 0; y < out_rows; ++y) {
    const bool above = y < top, below = y >= top + rows;
    for (uint32_t x = 0; x < out_columns; ++x) {
      const bool before = x < left, after = x >= left + columns;
      uint8_t& o = out[At(y, x, out_columns)];
      if (!above && !below && !before && !after) {
        o = src[At(y - top, x - left, columns)];
      } else if (above || below) {
        if (before || after) {
          // The index follows the order of corners: 0 top left, 1 top right, 2 bottom left, 3
          // bottom right.
          o = corners[(below ? 2 : 0) + (after ? 1 : 0)];
        } else {
          o = (above ? t : b)[x - left];
        }
      } else {
        o = (before ? l : r)[y - top];
      }
    }
  }
  kq_free(profiles);
  // Two passes over the whole output blend the steps between groups, corners and source.
  uint32_t status = kq_img_binomial3x3_u8(out, out_rows, out_columns, out);
  if (status == KQ_STAGE_OK) status = kq_img_binomial3x3_u8(out, out_rows, out_columns, out);
  if (status != KQ_STAGE_OK) return status;
  // Puts the unsmoothed source back except for its outer two rows and columns, which stay blended
  // as a transition. With fewer than 5 rows or columns nothing is put back.
  for (uint32_t y = 2; y + 2 < rows; ++y) {
    std::memcpy(out + At(top + y, left + 2, out_columns), src + At(y, 2, columns),
                columns > 4 ? columns - 4 : 0);
  }
  return KQ_STAGE_OK;
}

// The output pointers are written only on success, so on a failure the caller has nothing to free.
uint32_t kq_img_align_to_blocks(const uint8_t* src, uint32_t rows, uint32_t columns,
                                uint32_t b, uint32_t mode, uint8_t** out_image,
                                uint32_t* out_rows, uint32_t* out_columns,
                                int32_t* out_row_offset, int32_t* out_column_offset) {
  // At least three blocks are required per side; the products are formed in 64 bits so a large b
  // cannot wrap.
  if (b == 0 || uint64_t{rows} < 3ull * b || uint64_t{columns} < 3ull * b) {
    return KQ_STAGE_IMAGE_TOO_SMALL;
  }
  struct Axis {
    uint32_t size;
    int32_t offset;
    bool cropped, padded;
  };
  // A remainder of up to a quarter block is cropped, a larger one padded. With b = 16, 100 leaves
  // 4 and becomes 96 with offset 2; 101 leaves 5 and becomes 112 with offset -5. A positive offset
  // thus means cropped, a negative one padded.
  auto plan = [b](uint32_t n) {
    const uint32_t m = n % b;
    if (m == 0) return Axis{n, 0, false, false};
    if (m <= (b >> 2)) return Axis{n - m, static_cast<int32_t>(m >> 1), true, false};
    return Axis{n + (b - m), -static_cast<int32_t>((b - m) / 2), false, true};
  };
  const Axis ay = plan(rows), ax = plan(columns);
  const size_t out_size = static_cast<size_t>(ay.size) * ax.size;
  auto* image = static_cast<uint8_t*>(kq_malloc(out_size));
  if (image == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  // Covers two cropped axes as well as sizes that already fit, where the window is the whole
  // image.
  if (!ay.padded && !ax.padded) {
    kq_img_copy_window_centred(src, rows, columns, ay.size, ax.size, image);
  } else {
    // Crop the cropped dimension first, then pad into the output.
    const uint32_t mid_rows = ay.cropped ? ay.size : rows;
    const uint32_t mid_columns = ax.cropped ? ax.size : columns;
    uint8_t* cropped = nullptr;
    const uint8_t* inner = src;
    // Reached with one axis cropped and the other padded; the padded axis keeps its size in this
    // step.
    if (ay.cropped || ax.cropped) {
      cropped = static_cast<uint8_t*>(kq_malloc(static_cast<size_t>(mid_rows) * mid_columns));
      if (cropped == nullptr) {
        kq_free(image);
        return KQ_STAGE_OUT_OF_MEMORY;
      }
      kq_img_copy_window_centred(src, rows, columns, mid_rows, mid_columns, cropped);
      inner = cropped;
    }
    // The leading share of the padding: of the 11 rows added to 101, 5 go above and the other 6
    // below.
    const uint32_t top = static_cast<uint32_t>(std::max(-ay.offset, 0));
    const uint32_t left = static_cast<uint32_t>(std::max(-ax.offset, 0));
    uint32_t status = KQ_STAGE_OK;
    if (mode == 0) {
      kq_img_extend_smooth(inner, mid_rows, mid_columns, ay.size, ax.size, top, left, image);
    } else if (mode == 1) {
      status = kq_img_extend_band_max(inner, mid_rows, mid_columns, ay.size, ax.size, top, left,
                                      image);
    } else {
      // Any other mode leaves the padding at zero.
      PlaceImage(inner, mid_rows, mid_columns, ay.size, ax.size, top, left, image);
    }
    kq_free(cropped);
    if (status != KQ_STAGE_OK) {
      kq_free(image);
      return status;
    }
  }
  *out_image = image;
  *out_rows = ay.size;
  *out_columns = ax.size;
  *out_row_offset = ay.offset;
  *out_column_offset = ax.offset;
  return KQ_STAGE_OK;
}

uint32_t kq_padding_room(uint32_t rows, uint32_t columns, uint32_t b, uint32_t s) {
  if (b == 0 || s == 0) return 0;
  const uint64_t e = 8 / s;
  // Each side grows by e and is rounded down to whole blocks. For 92 x 92 with b = 16 and s = 1, e
  // is 8 and the grid is 6 x 6 blocks, 9216 pixels, 752 more than the image. At 100 x 100 the grid
  // is the same but smaller than the image, and the result is 0.
  const uint64_t grid = ((columns + e) / b) * ((rows + e) / b) * uint64_t{b} * b;
  const uint64_t image = uint64_t{rows} * columns;
  return grid > image ? static_cast<uint32_t>(grid - image) : 0;
}
