/*
 * Turns scores, sums and energies into fixed-point results, choosing the approximation by the size
 * of the input. The fixed-point softmax and logistic first form a Q16 distance with
 * ScaledDistance, pick a fitted piece by bit length in ExpNegQ25 or LogisticQ25, and bring the Q25
 * result to a fraction of `full`. FixedLog uses the same bit length to split its input into
 * exponent and mantissa, while both square roots round one shared floor root. The output arrays
 * belong to the caller and need room for n entries.
 */
#include "speech/math/vector_math.h"

#include <cmath>

#include "speech/math/neon.h"

namespace voxlet {
namespace {

// round((log2(1 + i/128) - i/128) * 65536) for i = 0 .. 128.
constexpr int32_t kLog2Correction[129] = {
    0,    224,  442,  654,  861,  1063, 1259, 1450, 1636, 1817, 1992, 2163, 2329, 2490, 2646,
    2797, 2944, 3087, 3224, 3358, 3487, 3611, 3732, 3848, 3960, 4068, 4172, 4272, 4368, 4460,
    4549, 4633, 4714, 4791, 4864, 4934, 5001, 5063, 5123, 5178, 5231, 5280, 5326, 5368, 5408,
    5444, 5477, 5507, 5533, 5557, 5578, 5595, 5610, 5622, 5631, 5637, 5640, 5641, 5638, 5633,
    5626, 5615, 5602, 5586, 5568, 5547, 5524, 5498, 5470, 5439, 5406, 5370, 5332, 5291, 5249,
    5203, 5156, 5106, 5054, 5000, 4944, 4885, 4825, 4762, 4697, 4630, 4561, 4490, 4416, 4341,
    4264, 4184, 4103, 4020, 3935, 3848, 3759, 3668, 3575, 3481, 3384, 3286, 3186, 3084, 2981,
    2875, 2768, 2659, 2549, 2437, 2323, 2207, 2090, 1971, 1851, 1729, 1605, 1480, 1353, 1224,
    1094, 963,  830,  695,  559,  421,  282,  142,  0};

// Gives 0 for 0, otherwise the b with 2^(b-1) <= x < 2^b. The switch cases further down are these
// values: 65536 gives 17, so case 17 covers Q16 distances from 1.0 up to just below 2.0.
int BitLength(uint64_t x) {
  int bits = 0;
  while (x != 0) {
    ++bits;
    x >>= 1;
  }
  return bits;
}

// Root rounded down, found bit by bit: `bit` runs through powers of four while x keeps the
// remainder. For 10, bit 4 leaves x = 6 and root = 4, then bit 1 leaves x = 1 and root = 3.
uint64_t FloorSqrt(uint64_t x) {
  uint64_t root = 0;
  uint64_t bit = uint64_t{1} << 62;
  while (bit > x) bit >>= 2;
  while (bit != 0) {
    if (x >= root + bit) {
      x -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// (m - score) or |score| in Q16 divided by scale, unsigned.
uint64_t ScaledDistance(uint64_t magnitude, int32_t scale) {
  // A zero scale gives the largest distance, which saturates both approximations: exp becomes 0
  // and the logistic 0 or 1.
  if (scale == 0) return UINT64_MAX;
  // Widening before the negation keeps the magnitude of -2147483648 representable.
  const uint64_t divisor = static_cast<uint64_t>(scale < 0 ? -int64_t{scale} : int64_t{scale});
  return (magnitude << 16) / divisor;
}

uint64_t AbsoluteValue(int32_t v) {
  return v < 0 ? static_cast<uint64_t>(-int64_t{v}) : static_cast<uint64_t>(v);
}

uint16_t LimitFraction(uint64_t fraction, uint32_t full) {
  return static_cast<uint16_t>(fraction >= full ? full - 1 : fraction);
}

}  // namespace

int32_t DotInt8Portable(const int8_t* a, const int8_t* b, size_t n) {
  // For n = 5, eight elements of each array are read, so both must extend that far.
  const size_t padded = (n + 7) / 8 * 8;
  uint32_t sum = 0;  // wraps as the vector lanes do
  for (size_t block = 0; block < padded; block += 8) {
    int32_t partial = 0;
    for (size_t i = block; i < block + 8; ++i) partial += int32_t{a[i]} * b[i];
    sum += static_cast<uint32_t>(partial);
  }
  return static_cast<int32_t>(sum);
}

int32_t DotInt8(const int8_t* a, const int8_t* b, size_t n) {
  return HasNeon() ? DotInt8Neon(a, b, n) : DotInt8Portable(a, b, n);
}

uint32_t Isqrt32(uint32_t x) {
  const uint32_t root = static_cast<uint32_t>(FloorSqrt(x));
  if (root == 65535) return root;
  // (root + 0.5)^2 is root^2 + root + 0.25, so x rounds up exactly when the remainder exceeds
  // root: 6 leaves 2 and stays at 2, 7 leaves 3 and becomes 3.
  return x - root * root > root ? root + 1 : root;
}

uint32_t Isqrt64(uint64_t x) {
  // Smaller inputs inherit the 65535 ceiling of Isqrt32: 4294967295 gives 65535, while 4294967296
  // gives 65536.
  if (x < (uint64_t{1} << 32)) return Isqrt32(static_cast<uint32_t>(x));
  const uint64_t root = FloorSqrt(x);
  if (root == 4294967295u) return static_cast<uint32_t>(root);
  return static_cast<uint32_t>(x - root * root > root ? root + 1 : root);
}

// Writes x as 2^e * (1 + f / 65536), so the Q16 log2 is e * 65536 + f plus a table correction. For
// x = 3, e = 1, f = 32768 and entry 64 adds 5568, giving 103872; the natural logarithm is then
// 71998, and scale 64 returns 70.
uint32_t FixedLog(uint32_t x, uint32_t scale) {
  if (x == 0) return 0;
  const int e = BitLength(x) - 1;
  const uint32_t rest = x - (uint32_t{1} << e);
  const uint32_t f = e < 16 ? rest << (16 - e) : rest >> (e - 16);
  // f stays below 65536, so i is at most 127 and i + 1 stays inside the table.
  const uint32_t i = f >> 9;
  const int32_t step = kLog2Correction[i + 1] - kLog2Correction[i];
  const int32_t correction =
      kLog2Correction[i] + ((static_cast<int32_t>(f & 511) * step) >> 16);
  const int64_t log2 = int64_t{e} * 65536 + f + correction;
  const int64_t ln = (log2 * 45426 + 32768) >> 16;
  // This product is taken in 32 bits. ln stays below 1454000, so scales up to 2900 cannot wrap.
  return (scale * static_cast<uint32_t>(ln) + 32768u) >> 16;
}

// Each power-of-two range of d has its own constant, linear or quadratic fit. For d = 65536 (1.0)
// the bit length is 17 and t is 0, so the result is 12343986, or 0.36788 of 2^25.
int32_t ExpNegQ25(uint64_t d_wide) {
  const int b = BitLength(d_wide);
  // From d = 2^20 (16.0) on, exp(-d) is below 4 in Q25 and is taken as 0.
  if (b >= 21) return 0;
  const int64_t d = static_cast<int64_t>(d_wide);
  int64_t t;
  switch (b) {
    case 0: return 33554432;
    case 1: return 33553920;
    case 2:
    case 3: return static_cast<int32_t>(33554432 - 512 * d);
    // The order of product, shift and sum is part of the result: shifted terms can be negative and
    // round down, so regrouping an expression can change its low bits.
    case 4: return static_cast<int32_t>(33554430 + ((-2047 * d) >> 2));
    case 5: return static_cast<int32_t>((67108859 + ((-16377 * d) >> 4)) >> 1);
    case 6: return static_cast<int32_t>((134217698 + ((-32745 * d) >> 4)) >> 2);
    case 7: return static_cast<int32_t>(33554432 - 32752 + ((8376385 - 130881 * d) >> 8));
    case 8: return static_cast<int32_t>(33554432 - 65472 + ((16728193 - 130689 * d) >> 8));
    case 9: return static_cast<int32_t>(33423616 + ((2134966529 - 8339713 * d) >> 14));
    case 10: return static_cast<int32_t>(33293309 + ((4145472 + ((-64773 * d) >> 3)) >> 4));
    case 11: return static_cast<int32_t>(33034219 + ((2048608 + ((-64019 * d) >> 5)) >> 2));
    case 12: return static_cast<int32_t>(33522677 + ((-500303 * d) >> 10));
    case 13: return static_cast<int32_t>(31521472 + ((1955639296 - 477451 * d) >> 10));
    case 14: return static_cast<int32_t>(29611682 + ((445374464 - 54367 * d) >> 7));
    case 15:
      // t counts steps of 512 from the start of the range, 0 to 31, so the result is constant
      // within a step.
      t = (d - 16384) >> 9;
      return static_cast<int32_t>(26132218 + (((22581 * t) >> 4) - 225799) * t);
    case 16:
      t = (d - 32768) >> 11;
      return static_cast<int32_t>(20351792 + (15640 * t - 750737) * t);
    case 17:
      t = (d - 65536) >> 11;
      return static_cast<int32_t>(12343986 + (7620 * t - 487683) * t);
    case 18:
      t = (d - 131072) >> 11;
      return static_cast<int32_t>(4541099 + (((7669 * t) >> 3) - 122704) * t);
    case 19:
      t = (d - 262144) >> 13;
      return static_cast<int32_t>(614571 + ((2356 * t - 150829) >> 2) * t);
    default:  // 20
      // The shift leaves 0 or 1: the result is 11256 below d = 786432 and 4 from there on.
      return static_cast<int32_t>(11256 - 11252 * ((d - 524288) >> 18));
  }
}

// The two signs have separate fits that are not exact complements: d = 524288 returns 33553021 or
// 11252, together 9841 more than 2^25. Computing one side from the other would change results.
int32_t LogisticQ25(uint64_t d_wide, bool negative) {
  const int b = BitLength(d_wide);
  if (b >= 22) return negative ? 0 : 33554432;
  const int64_t d = static_cast<int64_t>(d_wide);
  int64_t t;
  if (!negative) {
    switch (b) {
      case 0: return 16777216;
      case 1: return 16777344;
      case 10: return static_cast<int32_t>(16777216 + 4 + ((1048527 * d) >> 13));
      case 11: return static_cast<int32_t>(16777216 + 16 + ((1048431 * d) >> 13));
      case 12: return static_cast<int32_t>(16777216 + 129 + ((523989 * d) >> 12));
      case 13: return static_cast<int32_t>(17301333 + ((523095 * d - 2142597120) >> 12));
      case 14: return static_cast<int32_t>(17824429 + ((259771 * d - 2128044032) >> 11));
      case 15: return static_cast<int32_t>(18863513 + ((63211 * d - 1035649024) >> 9));
      case 16: return static_cast<int32_t>(20886269 + ((56937 * d - 1865711616) >> 9));
      case 17:
        t = (d - 65536) >> 10;
        return static_cast<int32_t>(24530255 + (107946 - 460 * t) * t);
      case 18:
        t = (d - 131072) >> 8;
        return static_cast<int32_t>(29554646 + ((51408 + ((-3109 * t) >> 6)) >> 2) * t);
      case 19:
        t = (d - 262144) >> 8;
        return static_cast<int32_t>(32950915 + (((18508 - 9 * t) * t) >> 4));
      case 20: return 33553021;
      case 21: return static_cast<int32_t>(33554417 + 15 * (d >> 20));
      default:  // 2 to 9
        // Near 0 the logistic has slope 1/4, which is 128 Q25 units per Q16 step of d.
        return static_cast<int32_t>(16777216 + 128 * d);
    }
  }
  switch (b) {
    case 0: return 16777216;
    case 1: return 16777088;
    case 10: return static_cast<int32_t>(16711680 + ((67105785 + ((-1048527 * d) >> 3)) >> 10));
    case 11: return static_cast<int32_t>(16777200 + ((-1048431 * d) >> 13));
    case 12: return static_cast<int32_t>(16777087 + ((-523989 * d) >> 12));
    case 13: return static_cast<int32_t>(16253099 + ((2142597120 - 523095 * d) >> 12));
    case 14: return static_cast<int32_t>(15730003 + ((2128044032 - 259771 * d) >> 11));
    case 15: return static_cast<int32_t>(14690919 + ((1035649024 - 63211 * d) >> 9));
    case 16: return static_cast<int32_t>(12668163 + ((1865711616 - 56937 * d) >> 9));
    case 17:
      t = (d - 65536) >> 10;
      return static_cast<int32_t>(9024177 + (460 * t - 107946) * t);
    case 18:
      t = (d - 131072) >> 12;
      return static_cast<int32_t>(3999786 + (3109 * t - 205634) * t);
    case 19:
      t = (d - 262144) >> 4;
      return static_cast<int32_t>(603517 + (((((578 * t - 18952533) >> 7) * t) + 121) >> 11));
    case 20: return static_cast<int32_t>(11252 - 11248 * ((d - 524288) >> 18));
    case 21: return 0;
    default:  // 2 to 9
      return static_cast<int32_t>(16777216 - 128 * d);
  }
}

void SoftmaxFloat(const int32_t* scores, size_t n, int32_t scale, uint32_t full,
                  uint16_t* fractions, float* probabilities) {
  if (n == 0) return;
  float largest = static_cast<float>(scores[0]) / static_cast<float>(scale);
  for (size_t i = 0; i < n; ++i) {
    probabilities[i] = static_cast<float>(scores[i]) / static_cast<float>(scale);
    if (probabilities[i] > largest) largest = probabilities[i];
  }
  float sum = 0;
  for (size_t i = 0; i < n; ++i) {
    // With the largest score subtracted, no exponent is above 0 and the biggest term is 1, so expf
    // cannot overflow and the sum cannot vanish.
    probabilities[i] = expf(probabilities[i] - largest);
    sum += probabilities[i];
  }
  for (size_t i = 0; i < n; ++i) {
    probabilities[i] = probabilities[i] / sum;
    const float scaled = probabilities[i] * static_cast<float>(full);
    // A NaN fails this comparison and gives 0, so it never reaches the integer conversion.
    const uint64_t fraction = scaled > 0 ? static_cast<uint64_t>(scaled) : 0;
    fractions[i] = LimitFraction(fraction, full);
  }
}

void SoftmaxFixed(const int32_t* scores, size_t n, int32_t scale, uint32_t full,
                  uint16_t* fractions, float* probabilities) {
  if (n == 0) return;
  int32_t largest = scores[0];
  for (size_t i = 1; i < n; ++i) largest = scores[i] > largest ? scores[i] : largest;
  // Runs twice per score, once for the sum and once for the fraction, which avoids a scratch
  // array. The gap is formed in 64 bits because two scores can lie almost 2^32 apart.
  auto exp_of = [&](size_t i) {
    const uint64_t gap = static_cast<uint64_t>(int64_t{largest} - scores[i]);
    return static_cast<uint32_t>(ExpNegQ25(ScaledDistance(gap, scale)));
  };
  // Each term is at most 2^25, so up to 127 scores fit in this 32-bit sum.
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += exp_of(i);
  // Dividing the sum first keeps the later division in 32 bits. Two equal scores with full = 32768
  // give sum 2^26 and norm 2048, and 2^25 / 2048 is 16384, or 0.5.
  const uint32_t norm = full == 32768 ? sum >> 15 : (full != 0 ? sum / full : 0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t fraction = norm != 0 ? exp_of(i) / norm : full;
    fractions[i] = LimitFraction(fraction, full);
    probabilities[i] = static_cast<float>(fractions[i]) / static_cast<float>(full);
  }
}

void SigmoidFixed(const int32_t* scores, size_t n, int32_t scale, uint32_t full,
                  uint16_t* fractions, float* probabilities) {
  for (size_t i = 0; i < n; ++i) {
    const uint64_t d = ScaledDistance(AbsoluteValue(scores[i]), scale);
    const int64_t y = LogisticQ25(d, scores[i] < 0);
    // Both forms agree for 32768. A score equal to a positive scale has d = 65536 and y =
    // 24530255, which gives 23955, or 0.73105.
    int64_t fraction = full == 32768 ? (y >> 10) : ((y * full) >> 25);
    if (fraction > 32767) fraction = 32767;
    if (fraction < 0) fraction = 0;
    fractions[i] = static_cast<uint16_t>(fraction);
    probabilities[i] = static_cast<float>(fraction) / static_cast<float>(full);
  }
}

}  // namespace voxlet
