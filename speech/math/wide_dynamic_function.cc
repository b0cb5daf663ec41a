/*
 * Replaces a function of x by one parabola per power-of-two range. WideDynamicFunctionAlloc
 * samples the start, middle and end of each range and stores the start value with two
 * coefficients; WideDynamicFunctionEval finds the range by bit length and evaluates y0 + a1 * t +
 * a2 * t^2. Both must keep to the same index layout, 4n - 6 to 4n - 4.
 */
#include "speech/math/wide_dynamic_function.h"

#include "speech/runtime/checks.h"

namespace voxlet {
namespace {

constexpr char kAllocSite[] = "math/wide_dynamic_function_alloc";

int BitLength(uint32_t x) {
  int bits = 0;
  for (; x != 0; x >>= 1) ++bits;
  return bits;
}

}  // namespace

int16_t* WideDynamicFunctionAlloc(WideDynamicFunction function, const void* params, int16_t* lut,
                                  int32_t* lut_size, Arena* arena) {
  if (lut != nullptr && *lut_size < kWideDynamicTableSize) return nullptr;
  if (lut == nullptr && !ArenaAllocArrayOf(0, kWideDynamicTableSize, 1, 16, &lut, arena)) {
    return nullptr;
  }
  lut[0] = static_cast<int16_t>(function(0, params));
  lut[1] = static_cast<int16_t>(function(1, params));
  const int32_t kint16min = -32768;
  const int32_t kint16max = 32767;
  for (int n = 2; n <= 32; ++n) {
    const uint32_t x0 = uint32_t{1} << (n - 1);
    const uint32_t x1 = x0 + x0 / 2;
    // 2^32 does not fit the argument, so the last range ends one short of it.
    const uint32_t x2 = n == 32 ? 4294967295u : 2 * x0;
    const int64_t y0 = function(x0, params);
    const int64_t y1 = function(x1, params);
    const int64_t y2 = function(x2, params);
    // t runs from 0 to 1 over the range. Samples 100, 140 and 200 give a1 = 60 and a2 = 40, and t
    // = 1/2 returns 100 + 30 + 10 = 140.
    const int64_t a1 = 4 * (y1 - y0) - (y2 - y0);
    const int64_t a2 = (y2 - y0) - a1;
    if (!VOXLET_EXPECT_INT_GE(kAllocSite, a1, kint16min) ||
        !VOXLET_EXPECT_INT_LE(kAllocSite, a1, kint16max) ||
        !VOXLET_EXPECT_INT_GE(kAllocSite, a2, kint16min) ||
        !VOXLET_EXPECT_INT_LE(kAllocSite, a2, kint16max)) {
      return nullptr;
    }
    lut[4 * n - 6] = static_cast<int16_t>(y0);
    lut[4 * n - 5] = static_cast<int16_t>(a1);
    lut[4 * n - 4] = static_cast<int16_t>(a2);
  }
  *lut_size = kWideDynamicTableSize;
  return lut;
}

int16_t WideDynamicFunctionEval(uint32_t x, const int16_t* lut) {
  if (x < 3) return lut[x];
  const int length = BitLength(x);
  // Drops the leading bit and keeps the next ten as t in units of 1/1024: x = 3 gives 512, half
  // way.
  const int64_t f = (length < 11 ? x << (11 - length) : x >> (length - 11)) & 1023;
  const int64_t y0 = lut[4 * length - 6];
  const int64_t a1 = lut[4 * length - 5];
  const int64_t a2 = lut[4 * length - 4];
  const int64_t r = (f * (((f * a2) >> 5) + 32 * a1) + 16384) >> 15;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(y0 + r)));
}

}  // namespace voxlet
