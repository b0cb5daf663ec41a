// libFuzzer target: any bytes as a serialized network. A configuration that the model reader
// accepts (and upgrades) is built into an inference engine of two entries and two frames and
// computed once, its inputs, auxiliary rows and requested output indices (any int32, in
// range or not) taken from the bytes. Nothing may crash, read or write out of bounds, or leak.
// Widths that no weight matrix bounds (the embedding's and sparse-output layer's index counts,
// the convolution's inputs and outputs) are capped so that a run stays within the fuzzer's memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "speech/engines/net/layer_configs.h"
#include "speech/engines/net/layer_factory_table.h"
#include "speech/engines/net/network_config.h"
#include "speech/engines/net/neural_network_inference.h"
#include "speech/network/network_bridge.h"

namespace {

constexpr int kBatch = 2;
constexpr int kFrames = 2;
constexpr int32_t kWidthCap = 4096;

bool WithinCaps(const qel::NeuralNetworkConfig& config) {
  for (uint32_t i = 0; i < config.fields.layers_size; ++i) {
    const qel::LayerConfigFields& layer = config.fields.layers[i]->fields;
    switch (layer.config_type) {
      case qel::EMBEDDING_CONFIG:
        if (static_cast<const qel::EmbeddingLayerConfig*>(layer.config)->fields.n_sparse_inputs >
            kWidthCap) {
          return false;
        }
        break;
      case qel::SPARSE_OUTPUT_DNN_CONFIG:
        if (static_cast<const qel::SparseOutputDnnLayerConfig*>(layer.config)
                ->fields.n_sparse_outputs > kWidthCap) {
          return false;
        }
        break;
      case qel::CONVOLUTION_CONFIG: {
        // The input sum, the patches and the filter outputs all scale with the input width
        // and the position count, which the filter weights do not bound.
        const auto& conv = static_cast<const qel::ConvolutionLayerConfig*>(layer.config)->fields;
        if (conv.n_outputs > kWidthCap || conv.n_inputs > kWidthCap) return false;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// Byte i of the input, cycling; 0 for none.
uint8_t ByteAt(const uint8_t* data, size_t size, size_t i) {
  return size == 0 ? 0 : data[i % size];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    qel::RegisterPortableLayerFactories();
    qel::RegisterNeonLayerFactories();
    return true;
  }();
  (void)registered;
  voxlet::NetworkConfigHandle* handle = voxlet::NetworkConfigFromBytes(data, size);
  if (handle == nullptr) return 0;
  const qel::NeuralNetworkConfig& config = *handle->config;
  if (WithinCaps(config)) {
    std::unique_ptr<qel::NeuralNetworkInference> engine(
        qel::NeuralNetworkInference::Create(config, kBatch, 1, kFrames));
    if (engine != nullptr) {
      const int inputs = voxlet::NetworkConfigNumInputs(handle);
      size_t next = 0;
      for (int b = 0; b < kBatch; ++b) {
        float* in = engine->GetInputBuffer(b);
        for (int i = 0; i < kFrames * inputs; ++i) {
          in[i] = static_cast<float>(ByteAt(data, size, next++) % 16) * 0.5f - 2.0f;
        }
      }
      for (uint32_t i = 0; i < config.fields.layers_size; ++i) {
        const qel::LayerConfigFields& layer = config.fields.layers[i]->fields;
        const std::string name =
            layer.name != nullptr && layer.name_length > 0
                ? std::string(layer.name, strnlen(layer.name, layer.name_length))
                : "layer_" + std::to_string(layer.id);
        int width = 0;
        float* aux = engine->GetAuxBuffer(name.c_str(), &width);
        if (aux == nullptr) continue;
        if (layer.config_type == qel::SPARSE_OUTPUT_DNN_CONFIG) {
          // `width` counts every index of the frames.
          int32_t* indices = reinterpret_cast<int32_t*>(aux);
          for (int j = 0; j < width; ++j) {
            indices[j] = static_cast<int32_t>(ByteAt(data, size, next++)) - 16;
          }
        } else {  // a row of `width` per frame and entry
          for (int j = 0; j < kFrames * kBatch * width; ++j) {
            aux[j] = static_cast<float>(ByteAt(data, size, next++)) / 64.0f - 2.0f;
          }
        }
      }
      engine->Compute();
    }
  }
  voxlet::NetworkHandleFree(handle);
  return 0;
}
