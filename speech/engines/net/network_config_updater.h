// The configuration upgrade: rewrites a network configuration read at an older version, in
// place and one version at a time, into the version the engine runs
// (NeuralNetworkConfig::kCurrentVersion). Version 0 becomes 1 unchanged; version 1 (a plain
// chain with flat weight arrays) gets layer ids, connections, input connection ids and weight
// matrices; version 2 gets the quantization type of its 8-bit matrices. The model reader runs
// it right after a read. Model bytes are outside input: content the upgrade cannot handle
// logs an ERROR line and makes it return false, never ends the process. Stateless; any thread.
#ifndef SPEECH_ENGINES_NET_NETWORK_CONFIG_UPDATER_H_
#define SPEECH_ENGINES_NET_NETWORK_CONFIG_UPDATER_H_

#include <cstdint>

#include "speech/engines/net/network_config.h"

namespace qel {

class NetworkConfigUpdater {
 public:
  virtual ~NetworkConfigUpdater() = default;

  // Update(config, NeuralNetworkConfig::kCurrentVersion).
  virtual bool UpdateToLatest(NeuralNetworkConfig* config);

  // Applies the step of the current version until `config` is at `target_version`. True once
  // it is there (at once when it already is); false for a version with no step (above 2 and
  // not the target) or for content a step refuses. Nothing is undone: the configuration stays
  // at the version where it stopped (a refused step leaves its layers partly rewritten).
  virtual bool Update(NeuralNetworkConfig* config, uint16_t target_version);
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_NETWORK_CONFIG_UPDATER_H_
