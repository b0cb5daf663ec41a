// Layers of the inference object per frame against the same work done with other libraries,
// baseline and ours in this binary: the 8-bit LSTM against QuantizeBatches plus gemmlowp's
// EightBitIntGemm on its eight products and the elementwise steps; the float convolution
// against im2col, an Eigen GEMM and the pooling; the float SVDF against an Eigen feature
// GEMV, the memory shift and per-filter dot products.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "eight_bit_int_gemm/eight_bit_int_gemm.h"
#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/layer_factory_table.h"
#include "speech/engines/net/network_config.h"
#include "speech/engines/net/network_config_loader.h"
#include "speech/engines/net/neural_network_inference.h"
#include "speech/utils/quantization_utils.h"
#include "tools/microdata/network_model_writer.h"

namespace {

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The sequence is fixed, so repeated runs work on identical operands. 37 and 101 share no factor,
// so it repeats only after 101 elements and spans -0.05 to about 0.049. For example, i = 0 gives
// -0.05, i = 1 gives 37 / 1010 - 0.05 = -0.0134, and i = 3 wraps to 10 / 1010 - 0.05 = -0.0401.
float ValueAt(size_t i) { return static_cast<float>((i * 37) % 101) / 1010.0f - 0.05f; }

std::vector<float> Values(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = ValueAt(i);
  return v;
}

// Only the byte buffer is filled, with four bytes per float. A caller that needs another setting
// changes it on the result, as BM_Svdf does with the layout of its time matrix.
microdata::MatrixSpec FloatMatrix(size_t elements) {
  microdata::MatrixSpec m;
  const std::vector<float> v = Values(elements);
  m.bytes.resize(elements * 4);
  std::memcpy(m.bytes.data(), v.data(), m.bytes.size());
  return m;
}

// An engine over a network of one layer (input and output) of union type `config_type`, all
// `batch` entries given the same input.
struct OneLayerEngine {
  // The steps depend on each other: the record is parsed into config, the engine is created from
  // config, and the input buffers belong to the engine. `member` is used only inside this
  // constructor, so callers can pass lambdas that capture their locals by reference.
  OneLayerEngine(int32_t config_type, int n_inputs, int n_outputs,
                 const std::function<std::vector<uint8_t>(size_t)>& member, int batch,
                 int threads) {
    // A function-local static is initialized once per process, so the factories are registered by
    // the first network and not again by later ones.
    static const bool registered = [] {
      qel::RegisterPortableLayerFactories();
      qel::RegisterNeonLayerFactories();
      return true;
    }();
    (void)registered;
    bytes = microdata::NetworkConfigRecord(3, static_cast<uint16_t>(n_inputs),
                                           static_cast<uint16_t>(n_outputs), 1,
                                           [&](uint32_t, size_t offset) {
                                             microdata::LayerEntry e;
                                             e.config_type = config_type;
                                             e.layer_mode = 3;
                                             // The layer record is built inside the callback
                                             // because its builder needs the offset, which is
                                             // known only while the network record is being
                                             // assembled.
                                             e.member = member(offset);
                                             return e;
                                           });
    std::unique_ptr<qel::NetworkConfigLoader> reader(speech_data::NewModelReader(&config));
    speech_data::BufferInputStream stream(bytes.data(), bytes.size());
    reader->Load(&stream);
    engine.reset(qel::NeuralNetworkInference::Create(config, batch, threads, 1));
    const std::vector<float> x = Values(static_cast<size_t>(n_inputs));
    // The input is written once, before timing starts, so the measured loop contains no input
    // copy.
    for (int b = 0; b < batch; ++b) std::copy(x.begin(), x.end(), engine->GetInputBuffer(b));
  }
  void Run(benchmark::State& state) {
    if (engine == nullptr) {
      state.SkipWithError("the network was not built");
      return;
    }
    // One iteration is one Compute over the whole batch, so at batch 4 the reported time covers
    // four entries.
    for (auto _ : state) {
      engine->Compute();
      benchmark::DoNotOptimize(engine->GetOutputBuffer(0));
    }
  }
  std::vector<uint8_t> bytes;
  qel::NeuralNetworkConfig config;
  // Declared last so that it is destroyed first, while config and bytes are still alive.
  std::unique_ptr<qel::NeuralNetworkInference> engine;
};

// ---- 8-bit LSTM: inputs k, cells c, no projection, batch n ----

void BM_QuantizedLstm(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), c = static_cast<int>(state.range(1));
  microdata::LstmSettings s;
  s.n_inputs = k;
  s.n_cells = c;
  s.n_outputs = c;
  s.weight_type = 1;
  s.quantization_type = 1;
  OneLayerEngine net(qel::LSTM_CONFIG, k, c,
                     [&](size_t offset) { return microdata::LstmRecord(s, offset); },
                     static_cast<int>(state.range(2)), 1);
  net.Run(state);
}

