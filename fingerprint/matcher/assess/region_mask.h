// The ridged-skin region of a sensor image for the palm classifier: a texture measure on a
// half-size copy marks pixels whose neighbourhood has one dominant ridge direction, a window
// test turns the measure (back at full size) into a two-level mask, and the mask becomes one
// horizontal span per pair of rows. Integer-only; no state between calls; any thread.
#ifndef FINGERPRINT_MATCHER_ASSESS_REGION_MASK_H_
#define FINGERPRINT_MATCHER_ASSESS_REGION_MASK_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"

constexpr uint32_t KQ_REGION_MAX_PIXELS = 25600;
constexpr uint32_t KQ_SPAN_COUNT = 81;

struct kq_span {
  int16_t left;
  int16_t right;
};

// Mask of the image's region, then its span table. Width and height must be even and
// non-zero with at most 25,600 pixels (else 2); 9 when the working buffers cannot be made.
kq_status kq_region_spans_from_image(const uint8_t* pixels, uint32_t width, uint32_t height,
                                     kq_span* spans);
// The front end on caller buffers of 25,600 bytes each: the mask into mask, then its spans;
// measure and scratch are overwritten. The size must already have passed the checks above.
void kq_region_mask_and_spans(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* mask,
                              uint8_t* measure, uint8_t* scratch, kq_span* spans);
// The span of row pair k comes from row 2k + 1 (0 inside the mask, 255 outside); at most 80
// pairs are computed, the one after the last is empty.
void kq_region_spans(const uint8_t* mask, kq_span* spans, uint32_t width, uint32_t height);
uint32_t kq_span_contains(const kq_span* spans, int32_t x, int32_t y);

// Measure of src into dst (255: no usable texture, else 0..127, lower more strongly
// oriented). ring: working buffer of at least 4 (2 radius + 1) width bytes. Nothing is
// written when radius > 18.
void kq_texture_measure(const uint8_t* src, uint8_t* dst, uint8_t* ring, uint32_t width, uint32_t height,
                        uint32_t radius, uint32_t strength);
void kq_region_mask_from_measure(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                 uint32_t radius, uint32_t threshold);
void kq_img_halve_u8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void kq_img_double_u8(const uint8_t* src, uint8_t* dst, uint32_t half_width, uint32_t half_height);

#endif  // FINGERPRINT_MATCHER_ASSESS_REGION_MASK_H_
