/*
 * Runs the matrix kernels on small blocks and compares them with plain scalar loops, mostly for
 * exact equality. Float addition depends on its order, so SumReference and Operands::Ordered spell
 * out the order in which sums must be formed, and a kernel that adds differently fails even if its
 * result is close. Shapes are chosen around groups of four columns, which go through vector code,
 * and the leftover columns after them. Buffer surrounds a block with spare cells so that stray
 * writes can be seen, while DenseBlock wraps plain arrays where that is not needed.
 */
#include "speech/utils/neon_kernels.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "speech/utils/matrix_block.h"

namespace qel {
namespace {

// A rows x columns block inside a larger buffer (offset rows and columns, wider stride), so
// that stride and first-row/column handling is exercised. Values avoid denormals.
class Buffer {
 public:
  // The same seed gives the same contents; tests pass different seeds to get unrelated operands.
  Buffer(int rows, int columns, uint32_t seed, float low = -4.0f, float high = 4.0f)
      : rows_(rows), columns_(columns), data_(static_cast<size_t>(rows + 2) * Stride()) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(low, high);
    for (float& v : data_) v = value(rng);
  }
  // Three spare columns lie before the block and two after it.
  int Stride() const { return columns_ + 5; }
  // The block starts at row 1, column 3, with one spare row above and one below. For 2 x 4 the
  // stride is 9, the buffer has 4 * 9 = 36 floats and element (0, 0) is at index 12.
  MatrixBlock Block() { return MatrixBlock{data_.data(), Stride(), 0, 3, 1, columns_, rows_}; }
  std::vector<float>& data() { return data_; }

