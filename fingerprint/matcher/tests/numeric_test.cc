/*
 * Checks fixed-point maths, sorting, a pair list, a CRC and a model score against closed forms
 * from cmath, zlib, std::sort and the plain Reference functions defined below. Where trying all
 * inputs would take too long, the tests pick the points at which a result steps and add strided
 * sweeps and random draws. The generators have fixed seeds, so a failing input comes back on the
 * next run. The long comparison loops count mismatches, print the first ones and then fail on the
 * count.
 */
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "absl/numeric/int128.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

using matcher_testing::MatcherTest;

class NumericTest : public MatcherTest {};

// A full turn is 256 steps, so 64 is a quarter turn. Arguments come as y, then x.
TEST_F(NumericTest, ByteArctangentQuadrants) {
  const struct {
    int32_t y, x;
    uint32_t angle;
  } cases[] = {{0, 5, 0}, {5, 0, 64}, {0, -5, 128}, {-5, 0, 192}, {5, 5, 32}, {0, 0, 0},
               {5, -5, 96}, {-5, -5, 160}, {-5, 5, 224}, {1 << 26, 1 << 25, 45}};
  for (const auto& c : cases) {
    uint32_t a = kq_atan2_trunc_byte(c.y, c.x);
    if (c.y == (1 << 26)) {
      // atan(2) = 63.43 degrees = 45.1 byte steps
      EXPECT_NEAR(a, c.angle, 1) << c.y << "," << c.x;
    } else {
      EXPECT_EQ(a, c.angle) << c.y << "," << c.x;
    }
  }
  // The ratio is in units of 1/128: -128 is slope -1, or -32 steps, which wraps to 224. 256 is
  // slope 2, whose angle is a quarter turn less that of slope 1/2.
  EXPECT_EQ(kq_atan_ratio_byte(-128), 256u - 32u);
  EXPECT_EQ(kq_atan_ratio_byte(256), 64u - kq_atan_ratio_byte(64));
}

TEST_F(NumericTest, AngleDistanceAndMean) {
  // Both calls go the short way across zero: 250 to 10 is 16 steps, not 240, and the middle is 250
  // + 8 = 258, which wraps to 2.
  EXPECT_EQ(kq_angle_distance_byte(10, 250), 16u);
  EXPECT_EQ(kq_angle_mean_byte(10, 250), 2u);
  EXPECT_EQ(kq_angle_mean_byte(10, 30), 20u);
  EXPECT_EQ(kq_angle_distance_byte(0, 128), 128u);
}

TEST_F(NumericTest, SinesAgreeWithTheClosedForm) {
  // In Q14, 16384 stands for 1.0. The angle forms split a turn into 2^8, 2^16 or 2^24 steps, and
  // the radian form is Q16.
  for (uint32_t a = 0; a < 256; ++a) {
    EXPECT_NEAR(kq_sin_byte_q14(a), 16384 * std::sin(a * M_PI / 128), 1.5) << a;
    EXPECT_NEAR(kq_cos_byte_q14(a), 16384 * std::cos(a * M_PI / 128), 1.5) << a;
  }
  for (uint32_t a = 0; a < 65536; a += 97) {
    EXPECT_NEAR(kq_sin16_q14(a), 16384 * std::sin(a * M_PI / 32768), 160) << a;
    EXPECT_NEAR(kq_cos16_q14(a), 16384 * std::cos(a * M_PI / 32768), 160) << a;
  }
  for (int32_t r = -500000; r < 500000; r += 1237) {
    EXPECT_NEAR(kq_sin_rad_q14(r), 16384 * std::sin(r / 65536.0), 160) << r;
  }
  for (uint32_t a = 0; a < (1u << 24); a += 4099) {
    EXPECT_NEAR(kq_sin24_q31(a), 2147483648.0 * std::sin(a * M_PI / (1 << 23)), 12000.0) << a;  // chord error of the table
    EXPECT_NEAR(kq_cos24_q31(a), 2147483648.0 * std::cos(a * M_PI / (1 << 23)), 12000.0) << a;  // chord error of the table
  }
  // The sine of a quarter turn is 1.0, or 2^31, one more than a signed 32-bit value can hold, so
  // the result stops at 2^31 - 1.
  EXPECT_EQ(kq_sin24_q31(1u << 22), 2147483647);
}

