// Network loading and stepping against their baselines, in one binary:
// - reading a network configuration of several MB (LSTM layers) from memory, against a
//   memcpy of the same bytes;
// - ReadFromFile against reading the whole file and then parsing it from memory;
// - NetworkStep of a kind 0 network per frame, against its layer kernels called directly on
//   fixed windows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/network_config.h"
#include "speech/engines/net/network_config_loader.h"
#include "speech/network/network_descriptor.h"
#include "speech/network/network_layers.h"
#include "tools/microdata/network_model_writer.h"

namespace {

// Four LSTM layers of 128 inputs, 256 cells and 128 outputs: about 4 MB.
const std::vector<uint8_t>& LstmModel() {
  static const std::vector<uint8_t> model = microdata::NetworkConfigRecord(
      3, 128, 128, 4, [](uint32_t i, size_t offset) {
        microdata::LstmSettings s;
        s.n_inputs = 128;
        s.n_cells = 256;
        s.n_outputs = 128;
        microdata::LayerEntry e;
        e.config_type = 0;
        e.id = static_cast<int16_t>(i);
        e.member = microdata::LstmRecord(s, offset);
        return e;
      });
  return model;
}

void BM_ReadConfigFromMemory(benchmark::State& state) {
  const auto& model = LstmModel();
  for (auto _ : state) {
    qel::NeuralNetworkConfig config;
    speech_data::BufferInputStream stream(model.data(), model.size());
    if (!config.Read(&stream)) state.SkipWithError("model does not read");
    benchmark::DoNotOptimize(config.fields.layers);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * model.size()));
}
BENCHMARK(BM_ReadConfigFromMemory)->Unit(benchmark::kMillisecond);

void BM_MemcpyModel(benchmark::State& state) {
  const auto& model = LstmModel();
  std::vector<uint8_t> copy(model.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), model.data(), model.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * model.size()));
}
BENCHMARK(BM_MemcpyModel)->Unit(benchmark::kMillisecond);

// The model written once to a private directory, removed with it when the benchmark exits.
const std::string& ModelFile() {
  static const base_testing::TempDir directory;
  static const std::string path = [] {
    const std::string p = directory.File("network.model");
    std::ofstream out(p, std::ios::binary);
    const auto& model = LstmModel();
    out.write(reinterpret_cast<const char*>(model.data()), static_cast<long>(model.size()));
    return p;
  }();
  return path;
}

void BM_ReadFromFile(benchmark::State& state) {
  const std::string& path = ModelFile();
  for (auto _ : state) {
    qel::NeuralNetworkConfig config;
    std::unique_ptr<qel::NetworkConfigLoader> reader(speech_data::NewModelReader(&config));
    reader->SetUpdateToLatest(false);
    if (reader->ReadFromFile(path) != 2) state.SkipWithError("file does not read");
    benchmark::DoNotOptimize(config.fields.layers);
  }
}
BENCHMARK(BM_ReadFromFile)->Unit(benchmark::kMillisecond);

void BM_ReadWholeFileThenParse(benchmark::State& state) {
  const std::string& path = ModelFile();
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    qel::NeuralNetworkConfig config;
    std::unique_ptr<qel::NetworkConfigLoader> reader(speech_data::NewModelReader(&config));
    reader->SetUpdateToLatest(false);
    speech_data::BufferInputStream stream(bytes.data(), got);
    if (reader->Load(&stream) != 2) state.SkipWithError("bytes do not read");
    benchmark::DoNotOptimize(config.fields.layers);
  }
}
BENCHMARK(BM_ReadWholeFileThenParse)->Unit(benchmark::kMillisecond);

// A hotword-sized kind 0 network: 240 stacked features, two hidden layers of 128, 4 outputs;
// every layer runs on every frame.
struct SmallNetwork {
  SmallNetwork() {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> w(-3, 3);
    const uint32_t sizes[4] = {240, 128, 128, 4};
    for (int i = 0; i < 3; ++i) {
      weights[i].resize(size_t{sizes[i]} * sizes[i + 1]);
      for (auto& v : weights[i]) v = static_cast<int8_t>(w(random));
      bias[i].assign(sizes[i + 1], 5);
      NetworkLayerConfigOf(i, sizes[i], sizes[i + 1]);
    }
    config.num_layers = 3;
    config.layers = layers;
    config.kind = voxlet::kQuantizedLayerNetwork;
    config.output_mode = 2;
    voxlet::ArenaInitHeap(&arena);
    descriptor = voxlet::BuildNetworkDescriptor(1, config, &arena);
    state = voxlet::BuildNetworkState({0, 0, 1, 0, 1}, *descriptor, &arena);
    features.resize(240);
    for (auto& v : features) v = static_cast<int16_t>(w(random) * 50);
  }
  ~SmallNetwork() { voxlet::ArenaRelease(&arena); }
  void NetworkLayerConfigOf(int i, uint32_t in, uint32_t out) {
    voxlet::NetworkLayerConfig& c = layers[i];
    c = {};
    c.weights_count = in * out;
    c.weights = weights[i].data();
    c.bias_count = out;
    c.bias = bias[i].data();
    c.output_divisor = 64;
    c.input_size = in;
    c.output_size = out;
    c.row_stride = in;
    c.weight_size = 1;
    c.bias_size = 4;
  }
  std::vector<int8_t> weights[3];
  std::vector<int32_t> bias[3];
  voxlet::NetworkLayerConfig layers[3];
  voxlet::NetworkDescriptorConfig config{};
  voxlet::Arena arena;
  voxlet::NetworkDescriptor* descriptor = nullptr;
  voxlet::NetworkState* state = nullptr;
  std::vector<int16_t> features;
};

void BM_NetworkStep(benchmark::State& state) {
  SmallNetwork net;
  for (auto _ : state) {
    benchmark::DoNotOptimize(voxlet::NetworkStep(net.features.data(), *net.descriptor, net.state));
  }
}
BENCHMARK(BM_NetworkStep);

void BM_LayersDirectly(benchmark::State& state) {
  SmallNetwork net;
  const voxlet::NetworkLayer* l = net.descriptor->layers;
  std::vector<int8_t> a(128), b(128);
  std::vector<int32_t> out(4);
  std::vector<int16_t> result(4);
  for (auto _ : state) {
    voxlet::NetworkLayerFirst(net.features.data(), l[0], 240, a.data());
    voxlet::NetworkLayerMiddle(a.data(), l[1], b.data());
    voxlet::NetworkLayerLast(b.data(), l[2], out.data());
    for (int i = 0; i < 4; ++i) result[i] = voxlet::SaturateToInt8(out[i], l[2].output_divisor);
    benchmark::DoNotOptimize(result.data());
  }
}
BENCHMARK(BM_LayersDirectly);

}  // namespace

BENCHMARK_MAIN();