 private:
  // Must stay declared before data_, whose size is computed through Stride() from columns_.
  int rows_, columns_;
  std::vector<float> data_;
};

struct ShapeCase {
  int rows, columns;
};
// Widths 1 and 3 have leftover columns only, 4 and 8 have whole groups only, and 7 and 37 have
// both (4 + 3 and 36 + 1).
const ShapeCase kShapes[] = {{1, 1}, {3, 7}, {2, 4}, {5, 37}, {4, 8}, {1, 3}};

// Wraps every routine in one three-block signature, with unary ones ignoring the second block, and
// demands results bit-equal in value to the scalar formula. Inputs lie between -4 and 4, so the
// limits on large arguments are left to ActivationClampEdges.
TEST(NeonKernelsTest, ElementwiseMatchesScalarFormulasExactly) {
  using Binary = std::function<void(const MatrixBlock&, const MatrixBlock&, const MatrixBlock&)>;
  struct Case {
    const char* name;
    Binary routine;
    std::function<float(float, float)> formula;
  };
  const Case cases[] = {
      {"Add", Add, [](float a, float b) { return a + b; }},
      {"Multiply", Multiply, [](float a, float b) { return a * b; }},
      {"Maximum", Maximum, [](float a, float b) { return a > b ? a : b; }},
      {"OneMinus", [](auto& x, auto&, auto& o) { OneMinus(x, o); },
       [](float a, float) { return 1.0f - a; }},
      {"MinScalar", [](auto& x, auto&, auto& o) { MinScalar(x, 0.25f, o); },
       [](float a, float) { return a < 0.25f ? a : 0.25f; }},
      {"MaxScalar", [](auto& x, auto&, auto& o) { MaxScalar(x, 0.0f, o); },
       [](float a, float) { return a > 0.0f ? a : 0.0f; }},
      {"SubtractScalar", [](auto& x, auto&, auto& o) { SubtractScalar(x, 1.5f, o); },
       [](float a, float) { return a - 1.5f; }},
      {"Sigmoid", [](auto& x, auto&, auto& o) { Sigmoid(x, o); },
       [](float a, float) { return 1.0f / (1.0f + expf(-a)); }},
      {"Tanh", [](auto& x, auto&, auto& o) { Tanh(x, o); },
       [](float a, float) {
         // Written through the exponential rather than tanhf, whose rounding may differ in the
         // last bit.
         const float e = expf(2.0f * a);
         return (e - 1.0f) / (e + 1.0f);
       }},
      {"Exp", [](auto& x, auto&, auto& o) { Exp(x, o); }, [](float a, float) { return expf(a); }},
      {"Copy", [](auto& x, auto&, auto& o) { Copy(x, o); }, [](float a, float) { return a; }},
  };
  for (const auto& shape : kShapes) {
    for (const auto& c : cases) {
      Buffer a(shape.rows, shape.columns, 1), b(shape.rows, shape.columns, 2),
          out(shape.rows, shape.columns, 3);
      // Snapshot of the whole buffer, spare cells included, from before the routine runs.
      const std::vector<float> before = out.data();
      c.routine(a.Block(), b.Block(), out.Block());
      const MatrixBlock ab = a.Block(), bb = b.Block(), ob = out.Block();
      for (int i = 0; i < shape.rows; ++i) {
        for (int j = 0; j < shape.columns; ++j) {
          ASSERT_EQ(ob.At(i, j), c.formula(ab.At(i, j), bb.At(i, j)))
              << c.name << " " << shape.rows << "x" << shape.columns << " at " << i << "," << j;
          // Puts the old value back once an element is checked. The address difference is its
          // index in the buffer, so after the loops any remaining difference from the snapshot is
          // a write outside the block.
          ob.At(i, j) = before[&ob.At(i, j) - out.data().data()];
        }
      }
      EXPECT_EQ(out.data(), before) << c.name << " wrote outside its block";
    }
  }
}

TEST(NeonKernelsTest, InPlaceAndColumnMajorAndSetZero) {
  Buffer a(3, 6, 4);
  const std::vector<float> original = a.data();
  // Both inputs and the output are the same block, so each element must be read before it is
  // overwritten.
  Add(a.Block(), a.Block(), a.Block());
  const MatrixBlock block = a.Block();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 6; ++j) {
      const float was = original[&block.At(i, j) - a.data().data()];
      EXPECT_EQ(block.At(i, j), was + was);
    }
  }
  // b holds a 3 x 6 block stored column by column.
  std::vector<float> columns(6 * 4);
  for (size_t k = 0; k < columns.size(); ++k) columns[k] = static_cast<float>(k) * 0.5f;
  // Row stride 0 and column stride 4 mark column-by-column storage. The block starts at row 1, so
  // each column has one spare cell: element (2, 1) is at 1 * 4 + 1 + 2 = 7 and holds 3.5.
  const MatrixBlock b{columns.data(), 0, 4, 0, 1, 6, 3};
  Buffer out(3, 6, 5);
  AddColumnMajor(a.Block(), b, out.Block());
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(out.Block().At(i, j), block.At(i, j) + columns[j * 4 + 1 + i]);
    }
  }
  SetZero(out.Block());
  EXPECT_TRUE(IsZero(out.Block()));
}

// Large arguments are limited before the exponential. Without that, Sigmoid(-1000) would be 1 / (1
// + infinity) = 0, and Tanh(100) would divide infinity by infinity and give NaN. With six columns
// the first four values form a vector group, and 50 and -30 are the leftovers, so both paths meet
// a large argument.
TEST(NeonKernelsTest, ActivationClampEdges) {
  float in[6] = {100.0f, 30.0f, -1000.0f, 0.0f, 50.0f, -30.0f};
  float sig[6], tanh_out[6];
  Sigmoid(DenseBlock(in, 1, 6), DenseBlock(sig, 1, 6));
  Tanh(DenseBlock(in, 1, 6), DenseBlock(tanh_out, 1, 6));
  EXPECT_EQ(sig[0], sig[1]);
  EXPECT_EQ(sig[2], 1.0f / (1.0f + expf(30.0f)));
  EXPECT_NE(sig[2], 0.0f);
  EXPECT_EQ(tanh_out[3], 0.0f);
  // Needed besides the comparison above, because -0.0f also equals 0.0f.
  EXPECT_FALSE(std::signbit(tanh_out[3]));
  EXPECT_EQ(tanh_out[4], tanh_out[1]);
  // Alone in a vector group too.
  float four[4] = {100.0f, 30.0f, 0.0f, 50.0f}, out4[4];
  Tanh(DenseBlock(four, 1, 4), DenseBlock(out4, 1, 4));
  EXPECT_EQ(out4[0], out4[1]);
  EXPECT_EQ(out4[2], 0.0f);
}

