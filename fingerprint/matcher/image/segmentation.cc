/*
 * Separates the fingerprint from the background on a grid of square blocks and derives quality,
 * area, condition, centroid and difference measures from the result. The shared currency is a mask
 * with one byte per block, row-major, where nonzero means foreground. kq_quality_analyse runs the
 * full chain: crop to whole blocks, test for signal, segment, measure condition, normalise
 * locally, then score. That order matters because the local normalisation overwrites the working
 * image that the earlier steps read. Nothing is kept between calls; scratch buffers are allocated
 * and released within each call.
 */
#include "fingerprint/matcher/image/segmentation.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/extract/block_orientation.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/toolbox/binary_image.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

// kq_isqrt_round, (floor(sqrt(16 x)) + 2) / 4, for the per-pixel gradient energies: below
// 2^30 the floor root comes from a double square root, exact for integers under 2^52
// (a root just under an integer k stays more than 1 / (2k) away from it, far above the
// rounding error), which is much cheaper than the digit-by-digit root.
inline uint32_t RoundedRoot(uint32_t x) {
  // The root is taken in quarter units and then rounded: x = 2 gives floor(sqrt(32)) = 5 and (5 +
  // 2) / 4 = 1, while x = 3 gives 6 and then 2. Segmentation passes at most 2 * 128 * 128 = 32768,
  // the largest energy of two int8 gradients, so it stays on the fast path.
  if (x >= (1u << 30)) return kq_isqrt_round(x);
  const uint32_t root = static_cast<uint32_t>(std::sqrt(static_cast<double>(x) * 16));
  return (root + 2) >> 2;
}

// Quality q (0..255) on the pixel map's scale: 99 q / 256 + 1, eight pixels at a time.
void ScaleQualities(uint8_t* map, size_t pixels) {
  // The products need 16-bit lanes, since 99 * 255 = 25245 overflows a byte. After the shift and
  // the + 1 each value lies in 1..99 and fits a byte again.
  typedef uint8_t Bytes8 __attribute__((vector_size(8)));
  typedef uint16_t Words8 __attribute__((vector_size(16)));
  size_t k = 0;
  for (; k + 8 <= pixels; k += 8) {
    Bytes8 v;
    // memcpy loads and stores the vector because map + k need not be aligned to eight bytes.
    std::memcpy(&v, map + k, sizeof(v));
    const Words8 scaled = ((__builtin_convertvector(v, Words8) * 99) >> 8) + 1;  // <= 25245
    v = __builtin_convertvector(scaled, Bytes8);
    std::memcpy(map + k, &v, sizeof(v));
  }
  // The last pixels, fewer than eight, use the same formula; for non-negative values the division
  // by 256 equals the shift above, so results don't depend on where the vector loop ends.
  for (; k < pixels; ++k) map[k] = static_cast<uint8_t>((99 * map[k]) / 256 + 1);
}

// Cell coordinates are queued as single bytes in KeepLargestComponent and FillHoles, so a row or
// column index must stay below 256. kq_segment_blocks enforces this limit before it allocates
// anything.
constexpr uint32_t kMaxGridCells = 255;
// Grey-level difference that must be exceeded: 32 is not counted, 33 is.
constexpr uint32_t kDifferenceThreshold = 32;

// Block size of the analysis at scale s; 0 for scales it does not support.
uint32_t AnalysisBlockSize(uint32_t s) { return s == 0 ? 0 : 12 / s; }

// Start and length of block i of n over a span of n * b + leftover pixels, the leftover
// spread evenly over the blocks.
void SpreadWindow(uint32_t i, uint32_t n, uint32_t b, uint32_t leftover, uint32_t* start,
                  uint32_t* length) {
  // Neighbouring windows abut, because the after term of block i is the before term of block i +
  // 1. The leftover must be smaller than n, or the last window would run past the span. With n =
  // 4, b = 2 and leftover 2 the blocks start at 0, 3, 5 and 8 with lengths 3, 2, 3 and 2, which
  // covers all 10 pixels.
  uint32_t before = ((i + 1) * leftover) / n;
  uint32_t after = ((i + 2) * leftover) / n;
  *start = i * b + before;
  *length = b + after - before;
}

