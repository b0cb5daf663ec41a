// Test stand-in for the configuration upgrade of the inference object's share: versions up
// to the current one are raised to it unchanged otherwise, later versions fail. Counts its
// calls so tests can tell whether the reader ran it.
#include "speech/testing/fake_network_config_update.h"

namespace voxlet_testing {

int& UpdateCalls() {
  static int calls = 0;
  return calls;
}

}  // namespace voxlet_testing

namespace qel {

bool UpdateNetworkConfig(NeuralNetworkConfig* config) {
  ++voxlet_testing::UpdateCalls();
  if (config->fields.version > NeuralNetworkConfig::kCurrentVersion) return false;
  config->fields.version = NeuralNetworkConfig::kCurrentVersion;
  return true;
}

}  // namespace qel