TEST_F(NumericTest, Atan24AgreesWithTheClosedForm) {
  EXPECT_EQ(kq_atan2_24(0, 0), 0u);
  EXPECT_EQ(kq_atan2_24(0, 1), 0u);
  EXPECT_EQ(kq_atan2_24(1, 0), 1u << 22);
  EXPECT_EQ(kq_atan2_24(0, -1), 1u << 23);
  EXPECT_EQ(kq_atan2_24(-1, 0), 3u << 22);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> d(-2000000000, 2000000000);
  for (int i = 0; i < 2000; ++i) {
    int32_t y = d(rng), x = d(rng);
    double expected = std::atan2(static_cast<double>(y), static_cast<double>(x)) * (1 << 24) / (2 * M_PI);
    if (expected < 0) expected += 1 << 24;
    double got = kq_atan2_24(y, x);
    double diff = std::fabs(got - expected);
    // Angles on either side of zero are close neighbours: 5 against 16777210 differ by 16777205,
    // which becomes 11.
    if (diff > (1 << 23)) diff = (1 << 24) - diff;
    EXPECT_LT(diff, 64) << y << "," << x;
  }
}

TEST_F(NumericTest, SquareRootsAndLog) {
  EXPECT_EQ(kq_isqrt_round(15), 4u);
  EXPECT_EQ(kq_isqrt_round(1000), 32u);
  EXPECT_EQ(kq_isqrt_q14(16384), 1u);
  EXPECT_EQ(kq_log2_floor(1024), 10u);
  EXPECT_EQ(kq_log2_floor(0), 0u);
  EXPECT_EQ(kq_log2_floor(1), 0u);
  EXPECT_EQ(kq_log2_floor(0xFFFFFFFFu), 31u);
  EXPECT_EQ(kq_isqrt16(16512), 128u);
  // sqrt(16513) is just above 128.5 and would round to 129. From 16384 up this root cuts off,
  // while below it rounds, so 24 (root 4.9) gives 5.
  EXPECT_EQ(kq_isqrt16(16513), 128u);
  EXPECT_EQ(kq_isqrt16(24), 5u);
  for (uint32_t x = 0; x < 70000; x += 7) {
    EXPECT_EQ(kq_isqrt32_floor(x), static_cast<uint32_t>(std::floor(std::sqrt(x)))) << x;
    EXPECT_EQ(kq_isqrt_round(x), static_cast<uint32_t>(std::floor(std::sqrt(x) + 0.5))) << x;
  }
  EXPECT_EQ(kq_isqrt32_floor(0xFFFFFFFFu), 65535u);
  EXPECT_EQ(kq_isqrt_round((1u << 30) - 1), 32768u);
}

// Plain references written from the definitions: the digit-by-digit root over `steps`
// result bits (it reads the low 2 steps bits of x), the five mask steps of the logarithm
// and the byte arctangent with its quotient in 64 bits.
uint32_t DigitRoot(uint64_t x, int steps) {
  uint64_t root = 0;
  uint64_t remainder = 0;
  // The remainder stays equal to the bits read so far minus root squared, and a result bit is 1 if
  // trial fits. For x = 10 in two steps, remainder 2 takes trial 1 and leaves 1, then 1 * 4 + 2 =
  // 6 takes trial 5 and leaves 1: root 3, and 10 = 3 * 3 + 1.
  for (int i = steps - 1; i >= 0; --i) {
    remainder = (remainder << 2) | ((x >> (2 * i)) & 3);
    const uint64_t trial = (root << 2) | 1;
    root <<= 1;
    if (remainder >= trial) {
      remainder -= trial;
      root |= 1;
    }
  }
  return static_cast<uint32_t>(root);
}

