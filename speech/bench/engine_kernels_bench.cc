// Quantized products (portable copy and NEON copy, uint8 and int8) against gemmlowp's
// EightBitIntGemm with one thread, and the float products and activations against Eigen
// GEMV/GEMM, at layer shapes: weights M x K stored as M runs of K codes, N frames.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdint>
#include <random>
#include <vector>

#include "eight_bit_int_gemm/eight_bit_int_gemm.h"
#include "speech/utils/neon_kernels.h"
#include "speech/utils/quantization_utils.h"

namespace {

// Seeded from the shape, so the quantized benchmarks and the gemmlowp baseline multiply identical
// codes at the same M, N and K.
struct Operands {
  Operands(int m, int n, int k) : a(static_cast<size_t>(m) * k), b(static_cast<size_t>(k) * n),
                                  c(static_cast<size_t>(m) * n) {
    std::mt19937 rng(m * 31 + n * 7 + k);
    std::uniform_int_distribution<int> code(0, 255);
    for (auto& v : a) v = static_cast<uint8_t>(code(rng));
    for (auto& v : b) v = static_cast<uint8_t>(code(rng) / 2);  // int8-safe as int8 too
  }
  std::vector<uint8_t> a, b;
  std::vector<float> c;
};

// Twelve shapes, with the arguments in the order m, n, k that the benchmarks read back as range(0)
// to range(2). A single frame, n = 1, is the matrix-vector case.
void Shapes(benchmark::internal::Benchmark* b) {
  for (int k : {40, 256, 2048}) {
    for (int m : {64, 512}) {
      for (int n : {1, 4}) b->Args({m, n, k});
    }
  }
}

template <bool kNeonCopy, int kType>
void BM_QuantizedMatMul(benchmark::State& state) {
  const int m = state.range(0), n = state.range(1), k = state.range(2);
  Operands ops(m, n, k);
  gemmlowp::eight_bit_int_gemm::SetMaxNumThreads(1);
  for (auto _ : state) {
    if (kNeonCopy) {
      qel::neon::QuantizedMatMul(true, false, false, m, n, k, ops.a.data(), -1, 1, ops.b.data(),
                                 0, 2, ops.c.data(), kType);
    } else {
      qel::QuantizedMatMul(true, false, false, m, n, k, ops.a.data(), -1, 1, ops.b.data(), 0, 2,
                           ops.c.data(), kType);
    }
    benchmark::DoNotOptimize(ops.c.data());
  }
  // Items are multiply-adds: 64 x 1 x 40 = 2560 per iteration for the smallest shape, 512 x 4 x
  // 2048 = 4194304 for the largest.
  state.SetItemsProcessed(state.iterations() * int64_t{m} * n * k);
}

void BM_GemmlowpBaseline(benchmark::State& state) {
  const int m = state.range(0), n = state.range(1), k = state.range(2);
  Operands ops(m, n, k);
  gemmlowp::eight_bit_int_gemm::SetMaxNumThreads(1);
  for (auto _ : state) {
    // The operands trade places: the frames go in as the left factor and the weights as the right,
    // which gives the N x M transpose of the product. Both are runs of K codes, hence the stride
    // k; the transposed output with stride m keeps the M results of a frame together.
    gemmlowp::eight_bit_int_gemm::EightBitIntGemm(
        true, false, true, n, m, k, ops.b.data(), 0, k, ops.a.data(), -128, k, ops.c.data(),
        1.0f / 65025.0f, m, gemmlowp::eight_bit_int_gemm::BitDepthSetting::A8B8);
    benchmark::DoNotOptimize(ops.c.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{m} * n * k);
}

BENCHMARK_TEMPLATE(BM_QuantizedMatMul, false, 1)->Apply(Shapes);
BENCHMARK_TEMPLATE(BM_QuantizedMatMul, true, 1)->Apply(Shapes);
BENCHMARK_TEMPLATE(BM_QuantizedMatMul, false, 2)->Apply(Shapes);
BENCHMARK_TEMPLATE(BM_QuantizedMatMul, true, 2)->Apply(Shapes);
BENCHMARK(BM_GemmlowpBaseline)->Apply(Shapes);

// The seed is fixed, so at a given shape the qel products and the Eigen baseline get equal values.
struct FloatOperands {
  FloatOperands(int m, int n, int k) : w(static_cast<size_t>(m) * k), x(static_cast<size_t>(k) * n),
                                       y(static_cast<size_t>(m) * n) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-1, 1);
    for (auto& v : w) v = value(rng);
    for (auto& v : x) v = value(rng);
  }
  std::vector<float> w, x, y;
};