// Weights are stored with the k (or c) inputs of one cell contiguous. h and cell carry over from
// one iteration to the next, as recurrent state does between frames, while x stays constant.
void BM_QuantizedLstmGemmlowpBaseline(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), c = static_cast<int>(state.range(1));
  const int n = static_cast<int>(state.range(2));
  std::vector<std::vector<uint8_t>> w(4, std::vector<uint8_t>(static_cast<size_t>(c) * k));
  std::vector<std::vector<uint8_t>> r(4, std::vector<uint8_t>(static_cast<size_t>(c) * c));
  for (auto& m : w) {
    // The cast wraps modulo 256: i = 36 gives 255 and i = 37 gives 262 - 256 = 6. As 7 is odd, any
    // 256 consecutive elements cover every byte value.
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(7 * i + 3);
  }
  for (auto& m : r) {
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(7 * i + 3);
  }
  const std::vector<float> x = Values(static_cast<size_t>(n) * k);
  std::vector<float> h(static_cast<size_t>(n) * c, 0.01f), cell(h.size(), 0.0f);
  std::vector<uint8_t> xq(x.size()), hq(h.size());
  std::vector<std::vector<float>> g(4, std::vector<float>(h.size()));
  std::vector<float> product(h.size());
  std::vector<int32_t> active(static_cast<size_t>(n), 1);
  const auto sigmoid = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
  // Keeps gemmlowp on one thread, matching the thread count BM_QuantizedLstm passes to its engine.
  gemmlowp::eight_bit_int_gemm::SetMaxNumThreads(1);
  for (auto _ : state) {
    float lo, hi;
    // x does not change, but it is quantized inside the loop so that each frame pays for it. h
    // does change and must be quantized again before the recurrent products.
    qel::QuantizeBatches(x.data(), n * k, 100.0f, n, active.data(), xq.data(), &lo, &hi, 1);
    qel::QuantizeBatches(h.data(), n * c, 100.0f, n, active.data(), hq.data(), &lo, &hi, 1);
    for (int i = 0; i < 4; ++i) {
      // gemmlowp takes column-major operands, so the transposed flags on the first operand and the
      // result make them row-major, one row per batch entry. The untransposed weights have k
      // contiguous bytes per cell. The offset of -128 maps weight bytes 0..255 to -128..127.
      gemmlowp::eight_bit_int_gemm::EightBitIntGemm(
          true, false, true, n, c, k, xq.data(), 0, k, w[i].data(), -128, k, g[i].data(),
          1.0f / 65025.0f, c, gemmlowp::eight_bit_int_gemm::BitDepthSetting::A8B8);
      gemmlowp::eight_bit_int_gemm::EightBitIntGemm(
          true, false, true, n, c, c, hq.data(), 0, c, r[i].data(), -128, c, product.data(),
          1.0f / 65025.0f, c, gemmlowp::eight_bit_int_gemm::BitDepthSetting::A8B8);
      // The first product overwrites g[i], so nothing is left from the previous frame. The
      // recurrent product goes to a separate buffer and is added here with a constant bias of
      // 0.125.
      for (size_t j = 0; j < product.size(); ++j) g[i][j] += product[j] + 0.125f;
    }
    // g holds the output, cell, forget and input sums in that order. The input and forget gates
    // must read the old cell value, the output gate the new one. With all sums at 0.125 and cell
    // 0, the gates are 0.531, the cell becomes 0.531 * 0.1244 = 0.0661 and h becomes 0.531 *
    // 0.0660 = 0.0350.
    for (size_t j = 0; j < h.size(); ++j) {
      const float i_gate = sigmoid(g[3][j] + 0.01f * cell[j]);
      const float f_gate = sigmoid(g[2][j] + 0.01f * cell[j]);
      cell[j] = f_gate * cell[j] + i_gate * std::tanh(g[1][j]);
      h[j] = sigmoid(g[0][j] + 0.01f * cell[j]) * std::tanh(cell[j]);
    }
    benchmark::DoNotOptimize(h.data());
  }
}

