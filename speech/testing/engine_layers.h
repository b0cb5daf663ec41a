// Test-only: registers the inference engine's layer factories (the portable build's, then the
// NEON build's) once per process, as the library's start-up does. The registries cannot drop
// a factory, and a second registration would give every lookup two compatible factories of
// equal priority (fatal), so every test that needs the library's factories registers them
// through this one function: then the suites of one binary can run in any order, shuffled or
// repeated, in one process. Call from the test thread before building a layer or an engine.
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
