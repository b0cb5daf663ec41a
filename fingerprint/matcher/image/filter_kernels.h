// The 3x3 and steered neighbourhood filters of the image-processing layer: box means,
// binomial smoothing (with the gain variant of the enhanced ridge image), medians, masked
// fill, pit removal, steered median and mean, the second-difference response, sharpening and
// Sobel gradients. Images are row-major without padding, height rows of width pixels.
// Every kernel is exact integer arithmetic; output may be the same array as the input.
// Kernels that keep source rows in scratch memory return 0 or 9 (scratch not allocated;
// output untouched). The 3x3 kernels take a single row as its own lower neighbour.
// Stateless; distinct buffers may be filtered in parallel.
#ifndef FINGERPRINT_MATCHER_IMAGE_FILTER_KERNELS_H_
#define FINGERPRINT_MATCHER_IMAGE_FILTER_KERNELS_H_

#include <cstdint>

// Border-clipped 3x3 box mean: divisors 4, 6, 9; unsigned floor, signed toward zero.
uint32_t kq_img_mean3x3_u8(const uint8_t* src, uint32_t height, uint32_t width, uint8_t* dst);
uint32_t kq_img_mean3x3_u16(const uint16_t* src, uint32_t height, uint32_t width,
                            uint16_t* dst);
uint32_t kq_img_mean3x3_s16(const int16_t* src, uint32_t height, uint32_t width,
                            int16_t* dst);
// Border-clipped [1 2 1] x [1 2 1]: divisors 9, 12, 16.
uint32_t kq_img_binomial3x3_u8(const uint8_t* src, uint32_t height, uint32_t width,
                               uint8_t* dst);
uint32_t kq_img_binomial3x3_s8(const int8_t* src, uint32_t height, uint32_t width,
                               int8_t* dst);
uint32_t kq_img_binomial3x3_u16(const uint16_t* src, uint32_t height, uint32_t width,
                                uint16_t* dst);
// Binomial sums divided by 4 (gain 4 inside); in the last column and row the divisor halves
// for each even dimension. Results are kept modulo 256.
uint32_t kq_img_binomial3x3_s8_gain(const int8_t* src, uint32_t height, uint32_t width,
                                    int8_t* dst);
// Clipped 3x3 median; even windows give the floor of the two middle values' mean. Images
// one pixel high or wide are copied.
uint32_t kq_img_median3x3(const uint8_t* src, uint32_t height, uint32_t width, uint8_t* dst);
// Pixels outside the fully valid interior take the floor mean of the valid (mask non-zero)
// values of their clipped window; with none they keep their value.
uint32_t kq_img_masked_fill_u8(const uint8_t* src, const uint8_t* mask, uint32_t height,
                               uint32_t width, uint8_t* dst);
uint32_t kq_img_masked_fill_u16(const uint16_t* src, const uint8_t* mask, uint32_t height,
                                uint32_t width, uint16_t* dst);
// Pixels darker than both vertical neighbours (limited by the horizontal rises when also
// darker than both) by more than threshold take the truncated mean of their shallow
// 4-neighbours.
uint32_t kq_img_remove_pits(const uint8_t* src, uint32_t height, uint32_t width,
                            uint32_t threshold, uint8_t* dst);
// Median of 5 / mean of 9 samples on a line steered by the orientation byte (128 units per
// half turn). Only pixels at least 2 (median) or 3 (mean) from the border are written;
// smaller images are left untouched.
uint32_t kq_img_oriented_median5(const uint8_t* src, uint32_t height, uint32_t width,
                                 const uint8_t* orientation, uint8_t* dst);
uint32_t kq_img_oriented_mean9(const uint8_t* src, uint32_t height, uint32_t width,
                               const uint8_t* orientation, uint8_t* dst);
// [1 -2 1] x [1 -2 1] response: / 16 inside, clipped / 12 on edges, (2c - h - v) / 4 at
// corners, toward zero, as signed bytes.
uint32_t kq_img_second_diff3x3(const uint8_t* src, uint32_t height, uint32_t width,
                               int8_t* dst);
// src minus its second-difference response, clamped to 0..255.
uint32_t kq_img_sharpen(const uint8_t* src, uint32_t height, uint32_t width, uint8_t* dst);
// Interior Sobel gradients / 8 (toward zero): first = right minus left column sums, second =
// lower minus upper row sums; the border and images under 3 x 3 stay 0. Outputs must not
// alias the input.
void kq_sobel3x3(const uint8_t* pixels, uint32_t rows, uint32_t columns, int8_t* first,
                 int8_t* second);

#endif  // FINGERPRINT_MATCHER_IMAGE_FILTER_KERNELS_H_