// Working set of the segmentation, released together.
struct SegmentScratch {
  // reduced, gx and gy hold one entry per pixel of the working image; the other buffers hold one
  // per grid cell.
  uint8_t* reduced = nullptr;
  uint8_t* means = nullptr;
  uint8_t* energy = nullptr;
  int8_t* gx = nullptr;
  int8_t* gy = nullptr;
  // Used twice: as the component being traced in KeepLargestComponent, then as the visited map in
  // FillHoles. Both clear it before use.
  uint8_t* component = nullptr;
  uint8_t* best = nullptr;
  uint8_t* queue_rows = nullptr;
  uint8_t* queue_columns = nullptr;

  // Runs on every return from kq_segment_blocks, including one after a partly failed allocation,
  // so that function can return a status without its own cleanup. The pointers are owned here; a
  // copy of the struct would free them twice.
  ~SegmentScratch() {
    for (void* p : {static_cast<void*>(reduced), static_cast<void*>(means),
                    static_cast<void*>(energy), static_cast<void*>(gx), static_cast<void*>(gy),
                    static_cast<void*>(component), static_cast<void*>(best),
                    static_cast<void*>(queue_rows), static_cast<void*>(queue_columns)}) {
      kq_free(p);
    }
  }
  bool Complete() const {
    return reduced && means && energy && gx && gy && component && best && queue_rows &&
           queue_columns;
  }
};

// Set cells among the in-grid neighbours at the given offsets.
uint32_t CountSet(const uint8_t* mask, uint32_t rows, uint32_t columns, int32_t r, int32_t c,
                  const int8_t (*offsets)[2], uint32_t n) {
  // Neighbours outside the grid add nothing, so they weigh the same as unset cells.
  uint32_t set = 0;
  for (uint32_t k = 0; k < n; ++k) {
    int32_t rr = r + offsets[k][0], cc = c + offsets[k][1];
    if (rr < 0 || cc < 0 || rr >= static_cast<int32_t>(rows) ||
        cc >= static_cast<int32_t>(columns)) {
      continue;
    }
    set += mask[rr * columns + cc] != 0;
  }
  return set;
}

