// The float LSTM layer inside the inference object (one input/output layer) per frame against
// the same products through Eigen (GEMV at batch 1, GEMM at batch 4: four input and four
// recurrent gate products, the projection when present) plus the elementwise steps, and a
// C = 512 layer at 1, 2 and 4 threads. Baseline and ours run in this binary.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstring>
#include <memory>
#include <vector>

#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/layer_factory_table.h"
#include "speech/engines/net/lstm_layer_config.h"
#include "speech/engines/net/network_config_loader.h"
#include "speech/engines/net/neural_network_inference.h"
#include "tools/microdata/network_model_writer.h"

namespace {

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Values stay between -0.05 and about 0.049, and the pattern restarts every 101 elements.
float ValueAt(size_t i) { return static_cast<float>((i * 37) % 101) / 1010.0f - 0.05f; }

std::vector<float> Values(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = ValueAt(i);
  return v;
}

// Builds a one-layer network, replaces its weights, then creates the engine and fills its inputs.
// The engine member is declared after config and bytes, so it is destroyed before them.
struct LstmNetwork {
  LstmNetwork(int k, int cells, bool projection, int batch, int threads) {
    static const bool registered = [] {
      qel::RegisterPortableLayerFactories();
      qel::RegisterNeonLayerFactories();
      return true;
    }();
    (void)registered;
    microdata::LstmSettings s;
    s.n_inputs = k;
    s.n_cells = cells;
    // With a projection the output is half as wide as the cell state, so 256 cells give 128
    // outputs. The recurrent input has that same width, which also shrinks the recurrent products.
    s.n_outputs = projection ? cells / 2 : cells;
    s.has_projection_matrix = projection;
    bytes = microdata::NetworkConfigRecord(
        3, static_cast<uint16_t>(k), static_cast<uint16_t>(s.n_outputs), 1,
        [&](uint32_t, size_t offset) {
          microdata::LayerEntry e;
          e.config_type = qel::LSTM_CONFIG;
          e.layer_mode = 3;
          e.member = microdata::LstmRecord(s, offset);
          return e;
        });
    std::unique_ptr<qel::NetworkConfigLoader> reader(speech_data::NewModelReader(&config));
    speech_data::BufferInputStream stream(bytes.data(), bytes.size());
    reader->Load(&stream);
    // Small weights keep the gates away from saturation.
    auto& f = static_cast<qel::LstmLayerConfig*>(config.fields.layers[0]->fields.config)->fields;
    for (qel::QelMatrix* m :
         {f.input_to_output_weight_matrices, f.input_to_cell_weight_matrices,
          f.input_to_forget_weight_matrices, f.input_to_input_weight_matrices,
          f.recurrent_to_output_weights_matrix, f.recurrent_to_cell_weights_matrix,
          f.recurrent_to_forget_weights_matrix, f.recurrent_to_input_weights_matrix,
          f.output_weights_matrix}) {
      // A layer need not have all nine matrices, the projection for one, so absent or empty ones
      // are passed over.
      if (m == nullptr || m->values() == nullptr) continue;
      float* v = reinterpret_cast<float*>(m->mutable_values());
      for (int64_t i = 0; i < m->ElementCount(); ++i) v[i] = ValueAt(static_cast<size_t>(i));
    }
    engine.reset(qel::NeuralNetworkInference::Create(config, batch, threads, 1));
    // Clearing comes before the input copy, so it cannot disturb the values written below.
    engine->ClearBatches();
    for (int b = 0; b < batch; ++b) {
      const std::vector<float> x = Values(static_cast<size_t>(k));
      std::copy(x.begin(), x.end(), engine->GetInputBuffer(b));
    }
  }
  std::vector<uint8_t> bytes;
  qel::NeuralNetworkConfig config;
  std::unique_ptr<qel::NeuralNetworkInference> engine;
};

void BM_LstmLayer(benchmark::State& state) {
  LstmNetwork net(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                  state.range(2) != 0, static_cast<int>(state.range(3)), 1);
  for (auto _ : state) {
    net.engine->Compute();
    benchmark::DoNotOptimize(net.engine->GetOutputBuffer(0));
  }
}

// Batch entries are rows and multiply the weights from the left, so the matrices are inputs by
// cells. h and cell start at zero and persist across iterations, so each iteration is the next
// frame of one sequence.
void BM_LstmEigenBaseline(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int c = static_cast<int>(state.range(1));
  const bool projection = state.range(2) != 0;
  const int batch = static_cast<int>(state.range(3));
  const int o = projection ? c / 2 : c;
  std::vector<RowMajor> w(4, RowMajor(k, c)), r(4, RowMajor(o, c));
  // Assigning to a matrix copies the values before the temporary vector behind the Map is
  // destroyed.
  for (auto& m : w) m = Eigen::Map<RowMajor>(Values(size_t(k) * c).data(), k, c);
  for (auto& m : r) m = Eigen::Map<RowMajor>(Values(size_t(o) * c).data(), o, c);
  // Built in both cases, but read only with a projection; otherwise o equals c and h takes the
  // cell output directly.
  RowMajor p = Eigen::Map<RowMajor>(Values(size_t(c) * o).data(), c, o);
  RowMajor x = Eigen::Map<RowMajor>(Values(size_t(batch) * k).data(), batch, k);
  RowMajor h = RowMajor::Zero(batch, o);
  RowMajor cell = RowMajor::Zero(batch, c);
  std::vector<RowMajor> g(4, RowMajor(batch, c));
  const Eigen::RowVectorXf bias = Eigen::RowVectorXf::Constant(c, 0.125f);
  const Eigen::RowVectorXf peephole = Eigen::RowVectorXf::Constant(c, 0.01f);
  const auto sigmoid = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
  const auto tanh = [](float v) { return std::tanh(v); };
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      if (batch == 1) {
        // row(0) is known at compile time to be a single row, which makes Eigen choose its
        // matrix-vector kernel. The recurrent product is then added to the same sums. h is not
        // updated until all four sums are done, so they all see the previous frame's output.
        g[i].row(0).noalias() = x.row(0) * w[i];
        g[i].row(0).noalias() += h.row(0) * r[i];
      } else {
        g[i].noalias() = x * w[i];
        g[i].noalias() += h * r[i];
      }
      g[i].rowwise() += bias;
    }
    for (int b = 0; b < batch; ++b) {
      // cb is a view of the cell row, not a copy. Both gates are evaluated into arrays from the
      // old state before the row is overwritten. The update may read and write the same row
      // because each element depends only on its own old value.
      auto cb = cell.row(b).array();
      const Eigen::ArrayXXf i_gate = (g[3].row(b).array() + peephole.array() * cb).unaryExpr(sigmoid);
      const Eigen::ArrayXXf f_gate = (g[2].row(b).array() + peephole.array() * cb).unaryExpr(sigmoid);
      cell.row(b).array() = f_gate * cb + i_gate * g[1].row(b).array().unaryExpr(tanh);
      // Computed after the cell update because this gate's peephole term uses the new state.
      const Eigen::ArrayXXf o_gate =
          (g[0].row(b).array() + peephole.array() * cell.row(b).array()).unaryExpr(sigmoid);
      // The output sums are already consumed by o_gate, so g[0] is reused to hold the cell output
      // for the step after this loop.
      g[0].row(b).array() = o_gate * cell.row(b).array().unaryExpr(tanh);
    }
    if (projection) {
      h.noalias() = g[0] * p;
    } else {
      h = g[0];
    }
    benchmark::DoNotOptimize(h.data());
  }
}

// The arguments are inputs, cells, projection flag and batch, in the order both benchmarks read
// them; the loops give 16 combinations.
void Shapes(benchmark::internal::Benchmark* b) {
  for (int batch : {1, 4}) {
    for (int c : {256, 512}) {
      for (int k : {40, 256}) {
        for (int projection : {0, 1}) b->Args({k, c, projection, batch});
      }
    }
  }
}
BENCHMARK(BM_LstmLayer)->Apply(Shapes);
BENCHMARK(BM_LstmEigenBaseline)->Apply(Shapes);

void BM_LstmLayerThreads(benchmark::State& state) {
  LstmNetwork net(256, 512, false, 1, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    net.engine->Compute();
    benchmark::DoNotOptimize(net.engine->GetOutputBuffer(0));
  }
}
// Wall-clock time is used because the default CPU time of the main thread would leave out work
// done on other threads.
BENCHMARK(BM_LstmLayerThreads)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
