// The spectral block map kernels of the spectral verifier: parsing a spectral block (the
// expanded form of a template's spectral section: a grid of cells, each an orientation over
// half a turn and a ridge-frequency code, 0 for an empty cell, with an optional 3 x 3 fine
// grid, side record and tail byte), orientation and frequency histograms, extents,
// rotation and correlation of maps, and the search for the rotation and translation that
// best lay the first map over the second, with sixteen overlap statistics. Blocks are
// stored bytes and read only within their length. Integer arithmetic; single-threaded.
#ifndef FINGERPRINT_MATCHER_VERIFY_QOX_BLOCK_H_
#define FINGERPRINT_MATCHER_VERIFY_QOX_BLOCK_H_

#include <cstddef>
#include <cstdint>

// Rows of a map are addressed with a byte stride of 2 W kept in 8 bits: grids of this many
// cells a row or more do not parse, and fine grids whose rows would reach it are left out
// of the search. The number of rows is not limited.
constexpr uint32_t KQ_QOX_MAX_SIDE = 128;
constexpr uint32_t KQ_QOX_MAX_EXTENT_ROWS = 80;
constexpr uint32_t KQ_QOX_RESULT_VALUES = 19;

// Search flags.
enum : uint32_t {
  KQ_QOX_FROM_ALIGNMENT = 0x1,   // evaluate only the given alignment
  KQ_QOX_SQUARE = 0x2,           // square working size and per-row extents
  KQ_QOX_ALL_ANGLES = 0x4,       // 24 candidate angles instead of 3
  KQ_QOX_FILL_RESULT = 0x8,
  KQ_QOX_RAW_SCORE = 0x10,       // result value 0 is the best score itself
  KQ_QOX_WIDE_FINE = 0x20,       // refinement range 2 on the fine grid
  KQ_QOX_NO_SAMPLING = 0x40,
  KQ_QOX_NARROW_PRIOR = 0x100,   // angle-prior limit 90, histogram divisor 60
};

struct kq_qox_extent_record {
  int32_t first_column;
  int32_t first_row;
  int32_t last_column;
  int32_t last_row;
  uint32_t per_row;
  int16_t row_first[KQ_QOX_MAX_EXTENT_ROWS];  // per row of the box, when per_row
  int16_t row_last[KQ_QOX_MAX_EXTENT_ROWS];
};

// Lays the first map over the second in the transforms' sense: a point (x, y) of the first
// map's grid, in pixels, goes to R(angle) (x, y) + (x, y of the record) on the second's, R
// turning (x, y) to (cx - sy, sx + cy) with rows running down. The map itself is turned by
// -2 angle (1/512 turn) in its (row, column) order.
struct kq_qox_alignment {
  uint8_t angle;  // 1/256 turn
  int32_t x;
  int32_t y;
};

// 0, or 1 when the block does not parse. fine and side are optional outputs (null when
// absent); tail is 0 when absent.
uint32_t kq_qox_block_parse(const uint8_t* block, size_t length, uint32_t* out_w, uint32_t* out_h,
                            uint32_t* out_s, uint32_t* out_f, const uint8_t** out_cells,
                            const uint8_t** out_fine, uint8_t* out_tail, const uint8_t** out_side);

uint32_t kq_qox_work_size(const uint8_t* block1, size_t length1, const uint8_t* block2,
                          size_t length2, uint32_t flags);

// Returns 0, or 1 for a level above 12, a block that does not parse or a work area that is
// too small. result (19 values, capacity 18 preset in value 1), decision and alignment are
// optional.
uint32_t kq_qox_search(uint8_t* work, size_t work_size, const uint8_t* block1, size_t length1,
                       const uint8_t* block2, size_t length2, uint32_t level, uint16_t* result,
                       uint8_t* decision, kq_qox_alignment* alignment, uint32_t flags);

// Similarity (circular intersection of the orientation histograms) and intersection of the
// frequency histograms. Outputs untouched when the first grid is empty.
uint32_t kq_qox_compare(const uint8_t* block1, size_t length1, const uint8_t* block2,
                        size_t length2, uint32_t* out_similarity, uint32_t* out_intersection);

uint32_t kq_qox_orientation_hist(const uint8_t* cells, uint32_t w, uint32_t h, uint32_t* hist12);
uint32_t kq_qox_frequency_hist(const uint8_t* cells, uint32_t w, uint32_t h, uint32_t* hist12);
uint32_t kq_hist_circular_intersection(const uint32_t* h1, const uint32_t* h2, uint32_t* out12);

uint32_t kq_qox_extents(const uint8_t* cells, uint32_t w, uint32_t h, kq_qox_extent_record* out,
                        uint32_t per_row);
int32_t kq_qox_overlap_rows(kq_qox_extent_record* first, kq_qox_extent_record* second, int32_t dy);

// Rotates src (w_src x h_src) by theta (1/512 turn) into dst (w x h) with a sub-cell shift
// (1/32 cell) and scale r (times 32).
void kq_qox_rotate_map(const uint8_t* src, uint32_t w_src, uint32_t h_src, uint8_t* dst,
                       uint32_t w, uint32_t h, int32_t theta, int32_t shift_x, int32_t shift_y,
                       int32_t r_x, int32_t r_y);

// Correlates the rotated first map at (dx, dy) over the second; returns the (estimated)
// number of cell pairs and writes the score.
uint32_t kq_qox_correlate(const uint8_t* second, uint32_t w2, uint32_t h2,
                          const kq_qox_extent_record* extents2, const uint8_t* first, uint32_t w,
                          uint32_t h, const kq_qox_extent_record* extents1, int32_t dx, int32_t dy,
                          uint32_t* out_score, uint32_t min_area, uint32_t sampled,
                          uint32_t size_weight);

#endif  // FINGERPRINT_MATCHER_VERIFY_QOX_BLOCK_H_