uint32_t ReferenceFloorRoot(uint32_t x) { return DigitRoot(x, 16); }
// The root of 16x is four times the root of x, and the two extra bits serve to round: 15 gives
// floor(sqrt(240)) = 15 and (15 + 2) >> 2 = 4. Seventeen steps read 34 bits, so the top two bits
// of x drop out.
uint32_t ReferenceRoundRoot(uint32_t x) { return (DigitRoot(uint64_t{x} * 16, 17) + 2) >> 2; }
// One extra bit rounds the small inputs: 24 gives floor(sqrt(96)) = 9 and (9 + 1) >> 1 = 5. Eight
// steps are enough because 4x stays below 2^16 there.
uint32_t ReferenceRoot16(uint32_t x) {
  return x < 16384 ? (DigitRoot(uint64_t{x} * 4, 8) + 1) >> 1 : DigitRoot(x, 16);
}
uint32_t ReferenceRootQ14(uint32_t x) { return DigitRoot(x >> 14, 9); }

uint32_t ReferenceLog2(uint32_t x) {
  uint32_t result = 0;
  const uint32_t masks[] = {0xFFFF0000u, 0xFF00u, 0xF0u, 0xCu, 0x2u};
  const uint32_t shifts[] = {16, 8, 4, 2, 1};
  // The masks must go from wide to narrow. 1000 matches 0xFF00 (shift 8, leaving 3) and then 0x2
  // (shift 1), which gives 9. Zero matches no mask and gives 0.
  for (int i = 0; i < 5; ++i) {
    if (x & masks[i]) {
      x >>= shifts[i];
      result |= shifts[i];
    }
  }
  return result;
}

uint32_t ReferenceAtan2(int32_t y, int32_t x) {
  // Settles the vertical axis and the origin first, which also keeps large from being zero below.
  if (x == 0) return y > 0 ? 64 : (y < 0 ? 192 : 0);
  // Widened before the sign change, since -INT32_MIN doesn't fit in 32 bits.
  const uint64_t ax = x < 0 ? -int64_t{x} : x;
  const uint64_t ay = y < 0 ? -int64_t{y} : y;
  const uint64_t small = std::min(ax, ay);
  const uint64_t large = std::max(ax, ay);
  // q is small / large in units of 1/128. The two forms can differ, so the switch at 2^24 is part
  // of the rule: small = 2^24 and large = 2^25 + 127 give 64 by the shifted divisor but 63 by the
  // exact quotient.
  const uint64_t q = small >= (1u << 24) ? small / (large >> 7) : small * 128 / large;
  // The octant comes from kq_atan_ratio_byte, so this reference checks the quotient and the
  // folding rather than that function.
  const uint32_t octant = kq_atan_ratio_byte(static_cast<int32_t>(q));
  uint32_t a = ay <= ax ? octant : 64 - octant;
  // Mirrors the angle into its quadrant: y = -5, x = -5 starts at 32, becomes 128 - 32 = 96 and
  // then 256 - 96 = 160. A zero angle with negative y becomes 256, which the final mask turns into
  // 0.
  if (x < 0) a = 128 - a;
  if (y < 0) a = 256 - a;
  return a & 255;
}

// Every root checked at x; failures are counted so a broken root reports a few inputs, not
// millions.
struct RootChecker {
  int failures = 0;
  void Check(uint32_t x) {
    if (failures > 20) return;
    const uint32_t expected[] = {ReferenceFloorRoot(x), ReferenceRoundRoot(x), ReferenceRoot16(x),
                                 ReferenceRootQ14(x)};
    const uint32_t got[] = {kq_isqrt32_floor(x), kq_isqrt_round(x), kq_isqrt16(x), kq_isqrt_q14(x)};
    const char* names[] = {"kq_isqrt32_floor", "kq_isqrt_round", "kq_isqrt16", "kq_isqrt_q14"};
    for (int i = 0; i < 4; ++i) {
      if (got[i] != expected[i]) {
        ++failures;
        ADD_FAILURE() << names[i] << "(" << x << ") = " << got[i] << ", expected " << expected[i];
      }
    }
  }
};

