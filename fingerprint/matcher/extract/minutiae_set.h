// The minutiae set (kq_extract_context): the one zeroed object in which the extraction
// driver collects a result — the minutiae record, the core and delta lists, the zonal
// quality grid, the block orientation and frequency maps and the full-size ridge image —
// and the shift that moves a result into the coordinate range of the compact card form
// (one-byte coordinates in 0.1 mm: at most 492 pixels at 197 pixels per centimetre). The
// set owns six buffers and the traced-ridge entries not yet taken, and frees them on
// release. Single-threaded like the library.
#ifndef FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_SET_H_
#define FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_SET_H_

#include <cstdint>

#include "fingerprint/matcher/extract/minutiae_record.h"
#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/image/singular_points.h"

// A block map the pipeline fills (block map and fine map owned by the set).
struct kq_block_map {
  uint32_t enable;  // bit 0: block map wanted, bit 1: also the fine map
  uint8_t* block_map;
  uint8_t rows;
  uint8_t columns;
  uint8_t cell_size;
  int16_t column_offset;
  int16_t row_offset;
  uint8_t* fine_map;
};

struct kq_ridge_image {
  uint32_t enable;
  uint8_t* pixels;  // owned by the set
  uint16_t rows;
  uint16_t columns;
};

// One list of traced-ridge samples: 3-byte triples (column, row, angle).
struct kq_trace_feature {
  uint32_t length;  // bytes
  uint8_t* bytes;   // released by the extraction driver after writing its block
};

constexpr uint32_t KQ_TRACE_FEATURE_SLOTS = 57;

struct kq_extract_context {
  uint32_t options;      // the driver's option word
  uint32_t driver_word;  // the driver's second word
  kq_minutiae_record record;
  kq_point_list cores;
  kq_point_list deltas;
  kq_sample_grid zonal_quality;
  kq_block_map orientation_map;
  kq_block_map frequency_map;
  kq_ridge_image ridge_image;
  uint32_t centre_row;
  uint32_t centre_column;
  uint8_t image_quality;
  uint32_t foreground_area;
  uint8_t tracing_summary[4];
  kq_trace_feature trace_features[KQ_TRACE_FEATURE_SLOTS];
};

// A zeroed set, or null without memory.
kq_extract_context* kq_extract_context_create(void);
// Frees the six owned buffers and the set; null accepted.
void kq_extract_context_release(kq_extract_context* set);
// Moves the minutiae, cores and deltas (and crops the block maps) so that the largest
// coordinates fit 492 pixels, when the spreads allow it.
void kq_extract_fit_card_range(kq_extract_context* set);

#endif  // FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_SET_H_
