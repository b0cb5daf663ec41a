// The dense layer inside the inference object per frame, each against its baseline on the
// same operands in this binary:
// - float weights against Eigen's GEMV (batch 1) or GEMM (batch 4) plus the bias;
// - 8-bit weights against QuantizeBatches plus gemmlowp's EightBitIntGemm plus the bias;
// - a 2048 x 2048 float layer at 1, 2 and 4 threads;
// - a five-layer chain in the engine against the same five products, biases and
//   rectifications called directly (the engine's overhead).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "eight_bit_int_gemm/eight_bit_int_gemm.h"

#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/layer_factory_table.h"
#include "speech/engines/net/network_config_loader.h"
#include "speech/engines/net/neural_network_inference.h"
#include "speech/utils/quantization_utils.h"
#include "tools/microdata/network_model_writer.h"

namespace {

std::vector<float> Values(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
  return v;
}

// A chain of dense layers of widths widths[0] -> widths[1] -> ...: the first is the input
// layer, the last the output layer (one layer is both). Float weights, or 8-bit weights of
// quantization type 1 with `quantized`; rectified linear between layers.
struct ChainNetwork {
  ChainNetwork(const std::vector<int>& widths, int batch, int threads, bool quantized = false) {
    static const bool registered = [] {
      qel::RegisterPortableLayerFactories();
      qel::RegisterNeonLayerFactories();
      return true;
    }();
    (void)registered;
    const auto layers = static_cast<uint32_t>(widths.size() - 1);
    for (uint32_t i = 0; i < layers; ++i) {
      weights.push_back(Values(static_cast<size_t>(widths[i]) * widths[i + 1]));
      biases.push_back(Values(static_cast<size_t>(widths[i + 1])));
    }
    bytes = microdata::NetworkConfigRecord(
        3, static_cast<uint16_t>(widths.front()), static_cast<uint16_t>(widths.back()), layers,
        [&](uint32_t i, size_t offset) {
          microdata::DnnSpec spec;
          spec.n_inputs = widths[i];
          spec.n_outputs = widths[i + 1];
          spec.activation = i + 1 < layers ? qel::RECTIFIED_LINEAR : qel::LINEAR;
          spec.weight_type = quantized ? 1 : 0;
          spec.biases = biases[i];
          spec.input_connection_ids = {static_cast<int16_t>(i)};
          microdata::MatrixSpec m;
          m.storage = spec.weight_type;
          if (quantized) {
            m.quantization_type = 1;
            m.bytes.resize(weights[i].size());
            const int32_t active[1] = {1};
            qel::QuantizeBatches(weights[i].data(), static_cast<int>(weights[i].size()), 100.0f,
                                 1, active, m.bytes.data(), &m.range_min, &m.range_max, 1);
          } else {
            m.bytes.resize(weights[i].size() * 4);
            std::memcpy(m.bytes.data(), weights[i].data(), m.bytes.size());
          }
          spec.matrices = {m};
          microdata::LayerEntry e;
          e.id = static_cast<int16_t>(i);
          e.layer_mode = layers == 1 ? 3 : i == 0 ? 1 : i + 1 == layers ? 2 : 0;
          if (i + 1 < layers) {
            e.connections = {{static_cast<int16_t>(i + 1), static_cast<int16_t>(i + 1)}};
          }
          e.member = microdata::DnnRecordOf(spec, offset);
          return e;
        });
    std::unique_ptr<qel::NetworkConfigLoader> reader(speech_data::NewModelReader(&config));
    speech_data::BufferInputStream stream(bytes.data(), bytes.size());
    if (reader->Load(&stream) != 2) return;  // 2: read and brought up to date
    engine.reset(qel::NeuralNetworkInference::Create(config, batch, threads, 1));
    if (engine == nullptr) return;
    engine->ClearBatches();
    for (int b = 0; b < batch; ++b) {
      float* in = engine->GetInputBuffer(b);
      const std::vector<float> x = Values(static_cast<size_t>(widths.front()));
      std::copy(x.begin(), x.end(), in);
    }
  }
  // Runs the engine for the benchmark's iterations; an engine that failed to build is an
  // error, not a figure.
  void Run(benchmark::State& state) {
    if (engine == nullptr) {
      state.SkipWithError("the network did not build");
      return;
    }
    for (auto _ : state) {
      engine->Compute();
      benchmark::DoNotOptimize(engine->GetOutputBuffer(0));
    }
  }
  std::vector<uint8_t> bytes;
  std::vector<std::vector<float>> weights;
  std::vector<std::vector<float>> biases;
  qel::NeuralNetworkConfig config;
  std::unique_ptr<qel::NeuralNetworkInference> engine;
};

void BM_DnnLayer(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int batch = static_cast<int>(state.range(2));
  ChainNetwork net({k, n}, batch, 1);
  net.Run(state);
}

void BM_EigenBaseline(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int batch = static_cast<int>(state.range(2));
  std::vector<float> w = Values(static_cast<size_t>(k) * n);
  std::vector<float> x = Values(static_cast<size_t>(k) * batch);
  std::vector<float> bias = Values(static_cast<size_t>(n));
  std::vector<float> y(static_cast<size_t>(n) * batch);
  Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> wm(w.data(), k, n);
  Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> xm(x.data(), batch, k);
  Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> ym(y.data(), batch, n);
  Eigen::Map<Eigen::RowVectorXf> bm(bias.data(), n);
  for (auto _ : state) {
    if (batch == 1) {
      ym.row(0).noalias() = xm.row(0) * wm;  // GEMV
    } else {
      ym.noalias() = xm * wm;  // GEMM
    }
    ym.rowwise() += bm;
    benchmark::DoNotOptimize(y.data());
  }
}

void Shapes(benchmark::internal::Benchmark* b) {
  for (int batch : {1, 4}) {
    for (int k : {40, 512, 2048}) {
      for (int n : {64, 512}) b->Args({k, n, batch});
    }
  }
}
BENCHMARK(BM_DnnLayer)->Apply(Shapes);
BENCHMARK(BM_EigenBaseline)->Apply(Shapes);

void BM_DnnLayerThreads(benchmark::State& state) {
  ChainNetwork net({2048, 2048}, 1, static_cast<int>(state.range(0)));
  net.Run(state);
}
BENCHMARK(BM_DnnLayerThreads)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

void BM_QuantizedDnnLayer(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int batch = static_cast<int>(state.range(2));
  ChainNetwork net({k, n}, batch, 1, /*quantized=*/true);
  net.Run(state);
}

// The same operands through the quantizer and gemmlowp: the input quantized over its range,
// the 8-bit product scaled to float, then the bias.
void BM_QuantizedGemmlowpBaseline(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int batch = static_cast<int>(state.range(2));
  std::vector<uint8_t> w(static_cast<size_t>(k) * n);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint8_t>(7 * i + 3);
  const std::vector<float> x = Values(static_cast<size_t>(batch) * k);
  const std::vector<float> bias = Values(static_cast<size_t>(n));
  std::vector<uint8_t> xq(x.size());
  std::vector<float> y(static_cast<size_t>(batch) * n);
  std::vector<int32_t> active(static_cast<size_t>(batch), 1);
  gemmlowp::eight_bit_int_gemm::SetMaxNumThreads(1);
  for (auto _ : state) {
    float lo, hi;
    qel::QuantizeBatches(x.data(), batch * k, 100.0f, batch, active.data(), xq.data(), &lo, &hi,
                         1);
    gemmlowp::eight_bit_int_gemm::EightBitIntGemm(
        true, false, true, batch, n, k, xq.data(), 0, k, w.data(), -128, k, y.data(),
        1.0f / 65025.0f, n, gemmlowp::eight_bit_int_gemm::BitDepthSetting::A8B8);
    for (int b = 0; b < batch; ++b) {
      float* row = y.data() + static_cast<size_t>(b) * n;
      for (int j = 0; j < n; ++j) row[j] += bias[j];
    }
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_QuantizedDnnLayer)->Apply(Shapes);
BENCHMARK(BM_QuantizedGemmlowpBaseline)->Apply(Shapes);

// Five dense layers, 40 -> W -> W -> W -> W -> 40, batch 1.
std::vector<int> FiveLayerWidths(int width) { return {40, width, width, width, width, 40}; }

void BM_FiveLayerEngine(benchmark::State& state) {
  ChainNetwork net(FiveLayerWidths(static_cast<int>(state.range(0))), 1, 1);
  net.Run(state);
}

// The same five layers without the engine: per layer the bias, the same product routine the
// layer calls, and the rectification, on the same weights.
void BM_FiveLayerDirect(benchmark::State& state) {
  const std::vector<int> widths = FiveLayerWidths(static_cast<int>(state.range(0)));
  const ChainNetwork weights_of(widths, 1, 1);
  std::vector<std::vector<float>> weights = weights_of.weights;
  std::vector<std::vector<float>> activations;
  for (int w : widths) activations.emplace_back(static_cast<size_t>(w));
  activations[0] = Values(static_cast<size_t>(widths[0]));
  const size_t layers = widths.size() - 1;
  for (auto _ : state) {
    for (size_t i = 0; i < layers; ++i) {
      const int k = widths[i];
      const int n = widths[i + 1];
      std::vector<float>& out = activations[i + 1];
      std::copy(weights_of.biases[i].begin(), weights_of.biases[i].end(), out.begin());
      qel::MultiplyAccumulate(false, qel::MatrixBlock{weights[i].data(), n, k, 0, 0, n, k},
                              qel::DenseBlock(activations[i].data(), 1, k),
                              qel::DenseBlock(out.data(), 1, n), nullptr);
      if (i + 1 < layers) {
        for (float& v : out) v = v < 0.0f ? 0.0f : v;
      }
    }
    benchmark::DoNotOptimize(activations.back().data());
  }
}
BENCHMARK(BM_FiveLayerEngine)->Arg(64)->Arg(256)->Arg(512);
BENCHMARK(BM_FiveLayerDirect)->Arg(64)->Arg(256)->Arg(512);

}  // namespace
BENCHMARK_MAIN();