// The roots are monotone in x, so agreeing with the reference on both sides of every point
// where a reference result steps (each square for the floor roots, each n^2 - n + 1 for the
// rounded ones, in every reading of the input) makes them agree everywhere; the dense low
// range and the strided sweep check that on top.
TEST_F(NumericTest, RootsAgreeWithTheDigitByDigitRootEverywhere) {
  RootChecker checker;
  for (uint32_t x = 0; x < (1u << 18); ++x) checker.Check(x);
  // s = 4 gives the steps 16 and 13: sqrt(13) = 3.61 rounds to 4, sqrt(12) = 3.46 to 3. At s =
  // 65536 the square is 2^32, which needs the 64-bit type and is then left out by the range check.
  for (uint64_t s = 1; s <= 65536; ++s) {
    const uint64_t square = s * s;
    const uint64_t round_step = square - s + 1;  // round(sqrt) reaches s here
    for (uint64_t v : {square - 1, square, square + 1, round_step - 1, round_step}) {
      // The rounded root reads x modulo 2^30; its steps recur in every quarter of the range,
      // and the Q14 root steps at multiples of 2^14.
      for (uint64_t base : {uint64_t{0}, uint64_t{1} << 30, uint64_t{2} << 30, uint64_t{3} << 30}) {
        if (base + v <= 0xFFFFFFFFu && (base == 0 || v < (1u << 30))) checker.Check(static_cast<uint32_t>(base + v));
      }
      if (s <= 512) {
        for (uint64_t w : {(square << 14) - 1, square << 14}) {
          if (w <= 0xFFFFFFFFu) checker.Check(static_cast<uint32_t>(w));
        }
      }
    }
  }
  // A 32-bit x could never exceed the limit and the loop wouldn't end, hence uint64_t.
  for (uint64_t x = 0; x <= 0xFFFFFFFFu; x += 65521) checker.Check(static_cast<uint32_t>(x));
  for (uint32_t x : {0u, 1u, 2u, 3u, 4u, 16383u, 16384u, 16385u, (1u << 30) - 1, 1u << 30,
                     (1u << 30) + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFE0001u, 0xFFFE0000u, 0xFFFFFFFEu,
                     0xFFFFFFFFu}) {
    checker.Check(x);
  }
  EXPECT_EQ(checker.failures, 0);
  EXPECT_EQ(kq_isqrt32_floor(0xFFFFFFFFu), 65535u);
  EXPECT_EQ(kq_isqrt32_floor(0xFFFE0001u), 65535u);  // 65535^2
  EXPECT_EQ(kq_isqrt32_floor(0xFFFE0000u), 65534u);
  EXPECT_EQ(kq_isqrt_round(0xFFFFFFFFu), 32768u);  // read as 2^30 - 1
}

// floor(log2) steps only at powers of two; both sides of each are checked with the low range
// dense and a strided sweep over the rest.
TEST_F(NumericTest, LogarithmAgreesWithTheMaskSteps) {
  std::vector<uint32_t> inputs;
  for (uint32_t x = 0; x < (1u << 16); ++x) inputs.push_back(x);
  for (int k = 0; k < 32; ++k) {
    const uint32_t p = 1u << k;
    // For p = 16 these are 15, 16, 17, 24 and 31: the result goes from 3 to 4 at 16 and holds up
    // to 31.
    for (uint32_t v : {p - 1, p, p + 1, p | (p >> 1), p | (p - 1)}) inputs.push_back(v);
  }
  for (uint64_t x = 0; x <= 0xFFFFFFFFu; x += 65519) inputs.push_back(static_cast<uint32_t>(x));
  int failures = 0;
  for (uint32_t x : inputs) {
    if (kq_log2_floor(x) != ReferenceLog2(x) && ++failures <= 20) {
      ADD_FAILURE() << "kq_log2_floor(" << x << ") = " << kq_log2_floor(x) << ", expected " << ReferenceLog2(x);
    }
  }
  EXPECT_EQ(failures, 0);
}

