// Block orientation and coherence fields of a fingerprint image: the gradient structure
// tensor summed over each block of a b x b grid, the dominant ridge direction of every
// block (smoothed as unit vectors of the doubled angle) and how clearly it dominates, and
// the upsampling of the block orientation to a per-pixel map. Used by the extraction
// pipeline, the image-quality analysis and the ridge-map extraction. Integer-only;
// stateless; call from the library's single command thread.
//
// Angle units: byte angles (256 per turn). The orientation code of a block is
// O = (atan2(s, c) >> 1) + 64 in 64..191, where (c, s) is the smoothed Q14 unit vector of
// the doubled gradient angle turned by half a turn. Coherence: 0 (no dominant direction or
// too little signal) to 255 (a single direction).
#ifndef FINGERPRINT_MATCHER_EXTRACT_BLOCK_ORIENTATION_H_
#define FINGERPRINT_MATCHER_EXTRACT_BLOCK_ORIENTATION_H_

#include <cstdint>

// Per block of the nbr x nbc grid: averages of gx*gy, gx^2 and gy^2 over the window's pixels
// with gx^2 + gy^2 > 255, and how many there were. The mask (nbr x nbc, 0 = background) or
// null trims each window by one pixel on every side that touches a background block. With
// pre_smooth 1 the gradients are taken on the 3 x 3 mean of the image. 0 or 9.
uint32_t kq_block_gradient_tensor(const uint8_t* image, uint32_t rows, uint32_t columns,
                                  const uint8_t* mask, uint32_t nbr, uint32_t nbc, uint32_t b,
                                  int32_t* out_sxy, int32_t* out_sxx, int32_t* out_syy,
                                  int16_t* out_count, uint32_t pre_smooth);

// Orientation codes and coherence of every block; raw doubled angles too when out_raw is
// given. pre_smooth is the pipeline's scale selector (1 = gradients of the 3 x 3 mean).
// 0 or 9 (the outputs are then incomplete).
uint32_t kq_block_orientation(const uint8_t* image, uint32_t rows, uint32_t columns,
                              const uint8_t* mask, uint8_t* out_orientation,
                              uint8_t* out_coherence, uint32_t nbr, uint32_t nbc, uint32_t b,
                              uint8_t* out_raw, uint32_t pre_smooth);

// Coherence only, without the neighbourhood recomputation or the mask test, then its 3 x 3
// mean. 0 or 9.
uint32_t kq_block_coherence(const uint8_t* image, uint32_t rows, uint32_t columns,
                            uint8_t* out_coherence, const uint8_t* mask, uint32_t nbr,
                            uint32_t nbc, uint32_t b, uint32_t pre_smooth);

// Per-pixel orientation codes (rows x columns) from the block codes, interpolated as doubled
// angles along the shorter arc with block-centred upsampling. 0 or 9; other statuses of
// the upsampling (a grid under 2 x 2) are passed through.
uint32_t kq_orientation_upsample(const uint8_t* orientation, uint32_t nbr, uint32_t nbc,
                                 uint32_t b, uint8_t* out_pixels, uint32_t rows,
                                 uint32_t columns);

#endif  // FINGERPRINT_MATCHER_EXTRACT_BLOCK_ORIENTATION_H_
