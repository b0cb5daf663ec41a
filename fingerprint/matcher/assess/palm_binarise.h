// The last stages of the palm ridge chain: binarisation against two box means, the edge
// density of a two-level image inside the region, density-adaptive binarisation, cleanup
// and thinning to a one-pixel skeleton (0 = ridge, 255 = valley or outside). Integer-only;
// images of at most 25,600 pixels; no state; any thread.
#ifndef FINGERPRINT_MATCHER_ASSESS_PALM_BINARISE_H_
#define FINGERPRINT_MATCHER_ASSESS_PALM_BINARISE_H_

#include <cstdint>

#include "fingerprint/matcher/assess/region_mask.h"

// dst (and scratch) are w x h buffers distinct from src.
void kq_binarise_two_means(const uint8_t* src, uint8_t* dst, uint8_t* scratch, uint32_t w, uint32_t h,
                           uint32_t r1, uint32_t r2);
// Fills density_out (0..127) and the edge flags; returns the global density.
int8_t kq_edge_density(const uint8_t* image, uint8_t* density_out, uint8_t* flags_scratch, const kq_span* spans,
                       uint32_t w, uint32_t h);
void kq_binarise_adaptive(const uint8_t* src, uint8_t* dst, const uint8_t* density, uint8_t* scratch, uint32_t w,
                          uint32_t h, uint32_t ra, uint32_t rb, uint32_t rc);
void kq_ridge_cleanup(uint8_t* image, uint8_t* scratch, uint32_t w, uint32_t h);
void kq_thin(uint8_t* image, uint32_t w, uint32_t h);

#endif  // FINGERPRINT_MATCHER_ASSESS_PALM_BINARISE_H_
