// The dense layer inside the inference object (one input/output layer, float weights) per
// frame against Eigen's GEMV (batch 1) or GEMM (batch 4) plus the bias on the same operands,
// and a 2048 x 2048 layer at 1, 2 and 4 threads. Baseline and ours run in this binary.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstring>
#include <memory>
#include <vector>

#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/layer_factory_table.h"
#include "speech/engines/net/network_config_loader.h"
#include "speech/engines/net/neural_network_inference.h"
#include "tools/microdata/network_model_writer.h"

namespace {

std::vector<float> Values(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
  return v;
}

// One dense layer that is both the input and the output layer.
struct OneLayerNetwork {
  OneLayerNetwork(int k, int n, int batch, int threads) {
    static const bool registered = [] {
      qel::RegisterPortableLayerFactories();
      qel::RegisterNeonLayerFactories();
      return true;
    }();
    (void)registered;
    microdata::DnnSpec spec;
    spec.n_inputs = k;
    spec.n_outputs = n;
    spec.biases = Values(static_cast<size_t>(n));
    spec.input_connection_ids = {0};
    microdata::MatrixSpec m;
    weights = Values(static_cast<size_t>(k) * n);
    m.bytes.resize(weights.size() * 4);
    std::memcpy(m.bytes.data(), weights.data(), m.bytes.size());
    spec.matrices = {m};
    bytes = microdata::NetworkConfigRecord(3, static_cast<uint16_t>(k), static_cast<uint16_t>(n), 1,
                                           [&](uint32_t, size_t offset) {
                                             microdata::LayerEntry e;
                                             e.layer_mode = 3;
                                             e.member = microdata::DnnRecordOf(spec, offset);
                                             return e;
                                           });
    std::unique_ptr<qel::NetworkConfigLoader> reader(speech_data::NewModelReader(&config));
    speech_data::BufferInputStream stream(bytes.data(), bytes.size());
    reader->Load(&stream);
    engine.reset(qel::NeuralNetworkInference::Create(config, batch, threads, 1));
    engine->ClearBatches();
    for (int b = 0; b < batch; ++b) {
      float* in = engine->GetInputBuffer(b);
      const std::vector<float> x = Values(static_cast<size_t>(k));
      std::copy(x.begin(), x.end(), in);
    }
  }
  std::vector<uint8_t> bytes;
  std::vector<float> weights;
  qel::NeuralNetworkConfig config;
  std::unique_ptr<qel::NeuralNetworkInference> engine;
};

void BM_DnnLayer(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int batch = static_cast<int>(state.range(2));
  OneLayerNetwork net(k, n, batch, 1);
  for (auto _ : state) {
    net.engine->Compute();
    benchmark::DoNotOptimize(net.engine->GetOutputBuffer(0));
  }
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
  OneLayerNetwork net(2048, 2048, 1, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    net.engine->Compute();
    benchmark::DoNotOptimize(net.engine->GetOutputBuffer(0));
  }
}
BENCHMARK(BM_DnnLayerThreads)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