// Y (M x N) = W (M x K) X (K x N) with qel::MatMul: B = W, A = X (transposed: X column by
// column, i.e. each frame contiguous).
template <int kTransposed, bool kAdd>
void BM_FloatMatMul(benchmark::State& state) {
  const int m = state.range(0), n = state.range(1), k = state.range(2);
  FloatOperands ops(m, n, k);
  const qel::MatrixBlock b = qel::DenseBlock(ops.w.data(), m, k);
  // Transposed, X is N rows of K values, one frame per row; otherwise it is K rows of N, and a
  // frame's values lie N apart. With n = 1 both describe the same memory.
  const qel::MatrixBlock a = kTransposed ? qel::MatrixBlock{ops.x.data(), 0, k, 0, 0, n, k}
                                         : qel::DenseBlock(ops.x.data(), k, n);
  const qel::MatrixBlock c = qel::DenseBlock(ops.y.data(), m, n);
  for (auto _ : state) {
    if (kAdd) {
      // y isn't cleared between iterations, so a sum builds on the previous one while the amount
      // of work stays the same.
      qel::MatMulAdd(kTransposed, a, b, c, nullptr);
    } else {
      qel::MatMul(kTransposed, a, b, c, nullptr);
    }
    benchmark::DoNotOptimize(ops.y.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{m} * n * k);
}

void BM_EigenBaseline(benchmark::State& state) {
  const int m = state.range(0), n = state.range(1), k = state.range(2);
  FloatOperands ops(m, n, k);
  // The maps view the buffers without copying. The weights need RowMajor because each run of K
  // values is a row; X keeps Eigen's column order, so a frame is contiguous as in the transposed
  // case above.
  Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> w(ops.w.data(), m, k);
  Eigen::Map<Eigen::MatrixXf> x(ops.x.data(), k, n);
  Eigen::Map<Eigen::MatrixXf> y(ops.y.data(), m, n);
  for (auto _ : state) {
    // The column expressions let Eigen take its matrix-vector path. noalias() writes straight into
    // y, without the temporary a product otherwise gets.
    if (n == 1) {
      y.col(0).noalias() = w * x.col(0);  // GEMV
    } else {
      y.noalias() = w * x;  // GEMM
    }
    benchmark::DoNotOptimize(ops.y.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{m} * n * k);
}

BENCHMARK_TEMPLATE(BM_FloatMatMul, 0, false)->Apply(Shapes);
BENCHMARK_TEMPLATE(BM_FloatMatMul, 1, false)->Apply(Shapes);
BENCHMARK_TEMPLATE(BM_FloatMatMul, 1, true)->Apply(Shapes);
BENCHMARK(BM_EigenBaseline)->Apply(Shapes);

template <int kWhich>
void BM_Activation(benchmark::State& state) {
  std::vector<float> x(state.range(0)), y(state.range(0));
  std::mt19937 rng(1);
  // The range covers both the steep middle and the flat ends of the curves: tanh(8) is within 1e-6
  // of 1.
  std::uniform_real_distribution<float> value(-8, 8);
  for (auto& v : x) v = value(rng);
  const qel::MatrixBlock in = qel::DenseBlock(x.data(), 1, x.size());
  const qel::MatrixBlock out = qel::DenseBlock(y.data(), 1, y.size());
  for (auto _ : state) {
    // kWhich is fixed at compile time: 0 and 1 are the qel kernels, and 2 is Eigen's tanh, the
    // baseline for 1.
    if (kWhich == 0) qel::Sigmoid(in, out);
    if (kWhich == 1) qel::Tanh(in, out);
    if (kWhich == 2) {
      Eigen::Map<Eigen::ArrayXf> ex(x.data(), x.size()), ey(y.data(), y.size());
      ey = ex.tanh();
    }
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_Activation, 0)->Arg(512);
BENCHMARK_TEMPLATE(BM_Activation, 1)->Arg(512);
BENCHMARK_TEMPLATE(BM_Activation, 2)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
