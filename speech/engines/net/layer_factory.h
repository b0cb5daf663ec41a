// Layer factories: for each layer-config kind, stateless factories that build one layer class
// each. `PortableLayerFactory` (priority 10) builds a portable layer class, `NeonLayerFactory`
// (priority 0) its NEON twin and accepts a config only where qel::HasNeon() is true; either
// accepts exactly the configs whose tested weight type (the kind table below) is the layer
// class's `kWeightType`. The engine picks, per layer, the compatible factory with the lowest
// priority. Factories hold no data; their operations are safe on any thread.
#ifndef SPEECH_ENGINES_NET_LAYER_FACTORY_H_
#define SPEECH_ENGINES_NET_LAYER_FACTORY_H_

#include <cstdint>
#include <vector>

#include "speech/engines/net/layer.h"
#include "speech/engines/net/layer_configs.h"
#include "speech/engines/net/lstm_layer_config.h"
#include "speech/engines/net/network_config.h"
#include "speech/utils/has_neon.h"

namespace qel {

template <typename Config>
class LayerFactory {
 public:
  virtual ~LayerFactory() = default;
  // Builds one layer of the factory's class with the layer constructors' argument order and
  // hands out both of its interfaces (never null). The caller owns the layer through
  // `*inference`. Allocation failures propagate as std::bad_alloc.
  virtual void Create(const Config& config, int32_t max_batch_size,
                      std::vector<Connection*>* connections, int32_t layer_mode,
                      int32_t frame_count, int32_t id, LayerData** data,
                      LayerInference** inference) const = 0;
  virtual bool IsCompatible(const Config& config) const = 0;
  // Lower values win.
  virtual int32_t Priority() const = 0;
};

// The weight type each kind's factories test: the record's own, except that Embedding and
// SparseOutputDnn test their dense base's (DnnWithAuxInput tests its own, not its base's).
inline int32_t TestedWeightType(const LstmLayerConfig& c) { return c.fields.weight_type; }
inline int32_t TestedWeightType(const ConvolutionLayerConfig& c) { return c.fields.weight_type; }
inline int32_t TestedWeightType(const DnnLayerConfig& c) { return c.fields.weight_type; }
inline int32_t TestedWeightType(const DnnWithAuxInputLayerConfig& c) {
  return c.fields.weight_type;
}
inline int32_t TestedWeightType(const EmbeddingLayerConfig& c) {
  return c.base_config.fields.weight_type;
}
inline int32_t TestedWeightType(const SparseOutputDnnLayerConfig& c) {
  return c.base_config.fields.weight_type;
}
inline int32_t TestedWeightType(const SvdfLayerConfig& c) { return c.fields.weight_type; }
inline int32_t TestedWeightType(const RecurrentLayerConfig& c) { return c.fields.weight_type; }

// What both families share: creation and the weight-type test. LayerClass derives from
// qel::Layer, is constructed from (config, max_batch_size, connections, layer_mode,
// frame_count, id) and names the weight type it computes with as `kWeightType`.
template <typename Config, typename LayerClass>
class LayerClassFactory : public LayerFactory<Config> {
 public:
  void Create(const Config& config, int32_t max_batch_size,
              std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
              int32_t id, LayerData** data, LayerInference** inference) const override {
    auto* layer = new LayerClass(config, max_batch_size, connections, layer_mode, frame_count, id);
    *data = layer;
    *inference = layer;
  }

 protected:
  static bool TakesWeights(const Config& config) {
    return TestedWeightType(config) == LayerClass::kWeightType;
  }
};

template <typename Config, typename LayerClass>
class PortableLayerFactory : public LayerClassFactory<Config, LayerClass> {
 public:
  bool IsCompatible(const Config& config) const override { return this->TakesWeights(config); }
  int32_t Priority() const override { return 10; }
};

template <typename Config, typename LayerClass>
class NeonLayerFactory : public LayerClassFactory<Config, LayerClass> {
 public:
  bool IsCompatible(const Config& config) const override {
    return this->TakesWeights(config) && HasNeon();
  }
  int32_t Priority() const override { return 0; }
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_LAYER_FACTORY_H_