void LstmShapes(benchmark::internal::Benchmark* b) {
  for (int n : {1, 4}) {
    for (int k : {40, 256}) b->Args({k, 256, n});
  }
}
BENCHMARK(BM_QuantizedLstm)->Apply(LstmShapes);
BENCHMARK(BM_QuantizedLstmGemmlowpBaseline)->Apply(LstmShapes);

// ---- float convolution: inputs k, window d, filters f, pooling 3, batch n ----

microdata::ConvolutionSpec ConvolutionOf(int k, int d, int filters) {
  microdata::ConvolutionSpec s;
  s.n_inputs = k;
  s.filter_dimension = d;
  s.n_filters = filters;
  // Window positions are rounded down to whole pools of three. k = 128 and d = 16 give 113
  // positions, cut to 111, hence 37 pools and 37 * 16 = 592 outputs for 16 filters. The divisions
  // must stay integer divisions.
  s.n_convolutions = (k - d + 1) / 3 * 3;
  s.pooling_dimension = 3;
  s.n_outputs = s.n_convolutions / 3 * filters;
  s.filters = FloatMatrix(static_cast<size_t>(d) * filters);
  s.biases = Values(static_cast<size_t>(filters));
  s.input_connection_ids = {0};
  return s;
}

void BM_Convolution(benchmark::State& state) {
  const microdata::ConvolutionSpec s =
      ConvolutionOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                    static_cast<int>(state.range(2)));
  OneLayerEngine net(qel::CONVOLUTION_CONFIG, s.n_inputs, s.n_outputs,
                     [&](size_t offset) { return microdata::ConvolutionRecordOf(s, offset); },
                     static_cast<int>(state.range(3)), 1);
  net.Run(state);
}

void BM_ConvolutionIm2colEigenBaseline(benchmark::State& state) {
  const microdata::ConvolutionSpec s =
      ConvolutionOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                    static_cast<int>(state.range(2)));
  const int n = static_cast<int>(state.range(3));
  const int positions = s.n_convolutions, d = s.filter_dimension, f = s.n_filters;
  // The mapped vector is a temporary that dies at the end of this statement. Declaring w as a
  // matrix copies the data in time; keeping the Map itself would leave it dangling. The same holds
  // for x below.
  const RowMajor w = Eigen::Map<const RowMajor>(Values(size_t(d) * f).data(), d, f);
  const Eigen::RowVectorXf bias = Eigen::Map<const Eigen::RowVectorXf>(s.biases.data(), f);
  const RowMajor x = Eigen::Map<const RowMajor>(Values(size_t(n) * s.n_inputs).data(), n,
                                                s.n_inputs);
  RowMajor patches(n * positions, d), filtered(n * positions, f);
  RowMajor pooled(n, s.n_outputs);
  for (auto _ : state) {
    for (int b = 0; b < n; ++b) {
      // Copies overlapping windows, one step apart, into rows so that a single product filters
      // every position of every batch entry. The last window ends at positions - 1 + d, which is
      // at most k: 110 + 16 = 126 for k = 128.
      for (int c = 0; c < positions; ++c) patches.row(b * positions + c) = x.row(b).segment(c, d);
    }
    filtered.noalias() = patches * w;
    filtered.rowwise() += bias;
    for (int b = 0; b < n; ++b) {
      for (int p = 0; p < positions / 3; ++p) {
        const auto block = filtered.block(b * positions + 3 * p, 0, 3, f);
        // Takes the maximum of three neighbouring positions per filter, then clamps at zero.
        // Rectifying before pooling would give the same result. The f values of one pool are
        // adjacent in the output row.
        pooled.row(b).segment(p * f, f) = block.colwise().maxCoeff().cwiseMax(0.0f);
      }
    }
    benchmark::DoNotOptimize(pooled.data());
  }
}

