// Test support: what a probe layer (probe_layers.cc, built as both layer builds) tells about
// itself, so factory and start-up tests can see which build and class a factory made.
#ifndef SPEECH_TESTING_PROBE_LAYER_INFO_H_
#define SPEECH_TESTING_PROBE_LAYER_INFO_H_

#include <cstdint>

namespace voxlet_testing {

class ProbeLayerInfo {
 public:
  virtual ~ProbeLayerInfo() = default;
  // The build's fatal-log site: "engines/net/impl/neural_network_layers" or "…_neon".
  virtual const char* Site() const = 0;
  // The config_type of the layer's kind and the weight type its class computes with.
  virtual int32_t Kind() const = 0;
  virtual int32_t WeightType() const = 0;
  // Calls this build's quantization copy with a batch size of 0, whose check ends the
  // process naming the copy's site.
  virtual void QuantizeWithoutBatches() const = 0;
};

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_PROBE_LAYER_INFO_H_
