// Test stand-in for qel::UpdateNetworkConfig (see the .cc): link it where the model reader
// is tested before the inference object's share provides the real upgrade.
#ifndef SPEECH_TESTING_FAKE_NETWORK_CONFIG_UPDATE_H_
#define SPEECH_TESTING_FAKE_NETWORK_CONFIG_UPDATE_H_

#include "speech/engines/net/network_config_loader.h"

namespace voxlet_testing {

// Calls of the stand-in since the process started; tests may reset it.
int& UpdateCalls();

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_FAKE_NETWORK_CONFIG_UPDATE_H_
