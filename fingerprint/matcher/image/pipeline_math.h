// Small fixed-point kernels of the extraction pipeline's spectral stages, the spectral
// verifier's pyramid path and the ridge-map alignment: the 16-point FFT, integer square
// roots, the rounded byte arctangent, byte-angle sine, cosine and arithmetic, and a
// two-dimensional array object. The square roots, sine and cosine, angle distance and mean
// are the shared numeric toolbox's operations under the names these stages use. Byte
// angles: 256 per turn, counter-clockwise from +x with y up (64 = +y). Stateless and
// allocation-free apart from the array object; call from the library's command thread.
#ifndef FINGERPRINT_MATCHER_IMAGE_PIPELINE_MATH_H_
#define FINGERPRINT_MATCHER_IMAGE_PIPELINE_MATH_H_

#include <cstdint>

// 16-point forward DFT / 16 in natural order: a radix-4 stage (outputs >> 2), Q10 twiddles
// (946, 392, 724) and two radix-2 steps (each >> 1). Off the exact DFT by truncations only.
void kq_fft16(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im);

// floor(sqrt(x)).
uint32_t kq_isqrt32(uint32_t x);
// Rounded arctangent of (y, x) as a byte angle: the octant table at the rounded ratio.
uint8_t kq_atan2_byte(int16_t y, int16_t x);
// Q14 sine and cosine of a byte angle.
int32_t kq_sin_q14(uint8_t a);
int32_t kq_cos_q14(uint8_t a);
// Circular distance 0..128, (b - a) as a signed byte, circular mean.
uint32_t kq_angle_distance(uint8_t a, uint8_t b);
int8_t kq_angle_diff(uint8_t a, uint8_t b);
uint8_t kq_angle_mean(uint8_t a, uint8_t b);

// Rows of elements with a row stride, the data directly behind the header.
struct kq_array2d {
  void* data;
  int32_t element_size;
  int32_t rows;
  int32_t capacity;  // elements
  int32_t stride;    // elements per row
};
// Null for negative sizes, a capacity below stride * rows or no memory. Free with
// kq_array2d_free (null accepted).
kq_array2d* kq_array2d_create(int32_t element_size, int32_t rows, int32_t stride,
                              int32_t capacity);
void kq_array2d_free(kq_array2d* array);

#endif  // FINGERPRINT_MATCHER_IMAGE_PIPELINE_MATH_H_