// The byte arctangent against the rule on a dense square around the origin, on both sides of
// the 2^24 switch of the quotient's form, at the extremes and on random pairs of every size.
TEST_F(NumericTest, ByteArctangentAgreesWithTheRule) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int32_t y = -300; y <= 300; ++y) {
    for (int32_t x = -300; x <= 300; ++x) pairs.emplace_back(y, x);
  }
  const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -(1 << 24) - 129, -(1 << 24) - 1, -(1 << 24), -(1 << 24) + 1,
                           -1, 0, 1, (1 << 24) - 1, 1 << 24, (1 << 24) + 1, (1 << 24) + 127, (1 << 24) + 128,
                           (1 << 25) - 1, INT32_MAX - 127, INT32_MAX - 1, INT32_MAX};
  for (int32_t y : edges) {
    for (int32_t x : edges) pairs.emplace_back(y, x);
  }
  // Ratios k / 128 and their neighbours with divisors large >> 7 = L around the sizes where
  // the two forms of the quotient part: every table index near a step, each form of it.
  for (int64_t l : {int64_t{1} << 16, (int64_t{1} << 17) - 1, int64_t{1} << 17, (int64_t{1} << 17) + 1,
                    int64_t{1} << 18, (int64_t{1} << 23) + 5, (int64_t{1} << 24) - 1}) {
    for (int64_t m : {0, 1, 64, 127}) {
      const int64_t large = 128 * l + m;
      if (large > INT32_MAX) continue;
      for (int64_t k = 1; k <= 128; ++k) {
        // With large >> 7 equal to l, the shifted quotient steps to k exactly at small = k * l. m
        // is the part of large that the shift drops and the exact form still sees.
        for (int64_t small : {k * l - 1, k * l, k * l + 1}) {
          if (small > large) continue;
          const int32_t a = static_cast<int32_t>(small), b = static_cast<int32_t>(large);
          for (const auto& p : {std::make_pair(a, b), std::make_pair(b, a), std::make_pair(-a, b), std::make_pair(a, -b)}) {
            pairs.push_back(p);
          }
        }
      }
    }
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const int32_t y = static_cast<int32_t>(rng()) >> (rng() % 32);
    const int32_t x = static_cast<int32_t>(rng()) >> (rng() % 32);
    pairs.emplace_back(y, x);
    // Nearly equal magnitudes, where the quotient is close to 128.
    const int64_t near = int64_t{y} + static_cast<int32_t>(rng() % 257) - 128;
    // near can leave the 32-bit range by up to 128, so it is computed in 64 bits and clamped
    // before the cast.
    pairs.emplace_back(y, static_cast<int32_t>(std::clamp<int64_t>(near, INT32_MIN, INT32_MAX)));
  }
  int failures = 0;
  for (const auto& [y, x] : pairs) {
    const uint32_t got = kq_atan2_trunc_byte(y, x);
    const uint32_t expected = ReferenceAtan2(y, x);
    if (got != expected && ++failures <= 20) {
      ADD_FAILURE() << "kq_atan2_trunc_byte(" << y << ", " << x << ") = " << got << ", expected " << expected;
    }
  }
  EXPECT_EQ(failures, 0);
}

int CompareInts(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x > y ? 1 : (x < y ? -1 : 0);
}

// Three bytes with no padding, a size that can't be moved as whole 4-byte words.
struct Odd {
  uint8_t key;
  uint8_t tag[2];
};
int CompareOdd(const void* a, const void* b) {
  return static_cast<const Odd*>(a)->key - static_cast<const Odd*>(b)->key;
}

TEST_F(NumericTest, ShellSortWordsAndBytes) {
  std::mt19937 rng(1);
  for (uint32_t n : {0u, 1u, 2u, 7u, 100u, 5000u}) {
    std::vector<int> v(n);
    for (int& x : v) x = static_cast<int>(rng() % 1000);
    std::vector<int> expected = v;
    std::sort(expected.begin(), expected.end());
    kq_shell_sort(v.data(), n, sizeof(int), CompareInts);
    EXPECT_EQ(v, expected) << n;
  }
  // The keys differ, so the result is fixed even without a stable sort. The tags show that whole
  // elements move: key 1 brings its 4 along.
  std::vector<Odd> odd = {{9, {1, 1}}, {3, {2, 2}}, {7, {3, 3}}, {1, {4, 4}}};
  kq_shell_sort(odd.data(), 4, sizeof(Odd), CompareOdd);
  EXPECT_EQ(odd[0].key, 1);
  EXPECT_EQ(odd[0].tag[1], 4);
  EXPECT_EQ(odd[3].key, 9);
}