void ConvolutionShapes(benchmark::internal::Benchmark* b) {
  for (int n : {1, 4}) {
    b->Args({128, 16, 16, n});
    b->Args({256, 32, 32, n});
  }
}
BENCHMARK(BM_Convolution)->Apply(ConvolutionShapes);
BENCHMARK(BM_ConvolutionIm2colEigenBaseline)->Apply(ConvolutionShapes);

// ---- float SVDF: inputs k, outputs o, rank 2, memory m, batch 1 ----

void BM_Svdf(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), o = static_cast<int>(state.range(1));
  const int m = static_cast<int>(state.range(2));
  microdata::SvdfSpec s;
  s.n_inputs = k;
  s.n_outputs = o;
  s.rank = 2;
  s.memory_size = m;
  s.activation = 1;
  s.biases = Values(static_cast<size_t>(o));
  s.input_connection_ids = {0};
  // Rank 2 means two filters per output, hence the factor 2 here and in the time matrix: k = 40, o
  // = 64, m = 8 give 5120 feature weights and 1024 time weights.
  s.features = {FloatMatrix(static_cast<size_t>(k) * o * 2)};
  s.time = FloatMatrix(static_cast<size_t>(o) * 2 * m);
  s.time.layout = 1;
  OneLayerEngine net(qel::SVDF_CONFIG, k, o,
                     [&](size_t offset) { return microdata::SvdfRecordOf(s, offset); }, 1, 1);
  net.Run(state);
}

void BM_SvdfEigenBaseline(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), o = static_cast<int>(state.range(1));
  const int m = static_cast<int>(state.range(2));
  const int filters = 2 * o;
  const RowMajor w = Eigen::Map<const RowMajor>(Values(size_t(k) * filters).data(), k, filters);
  const RowMajor t = Eigen::Map<const RowMajor>(Values(size_t(filters) * m).data(), filters, m);
  const Eigen::RowVectorXf x = Eigen::Map<const Eigen::RowVectorXf>(Values(k).data(), k);
  const Eigen::RowVectorXf bias = Eigen::Map<const Eigen::RowVectorXf>(Values(o).data(), o);
  RowMajor memory = RowMajor::Zero(filters, m);
  Eigen::RowVectorXf a(filters), p(filters), out(o);
  for (auto _ : state) {
    a.noalias() = x * w;
    // Shifts all filters' histories by one slot in a single move, which relies on the row-major
    // layout. Each row's last slot briefly receives the next row's first value, and the column
    // write below replaces it, so that write must follow. The ranges overlap, which rules out
    // memcpy.
    std::memmove(memory.data(), memory.data() + 1, (memory.size() - 1) * sizeof(float));
    memory.col(m - 1) = a.transpose();
    for (int f = 0; f < filters; ++f) p[f] = memory.row(f).dot(t.row(f));
    // Output j sums filters j and o + j, its two ranks, with the bias before clamping at zero.
    out = (bias + p.head(o) + p.tail(o)).cwiseMax(0.0f);
    benchmark::DoNotOptimize(out.data());
  }
}

void SvdfShapes(benchmark::internal::Benchmark* b) {
  b->Args({40, 64, 8});
  b->Args({256, 128, 10});
  b->Args({256, 256, 32});
}
BENCHMARK(BM_Svdf)->Apply(SvdfShapes);
BENCHMARK(BM_SvdfEigenBaseline)->Apply(SvdfShapes);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which runs the benchmarks
// registered above.
BENCHMARK_MAIN();