// Zero is decided by value, not by bit pattern: -0.0f counts as zero, while 1e-30f and NaN do not.
// The NaN is the last element of a 2 x 6 block, so a scan that stops early would miss it.
TEST(NeonKernelsTest, IsZeroCases) {
  struct Case {
    std::vector<float> values;
    int rows;
    bool zero;
  };
  const Case cases[] = {
      {{-0.0f, -0.0f, -0.0f, -0.0f, -0.0f}, 1, true},
      {{}, 0, true},
      {{0, 0, 0, 0, 0, 0, 0, 1e-30f}, 1, false},  // tail column
      {{0, 0, 1, 0, 0, 0}, 1, false},             // vector group
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, NAN}, 2, false},
  };
  for (const auto& c : cases) {
    std::vector<float> v = c.values;
    // With no rows the width cannot be derived by division, so 3 stands in; the block is empty
    // either way.
    const int columns = c.rows == 0 ? 3 : static_cast<int>(v.size()) / c.rows;
    EXPECT_EQ(IsZero(DenseBlock(v.data(), c.rows, columns)), c.zero) << v.size();
  }
}

// The kernels leave the x87 registers free: on x86 an MMX instruction not followed by EMMS
// leaves them marked in use, and the long double arithmetic after it (std::random's, for one)
// gives NaN.
TEST(NeonKernelsTest, LongDoubleArithmeticStillWorksAfterTheKernels) {
  std::vector<float> v = {0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(IsZero(DenseBlock(v.data(), 2, 4)));
  v[5] = 1;
  EXPECT_FALSE(IsZero(DenseBlock(v.data(), 2, 4)));
  // volatile makes the addition happen at run time, after the kernels, instead of being folded by
  // the compiler.
  volatile long double three = 3.0L;
  volatile long double four = 4.0L;
  const long double sum = three + four;
  EXPECT_EQ(static_cast<double>(sum), 7.0);
}

// The count limits the columns that are touched: with 5 of 7, columns 5 and 6 of the output keep
// their old contents. The count of 5 also covers one group of four and one leftover.
TEST(NeonKernelsTest, ScaleColumnsBoundedByN) {
  Buffer x(2, 7, 6), out(2, 7, 7);
  const std::vector<float> before = out.data();
  const float v[7] = {1, 2, 3, 4, 5, 6, 7};
  ScaleColumns(v, 5, x.Block(), out.Block());
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 7; ++j) {
      const float expected =
          j < 5 ? v[j] * x.Block().At(i, j) : before[&out.Block().At(i, j) - out.data().data()];
      EXPECT_EQ(out.Block().At(i, j), expected);
    }
  }
  Buffer y(2, 7, 8), target(2, 7, 9);
  float range[2];
  // The range receives the minimum and maximum of the scaled products, taken before y is added.
  ScaleColumnsAdd(v, 7, x.Block(), y.Block(), target.Block(), range);
  float lo = FLT_MAX, hi = -FLT_MAX;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 7; ++j) {
      const float scaled = v[j] * x.Block().At(i, j);
      lo = std::min(lo, scaled);
      hi = std::max(hi, scaled);
      EXPECT_EQ(target.Block().At(i, j), scaled + y.Block().At(i, j));
    }
  }
  EXPECT_EQ(range[0], lo);
  EXPECT_EQ(range[1], hi);
}

// The stated orders: four lane sums over all rows, then the leftover columns row by row.
float SumReference(const MatrixBlock& x) {
  float lanes[4] = {0, 0, 0, 0};
  // Index of the first leftover column. For 3 x 7 it is 4: each lane adds up three values, one per
  // row, and the nine values of columns 4 to 6 are then added one at a time.
  const int tail = x.columns - x.columns % 4;
  for (int i = 0; i < x.rows; ++i) {
    for (int j = 0; j < tail; ++j) lanes[j % 4] += x.At(i, j);
  }
  // The pairing is part of the order; adding the lanes one after another could round differently.
  float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (int i = 0; i < x.rows; ++i) {
    for (int j = tail; j < x.columns; ++j) sum += x.At(i, j);
  }
  return sum;
}