TEST_F(NumericTest, PairListIsAQueueAndAStack) {
  // An all-zero list is a valid empty one. Peek leaves c in place, which is why the first pop from
  // the back still returns it.
  kq_pair_list list = {};
  int a = 1, b = 2, c = 3;
  kq_pair_list_push_back(&list, &a, 10);
  kq_pair_list_push_back(&list, &b, 20);
  kq_pair_list_push_back(&list, &c, 30);
  uintptr_t extra = 0;
  EXPECT_EQ(kq_pair_list_peek_back(&list, &extra), &c);
  EXPECT_EQ(extra, 30u);
  EXPECT_EQ(kq_pair_list_pop_front(&list, &extra), &a);
  EXPECT_EQ(extra, 10u);
  EXPECT_EQ(kq_pair_list_pop_back(&list, nullptr), &c);
  EXPECT_EQ(kq_pair_list_pop_back(&list, nullptr), &b);
  EXPECT_EQ(kq_pair_list_pop_front(&list, nullptr), nullptr);
  EXPECT_EQ(list.count, 0u);
  // The allocation for the next push fails, and the list has to stay empty.
  kq_alloc_fail_nth(1);
  kq_pair_list_push_back(&list, &a, 1);
  EXPECT_EQ(list.count, 0u);
}

TEST_F(NumericTest, Crc32MatchesZlib) {
  // This is the standard CRC-32 check value. Null data or a zero length gives 0, whatever the
  // other argument says.
  EXPECT_EQ(kq_crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(kq_crc32(nullptr, 5), 0u);
  EXPECT_EQ(kq_crc32("x", 0), 0u);
  std::mt19937 rng(3);
  for (size_t n : {1u, 7u, 8u, 9u, 63u, 64u, 1000u, 8193u}) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (size_t offset : {0u, 1u, 3u}) {
      if (offset >= n) continue;
      uint32_t expected = static_cast<uint32_t>(crc32(0L, data.data() + offset, static_cast<uInt>(n - offset)));
      EXPECT_EQ(kq_crc32(data.data() + offset, n - offset), expected) << n << "+" << offset;
    }
  }
}

// Reference scorer in exact 128-bit arithmetic, written from the rule. abseil's 128-bit
// integers, since 32-bit ARM has no native ones.
uint16_t ReferenceScore(const std::vector<uint16_t>& f, const std::vector<kq_model_entry>& m, bool quadratic,
                        uint32_t options, int64_t offset) {
  absl::int128 a = 0;
  int64_t s = 0;
  // Each feature is clamped, scaled by 65536 and measured from the centre, and the linear term is
  // negated below the centre. With centre 10 * 65536, divisor 65536 and weight 2, a lone feature
  // of 13 adds 6 and, at offset 4096, scores 6 * 4096 / 2 + 4096 = 16384. A feature of 7 comes to
  // -8192, clamped to 0.
  for (size_t i = 0; i < f.size(); ++i) {
    const auto& e = m[i];
    int64_t clamped = std::min<int64_t>(std::max<int64_t>(f[i], e.low), e.high);
    int64_t v = clamped * 65536;
    int64_t d = v > e.centre ? v - e.centre : e.centre - v;
    // A zero divisor drops the term, but the weight still counts in s.
    if (e.divisor) {
      absl::int128 t = absl::int128(d) * e.weight / e.divisor;
      a += v < static_cast<int64_t>(e.centre) ? -t : t;
    }
    s += options ? std::abs(e.weight) : e.weight;
    if (quadratic) {
      // The division is done in two stages, each cutting off its fraction; one division by the
      // squared divisor could give another result.
      if (e.divisor) a += absl::int128(absl::uint128(d) * d / e.divisor) * e.weight2 / e.divisor;
      s += options ? std::abs(e.weight2) : e.weight2;
    }
  }
  // Options 0 takes the signed sum, 2 the absolute one, and 1 the absolute one divided by 8, which
  // turns a sum below 8 into 0. A zero sum scores 0 without the offset.
  if (options & ~2u) s /= 8;
  if (s == 0) return 0;
  absl::int128 score = a * 4096 / s + offset;
  return static_cast<uint16_t>(score < 0 ? 0 : (score > 65535 ? 65535 : score));
}

