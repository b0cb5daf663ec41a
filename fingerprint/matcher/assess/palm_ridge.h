// The palm classifier's ridge skeleton: from a copy of the sensor image, the region mask and
// spans, local contrast normalisation, a ridge orientation map, smoothing along the ridges,
// then binarisation, cleanup and thinning. Also the normalisation on its own, which the palm
// features apply to the caller's image. Integer-only; images of at most 25,600 pixels with
// even sides; no state between calls; any thread.
#ifndef FINGERPRINT_MATCHER_ASSESS_PALM_RIDGE_H_
#define FINGERPRINT_MATCHER_ASSESS_PALM_RIDGE_H_

#include <cstdint>

#include "fingerprint/matcher/assess/region_mask.h"
#include "fingerprint/matcher/core/status.h"

constexpr uint32_t KQ_ORIENTED_KERNEL_ROWS = 65;
constexpr uint32_t KQ_ORIENTED_KERNEL_GROUPS = 8;
constexpr uint32_t KQ_ORIENTED_KERNEL_OFFSETS = 866;
constexpr uint8_t KQ_NO_ORIENTATION = 127;

// Offsets (dy, dx) of the oriented smoothing kernel. Group g of row c (weight 8 - g) runs
// from start[c][g] to the next start (866 after the last group of the last row). Codes
// 65..126 use row 128 - c with dy negated.
struct kq_oriented_kernel_table {
  int16_t dy[KQ_ORIENTED_KERNEL_OFFSETS];
  int16_t dx[KQ_ORIENTED_KERNEL_OFFSETS];
  uint16_t start[KQ_ORIENTED_KERNEL_ROWS][KQ_ORIENTED_KERNEL_GROUPS];
};
extern const kq_oriented_kernel_table kq_oriented_kernel;

// One past the last offset of group g of kernel row c.
uint16_t kq_oriented_kernel_group_end(uint32_t row, uint32_t group);

// Replaces image by its ridge skeleton (0 ridge, 255 elsewhere) and writes the region mask
// (0 inside, 255 outside) into mask_out. 2 for null buffers or a size outside the bounds,
// 9 when the work buffers cannot be made (image and mask then untouched).
kq_status kq_palm_ridge_image(uint8_t* image, uint8_t* mask_out, uint32_t width, uint32_t height);

// Local contrast normalisation in place; the scratch buffers are image-sized and distinct.
// Values that span at most one step give 0 everywhere.
void kq_palm_normalise(uint8_t* image, uint8_t* scratch1, uint8_t* scratch2, uint8_t* scratch3, uint32_t width,
                       uint32_t height);

// Orientation codes (0..126, 127 none) of src into dst. ring: 4 (2 radius + 1) width bytes,
// accepted for callers that size it; nothing is written when radius > 18.
void kq_orientation_map(const uint8_t* src, uint8_t* dst, uint8_t* ring, uint32_t width, uint32_t height,
                        uint32_t radius);

// Smoothing of src along the ridge orientation into dst; pixels outside the spans (or rows
// beyond 160) and pixels without orientation become 255; corner blocks of side border take
// fallback. Samples outside the image count 0.
void kq_oriented_smooth(const uint8_t* src, uint8_t* dst, const uint8_t* orientation, const uint8_t* fallback,
                        const kq_span* spans, uint32_t width, uint32_t height, uint32_t border);

// The span test without its row bound: callers keep y within 0..160.
uint32_t kq_span_contains_any_row(const kq_span* spans, int32_t x, int32_t y);

#endif  // FINGERPRINT_MATCHER_ASSESS_PALM_RIDGE_H_
