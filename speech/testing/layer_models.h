// Test support for layer-class tests: weight matrices written as model records (floats or
// 8-bit codes over their own range, in either layout) and read back as the values a layer
// computes with, a one-layer network read from its bytes whose layer is built through the
// factory lookup, a layer with a state block of its own, a profiling event that records what
// it is told, and the scalar activations.
// Header-only; test threads only.
#ifndef SPEECH_TESTING_LAYER_MODELS_H_
#define SPEECH_TESTING_LAYER_MODELS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/layer.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/layer_configs.h"
#include "speech/engines/net/layer_factory_lookup.h"
#include "speech/engines/net/network_config.h"
#include "speech/engines/net/profiling_event.h"
#include "speech/utils/quantization_utils.h"
#include "tools/microdata/network_model_writer.h"

namespace voxlet_testing {

// Weights of a K x N matrix: W(k, j) = values[k * N + j], stored in `layout`.
struct Weights {
  std::vector<float> values;
  int32_t layout = 0;
};

inline std::vector<uint8_t> FloatBytes(const std::vector<float>& v) {
  std::vector<uint8_t> bytes(v.size() * 4);
  std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

// `n` values drawn evenly from [-1, 1).
inline std::vector<float> RandomValues(std::mt19937* rng, size_t n) {
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = value(*rng);
  return v;
}

// A matrix record of `w` in its layout, as floats or as 8-bit codes over its own range.
inline microdata::MatrixSpec MatrixOf(const Weights& w, int32_t k, int32_t n,
                                      int32_t weight_type, int32_t quantization_type) {
  std::vector<float> stored(w.values.size());
  for (int32_t i = 0; i < k; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      stored[w.layout == 1 ? j * k + i : i * n + j] = w.values[i * n + j];
    }
  }
  microdata::MatrixSpec m;
  m.layout = w.layout;
  m.storage = weight_type;
  m.quantization_type = quantization_type;
  if (weight_type == qel::TYPE_FLOAT) {
    m.bytes = FloatBytes(stored);
    return m;
  }
  m.bytes.resize(stored.size());
  const int32_t active[1] = {1};
  qel::QuantizeBatches(stored.data(), static_cast<int>(stored.size()), 100.0f, 1, active,
                       m.bytes.data(), &m.range_min, &m.range_max, quantization_type);
  return m;
}

// The K x N values a layer computes with from `m` (row-major W(k, j)), 8-bit codes expanded.
inline std::vector<float> ValuesOf(const microdata::MatrixSpec& m, int32_t k, int32_t n) {
  std::vector<float> stored(static_cast<size_t>(k) * n);
  if (m.storage == qel::TYPE_FLOAT) {
    std::memcpy(stored.data(), m.bytes.data(), stored.size() * 4);
  } else {
    qel::Dequantize(m.bytes.data(), static_cast<int>(stored.size()), m.range_min, m.range_max,
                    stored.data(), m.quantization_type);
  }
  std::vector<float> values(stored.size());
  for (int32_t i = 0; i < k; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      values[i * n + j] = stored[m.layout == 1 ? j * k + i : i * n + j];
    }
  }
  return values;
}

// A network of one layer of union type `config_type`, read from the bytes that `member`
// writes for the blob offset it is given; Build makes the layer through the factories.
template <typename Config>
class OneLayerModel {
 public:
  OneLayerModel(int32_t config_type, const std::function<std::vector<uint8_t>(size_t)>& member,
                const std::string& name = "") {
    bytes_ = microdata::NetworkConfigRecord(3, 1, 1, 1, [&](uint32_t, size_t offset) {
      microdata::LayerEntry e;
      e.config_type = config_type;
      e.member = member(offset);
      e.name = name;
      return e;
    });
    speech_data::BufferInputStream stream(bytes_.data(), bytes_.size());
    read_ = config_.Read(&stream);
  }
  bool read() const { return read_; }
  // The reader refuses some content outright; tests edit such cases in after the read.
  Config* mutable_config() {
    return static_cast<Config*>(config_.fields.layers[0]->fields.config);
  }
  const Config& config() const {
    return *static_cast<const Config*>(config_.fields.layers[0]->fields.config);
  }
  // Null when the lookup refuses the configuration.
  qel::Layer* Build(int32_t max_batch_size, int32_t frames) {
    layers_.clear();
    std::vector<qel::Connection*> connections;
    qel::LayerData* data =
        qel::FindLayerFactory(qel::LayerBuildTarget{max_batch_size, frames, &layers_}, config(),
                              0, 2, &connections);
    return data == nullptr ? nullptr : static_cast<qel::Layer*>(layers_.at(0).get());
  }

 private:
  std::vector<uint8_t> bytes_;
  qel::NeuralNetworkConfig config_;
  bool read_ = false;
  qel::LayerMap layers_;
};

// A built layer (null when the lookup refused it) attached to a state block of its own.
struct LayerWithState {
  explicit LayerWithState(qel::Layer* built) : layer(built) {
    if (layer == nullptr) return;
    state.assign(layer->StateSize() / 4, 1.0f);  // not zero: SetState must clear it
    layer->SetState(state.data());
  }
  qel::Layer* layer;
  std::vector<float> state;
};

class RecordingEvent : public qel::ProfilingEvent {
 public:
  void RecordRange(int32_t kind, const float* range, int32_t id) override {
    records.push_back({kind, range[0], range[1], id});
  }
  struct Record {
    int32_t kind;
    float min, max;
    int32_t id;
  };
  std::vector<Record> records;
};

// The activation of one value as the layers' stages apply it (softmax excepted).
inline float Activate(int32_t activation, float x) {
  if (activation == qel::RECTIFIED_LINEAR) return x < 0 ? 0.0f : x;
  if (activation == qel::SIGMOID) qel::SigmoidValues(&x, 1);
  if (activation == qel::TANH) qel::TanhValues(&x, 1);
  return x;
}

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_LAYER_MODELS_H_
