// Integer box means over border-clipped windows with round-half-up division, the
// local-contrast split built on them, and the chip preprocessing that the TA applies in
// place to every raw frame of one sensor model. Images are plain 8-bit buffers of
// rows x columns bytes, row by row. All operations are integer-only, allocate nothing
// except the chip preprocessing's three work planes, and run on the caller's thread
// (the TA's command thread); distinct buffers may be processed in parallel.
#ifndef FINGERPRINT_MATCHER_IMAGE_BOX_FILTER_H_
#define FINGERPRINT_MATCHER_IMAGE_BOX_FILTER_H_

#include <cstdint>

// dst = mean of the clipped (2r + 1)-square window of every pixel, floor((S + n / 2) / n).
// dst must not overlap src. The fixed sizes give exactly what the general one gives.
void kq_img_mean3x3_round_u8(const uint8_t* src, uint8_t* dst, uint32_t columns,
                             uint32_t rows);
void kq_img_mean5x5_round_u8(const uint8_t* src, uint8_t* dst, uint32_t columns,
                             uint32_t rows);
void kq_img_mean9x9_round_u8(const uint8_t* src, uint8_t* dst, uint32_t columns,
                             uint32_t rows);
// Radius 1 to 32; any other radius copies src into dst.
void kq_img_mean_round_u8(const uint8_t* src, uint8_t* dst, uint32_t columns, uint32_t rows,
                          uint32_t r);
// tmp1 = mean_r1(img), tmp2 = mean_r2(img), img = (tmp1 + tmp2 + 1) >> 1.
void kq_img_mean_pair_round_u8(uint8_t* img, uint8_t* tmp1, uint8_t* tmp2, uint32_t columns,
                               uint32_t rows, uint32_t r1, uint32_t r2);

// Contrast value of one pixel p against its window sum S over n pixels:
// clamp(128 p - floor(trunc(256 S / n) / 2) + 16384, 0, 32768), as a signed 16-bit value
// (32768 reads as -32768). n must be non-zero.
int16_t kq_contrast_value(const uint8_t* pixel, uint32_t window_sum, uint32_t window_count);

// Splits every pixel's contrast value against its clipped window of radius r into
// high[i] = c >> 8 and low[i] = c & 0xFF, then replaces img[i] by its deviation magnitude
// (|c - 16384| + 127) >> 7. With r = 0 or r > 32: high = img, low = 0, img unchanged.
void kq_img_contrast_split(uint8_t* img, uint8_t* high, uint8_t* low, uint32_t columns,
                           uint32_t rows, uint32_t r);

// Local contrast over the local mean absolute deviation, stretched to 0..255 and smoothed, in
// place, with three distinct image-sized work planes a, b and c. Values that span at most 1
// step give 0 everywhere; spreads of 256 or less clamp at 255. Frames of 32768 pixels or more
// are left untouched.
void kq_img_local_contrast_normalise(uint8_t* pixels, uint8_t* a, uint8_t* b, uint8_t* c, uint32_t columns,
                                     uint32_t rows);

// In-place normalisation of one raw sensor frame: local contrast over the local mean
// absolute deviation, stretched to 0..255 and smoothed. Frames of 32768 pixels or more,
// and frames for which the work planes cannot be allocated, are left untouched. A frame
// whose normalised values span at most 1 step becomes all 0; spreads of 256 or less clamp
// at 255.
void kq_chip_preprocess_image(uint8_t* pixels, uint32_t columns, uint32_t rows);
// The same, reporting 9 when the work planes cannot be allocated (the frame is then
// untouched), else 0.
uint32_t kq_chip_preprocess_image_checked(uint8_t* pixels, uint32_t columns, uint32_t rows);

#endif  // FINGERPRINT_MATCHER_IMAGE_BOX_FILTER_H_
