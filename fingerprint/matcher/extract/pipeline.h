// The feature-extraction pipeline: one 8-bit grey image becomes the content of a minutiae
// set — up to 255 minutiae with position, direction, type, quality and ridge period, the
// print's centre, quality and area, and on request cores and deltas, block orientation and
// frequency maps, a zonal quality grid, a full-size ridge image and traced-ridge features.
// Called only by the extraction driver, which fills the set's option word, limits and
// enable words first. Every intermediate buffer is reserved and released inside one run;
// the set keeps its maps and ridge image (released with it, and at the next run). Also the
// built-in 16 x 16 test pattern and its template. Single-threaded.
#ifndef FINGERPRINT_MATCHER_EXTRACT_PIPELINE_H_
#define FINGERPRINT_MATCHER_EXTRACT_PIPELINE_H_

#include <cstdint>

#include "fingerprint/matcher/extract/minutiae_set.h"

// Option word flags read by the pipeline.
enum : uint32_t {
  KQ_PIPELINE_REDUCED = 0x0800,      // spectral stages on an image reduced by two
  KQ_PIPELINE_HALF = 0x1000,         // the input is at half the nominal resolution
  KQ_PIPELINE_OWN_PIXELS = 0x2000,   // the pixels belong to the pipeline (kq_free)
  KQ_PIPELINE_TRACE_SUMMARY = 0x4000,
  KQ_PIPELINE_TRACE_FEATURES = 0x8000,
};

// 0; 13 for the reduced and half flags together (nothing reserved); 14 for images under
// three blocks; 9 when memory runs out or the segmentation fails; other stage statuses as
// they come. Under KQ_PIPELINE_OWN_PIXELS the pixels are freed on every path.
uint32_t kq_pipeline_run(uint8_t* pixels, uint32_t rows, uint32_t columns,
                         kq_extract_context* set);

// 1 when the image is 16 x 16 and equal to the built-in test pattern.
uint32_t kq_pipeline_is_test_pattern(const uint8_t* pixels, uint32_t rows, uint32_t columns);
// The compact card template of the test pattern (7F2E / A1 / 90 holding 32 minutiae), a
// kq_malloc buffer of the caller; *out stays as it was when it cannot be encoded.
void kq_pipeline_test_template(uint8_t** out, uint32_t* out_size);

#endif  // FINGERPRINT_MATCHER_EXTRACT_PIPELINE_H_
