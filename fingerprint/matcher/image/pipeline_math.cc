#include "fingerprint/matcher/image/pipeline_math.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/toolbox/fft.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/toolbox/numeric_tables.h"

void kq_fft16(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
  int32_t re[16], im[16];
  std::memcpy(re, in_re, sizeof(re));
  std::memcpy(im, in_im, sizeof(im));
  kq_internal::FixedPointDft(re, im, 16);
  std::memcpy(out_re, re, sizeof(re));
  std::memcpy(out_im, im, sizeof(im));
}

uint32_t kq_isqrt32(uint32_t x) { return kq_isqrt32_floor(x); }

uint8_t kq_atan2_byte(int16_t y16, int16_t x16) {
  const int32_t y = y16, x = x16;
  if (x == 0) return y > 0 ? 64 : (y == 0 ? 0 : 192);
  // Octant angle of a over b (both positive) from the table at the rounded ratio.
  auto octant = [](int32_t a, int32_t b) -> int32_t {
    if (a < b) return kq_tables::kAtanByte[(128 * a + b / 2) / b];
    return kq_tables::kAtanByte[(128 * (a - b) + (a + b) / 2) / (a + b)] + 32;
  };
  int32_t angle;
  if (x > 0) {
    angle = y > 0 ? octant(y, x) : -octant(-y, x);
  } else {
    angle = y <= 0 ? octant(-y, -x) - 128 : -128 - octant(y, -x);
  }
  return static_cast<uint8_t>(angle & 255);
}

int32_t kq_sin_q14(uint8_t a) { return kq_sin_byte_q14(a); }
int32_t kq_cos_q14(uint8_t a) { return kq_cos_byte_q14(a); }
uint32_t kq_angle_distance(uint8_t a, uint8_t b) { return kq_angle_distance_byte(a, b); }
int8_t kq_angle_diff(uint8_t a, uint8_t b) { return static_cast<int8_t>(static_cast<uint8_t>(b - a)); }
uint8_t kq_angle_mean(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(kq_angle_mean_byte(a, b));
}

kq_array2d* kq_array2d_create(int32_t element_size, int32_t rows, int32_t stride,
                              int32_t capacity) {
  if (element_size < 0 || rows < 0 || stride < 0) return nullptr;
  if (static_cast<int64_t>(capacity) < static_cast<int64_t>(stride) * rows) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(element_size) * static_cast<uint64_t>(capacity);
  if (bytes > UINT32_MAX - sizeof(kq_array2d)) return nullptr;
  auto* array = static_cast<kq_array2d*>(kq_malloc(sizeof(kq_array2d) + bytes));
  if (array == nullptr) return nullptr;
  array->data = array + 1;
  array->element_size = element_size;
  array->rows = rows;
  array->capacity = capacity;
  array->stride = stride;
  return array;
}

void kq_array2d_free(kq_array2d* array) { kq_free(array); }
