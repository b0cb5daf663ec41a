// Test-only: registers the inference engine's layer factories (the portable build's, then the
// NEON build's) once per process, as the library's start-up does, so tests that load kind 1
// networks can run in any order in one binary. Registering twice would make every lookup
// ambiguous. Call from the test thread before loading a kind 1 model.
#ifndef SPEECH_TESTING_ENGINE_LAYERS_H_
#define SPEECH_TESTING_ENGINE_LAYERS_H_

#include "speech/engines/net/layer_factory_table.h"

namespace voxlet_testing {

inline void RegisterEngineLayersOnce() {
  static const bool registered = [] {
    qel::RegisterPortableLayerFactories();
    qel::RegisterNeonLayerFactories();
    return true;
  }();
  (void)registered;
}

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_ENGINE_LAYERS_H_
