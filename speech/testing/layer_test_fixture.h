// Test support for layer-class tests: a fixture that registers both layer builds' factories
// once per process and clears the captured log before each test, and a driver that runs a
// layer's stages frame by frame with the shards of each stage in turn (the first shard gets
// the profiling event). Header-only; test threads only.
#ifndef SPEECH_TESTING_LAYER_TEST_FIXTURE_H_
#define SPEECH_TESTING_LAYER_TEST_FIXTURE_H_

#include <android/log_testing.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "speech/engines/net/layer.h"
#include "speech/engines/net/profiling_event.h"
#include "speech/testing/engine_layers.h"

namespace voxlet_testing {

class LayerTest : public ::testing::Test {
 protected:
  // Every suite of this fixture (and every other test of the binary) shares the one
  // registration of the process.
  static void SetUpTestSuite() { RegisterEngineLayersOnce(); }
  void SetUp() override { platform_testing::ClearLogRecords(); }
};

// Runs every stage of every frame over all shards, the shards in turn.
inline void RunFrames(qel::Layer* layer, int32_t frames, int32_t batch_count,
                      const int32_t* in_use, int32_t shards,
                      qel::ProfilingEvent* event = nullptr) {
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t stage = 0; stage < layer->StageCount(); ++stage) {
      for (int32_t s = 0; s < shards; ++s) {
        layer->ComputeStage(stage, batch_count, in_use, s, shards, f, s == 0 ? event : nullptr);
      }
    }
  }
}

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_LAYER_TEST_FIXTURE_H_