TEST_F(NumericTest, ModelScoreAgreesWithTheReference) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    uint32_t n = 1 + rng() % 58;
    std::vector<uint16_t> f(n);
    std::vector<kq_model_entry> m(n);
    for (uint32_t i = 0; i < n; ++i) {
      f[i] = static_cast<uint16_t>(rng() % 3000);
      uint16_t lo = static_cast<uint16_t>(rng() % 500);
      m[i] = {lo, static_cast<uint16_t>(lo + rng() % 2000), static_cast<uint32_t>(rng() % 1500) * 65536,
              1 + static_cast<uint32_t>(rng() % 5000000), static_cast<int16_t>(1 + rng() % 2000),
              static_cast<int16_t>(static_cast<int>(rng() % 401) - 200)};
    }
    for (uint32_t options : {0u, 1u, 2u}) {
      for (bool quadratic : {false, true}) {
        uint16_t got = kq_model_score_default(f.data(), quadratic ? nullptr : m.data(), quadratic ? m.data() : nullptr,
                                              n, options);
        EXPECT_EQ(got, ReferenceScore(f, m, quadratic, options, 4096)) << round;
      }
    }
  }
  // The widest terms: a difference near 2^32, divisor 1 and the extreme weights, so the
  // quadratic term needs 80 bits and the scaled sum more than 64, with either sign.
  const std::vector<kq_model_entry> extremes = {
      {0, 65535, 0, 1, 32767, 32767},          {0, 65535, 0, 1, -32768, -32768},
      {0, 65535, 4294901760u, 1, 1, -32768},   {65535, 65535, 0, 3, -1, 32767},
      {0, 65535, 0, 4294967295u, 32767, -32768}, {0, 65535, 123456789, 7, 2, 3},
  };
  // Goes through all 21 consecutive runs of the six entries. The first three have the weights
  // 32767, -32768 and 1, so their signed sum is 0 and the zero-sum case is covered.
  for (size_t first = 0; first < extremes.size(); ++first) {
    for (size_t count = 1; count + first <= extremes.size(); ++count) {
      std::vector<kq_model_entry> em(extremes.begin() + first, extremes.begin() + first + count);
      for (uint16_t value : {uint16_t{0}, uint16_t{1}, uint16_t{32768}, uint16_t{65535}}) {
        std::vector<uint16_t> ef(count, value);
        for (int64_t offset : {int64_t{0}, int64_t{4096}, int64_t{-5000000000}, int64_t{5000000000}}) {
          for (uint32_t options : {0u, 1u, 2u}) {
            for (bool quadratic : {false, true}) {
              EXPECT_EQ(kq_model_score(ef.data(), quadratic ? nullptr : em.data(), quadratic ? em.data() : nullptr,
                                       static_cast<uint32_t>(count), options, offset),
                        ReferenceScore(ef, em, quadratic, options, offset))
                  << first << "+" << count << " value " << value << " offset " << offset << " options "
                  << options << (quadratic ? " quadratic" : " linear");
            }
          }
        }
      }
    }
  }
  std::vector<uint16_t> f = {1};
  std::vector<kq_model_entry> m = {{0, 10, 0, 1, 1, 1}};
  // Exactly one model has to be given. The linear one alone would score 65536 * 4096, clamped to
  // 65535, so this 0 can't be an ordinary result.
  EXPECT_EQ(kq_model_score(f.data(), m.data(), m.data(), 1, 0, 0), 0);
  EXPECT_EQ(kq_model_score_default(f.data(), nullptr, nullptr, 1, 0), 0);
  // No features gives 0 rather than the offset.
  EXPECT_EQ(kq_model_score(f.data(), m.data(), nullptr, 0, 0, 4096), 0);
}

}  // namespace
