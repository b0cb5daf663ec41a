// The bridge between the audio modules and the inference engine: plain functions over opaque
// handles that hold a parsed network configuration or an inference object. No C++ exception
// leaves them: a failed allocation gives null like any other failure. A configuration handle
// may be shared read-only by several inference handles; each inference handle is used by
// one thread at a time.
#ifndef SPEECH_NETWORK_NETWORK_BRIDGE_H_
#define SPEECH_NETWORK_NETWORK_BRIDGE_H_

#include <cstddef>
#include <cstdint>

namespace qel {
class NeuralNetworkConfig;
class NeuralNetworkInference;
}  // namespace qel

namespace voxlet {

struct NetworkConfigHandle {
  qel::NeuralNetworkConfig* config;  // owned
};
struct NetworkInferenceHandle {
  qel::NeuralNetworkInference* inference;  // owned
};

// Parses `size` bytes of a serialized network (read and brought to the current version by
// the model reader); null for null data, bytes that do not read, or a failed upgrade.
NetworkConfigHandle* NetworkConfigFromBytes(const uint8_t* data, size_t size);
// An inference object over the configuration; null when the engine cannot build it.
NetworkInferenceHandle* NetworkInferenceCreate(const NetworkConfigHandle* config,
                                               int32_t max_batch_size, int32_t num_threads,
                                               int32_t num_frames);
// Destroy the held object and the handle; null does nothing.
void NetworkHandleFree(NetworkConfigHandle* handle);
void NetworkHandleFree(NetworkInferenceHandle* handle);

int32_t NetworkConfigNumInputs(const NetworkConfigHandle* config);
int32_t NetworkConfigNumOutputs(const NetworkConfigHandle* config);

// Forwards to the inference object.
void NetworkCompute(NetworkInferenceHandle* inference);
void NetworkReset(NetworkInferenceHandle* inference);
float* NetworkGetInputBuffer(NetworkInferenceHandle* inference, int32_t batch);
float* NetworkGetOutputBuffer(NetworkInferenceHandle* inference, int32_t batch);
// Null, `*size` untouched, when no layer has the name.
float* NetworkGetOutputBuffer(NetworkInferenceHandle* inference, const char* layer_name,
                              int32_t batch, int32_t* size);

}  // namespace voxlet

#endif  // SPEECH_NETWORK_NETWORK_BRIDGE_H_