TEST(NeonKernelsTest, ReductionsFollowTheirOrders) {
  for (const auto& shape : kShapes) {
    Buffer x(shape.rows, shape.columns, 10);
    const MatrixBlock block = x.Block();
    EXPECT_EQ(Sum(block), SumReference(block));
    EXPECT_EQ(MeanValueNeon(block),
              SumReference(block) / static_cast<float>(shape.rows * shape.columns));
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (int i = 0; i < shape.rows; ++i) {
      for (int j = 0; j < shape.columns; ++j) {
        lo = std::min(lo, block.At(i, j));
        hi = std::max(hi, block.At(i, j));
      }
    }
    EXPECT_EQ(MinValueNeon(block), lo);
    EXPECT_EQ(MaxValueNeon(block), hi);
  }
  float none[1] = {0};
  // With nothing to compare, the starting values come back: a minimum of FLT_MAX and a maximum of
  // -FLT_MAX, whether rows or columns are missing.
  EXPECT_EQ(MinValueNeon(DenseBlock(none, 0, 1)), FLT_MAX);
  EXPECT_EQ(MaxValueNeon(DenseBlock(none, 1, 0)), -FLT_MAX);
}

struct ProductCase {
  int r, k, n;
};
// K decides the leftovers of the transposed form: 8, 40 and 64 have none, 1 and 3 are nothing
// else, and the others leave one. N runs from a single column to 70.
const ProductCase kProducts[] = {{1, 1, 1}, {3, 5, 7}, {4, 8, 4}, {2, 37, 9}, {5, 40, 1},
                                 {6, 64, 4}, {1, 3, 13}, {7, 9, 45}, {4, 33, 20}, {3, 17, 70}};

// B is R x K (row blocks), A is K x N, given row by row and column by column.
struct Operands {
  explicit Operands(const ProductCase& c)
      : shape(c), b(c.r * c.k), a(c.k * c.n), a_columns(c.k * c.n) {
    // The seed comes from the shape, so both forms of a product are tested on the same numbers.
    std::mt19937 rng(c.r * 1000 + c.k * 10 + c.n);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (float& v : b) v = value(rng);
    for (float& v : a) v = value(rng);
    for (int k = 0; k < c.k; ++k) {
      // Stores each column of A contiguously. With K = 5 and N = 7, element (1, 2) moves from a[9]
      // to a_columns[11].
      for (int j = 0; j < c.n; ++j) a_columns[j * c.k + k] = a[k * c.n + j];
    }
  }
  MatrixBlock B() { return DenseBlock(b.data(), shape.r, shape.k); }
  MatrixBlock A() { return DenseBlock(a.data(), shape.k, shape.n); }
  MatrixBlock AColumns() { return MatrixBlock{a_columns.data(), 0, shape.k, 0, 0, shape.n, shape.k}; }
  // The value expected at row r, column j, added up in the order required of the kernel. The plain
  // form is one running sum over k. The transposed form keeps four sums by k % 4, joins them in
  // pairs and then adds the leftovers: with K = 5, k = 4 is added last.
  float Ordered(int r, int j, bool transposed) const {
    if (!transposed) {
      float sum = 0.0f;
      for (int k = 0; k < shape.k; ++k) sum += b[r * shape.k + k] * a[k * shape.n + j];
      return sum;
    }
    float p[4] = {0, 0, 0, 0};
    const int groups = shape.k - shape.k % 4;
    for (int k = 0; k < groups; ++k) p[k % 4] += b[r * shape.k + k] * a[k * shape.n + j];
    float sum = (p[0] + p[1]) + (p[2] + p[3]);
    for (int k = groups; k < shape.k; ++k) sum += b[r * shape.k + k] * a[k * shape.n + j];
    return sum;
  }
  ProductCase shape;
  std::vector<float> b, a, a_columns;
};

