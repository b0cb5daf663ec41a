// The NEON dot products. On ARM this file alone is compiled with -mfpu=neon; elsewhere the
// same source compiles through SIMDe's portable NEON, so one source builds everywhere.
#include "speech/math/vector_math.h"
#include "speech/utils/neon_intrinsics.h"

namespace voxlet {

// Both arrays must be readable up to the next multiple of 8. The extra elements enter the sum too,
// so the result is exact for n elements only if their products are zero, as with zero padding on
// either side. With n = 42, padded is 48: one block of 32, then two steps of 8.
int32_t DotInt8Neon(const int8_t* a, const int8_t* b, size_t n) {
  const size_t padded = (n + 7) / 8 * 8;
  int32x4_t acc0 = vdupq_n_s32(0), acc1 = vdupq_n_s32(0), acc2 = vdupq_n_s32(0),
            acc3 = vdupq_n_s32(0);
  size_t i = 0;
  for (; i + 32 <= padded; i += 32) {
    const int8x16_t a0 = vld1q_s8(a + i), a1 = vld1q_s8(a + i + 16);
    const int8x16_t b0 = vld1q_s8(b + i), b1 = vld1q_s8(b + i + 16);
    const int16x8_t p0 = vmull_s8(vget_low_s8(a0), vget_low_s8(b0));
    const int16x8_t p1 = vmull_s8(vget_high_s8(a0), vget_high_s8(b0));
    const int16x8_t p2 = vmull_s8(vget_low_s8(a1), vget_low_s8(b1));
    const int16x8_t p3 = vmull_s8(vget_high_s8(a1), vget_high_s8(b1));
    // A product can reach -128 * -128 = 16384, which fits 16 bits, but two of them make 32768,
    // which does not. The pairwise add therefore widens to 32 bits as it sums.
    acc0 = vpadalq_s16(acc0, p0);
    acc1 = vpadalq_s16(acc1, p1);
    acc2 = vpadalq_s16(acc2, p2);
    acc3 = vpadalq_s16(acc3, p3);
  }
  for (; i < padded; i += 8) {
    acc0 = vpadalq_s16(acc0, vmull_s8(vld1_s8(a + i), vld1_s8(b + i)));
  }
  const int32x4_t sum = vaddq_s32(vaddq_s32(acc0, acc1), vaddq_s32(acc2, acc3));
  const int32x2_t half = vadd_s32(vget_low_s32(sum), vget_high_s32(sum));
  return vget_lane_s32(vpadd_s32(half, half), 0);
}

// Needs the same readable, zero-product padding as DotInt8Neon, but only to a multiple of 4: n =
// 21 reads 24 elements.
int32_t DotInt16Int8(const int16_t* a, const int8_t* b, size_t n) {
  const size_t padded = (n + 3) / 4 * 4;
  int32x4_t acc0 = vdupq_n_s32(0), acc1 = vdupq_n_s32(0), acc2 = vdupq_n_s32(0),
            acc3 = vdupq_n_s32(0);
  size_t i = 0;
  for (; i + 16 <= padded; i += 16) {
    const int16x8_t b_low = vmovl_s8(vld1_s8(b + i));
    const int16x8_t b_high = vmovl_s8(vld1_s8(b + i + 8));
    const int16x8_t a_low = vld1q_s16(a + i);
    const int16x8_t a_high = vld1q_s16(a + i + 8);
    acc0 = vmlal_s16(acc0, vget_low_s16(a_low), vget_low_s16(b_low));
    acc1 = vmlal_s16(acc1, vget_high_s16(a_low), vget_high_s16(b_low));
    acc2 = vmlal_s16(acc2, vget_low_s16(a_high), vget_low_s16(b_high));
    acc3 = vmlal_s16(acc3, vget_high_s16(a_high), vget_high_s16(b_high));
  }
  for (; i < padded; i += 4) {
    // vld1_s8 would read eight bytes where only four are sure to lie within the padded length, so
    // the last groups are widened by hand.
    int16_t widened[4] = {b[i], b[i + 1], b[i + 2], b[i + 3]};
    acc0 = vmlal_s16(acc0, vld1_s16(a + i), vld1_s16(widened));
  }
  const int32x4_t sum = vaddq_s32(vaddq_s32(acc0, acc1), vaddq_s32(acc2, acc3));
  const int32x2_t half = vadd_s32(vget_low_s32(sum), vget_high_s32(sum));
  return vget_lane_s32(vpadd_s32(half, half), 0);
}

}  // namespace voxlet
