#include <zlib.h>

#include <cmath>
#include <random>
#include <vector>

#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

using matcher_testing::MatcherTest;

class NumericTest : public MatcherTest {};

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
  EXPECT_EQ(kq_atan_ratio_byte(-128), 256u - 32u);
  EXPECT_EQ(kq_atan_ratio_byte(256), 64u - kq_atan_ratio_byte(64));
}

TEST_F(NumericTest, AngleDistanceAndMean) {
  EXPECT_EQ(kq_angle_distance_byte(10, 250), 16u);
  EXPECT_EQ(kq_angle_mean_byte(10, 250), 2u);
  EXPECT_EQ(kq_angle_mean_byte(10, 30), 20u);
  EXPECT_EQ(kq_angle_distance_byte(0, 128), 128u);
}

TEST_F(NumericTest, SinesAgreeWithTheClosedForm) {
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
  EXPECT_EQ(kq_isqrt16(16513), 128u);
  EXPECT_EQ(kq_isqrt16(24), 5u);
  for (uint32_t x = 0; x < 70000; x += 7) {
    EXPECT_EQ(kq_isqrt32_floor(x), static_cast<uint32_t>(std::floor(std::sqrt(x)))) << x;
    EXPECT_EQ(kq_isqrt_round(x), static_cast<uint32_t>(std::floor(std::sqrt(x) + 0.5))) << x;
  }
  EXPECT_EQ(kq_isqrt32_floor(0xFFFFFFFFu), 65535u);
  EXPECT_EQ(kq_isqrt_round((1u << 30) - 1), 32768u);
}

int CompareInts(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x > y ? 1 : (x < y ? -1 : 0);
}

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
  std::vector<Odd> odd = {{9, {1, 1}}, {3, {2, 2}}, {7, {3, 3}}, {1, {4, 4}}};
  kq_shell_sort(odd.data(), 4, sizeof(Odd), CompareOdd);
  EXPECT_EQ(odd[0].key, 1);
  EXPECT_EQ(odd[0].tag[1], 4);
  EXPECT_EQ(odd[3].key, 9);
}

TEST_F(NumericTest, PairListIsAQueueAndAStack) {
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
  kq_alloc_fail_nth(1);
  kq_pair_list_push_back(&list, &a, 1);
  EXPECT_EQ(list.count, 0u);
}

TEST_F(NumericTest, Crc32MatchesZlib) {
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

// Reference scorer in exact 128-bit arithmetic, written from the rule.
uint16_t ReferenceScore(const std::vector<uint16_t>& f, const std::vector<kq_model_entry>& m, bool quadratic,
                        uint32_t options, int64_t offset) {
  __int128 a = 0;
  int64_t s = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const auto& e = m[i];
    int64_t clamped = std::min<int64_t>(std::max<int64_t>(f[i], e.low), e.high);
    int64_t v = clamped * 65536;
    int64_t d = v > e.centre ? v - e.centre : e.centre - v;
    if (e.divisor) {
      __int128 t = static_cast<__int128>(d) * e.weight / e.divisor;
      a += v < static_cast<int64_t>(e.centre) ? -t : t;
    }
    s += options ? std::abs(e.weight) : e.weight;
    if (quadratic) {
      if (e.divisor) a += static_cast<__int128>(static_cast<unsigned __int128>(d) * d / e.divisor) * e.weight2 / e.divisor;
      s += options ? std::abs(e.weight2) : e.weight2;
    }
  }
  if (options & ~2u) s /= 8;
  if (s == 0) return 0;
  __int128 score = a * 4096 / s + offset;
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
  EXPECT_EQ(kq_model_score(f.data(), m.data(), m.data(), 1, 0, 0), 0);
  EXPECT_EQ(kq_model_score_default(f.data(), nullptr, nullptr, 1, 0), 0);
  EXPECT_EQ(kq_model_score(f.data(), m.data(), nullptr, 0, 0, 4096), 0);
}

}  // namespace
