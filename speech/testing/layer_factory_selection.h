// Test support: the factory choice of the inference object's share, as its lookup makes it,
// over a kind's registry: the compatible factory of lowest priority (signed), an equal
// priority recorded as a tie, none when nothing is compatible.
#ifndef SPEECH_TESTING_LAYER_FACTORY_SELECTION_H_
#define SPEECH_TESTING_LAYER_FACTORY_SELECTION_H_

#include "speech/engines/net/layer_factory_registry.h"

namespace voxlet_testing {


template <typename Config>
const qel::LayerFactory<Config>* SelectLayerFactory(const Config& config, bool* tie) {
  const qel::LayerFactory<Config>* best = nullptr;
  *tie = false;
  for (const auto& factory : qel::LayerFactoryRegistry<Config>::Registered()) {
    if (!factory->IsCompatible(config)) continue;
    if (best == nullptr || factory->Priority() < best->Priority()) {
      best = factory.get();
    } else if (factory->Priority() == best->Priority()) {
      *tie = true;
    }
  }
  return best;
}

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_LAYER_FACTORY_SELECTION_H_
