// The engine's layer creation: for one layer configuration, the best compatible factory of
// the kind's registry builds the layer, which is filed under its id in the engine's layer
// map. Called by the inference object while it builds a network, on its building thread; the
// registries are only read.
#ifndef SPEECH_ENGINES_NET_LAYER_FACTORY_LOOKUP_H_
#define SPEECH_ENGINES_NET_LAYER_FACTORY_LOOKUP_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/logging.h"
#include "speech/engines/net/layer.h"
#include "speech/engines/net/layer_factory.h"
#include "speech/engines/net/layer_configs.h"
#include "speech/engines/net/layer_factory_registry.h"
#include "speech/engines/net/network_config.h"

namespace qel {

// The engine's layers by id; the map owns them.
using LayerMap = std::map<int32_t, std::unique_ptr<LayerInference>>;

// What a new layer is built for: the engine's batch and frame dimensions and its layer map.
struct LayerBuildTarget {
  int32_t max_batch_size;
  int32_t frame_count;
  LayerMap* layers;
};

// The checks a layer kind's constructor relies on, run against the configuration before a
// factory builds the layer: false, logged at ERROR, when the model's content cannot make a
// sound layer. Kinds without checks of their own accept every configuration.
bool CheckLayerConfig(const DnnLayerConfig& config, int32_t id);
bool CheckLayerConfig(const LstmLayerConfig& config, int32_t id);
bool CheckLayerConfig(const DnnWithAuxInputLayerConfig& config, int32_t id);
bool CheckLayerConfig(const EmbeddingLayerConfig& config, int32_t id);
bool CheckLayerConfig(const SparseOutputDnnLayerConfig& config, int32_t id);
bool CheckLayerConfig(const ConvolutionLayerConfig& config, int32_t id);
bool CheckLayerConfig(const SvdfLayerConfig& config, int32_t id);
bool CheckLayerConfig(const RecurrentLayerConfig& config, int32_t id);
template <typename Config>
bool CheckLayerConfig(const Config& /*config*/, int32_t /*id*/) {
  return true;
}

// The compatible factory of lowest priority in `Config`'s registry, walked in registration
// order; only compatible factories are compared. Two compatible factories of equal priority
// meeting as the best so far are a broken registration and fatal ("Found multiple factories
// with equal priority: <p> for layer with id: <id>"). Null when none is compatible.
template <typename Config>
const LayerFactory<Config>* SelectLayerFactory(const Config& config, int32_t id) {
  const LayerFactory<Config>* best = nullptr;
  int32_t best_priority = 0;
  for (const auto& factory : LayerFactoryRegistry<Config>::Registered()) {
    if (!factory->IsCompatible(config)) continue;
    const int32_t priority = factory->Priority();
    if (best == nullptr || priority < best_priority) {
      best = factory.get();
      best_priority = priority;
    } else if (priority == best_priority) {
      LOG(FATAL) << "Found multiple factories with equal priority: " << priority
                 << " for layer with id: " << id;
    }
  }
  return best;
}

// Builds the layer of `config` with the chosen factory, files it in `target.layers` under
// `id` and returns its data interface. The layer takes over the connection records. Null,
// logged at ERROR, when no factory is compatible (the connection records are then deleted
// here) or when `id` is already filed (the new layer is deleted). A factory that hands out a
// null interface breaks its contract (fatal). A configuration that fails CheckLayerConfig
// is refused the same way, with its own log line. These refusals are not fatal because the
// weight type and the ids come from the model's bytes: the network then fails to build.
template <typename Config>
LayerData* FindLayerFactory(const LayerBuildTarget& target, const Config& config, int32_t id,
                            int32_t layer_mode, std::vector<Connection*>* connections) {
  const LayerFactory<Config>* factory = nullptr;
  if (CheckLayerConfig(config, id)) {
    factory = SelectLayerFactory(config, id);
    if (factory == nullptr) {
      LOG(ERROR) << "Check failed: factory != nullptr "
                 << "Unable to find compatible factory for layer with id: " << id;
    }
  }
  if (factory == nullptr) {
    for (Connection* connection : *connections) delete connection;
    connections->clear();
    return nullptr;
  }
  LayerData* data = nullptr;
  LayerInference* inference = nullptr;
  factory->Create(config, target.max_batch_size, connections, layer_mode, target.frame_count,
                  id, &data, &inference);
  CHECK(data != nullptr);
  CHECK(inference != nullptr);
  std::unique_ptr<LayerInference> layer(inference);
  const bool inserted = target.layers->try_emplace(id, std::move(layer)).second;
  if (!inserted) {
    LOG(ERROR) << "Check failed: insert_ret.second == true Conflicting layer id exists.";
    return nullptr;  // `layer` still owns the new layer and deletes it
  }
  return data;
}

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_LAYER_FACTORY_LOOKUP_H_
