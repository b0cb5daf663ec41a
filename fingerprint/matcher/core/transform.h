// The rigid transform of every alignment in the matcher: a rotation followed by a
// translation, held independently of the sensor's resolution. Translations are in
// 1/128000 inch (256 units per pixel at 500 dpi), the angle in 2^24 steps per turn with
// its Q13 sine and cosine precomputed. Reference-counted; single-threaded. All
// intermediate products are 64-bit and results are clamped to their field widths.
#ifndef FINGERPRINT_MATCHER_CORE_TRANSFORM_H_
#define FINGERPRINT_MATCHER_CORE_TRANSFORM_H_

#include <cstdint>

struct kq_transform {
  uint32_t refcount;
  int32_t tx;
  int32_t ty;
  uint32_t angle;  // 0 .. 2^24 - 1
  int32_t s;       // Q13 sine
  int32_t c;       // Q13 cosine
  void (*destructor)(kq_transform* self);
};

kq_transform* kq_transform_create_raw(int32_t tx, int32_t ty, int64_t angle);
kq_transform* kq_transform_create(int32_t x, int32_t y, uint32_t angle_byte, int32_t dpi);
kq_transform* kq_transform_create_500(int32_t x, int32_t y, uint32_t angle_byte);
kq_transform* kq_transform_retain(kq_transform* t);
void kq_transform_release(kq_transform* t);
// A copy with the same translation and angle; the identity for null.
kq_transform* kq_transform_copy(const kq_transform* t);
int16_t kq_transform_get_x(const kq_transform* t);
int16_t kq_transform_get_y(const kq_transform* t);
uint8_t kq_transform_get_angle(const kq_transform* t);
void kq_transform_get(const kq_transform* t, int16_t* out_x, int16_t* out_y, uint8_t* out_angle,
                      int32_t dpi);
// a after b: apply b, then a.
kq_transform* kq_transform_compose(const kq_transform* a, const kq_transform* b);
kq_transform* kq_transform_compose_rev(const kq_transform* a, const kq_transform* b);
// a after the inverse of b.
kq_transform* kq_transform_relative(const kq_transform* a, const kq_transform* b);
kq_transform* kq_transform_inverse(const kq_transform* a);
void kq_transform_apply(const kq_transform* t, int32_t x, int32_t y, int16_t* out_x, int16_t* out_y);
void kq_transform_apply_inverse(const kq_transform* t, int32_t x, int32_t y, int16_t* out_x,
                                int16_t* out_y);
uint32_t kq_transform_within(const kq_transform* t, uint32_t max_distance, uint32_t max_angle);

// Recursive mean split of a grey-level histogram: table holds C (cumulative counts),
// S (cumulative sums of level x count) and M (output codes, zero on entry), 256 words
// each. Called with level 7, lo 0, hi 255.
void kq_mean_split_codes(uint32_t* table, uint32_t level, uint32_t lo, uint32_t hi);

#endif  // FINGERPRINT_MATCHER_CORE_TRANSFORM_H_