// Corners need all three neighbours; other border cells at least 3 of their 5.
void ThinBorder(uint8_t* mask, uint32_t rows, uint32_t columns) {
  // The mask is edited in place, corners first, so a cell cleared early counts as unset for the
  // cells tested after it, and changing the order can change the result. A grid with a single row
  // or column ends up empty, since no cell there has three neighbours inside the grid.
  const int8_t top_left[3][2] = {{0, 1}, {1, 0}, {1, 1}};
  const int8_t top_right[3][2] = {{0, -1}, {1, 0}, {1, -1}};
  const int8_t bottom_left[3][2] = {{0, 1}, {-1, 0}, {-1, 1}};
  const int8_t bottom_right[3][2] = {{0, -1}, {-1, 0}, {-1, -1}};
  struct Corner {
    int32_t r, c;
    const int8_t (*offsets)[2];
  };
  const int32_t last_row = static_cast<int32_t>(rows) - 1;
  const int32_t last_column = static_cast<int32_t>(columns) - 1;
  const Corner corners[4] = {{0, 0, top_left},
                             {0, last_column, top_right},
                             {last_row, 0, bottom_left},
                             {last_row, last_column, bottom_right}};
  for (const Corner& corner : corners) {
    uint8_t& cell = mask[corner.r * columns + corner.c];
    if (cell != 0 && CountSet(mask, rows, columns, corner.r, corner.c, corner.offsets, 3) < 3) {
      cell = 0;
    }
  }
  const int8_t top_row[5][2] = {{0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
  const int8_t bottom_row[5][2] = {{0, -1}, {0, 1}, {-1, -1}, {-1, 0}, {-1, 1}};
  const int8_t left_column[5][2] = {{-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  const int8_t right_column[5][2] = {{-1, 0}, {1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  auto thin = [&](int32_t r, int32_t c, const int8_t (*offsets)[2]) {
    uint8_t& cell = mask[r * columns + c];
    if (cell != 0 && CountSet(mask, rows, columns, r, c, offsets, 5) < 3) cell = 0;
  };
  // Starts at 1 and stops before the last column because the corners follow the stricter rule
  // above; the row loop below does the same.
  for (int32_t c = 1; c + 1 < static_cast<int32_t>(columns); ++c) {
    thin(0, c, top_row);
    thin(last_row, c, bottom_row);
  }
  for (int32_t r = 1; r + 1 < static_cast<int32_t>(rows); ++r) {
    thin(r, 0, left_column);
    thin(r, last_column, right_column);
  }
}

// Keeps the largest 4-connected component of the mask (the first found on ties).
void KeepLargestComponent(uint8_t* mask, uint32_t rows, uint32_t columns, uint8_t* component,
                          uint8_t* best, uint8_t* queue_rows, uint8_t* queue_columns) {
  // Traces each component breadth first and copies it to best when it is larger than the largest
  // so far. The trace erases the mask as it goes, so the mask is rebuilt from best at the end; an
  // empty mask stays empty.
  const uint32_t cells = rows * columns;
  std::memset(best, 0, cells);
  uint32_t best_count = 0;
  const int8_t steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (uint32_t start = 0; start < cells; ++start) {
    if (mask[start] == 0) continue;
    std::memset(component, 0, cells);
    uint32_t head = 0, tail = 0, count = 0;
    queue_rows[tail] = static_cast<uint8_t>(start / columns);
    queue_columns[tail++] = static_cast<uint8_t>(start % columns);
    // A cell is cleared when it is queued, not when it is taken out. It can therefore enter the
    // queue once at most, which is why queues of rows * columns entries suffice.
    mask[start] = 0;
    while (head < tail) {
      int32_t r = queue_rows[head], c = queue_columns[head++];
      component[r * columns + c] = 1;
      ++count;
      for (const auto& step : steps) {
        int32_t rr = r + step[0], cc = c + step[1];
        if (rr < 0 || cc < 0 || rr >= static_cast<int32_t>(rows) ||
            cc >= static_cast<int32_t>(columns) || mask[rr * columns + cc] == 0) {
          continue;
        }
        mask[rr * columns + cc] = 0;
        queue_rows[tail] = static_cast<uint8_t>(rr);
        queue_columns[tail++] = static_cast<uint8_t>(cc);
      }
    }
    if (count > best_count) {
      best_count = count;
      std::memcpy(best, component, cells);
    }
  }
  std::memcpy(mask, best, cells);
}

// Sets every background region (8-connected) that touches at most one side of the grid.
void FillHoles(uint8_t* mask, uint32_t rows, uint32_t columns, uint8_t* visited,
               uint8_t* queue_rows, uint8_t* queue_columns) {
  // Background is traced with diagonal steps, unlike the 4-connected foreground, so a pocket that
  // meets the outside only across a corner between two set cells belongs to the outside and is not
  // filled.
  const uint32_t cells = rows * columns;
  std::memset(visited, 0, cells);
  const int8_t steps[8][2] = {{-1, 0}, {-1, -1}, {-1, 1}, {1, 0},
                              {1, -1}, {1, 1},   {0, -1}, {0, 1}};
  for (uint32_t start = 0; start < cells; ++start) {
    if (mask[start] != 0 || visited[start] != 0) continue;
    // The queue restarts at 0 for each region, so entries 0 to tail - 1 are exactly the cells of
    // the current one when the trace ends.
    uint32_t head = 0, tail = 0;
    queue_rows[tail] = static_cast<uint8_t>(start / columns);
    queue_columns[tail++] = static_cast<uint8_t>(start % columns);
    visited[start] = 1;
    bool top = false, bottom = false, left = false, right = false;
    while (head < tail) {
      int32_t r = queue_rows[head], c = queue_columns[head++];
      top |= r == 0;
      bottom |= r + 1 == static_cast<int32_t>(rows);
      left |= c == 0;
      right |= c + 1 == static_cast<int32_t>(columns);
      for (const auto& step : steps) {
        int32_t rr = r + step[0], cc = c + step[1];
        if (rr < 0 || cc < 0 || rr >= static_cast<int32_t>(rows) ||
            cc >= static_cast<int32_t>(columns)) {
          continue;
        }
        uint32_t k = rr * columns + cc;
        if (mask[k] != 0 || visited[k] != 0) continue;
        visited[k] = 1;
        queue_rows[tail] = static_cast<uint8_t>(rr);
        queue_columns[tail++] = static_cast<uint8_t>(cc);
      }
    }
    // An enclosed hole touches 0 sides and a pocket on one edge touches 1, so both are filled. A
    // lone background cell in a grid corner touches 2 and stays, as does the background of an
    // entirely empty mask, which touches 4.
    uint32_t sides = top + bottom + left + right;
    if (sides <= 1) {
      // The queue still lists the region's cells.
      for (uint32_t k = 0; k < tail; ++k) mask[queue_rows[k] * columns + queue_columns[k]] = 1;
    }
  }
}

}  // namespace

// Tells whether the centre of the image has enough local contrast to be worth analysing. It takes
// a window of at most 256 / s by 192 / s pixels, filters it, and compares the average block
// deviation with a fixed limit. At s = 1 the full window gives 16 x 12 blocks of 16 pixels; at s =
// 2 it gives the same grid with blocks of 8.
uint32_t kq_quality_signal_present(const uint8_t* image, uint32_t height, uint32_t width,
                                   uint32_t s) {
  // Above 16 the block size 16 / s would be 0 and the grid division below would divide by zero.
  if (s == 0 || s > 16) return 0;
  const uint32_t b = 16 / s;
  const uint32_t rows = (256 / s) < height ? 256 / s : height;
  const uint32_t columns = (192 / s) < width ? 192 / s : width;
  const uint32_t hb = rows / b, wb = columns / b;
  if (hb == 0 || wb == 0) return 0;
  auto* crop = static_cast<uint8_t*>(kq_malloc(static_cast<size_t>(rows) * columns));
  auto* means = static_cast<uint8_t*>(kq_malloc(hb * wb));
  auto* deviations = static_cast<uint16_t*>(kq_malloc(sizeof(uint16_t) * hb * wb));
  // Running out of memory gives 0, the same answer as an image without signal; a failing filter
  // further down does too.
  if (kq_check_allocations(crop, means, deviations, nullptr, nullptr, nullptr, nullptr, 3)) {
    return 0;
  }
  kq_img_copy_window_centred(image, height, width, rows, columns, crop);
  uint32_t status = kq_img_median3x3(crop, rows, columns, crop);
  // Two extra mean passes apply at s = 1 alone; the loop stops at the first failure and the status
  // is tested once afterwards.
  if (s == 1) {
    for (int pass = 0; pass < 2 && status == KQ_STAGE_OK; ++pass) {
      status = kq_img_mean3x3_u8(crop, rows, columns, crop);
    }
  }
  uint32_t present = 0;
  if (status == KQ_STAGE_OK) {
    kq_img_block_mean(crop, rows, columns, b, hb, wb, means);
    kq_img_block_deviation(crop, rows, columns, means, b, hb, wb, deviations);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < hb * wb; ++i) sum += deviations[i];
    // The deviations are mean squared differences, so the limit is in squared grey levels. The
    // integer division drops the fraction, so the average must reach 21 to count as present.
    present = sum / (hb * wb) > 20 ? 1 : 0;
  }
  kq_free(crop);
  kq_free(means);
  kq_free(deviations);
  return present;
}

// Marks each block as foreground when it is dark or has strong gradients, then cleans the mask up.
// Both tests use thresholds computed from this image's own block values. The image must be exactly
// grid_rows * b by grid_columns * b pixels. A failure during the clean-up leaves an intermediate
// mask in out_mask, so the mask is valid only with an OK status.
uint32_t kq_segment_blocks(const uint8_t* image, uint32_t height, uint32_t width,
                           uint32_t grid_rows, uint32_t grid_columns, uint32_t b,
                           uint8_t* out_mask, uint32_t s) {
  if (grid_rows * b != height || grid_columns * b != width) return KQ_STAGE_IMAGE_TOO_SMALL;
  if (grid_rows == 0 || grid_columns == 0 || grid_rows > kMaxGridCells ||
      grid_columns > kMaxGridCells) {
    return KQ_STAGE_IMAGE_TOO_SMALL;
  }
  // At s = 1 the work is done at half size with half-size blocks, so the grid keeps its
  // dimensions: b = 12 becomes rb = 6. A block size of 1 would become 0 and is refused below.
  const bool halve = s == 1;
  const uint32_t h = halve ? height / 2 : height;
  const uint32_t w = halve ? width / 2 : width;
  const uint32_t rb = halve ? b / 2 : b;
  if (rb == 0) return KQ_STAGE_IMAGE_TOO_SMALL;
  const uint32_t cells = grid_rows * grid_columns;
  const size_t pixels = static_cast<size_t>(h) * w;

  SegmentScratch scratch;
  scratch.reduced = static_cast<uint8_t*>(kq_malloc(pixels));
  scratch.means = static_cast<uint8_t*>(kq_malloc(cells));
  scratch.energy = static_cast<uint8_t*>(kq_malloc(cells));
  scratch.gx = static_cast<int8_t*>(kq_malloc(pixels));
  scratch.gy = static_cast<int8_t*>(kq_malloc(pixels));
  scratch.component = static_cast<uint8_t*>(kq_malloc(cells));
  scratch.best = static_cast<uint8_t*>(kq_malloc(cells));
  scratch.queue_rows = static_cast<uint8_t*>(kq_malloc(cells));
  scratch.queue_columns = static_cast<uint8_t*>(kq_malloc(cells));
  if (!scratch.Complete()) return KQ_STAGE_OUT_OF_MEMORY;

  if (halve) {
    uint32_t status = kq_img_smooth_halve(image, height, width, scratch.reduced);
    if (status != KQ_STAGE_OK) return status;
  } else {
    std::memcpy(scratch.reduced, image, pixels);
  }
  // Must precede the Sobel step and the block means, as both read the normalised pixels.
  kq_img_normalise_global(scratch.reduced, h, w, 127, 80, scratch.reduced);
  kq_sobel3x3(scratch.reduced, h, w, scratch.gx, scratch.gy);

  // Block means and gradient energies over the same windows; leftover rows and columns of
  // an odd reduced block size are spread over the blocks.
  const uint32_t leftover_rows = h - grid_rows * rb;
  const uint32_t leftover_columns = w - grid_columns * rb;
  for (uint32_t i = 0; i < grid_rows; ++i) {
    uint32_t r0, nr;
    SpreadWindow(i, grid_rows, rb, leftover_rows, &r0, &nr);
    for (uint32_t j = 0; j < grid_columns; ++j) {
      uint32_t c0, nc;
      SpreadWindow(j, grid_columns, rb, leftover_columns, &c0, &nc);
      uint64_t sum = 0, energy = 0;
      for (uint32_t r = r0; r < r0 + nr; ++r) {
        for (uint32_t c = c0; c < c0 + nc; ++c) {
          size_t k = static_cast<size_t>(r) * w + c;
          sum += scratch.reduced[k];
          int32_t x = scratch.gx[k], y = scratch.gy[k];
          energy += RoundedRoot(static_cast<uint32_t>(x * x + y * y));
        }
      }
      const uint64_t area = static_cast<uint64_t>(nr) * nc;
      scratch.means[i * grid_columns + j] = static_cast<uint8_t>(sum / area);
      // Mean gradient strength in eighths, capped to fit a byte. The factor is applied before the
      // division to keep the fraction: a sum of 378 over 36 pixels gives 3024 / 36 = 84, where the
      // plain mean would be cut to 10. Means of 32 and above saturate at 255.
      uint64_t e = (8 * energy) / area;
      scratch.energy[i * grid_columns + j] = static_cast<uint8_t>(e > 255 ? 255 : e);
    }
  }
  const uint8_t t_mean = kq_img_iterative_threshold(scratch.means, grid_rows, grid_columns, 128);
  uint8_t t_grad = kq_img_iterative_threshold(scratch.energy, grid_rows, grid_columns, 64);
  // With the cap, a block whose energy is above 128, a mean gradient a little over 16, is
  // foreground whatever the rest of the image looks like.
  if (t_grad >= 128) t_grad = 128;
  for (uint32_t k = 0; k < cells; ++k) {
    out_mask[k] = (scratch.means[k] < t_mean || scratch.energy[k] > t_grad) ? 1 : 0;
  }

  // The steps build on each other. Small islands must go before holes are filled, so that an
  // island inside a hole is dropped and the hole then closes completely. The majority and opening
  // passes come last and smooth the outline of what remains.
  uint32_t status = kq_binary_remove_isolated(out_mask, grid_rows, grid_columns, out_mask);
  if (status != KQ_STAGE_OK) return status;
  ThinBorder(out_mask, grid_rows, grid_columns);
  KeepLargestComponent(out_mask, grid_rows, grid_columns, scratch.component, scratch.best,
                       scratch.queue_rows, scratch.queue_columns);
  FillHoles(out_mask, grid_rows, grid_columns, scratch.component, scratch.queue_rows,
            scratch.queue_columns);
  status = kq_binary_majority3x3(out_mask, grid_rows, grid_columns, out_mask);
  if (status != KQ_STAGE_OK) return status;
  return kq_binary_open3x3(out_mask, grid_rows, grid_columns, out_mask);
}

// Percentage of bright pixels, 128 and above, inside the foreground after median filtering and
// stretching a private copy; image itself is not changed. Three bright pixels to one dark give 75.
// The result is 0 when no block qualifies, which looks the same as an entirely dark print.
uint32_t kq_quality_condition(const uint8_t* image, uint32_t height, uint32_t width,
                              uint32_t grid_rows, uint32_t grid_columns, uint32_t b,
                              const uint8_t* mask, uint8_t* out_condition) {
  *out_condition = 0;
  const size_t pixels = static_cast<size_t>(height) * width;
  auto* scratch = static_cast<uint8_t*>(kq_malloc(pixels));
  if (scratch == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  uint32_t status = kq_img_median3x3(image, height, width, scratch);
  if (status != KQ_STAGE_OK) {
    kq_free(scratch);
    return status;
  }
  kq_img_stretch_percentile(scratch, height, width, 5, scratch);
  uint64_t bright = 0, dark = 0;
  // Skipping the outermost blocks keeps the four neighbour lookups inside the grid. Writing i + 1
  // < grid_rows instead of subtracting from the unsigned count also handles 0 rows without
  // wrapping.
  for (uint32_t i = 1; i + 1 < grid_rows; ++i) {
    for (uint32_t j = 1; j + 1 < grid_columns; ++j) {
      auto set = [&](uint32_t r, uint32_t c) { return mask[r * grid_columns + c] != 0; };
      // Blocks on the outline of the foreground are left out, because they may hold background
      // pixels that would distort the ratio.
      if (!set(i, j) || !set(i - 1, j) || !set(i + 1, j) || !set(i, j - 1) || !set(i, j + 1)) {
        continue;
      }
      for (uint32_t r = i * b; r < i * b + b && r < height; ++r) {
        for (uint32_t c = j * b; c < j * b + b && c < width; ++c) {
          if (scratch[static_cast<size_t>(r) * width + c] >= 128) {
            ++bright;
          } else {
            ++dark;
          }
        }
      }
    }
  }
  kq_free(scratch);
  if (bright + dark > 0) *out_condition = static_cast<uint8_t>((100 * bright) / (bright + dark));
  return KQ_STAGE_OK;
}

// Averages block quality over the mask and scales the foreground's share of the grid to a
// reference size. When quality_map is null the block values are computed from image by
// kq_block_coherence. For the area, 100 set cells of a 20 x 10 grid with b = 12 and a 245 x 125
// reference give a row share of 15000 and an area of 15312, half of the reference, rounded down.
uint32_t kq_quality_score_area(const uint8_t* image, uint32_t height, uint32_t width,
                               uint32_t grid_rows, uint32_t grid_columns, uint32_t b,
                               const uint8_t* mask, const uint8_t* quality_map,
                               uint32_t ref_height, uint32_t ref_width, uint8_t* out_quality,
                               uint32_t* out_area, uint32_t s) {
  const uint32_t cells = grid_rows * grid_columns;
  uint8_t* computed = nullptr;
  if (quality_map == nullptr) {
    computed = static_cast<uint8_t*>(kq_malloc(cells));
    if (computed == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
    uint32_t status = kq_block_coherence(image, height, width, computed, mask, grid_rows,
                                         grid_columns, b, s);
    if (status != KQ_STAGE_OK) {
      kq_free(computed);
      return status;
    }
    quality_map = computed;
  }
  int64_t sum = 0;
  uint32_t n = 0;
  for (uint32_t k = 0; k < cells; ++k) {
    if (mask[k] == 0) continue;
    // Same 1..99 scale as ScaleQualities produces for the pixel map.
    sum += (99 * quality_map[k]) / 256 + 1;
    ++n;
  }
  // computed stays null when the caller supplied the map, so the caller's buffer is not released
  // here.
  kq_free(computed);
  // With an empty mask both outputs keep the values the caller put there, so they must be
  // initialised beforehand.
  if (n > 0) {
    // Stretches a mean of 30..90 to 0..100 and clamps to 1..100. Ten cells averaging 60 give (600
    // - 300) * 100 / 60 = 500, then 500 / 10 = 50. The arithmetic is signed because the difference
    // is negative for means below 30.
    int64_t quality = ((sum - 30 * static_cast<int64_t>(n)) * 100 / 60) / n;
    *out_quality = static_cast<uint8_t>(quality < 1 ? 1 : (quality > 100 ? 100 : quality));
    // 64-bit products: the 32-bit form wraps for grids of a few thousand cells on wide
    // images.
    uint64_t row_share = (static_cast<uint64_t>(n) * ref_width * b * b) / (b * grid_columns);
    *out_area = static_cast<uint32_t>((ref_height * row_share) / (b * grid_rows));
  }
  return KQ_STAGE_OK;
}

// Turns block qualities into a per-pixel map in which 0 means background and foreground blocks
// hold 1..99. The median removes single outlying blocks before upsampling, and the zero padding
// makes the values fade towards the edge of the grid.
uint32_t kq_quality_pixel_map(const uint8_t* block_quality, const uint8_t* mask,
                              uint32_t grid_rows, uint32_t grid_columns, uint32_t b,
                              uint8_t* out_map, uint32_t height, uint32_t width) {
  const uint32_t cells = grid_rows * grid_columns;
  auto* median = static_cast<uint8_t*>(kq_malloc(cells));
  if (median == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  uint32_t status = kq_img_median3x3(block_quality, grid_rows, grid_columns, median);
  if (status == KQ_STAGE_OK) {
    status = kq_img_upsample_blocks_padded(median, grid_rows, grid_columns, b, 0, out_map,
                                           height, width);
  }
  kq_free(median);
  if (status != KQ_STAGE_OK) return status;
  const size_t pixels = static_cast<size_t>(height) * width;
  // Scaling raises every pixel to at least 1, so the unset blocks must be cleared after it; the
  // other way round, background would read as quality 1.
  ScaleQualities(out_map, pixels);
  for (uint32_t i = 0; i < grid_rows; ++i) {
    for (uint32_t j = 0; j < grid_columns; ++j) {
      if (mask[i * grid_columns + j] != 0) continue;
      for (uint32_t r = i * b; r < i * b + b && r < height; ++r) {
        uint32_t c0 = j * b;
        if (c0 >= width) continue;
        // Shortens the run when a block sticks out past the right edge, so the memset does not
        // spill into the next row.
        uint32_t n = c0 + b <= width ? b : width - c0;
        std::memset(out_map + static_cast<size_t>(r) * width + c0, 0, n);
      }
    }
  }
  return KQ_STAGE_OK;
}

// Averages the indices of the set blocks and converts them to a pixel position at block centres.
// Multiplying by b before dividing keeps fractions of a block: rows 3 and 4 with b = 12 give 84 /
// 2 + 6 = 48, midway between their centres at 42 and 54.
void kq_mask_centroid(const uint8_t* mask, uint32_t grid_rows, uint32_t grid_columns,
                      uint32_t b, uint32_t height, uint32_t width, uint32_t* out_row,
                      uint32_t* out_column) {
  uint64_t rows = 0, columns = 0, n = 0;
  for (uint32_t i = 0; i < grid_rows; ++i) {
    for (uint32_t j = 0; j < grid_columns; ++j) {
      if (mask[i * grid_columns + j] == 0) continue;
      rows += i;
      columns += j;
      ++n;
    }
  }
  // An empty mask has no centroid and would divide by zero, so the image centre stands in.
  if (n == 0) {
    *out_row = height / 2;
    *out_column = width / 2;
    return;
  }
  *out_row = static_cast<uint32_t>((b * rows) / n + b / 2);
  *out_column = static_cast<uint32_t>((b * columns) / n + b / 2);
}

// Counts the pixels in which two images of equal size differ clearly once both have had the same
// global normalisation. Except at s = 2, the comparison runs on half-size copies. The inputs are
// not modified.
uint32_t kq_img_difference_count(const uint8_t* image_a, const uint8_t* image_b,
                                 uint32_t height, uint32_t width, uint32_t s) {
  // Reserved for failure. The final cap is one lower, so a real count cannot be mistaken for it.
  const uint32_t kUnavailable = 0xFFFFFFFFu;
  if (s == 0) return kUnavailable;
  const bool halve = s != 2;
  const uint32_t h = halve ? height / 2 : height;
  const uint32_t w = halve ? width / 2 : width;
  const size_t pixels = static_cast<size_t>(h) * w;
  auto* a = static_cast<uint8_t*>(kq_malloc(pixels));
  auto* b = static_cast<uint8_t*>(kq_malloc(pixels));
  if (kq_check_allocations(a, b, nullptr, nullptr, nullptr, nullptr, nullptr, 2)) {
    return kUnavailable;
  }
  uint32_t status = KQ_STAGE_OK;
  if (halve) {
    status = kq_img_smooth_halve(image_a, height, width, a);
    if (status == KQ_STAGE_OK) status = kq_img_smooth_halve(image_b, height, width, b);
  } else if (pixels > 0) {
    std::memcpy(a, image_a, pixels);
    std::memcpy(b, image_b, pixels);
  }
  uint64_t count = 0;
  if (status == KQ_STAGE_OK) {
    kq_img_normalise_global(a, h, w, 150, 100, a);
    kq_img_normalise_global(b, h, w, 150, 100, b);
    for (size_t k = 0; k < pixels; ++k) {
      int32_t d = static_cast<int32_t>(a[k]) - b[k];
      if (d > static_cast<int32_t>(kDifferenceThreshold) ||
          -d > static_cast<int32_t>(kDifferenceThreshold)) {
        ++count;
      }
    }
  }
  kq_free(a);
  kq_free(b);
  if (status != KQ_STAGE_OK) return kUnavailable;
  // Brings counts from different scales to a common unit: 100 differing pixels give 400 at s = 1,
  // where each reduced pixel covers four, and 100 at s = 2.
  uint64_t scaled = (4 * count) / (static_cast<uint64_t>(s) * s);
  return static_cast<uint32_t>(scaled > 0xFFFFFFFEu ? 0xFFFFFFFEu : scaled);
}

// Runs the whole analysis and reports through three outputs. They are zeroed first and written
// again only after the last step has succeeded, so a failure leaves zeros, not partial results. An
// OK status with three zeros means there was nothing to measure, for example an image smaller than
// one block or without signal.
uint32_t kq_quality_analyse(const uint8_t* image, uint32_t height, uint32_t width,
                            uint8_t* out_quality, uint32_t* out_area, uint8_t* out_condition,
                            uint32_t s) {
  *out_quality = 0;
  *out_area = 0;
  *out_condition = 0;
  // The block is 12 pixels at s = 1, 6 at s = 2 and 1 at s = 12; from 13 on it is 0 and the scale
  // is refused.
  const uint32_t b = AnalysisBlockSize(s);
  if (b == 0) return KQ_STAGE_BAD_ARGUMENT;
  if (b > height || b > width) return KQ_STAGE_OK;
  uint8_t* work = nullptr;
  uint32_t rows = 0, columns = 0;
  int32_t row_offset = 0, column_offset = 0;
  // The cropped copy belongs to this function from here on, and each later exit frees it. Later
  // steps may overwrite it without touching the caller's image.
  uint32_t status = kq_img_crop_to_blocks(image, height, width, b, &work, &rows, &columns,
                                          &row_offset, &column_offset);
  if (status != KQ_STAGE_OK) return status;
  if (kq_quality_signal_present(work, rows, columns, s) == 0) {
    kq_free(work);
    return KQ_STAGE_OK;
  }
  // kq_segment_blocks accepts the working image only if its sides are exactly these counts times
  // b.
  const uint32_t grid_rows = height / b, grid_columns = width / b;
  auto* mask = static_cast<uint8_t*>(kq_malloc(grid_rows * grid_columns));
  if (mask == nullptr) {
    kq_free(work);
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  uint8_t condition = 0, quality = 0;
  uint32_t area = 0;
  status = kq_segment_blocks(work, rows, columns, grid_rows, grid_columns, b, mask, s);
  if (status == KQ_STAGE_OK) {
    // The condition is only one of the measures: without its scratch it stays 0 and the
    // quality and area are still measured.
    kq_quality_condition(work, rows, columns, grid_rows, grid_columns, b, mask, &condition);
  }
  if (status == KQ_STAGE_OK) {
    // Rewrites work in place, so segmentation and condition must already have read it.
    status = kq_img_normalise_local(work, rows, columns, mask, b, grid_rows, grid_columns, 150,
                                    120, work);
  }
  if (status == KQ_STAGE_OK) {
    // The null map makes the scorer compute block quality from the normalised image. Passing the
    // original height and width expresses the area in pixels of the uncropped image.
    status = kq_quality_score_area(work, rows, columns, grid_rows, grid_columns, b, mask,
                                   nullptr, height, width, &quality, &area, s);
  }
  kq_free(work);
  kq_free(mask);
  if (status != KQ_STAGE_OK) return status;
  *out_quality = quality;
  *out_area = area;
  *out_condition = condition;
  return KQ_STAGE_OK;
}