// Ordered checks the rounding and Eigen the mathematics. Eigen chooses its own summation order, so
// it is compared with a tolerance that grows with K, the number of terms.
TEST(NeonKernelsTest, MatMulBothFormsInTheirOrderAndAgainstEigen) {
  for (const auto& c : kProducts) {
    for (int transposed = 0; transposed < 2; ++transposed) {
      Operands ops(c);
      // Filled with 7 to show that MatMul overwrites its output instead of adding to it.
      std::vector<float> out(c.r * c.n, 7.0f);
      float range[2];
      MatMul(transposed, transposed ? ops.AColumns() : ops.A(), ops.B(),
             DenseBlock(out.data(), c.r, c.n), range);
      // Eigen defaults to column-major storage, so the row-major order has to be named; the maps
      // read the vectors of ops in place.
      Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> eb(
          ops.b.data(), c.r, c.k),
          ea(ops.a.data(), c.k, c.n);
      const Eigen::MatrixXf expected = eb * ea;
      float lo = FLT_MAX, hi = -FLT_MAX;
      for (int r = 0; r < c.r; ++r) {
        for (int j = 0; j < c.n; ++j) {
          const float got = out[r * c.n + j];
          EXPECT_EQ(got, ops.Ordered(r, j, transposed)) << c.r << "x" << c.k << "x" << c.n;
          EXPECT_NEAR(got, expected(r, j), 1e-5f * c.k);
          lo = std::min(lo, got);
          hi = std::max(hi, got);
        }
      }
      EXPECT_EQ(range[0], lo);
      EXPECT_EQ(range[1], hi);

      // Add mode adds the whole sum to C; the range is the product's, not the sum's.
      std::vector<float> acc(c.r * c.n, 100.0f);
      float add_range[2];
      MatMulAdd(transposed, transposed ? ops.AColumns() : ops.A(), ops.B(),
                DenseBlock(acc.data(), c.r, c.n), add_range);
      for (int i = 0; i < c.r * c.n; ++i) EXPECT_EQ(acc[i], 100.0f + out[i]);
      EXPECT_EQ(add_range[0], lo);
      EXPECT_EQ(add_range[1], hi);
      // Refilled because acc now holds the sums from the call above. A null range is allowed and
      // must not change the results.
      std::fill(acc.begin(), acc.end(), -2.0f);
      MatMulAdd(transposed, transposed ? ops.AColumns() : ops.A(), ops.B(),
                DenseBlock(acc.data(), c.r, c.n), nullptr);
      for (int i = 0; i < c.r * c.n; ++i) EXPECT_EQ(acc[i], -2.0f + out[i]);
    }
  }
}

// B has no rows, so there are no products, yet the range is still written: it must replace the
// zeros with the largest float and its negative.
TEST(NeonKernelsTest, EmptyProductRange) {
  float a[4] = {1, 2, 3, 4}, b[1] = {0}, c[4] = {9, 9, 9, 9};
  float range[2] = {0, 0};
  MatMul(0, DenseBlock(a, 2, 2), DenseBlock(b, 0, 2), DenseBlock(c, 0, 2), range);
  EXPECT_EQ(range[0], 3.4028235e38f);
  EXPECT_EQ(range[1], -3.4028235e38f);
  // The same array serves as A, the matrix {1, 2; 3, 4}, and as B, the row {1, 2}. The results are
  // 7 and 10, and c[2] lies past the 1 x 2 output, so it stays 9.
  MatMul(0, DenseBlock(a, 2, 2), DenseBlock(a, 1, 2), DenseBlock(c, 1, 2), nullptr);
  EXPECT_EQ(c[0], 1 * 1 + 2 * 3);
  EXPECT_EQ(c[1], 1 * 2 + 2 * 4);
  EXPECT_EQ(c[2], 9);
}

// ARMv7 NEON flushes denormal results to zero; the scalar tail (VFP) and SIMDe on x86 do not.
TEST(NeonKernelsTest, DenormalsFlushOnlyInArmVectorLanes) {
  // The square, about 1e-40, is below the smallest normal float (about 1.2e-38) but still
  // representable. Five columns give one vector group and one leftover.
  float a[5] = {1e-20f, 1e-20f, 1e-20f, 1e-20f, 1e-20f}, out[5];
  Multiply(DenseBlock(a, 1, 5), DenseBlock(a, 1, 5), DenseBlock(out, 1, 5));
  const float denormal = a[0] * a[0];
  // Ensures that scalar code here keeps denormals; were they flushed, the comparisons below would
  // tell nothing.
  ASSERT_GT(denormal, 0.0f);
#if defined(__arm__)
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0.0f) << i;
#else
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], denormal) << i;
#endif
  EXPECT_EQ(out[4], denormal);
}

}  // namespace
}  // namespace qel
