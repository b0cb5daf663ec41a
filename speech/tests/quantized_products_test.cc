/*
 * Checks the 8-bit matrix products, from the single kernels up to the full product of two
 * quantized matrices. Each output is a sum of (code + offset) products taken mod 2^32, read as
 * int32 and divided by the two scales multiplied together; the kernel tests rebuild that sum in 64
 * bits as their reference. They pass offsets and divisor directly, while the later tests pass
 * ranges and let QuantizedMatMul derive them. Portable and NEON kernels must agree exactly, but
 * where the NEON copy hands a product to gemmlowp the last bits may differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "eight_bit_int_gemm/eight_bit_int_gemm.h"
#include "speech/utils/quantization_utils.h"
#include "speech/utils/quantized_kernels_neon.h"
#include "speech/utils/quantized_product_plan.h"

namespace qel {
namespace {

// The int64 oracle of one output: (float)(int32)(sum mod 2^32) / divisor.
float Oracle(int64_t sum, float divisor) {
  // Going through uint32 keeps just the low 32 bits: a sum of 2^32 + 5 becomes 5, and 2^31 becomes
  // -2^31. The sum turns into a float before the division, so exact comparison depends on the
  // kernels rounding in these same two steps.
  return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(sum))) / divisor;
}

// Each code has its offset added before it is multiplied: the first row dot is (9 x 3 + 19 x 4 +
// 29 x 5 + 39 x 6) / 2 = 482 / 2 = 241, the second (0 x 3 + 1 x 4 + 2 x 5 + 3 x 6) / 2 = 16.
TEST(QuantizedKernelsTest, WorkedUint8Examples) {
  const uint8_t w[8] = {10, 20, 30, 40, 1, 2, 3, 4};
  const uint8_t x[4] = {1, 2, 3, 4};
  float portable[2], neon[2];
  MatrixVectorProductUint8(w, 4, 2, -1, 1, x, 2, 2.0f, portable);
  RowDotProductsUint8Neon(x, 2, w, 4, 2, -1, 2.0f, neon, 1);
  for (const float* out : {portable, neon}) {
    EXPECT_EQ(out[0], 241.0f);
    EXPECT_EQ(out[1], 16.0f);
  }
  const uint8_t ones[2] = {1, 1};
  float sums[4], sums_neon[4];
  MatrixVectorProductUint8(w, 4, 2, -1, 0, ones, 0, 1.0f, sums);
  WeightedRowSumUint8Neon(w, 4, 2, -1, ones, 0, 1.0f, sums_neon, 1);
  const float expected[4] = {9, 20, 31, 42};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(sums[j], expected[j]);
    EXPECT_EQ(sums_neon[j], expected[j]);
  }
  // The vector-first entry swaps the meaning of `transposed`.
  float swapped[4];
  VectorMatrixProductUint8(ones, 0, w, 4, 2, -1, 1, 1.0f, swapped);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(swapped[j], expected[j]);
}

// Two products of -127 by -127 add up to 32258, which still fits under the int16 limit of 32767.
// All 32 add up to 516128, far below 2^24, so the float comparison is exact.
TEST(QuantizedKernelsTest, Int8PairingLimits) {
  std::vector<int8_t> a(32, -127), b(32, -127), low(32, -128), high(32, 127);
  float out[2];
  RowDotProductsInt8Neon(a.data(), b.data(), 32, 1, 1.0f, out, 1);
  EXPECT_EQ(out[0], 516128.0f);
  // A weight of -128 against activations of -127..127 still fits a 16-bit pair.
  RowDotProductsInt8Neon(high.data(), low.data(), 32, 1, 1.0f, out, 1);
  // Here a pair adds up to 2 x -16256 = -32512, inside the int16 minimum of -32768. With -128 on
  // both sides a pair would be 32768, one too many, so one operand has to stay within -127..127.
  EXPECT_EQ(out[0], -128.0f * 127.0f * 32.0f);
  MatrixVectorProductInt8(low.data(), 32, 1, 1, high.data(), 1.0f, out);
  EXPECT_EQ(out[0], -128.0f * 127.0f * 32.0f);
}

TEST(QuantizedKernelsTest, EmptyInnerLengthGivesZeros) {
  const uint8_t none[1] = {0};
  // The 5s show which entries get written: an empty sum still has to store 0 / 2 = 0 in each of
  // the three outputs.
  float out[3] = {5, 5, 5}, neon[3] = {5, 5, 5};
  MatrixVectorProductUint8(none, 0, 3, 7, 1, none, 7, 2.0f, out);
  RowDotProductsUint8Neon(none, 7, none, 0, 3, 7, 2.0f, neon, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i], 0.0f);
    EXPECT_EQ(neon[i], 0.0f);
  }
  float sums[3] = {5, 5, 5};
  // With the transposed flag clear the output length is n = 2, and there are no rows to add, so
  // two zeros are stored and the third entry keeps its 5.
  MatrixVectorProductUint8(none, 2, 0, 7, 0, none, 7, 2.0f, sums);  // rows 0, n 2
  EXPECT_EQ(sums[0], 0.0f);
  EXPECT_EQ(sums[1], 0.0f);
  EXPECT_EQ(sums[2], 5.0f);
  float untouched = 5;
  MatrixVectorProductUint8(none, 0, 3, 7, 0, none, 7, 2.0f, &untouched);  // n 0: nothing
  EXPECT_EQ(untouched, 5.0f);
}

// Row dots and weighted row sums of random codes at awkward lengths, misaligned rows, with
// offsets large enough to wrap: NEON equals portable, both equal the int64 oracle mod 2^32.
TEST(QuantizedKernelsTest, NeonEqualsPortableAndTheOracle) {
  std::mt19937 rng(2016);
  std::uniform_int_distribution<int> code(0, 255), signed_code(-127, 127);
  // With 1 << 20 a single product is already near 2^40 / 3, past 32 bits, so this case passes only
  // if the kernels and the oracle wrap alike.
  const int32_t offsets[] = {0, -128, 77, 1 << 20};
  for (int n : {1, 3, 4, 8, 15, 16, 17, 37, 64}) {
    for (int rows : {1, 2, 5}) {
      for (int32_t offset : offsets) {
        // One leading byte, the matrix, one gap byte, then the vector. The vector has n codes for
        // the row dots but one per row for the weighted sums, so it needs the larger of the two;
        // with n = 1 and rows = 5 that is 5.
        std::vector<uint8_t> storage(1 + n * rows + 1 + std::max(n, rows));
        for (auto& v : storage) v = static_cast<uint8_t>(code(rng));
        const uint8_t* w = storage.data() + 1;  // rows start off any alignment
        const uint8_t* x = w + n * rows + 1;
        std::vector<float> port(std::max(n, rows)), neon(std::max(n, rows));
        // Row dots: x has n codes.
        ::qel::quantized_internal::RowDots<uint8_t>(x, offset, w, n, rows, -offset / 3, 3.0f,
                                                    port.data(), 1);
        RowDotProductsUint8Neon(x, offset, w, n, rows, -offset / 3, 3.0f, neon.data(), 1);
        for (int r = 0; r < rows; ++r) {
          int64_t sum = 0;
          for (int i = 0; i < n; ++i) {
            // The call passes -offset / 3 and this line subtracts offset / 3. They agree because
            // integer division drops the fraction toward zero either way: for -128 both add 42.
            sum += (int64_t{w[r * n + i]} - offset / 3) * (int64_t{x[i]} + offset);
          }
          ASSERT_EQ(port[r], Oracle(sum, 3.0f)) << n << " " << rows << " " << offset;
          ASSERT_EQ(neon[r], port[r]);
        }
        // Weighted row sums: x has `rows` codes.
        ::qel::quantized_internal::WeightedRowSum<uint8_t>(w, n, rows, offset, x, -offset, 3.0f,
                                                           port.data(), 1);
        WeightedRowSumUint8Neon(w, n, rows, offset, x, -offset, 3.0f, neon.data(), 1);
        for (int j = 0; j < n; ++j) {
          int64_t sum = 0;
          for (int i = 0; i < rows; ++i) {
            sum += (int64_t{w[i * n + j]} + offset) * (int64_t{x[i]} - offset);
          }
          ASSERT_EQ(port[j], Oracle(sum, 3.0f));
          ASSERT_EQ(neon[j], port[j]);
        }
      }
      std::vector<int8_t> codes(1 + n * rows + std::max(n, rows));
      for (auto& v : codes) v = static_cast<int8_t>(signed_code(rng));
      const int8_t* w8 = codes.data() + 1;
      const int8_t* x8 = w8 + n * rows;
      std::vector<float> port(std::max(n, rows)), neon(std::max(n, rows));
      ::qel::quantized_internal::RowDots<int8_t>(x8, 0, w8, n, rows, 0, 1.5f, port.data(), 1);
      RowDotProductsInt8Neon(x8, w8, n, rows, 1.5f, neon.data(), 1);
      for (int r = 0; r < rows; ++r) ASSERT_EQ(neon[r], port[r]) << n;
      ::qel::quantized_internal::WeightedRowSum<int8_t>(w8, n, rows, 0, x8, 0, 1.5f,
                                                        port.data(), 1);
      WeightedRowSumInt8Neon(w8, n, rows, x8, 1.5f, neon.data(), 1);
      for (int j = 0; j < n; ++j) ASSERT_EQ(neon[j], port[j]) << n;
    }
  }
}

// Matrix by matrix in all four transpose settings against a triple loop over op(S_A) op(S_B).
TEST(QuantizedKernelsTest, MatrixMatrixAgainstTripleLoop) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> code(0, 255);
  struct Shape {
    int m, k, n;
  };
  for (const Shape shape : {Shape{5, 37, 3}, Shape{21, 19, 4}, Shape{16, 8, 1}}) {
    const int m = shape.m, k = shape.k, n = shape.n;
    for (int ta = 0; ta < 2; ++ta) {
      for (int tb = 0; tb < 2; ++tb) {
        // op(S_A) is m x k: S_A is k x m (a_n = k... see runs below) or m x k.
        const int a_n = ta ? k : m, a_rows = ta ? m : k;
        const int b_n = tb ? n : k, b_rows = tb ? k : n;
        std::vector<uint8_t> a(a_n * a_rows), b(b_n * b_rows);
        for (auto& v : a) v = static_cast<uint8_t>(code(rng));
        for (auto& v : b) v = static_cast<uint8_t>(code(rng));
        auto sa = [&](int i, int j) { return int64_t{a[j * a_n + i]}; };  // S_A(i, j)
        auto sb = [&](int i, int j) { return int64_t{b[j * b_n + i]}; };
        std::vector<float> port(m * n), neon(m * n);
        MatrixMatrixProductUint8(ta, tb, a.data(), a_n, a_rows, -3, b.data(), b_n, b_rows, 5, 4.0f,
                                 port.data());
        MatrixMatrixProductUint8Neon(ta, tb, a.data(), a_n, a_rows, -3, b.data(), b_n, b_rows, 5,
                                     4.0f, neon.data());
        for (int i = 0; i < m; ++i) {
          for (int j = 0; j < n; ++j) {
            int64_t sum = 0;
            for (int t = 0; t < k; ++t) {
              const int64_t av = ta ? sa(t, i) : sa(i, t);
              const int64_t bv = tb ? sb(j, t) : sb(t, j);
              sum += (av - 3) * (bv + 5);
            }
            // The product is stored by columns of m entries, so with m = 5 the element (2, 1) sits
            // at 2 + 1 x 5 = 7.
            EXPECT_EQ(port[i + j * m], Oracle(sum, 4.0f)) << ta << tb << " " << i << "," << j;
            EXPECT_EQ(neon[i + j * m], port[i + j * m]);
          }
        }
      }
    }
  }
}

// The by-columns routine serves transpose_a set and the by-rows routine transpose_a clear;
// each, called on its own for both element types, gives the triple-loop product.
TEST(QuantizedKernelsTest, ByColumnsAndByRowsRoutinesGiveTheTripleLoopProduct) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> code(0, 255), signed_code(-127, 127);
  const int m = 6, k = 21, n = 5;
  for (int ta = 0; ta < 2; ++ta) {
    for (int tb = 0; tb < 2; ++tb) {
      const int a_n = ta ? k : m, a_rows = ta ? m : k;
      const int b_n = tb ? n : k, b_rows = tb ? k : n;
      std::vector<uint8_t> a(a_n * a_rows), b(b_n * b_rows);
      std::vector<int8_t> a8(a.size()), b8(b.size());
      for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint8_t>(code(rng));
        a8[i] = static_cast<int8_t>(signed_code(rng));
      }
      for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(code(rng));
        b8[i] = static_cast<int8_t>(signed_code(rng));
      }
      std::vector<float> c(m * n), c8(m * n);
      if (ta) {
        MatrixMatrixByColumnsUint8Neon(tb, a.data(), a_n, a_rows, 7, b.data(), b_n, b_rows, -2,
                                       3.0f, c.data());
        MatrixMatrixByColumnsInt8Neon(tb, a8.data(), a_n, a_rows, b8.data(), b_n, b_rows, 3.0f,
                                      c8.data());
      } else {
        MatrixMatrixByRowsUint8Neon(tb, a.data(), a_n, a_rows, 7, b.data(), b_n, b_rows, -2,
                                    3.0f, c.data());
        MatrixMatrixByRowsInt8Neon(tb, a8.data(), a_n, a_rows, b8.data(), b_n, b_rows, 3.0f,
                                   c8.data());
      }
      for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
          int64_t sum = 0, sum8 = 0;
          for (int t = 0; t < k; ++t) {
            // For (2, 3) this is 2 x 21 + 3 = 45 with transpose_a set, where a_n = 21, and 3 x 6 +
            // 2 = 20 with it clear, where a_n = 6.
            const int ai = ta ? i * a_n + t : t * a_n + i;  // op(S_A)(i, t)
            const int bi = tb ? t * b_n + j : j * b_n + t;  // op(S_B)(t, j)
            sum += (int64_t{a[ai]} + 7) * (int64_t{b[bi]} - 2);
            sum8 += int64_t{a8[ai]} * int64_t{b8[bi]};
          }
          EXPECT_EQ(c[i + j * m], Oracle(sum, 3.0f)) << ta << tb << " " << i << "," << j;
          EXPECT_EQ(c8[i + j * m], Oracle(sum8, 3.0f)) << ta << tb << " " << i << "," << j;
        }
      }
    }
  }
}

// gemmlowp keeps its thread limit in global state, so each test here sets it to 1 first instead of
// depending on which test ran before.
class QuantizedMatMulTest : public ::testing::Test {
 protected:
  void SetUp() override { gemmlowp::eight_bit_int_gemm::SetMaxNumThreads(1); }
};

TEST_F(QuantizedMatMulTest, WorkedCases) {
  // Code 255 of [0, 1] stands for 1, and each output adds up K = 4 products of 1 by 1. The result
  // starts at -1, so an entry left out would show.
  std::vector<uint8_t> a(4 * 2, 255), b(4 * 3, 255);
  std::vector<float> c(6, -1.0f);
  QuantizedMatMul(false, false, false, 2, 3, 4, a.data(), 0, 1, b.data(), 0, 1, c.data(), 1);
  for (float v : c) EXPECT_EQ(v, 4.0f);
  // The code 128 of [-1, 1] stands for 0.
  std::vector<uint8_t> zeros(4 * 2, 128);
  QuantizedMatMul(false, false, false, 2, 3, 4, zeros.data(), -1, 1, b.data(), 0, 1, c.data(), 1);
  for (float v : c) EXPECT_EQ(v, 0.0f);
  // Types other than 1 and 2 leave C alone.
  for (int type : {0, 3}) {
    std::vector<float> untouched(6, 9.0f);
    QuantizedMatMul(false, false, false, 2, 3, 4, a.data(), 0, 1, b.data(), 0, 1,
                    untouched.data(), type);
    neon::QuantizedMatMul(true, false, false, 2, 3, 8, a.data(), 0, 1, b.data(), 0, 1,
                          untouched.data(), type);
    EXPECT_EQ(untouched, std::vector<float>(6, 9.0f));
  }
  // int8 divisor 63.5 * 31.75 = 2016.125: one code of 1 times one code of 1.
  const uint8_t one = 1;
  float product = 0;
  // An int8 scale is 127 over the larger magnitude of the range: 127 / 2 for [-2, 1] and 127 / 4
  // for [0, 4].
  QuantizedMatMul(false, false, false, 1, 1, 1, &one, -2, 1, &one, 0, 4, &product, 2);
  EXPECT_EQ(product, 1.0f / 2016.125f);
}

// Codes made by the quantizer, multiplied, against the float product of their values.
struct Dims {
  // The order is m, n, k, unlike Shape above, which has k in the middle; Dims{1, 4, 9} is a 1 x 9
  // by 9 x 4 product.
  int m, n, k;
};

TEST_F(QuantizedMatMulTest, EveryStorageOrderAgainstDequantizedProduct) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (const Dims d : {Dims{1, 4, 9}, Dims{6, 1, 9}, Dims{5, 3, 37}, Dims{4, 4, 8}}) {
    for (int type : {QUANTIZED_UINT8, QUANTIZED_INT8}) {
      for (int bits = 0; bits < 8; ++bits) {
        const bool ta = bits & 1, tb = bits & 2, tc = bits & 4;
        // Logical op(A) (m x k) and op(B) (k x n) values, quantized, then stored as asked.
        std::vector<float> av(d.m * d.k), bv(d.k * d.n);
        for (auto& v : av) v = value(rng);
        for (auto& v : bv) v = value(rng);
        std::vector<uint8_t> aq(av.size()), bq(bv.size());
        QuantizeWithRangePortable(av.data(), av.size(), aq.data(), type, -1, 1);
        QuantizeWithRangePortable(bv.data(), bv.size(), bq.data(), type, -1, 1);
        std::vector<float> ad(av.size()), bd(bv.size());
        // Expected values come from the decoded codes, not from the random floats, so quantization
        // error is the same on both sides and the 1e-4 below has to cover no more than float
        // rounding.
        Dequantize(aq.data(), aq.size(), -1, 1, ad.data(), type);
        Dequantize(bq.data(), bq.size(), -1, 1, bd.data(), type);
        // Storage: element (i, j) of an R x C matrix stored column-major at i + j R, row-major
        // at i C + j; a transposed operand is stored as its transpose.
        auto place = [tc](int i, int j, int rows, int cols) { return tc ? i * cols + j : i + j * rows; };
        std::vector<uint8_t> as(aq.size()), bs(bq.size());
        for (int i = 0; i < d.m; ++i) {
          for (int t = 0; t < d.k; ++t) {
            // A transposed operand swaps both the indices and the dimensions. With m = 5, k = 37
            // and column-major storage, element (i, t) of op(A) lands at t + 37 i.
            as[ta ? place(t, i, d.k, d.m) : place(i, t, d.m, d.k)] = aq[i * d.k + t];
          }
        }
        for (int t = 0; t < d.k; ++t) {
          for (int j = 0; j < d.n; ++j) {
            bs[tb ? place(j, t, d.n, d.k) : place(t, j, d.k, d.n)] = bq[t * d.n + j];
          }
        }
        std::vector<float> c(d.m * d.n), cn(d.m * d.n);
        QuantizedMatMul(ta, tb, tc, d.m, d.n, d.k, as.data(), -1, 1, bs.data(), -1, 1, c.data(),
                        type);
        neon::QuantizedMatMul(ta, tb, tc, d.m, d.n, d.k, as.data(), -1, 1, bs.data(), -1, 1,
                              cn.data(), type);
        for (int i = 0; i < d.m; ++i) {
          for (int j = 0; j < d.n; ++j) {
            double expected = 0;
            for (int t = 0; t < d.k; ++t) expected += double{ad[i * d.k + t]} * bd[t * d.n + j];
            const float got = c[place(i, j, d.m, d.n)];
            EXPECT_NEAR(got, expected, 1e-4) << type << " bits " << bits << " " << i << "," << j;
            // Equality is not demanded here, because with bits equal to 1 and uint8 codes the NEON
            // copy may take the gemmlowp route.
            EXPECT_NEAR(cn[place(i, j, d.m, d.n)], got, 1e-5f * (1 + std::fabs(got)));
          }
        }
      }
    }
  }
}

// The range [3, 3] gives scale -2550, offset -7650 and codes of 0. The sum is 3 x (-7650 x 255) =
// -5852250 and the divisor -2550 x 255 = -650250, so the signs cancel and the product is 9.
TEST_F(QuantizedMatMulTest, ZeroRangeStaysConsistentWithTheQuantizer) {
  const float in[3] = {3.0f, 3.0f, 3.0f};
  uint8_t codes[3];
  QuantizeWithRangePortable(in, 3, codes, QUANTIZED_UINT8, 3.0f, 3.0f);
  uint8_t b[3];
  const float ones[3] = {1, 1, 1};
  QuantizeWithRangePortable(ones, 3, b, QUANTIZED_UINT8, 0.0f, 1.0f);
  float c = 0;
  QuantizedMatMul(true, false, false, 1, 1, 3, codes, 3.0f, 3.0f, b, 0.0f, 1.0f, &c, 1);
  EXPECT_NEAR(c, 9.0f, 1e-3f);
}

TEST_F(QuantizedMatMulTest, SingleRowMatchesTheMatrixMatrixPath) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> code(0, 255);
  std::vector<uint8_t> a(9), b(9 * 4);
  for (auto& v : a) v = static_cast<uint8_t>(code(rng));
  for (auto& v : b) v = static_cast<uint8_t>(code(rng));
  std::vector<float> front(4), direct(4);
  QuantizedMatMul(false, false, false, 1, 4, 9, a.data(), -1, 2, b.data(), 0, 3, front.data(), 1);
  // Both scales are 255 / 3 = 85, so the offset of A is -85 and the divisor 85 x 85 = 7225. They
  // must come out the same as inside QuantizedMatMul, or the exact comparison below fails.
  const float sa = 255.0f / 3.0f, sb = 255.0f / 3.0f;
  const int32_t oa = static_cast<int32_t>(roundf(sa * -1.0f)), ob = 0;
  MatrixMatrixProductUint8(false, false, a.data(), 1, 9, oa, b.data(), 9, 4, ob, sa * sb,
                           direct.data());
  EXPECT_EQ(front, direct);
}

// transpose_a-only uint8 products with 8 <= K <= 2048 go to gemmlowp in the NEON copy; the
// multiplier form may differ from the kernels' division in the last bits.
TEST_F(QuantizedMatMulTest, GemmlowpRouteOnlyBetweenDepths8And2048) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> code(0, 255);
  const int m = 6, n = 3;
  for (int k : {7, 8, 2048, 2049}) {
    std::vector<uint8_t> a(m * k), b(k * n);
    for (auto& v : a) v = static_cast<uint8_t>(code(rng));
    for (auto& v : b) v = static_cast<uint8_t>(code(rng));
    const float a_min = -0.5f, a_max = 1.5f, b_min = -1.0f, b_max = 1.0f;
    std::vector<float> portable(m * n), neon(m * n), library(m * n);
    QuantizedMatMul(true, false, false, m, n, k, a.data(), a_min, a_max, b.data(), b_min, b_max,
                    portable.data(), 1);
    neon::QuantizedMatMul(true, false, false, m, n, k, a.data(), a_min, a_max, b.data(), b_min,
                          b_max, neon.data(), 1);
    const float sa = 255.0f / (a_max - a_min), sb = 255.0f / (b_max - b_min);
    // B transposed times A is the transpose of A transposed times B. With the operands swapped and
    // the result transposed, the library therefore fills the same m x n column-major layout as the
    // other two calls.
    gemmlowp::eight_bit_int_gemm::EightBitIntGemm(
        true, false, true, n, m, k, b.data(), static_cast<int32_t>(roundf(sb * b_min)), k,
        a.data(), static_cast<int32_t>(roundf(sa * a_min)), k, library.data(),
        ((a_max - a_min) / 255.0f) * ((b_max - b_min) / 255.0f), m,
        gemmlowp::eight_bit_int_gemm::BitDepthSetting::A8B8);
    const bool routed = k >= 8 && k <= 2048;
    for (int i = 0; i < m * n; ++i) {
      if (routed) {
        // On the route the output must match a direct library call to the bit, which also pins the
        // offsets and the multiplier. The portable result needs a tolerance, because multiplying
        // by a rounded factor is not the same as dividing.
        EXPECT_EQ(neon[i], library[i]) << k;
        EXPECT_NEAR(neon[i], portable[i], 1e-5f * (1 + std::fabs(portable[i]))) << k;
      } else {
        EXPECT_EQ(neon[i], portable[i]) << k;
      }
    }
  }
}

}  // namespace
}  // namespace qel
