// Ridge maps: a grid of square blocks of an 8-bit image, each described by one 7-byte cell
// (the dominant ridge orientation and frequency of the local spectrum, how clearly and how
// strongly that spectral peak stands out, the block coherence, the grey-level contrast and a
// validity flag), with the extraction parameters, the extraction itself (one tapered 32 x 32
// window per block, its power spectrum and up to five peaks) and the compact coded form of
// format 77: validity bits exact, each field averaged over super-blocks and quantised
// between its own minimum and maximum. Coded data is untrusted and read only within its
// length. Integer arithmetic; single-threaded.
#ifndef FINGERPRINT_MATCHER_VERIFY_RIDGEMAP_H_
#define FINGERPRINT_MATCHER_VERIFY_RIDGEMAP_H_

#include <cstddef>
#include <cstdint>

constexpr uint16_t KQ_RIDGEMAP_MAGIC = 0x5BDB;
constexpr uint32_t KQ_RIDGEMAP_HEADER_BYTES = 9;
constexpr uint32_t KQ_RIDGEMAP_FIELDS = 6;
constexpr uint32_t KQ_RIDGEMAP_CELL_BYTES = 7;

enum : uint32_t {
  KQ_RIDGEMAP_ORIENTATION = 0,
  KQ_RIDGEMAP_FREQUENCY = 1,
  KQ_RIDGEMAP_SEPARATION = 2,
  KQ_RIDGEMAP_COHERENCE = 3,
  KQ_RIDGEMAP_STRENGTH = 4,
  KQ_RIDGEMAP_CONTRAST = 5,
  KQ_RIDGEMAP_VALID = 6,
};

struct kq_ridgemap_params {
  uint16_t step;
  int16_t half_res_coherence;
  int16_t min_variance;
  int16_t max_period;  // 1/256 pixel
  int16_t min_period;
  int16_t contrast_high;
  int16_t contrast_low;
  uint8_t field_bits[KQ_RIDGEMAP_FIELDS];
  uint8_t field_superblock[KQ_RIDGEMAP_FIELDS];
};

struct kq_ridgemap {
  uint16_t magic;
  uint8_t version;
  uint8_t step;
  uint8_t rows;
  uint8_t cols;
  int8_t row_offset;
  int8_t col_offset;
  uint8_t field_count;
  uint8_t* cells;  // rows x cols cells of 7 bytes, behind the header in the same allocation
};

kq_ridgemap_params* kq_ridgemap_default_params(kq_ridgemap_params* params);

// A map of zeroed cells, or null without memory. Release with kq_ridgemap_delete.
kq_ridgemap* kq_ridgemap_create(uint32_t rows, uint32_t cols, int32_t col_offset, int32_t row_offset);
void kq_ridgemap_delete(kq_ridgemap* map);

// Extracts the map of rows x cols pixels and codes it: 0 with *out_data (kq_malloc; the
// caller frees it) of *out_length bytes; 14 for a dimension below 3 x step; 9 when memory
// runs out. *out_aux is set to 0; reserved is not written.
uint32_t kq_ridgemap_extract(const uint8_t* pixels, int16_t rows, int16_t cols, uint8_t** out_data,
                             uint16_t* out_length, uint8_t* reserved, uint16_t* out_aux,
                             const kq_ridgemap_params* params);
// The extraction without the coding step: 0 with *out_map.
uint32_t kq_ridgemap_analyse(const uint8_t* pixels, uint32_t rows, uint32_t cols,
                             const kq_ridgemap_params* params, kq_ridgemap** out_map);

// Codes a map into a new kq_malloc buffer: 0, or 9 (data null, length 0).
uint32_t kq_ridgemap_encode(const kq_ridgemap* map, uint8_t** out_data, uint16_t* out_length,
                            const kq_ridgemap_params* params);
// Reads coded data back into a new map: 0; 3 for a wrong magic, data shorter than its header
// or a stream that ends early or holds an impossible field block; 9 without memory.
uint32_t kq_ridgemap_decode(const uint8_t* data, size_t length, kq_ridgemap** out_map);

// MSB-first bit writer and bounded bit reader of the coded form.
struct kq_bits_writer {
  uint8_t* start;
  size_t capacity;
  size_t total_bits;
  size_t cursor;
  uint32_t accumulator;
  uint32_t held;
};
struct kq_bits_reader {
  const uint8_t* start;
  size_t length;
  size_t total_bits;
  size_t cursor;
  uint32_t accumulator;
  uint32_t available;
  uint32_t overrun;  // set once a read needed bits past the end
};
void kq_bits_put(kq_bits_writer* writer, uint32_t value, uint32_t n);
void kq_bits_flush(kq_bits_writer* writer);
uint8_t kq_bits_get(kq_bits_reader* reader, uint32_t n);

// Zeroes grid_rows x grid_cols counters and counts the valid cells of each super-block of
// side s.
void kq_ridgemap_count_valid(const kq_ridgemap* map, uint32_t s, uint8_t* counters,
                             uint32_t grid_rows, uint32_t grid_cols);

namespace kq_internal {
// The power grid of one block of the extraction: the 32 x 32 window whose top-left pixel is
// (y0, x0), less `mean` (0 to 255, as a window's rounded average is) and tapered (pixels
// outside the rows x cols image count 0), its
// fixed-point transform and the 32 x 20 grid of powers |X|^2 / 2^10, row-major, the zero
// frequency at row 16, column 16; rows 8 to 24 of columns 8 to 18 are written (the cells the
// analysis reads), columns 17 and 18 mirroring columns 15 and 14. window, re and im are work
// areas of 1024, 544 and 544 values; window is left holding the tapered samples (32 rows of
// 32). Returns the block's half-plane energy: the sum, wrapping in 32 bits, of rows 8 to 24
// of columns 8 to 15 and of rows 8 to 15 of column 16. Exposed for the floating-point oracle
// of the tests.
constexpr uint32_t kRidgemapGridRows = 32;
constexpr uint32_t kRidgemapGridColumns = 20;
uint32_t RidgemapPowerGrid(const uint8_t* image, int32_t rows, int32_t cols, int32_t y0, int32_t x0, int32_t mean,
                           int32_t* window, int32_t* re, int32_t* im, uint32_t* grid);

// A spectral peak of the extraction: its sharpened value and grid cell.
struct RidgemapPeak {
  int32_t value;
  uint8_t row;
  uint8_t column;
};
constexpr uint32_t kRidgemapPeaks = 5;
// The sharpening and peak list of one block: from the power grid (rows 8 to 24, columns 8
// to 19 read) and the block's half-plane energy, the sharpened values of rows 10 to 22,
// columns 10 to 17 (the cells at or below energy / 128 zero), written into `sharpened`
// (32 x 20, row-major), whose other cells the caller keeps zero; and the five strongest
// local maxima of rows 10 to 22 in the half plane without the zero frequency (columns 10 to
// 16 up to row 15, then 10 to 15), strongest first, a tie kept in scan order, unused
// entries zero. Exposed for the plain reference of the tests.
void RidgemapSharpenedPeaks(const uint32_t* grid, uint32_t energy, int32_t* sharpened, RidgemapPeak* peaks);
}  // namespace kq_internal

#endif  // FINGERPRINT_MATCHER_VERIFY_RIDGEMAP_H_
