/*
 * Wraps engine objects in small heap handles and reports failed creation as null. A configuration
 * is parsed first, an inference object is created from it, and the remaining functions read sizes
 * from the one or forward to the other. The creating functions test their pointers, while the
 * accessors and forwarding calls dereference the handle at once and need a live one.
 */
#include "speech/network/network_bridge.h"

#include <memory>
#include <new>

#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/network_config.h"
#include "speech/engines/net/network_config_loader.h"
#include "speech/engines/net/neural_network_inference.h"

namespace voxlet {

NetworkConfigHandle* NetworkConfigFromBytes(const uint8_t* data, size_t size) {
  if (data == nullptr) return nullptr;
  // Model-sized allocations happen while reading: running out of memory is a failed load.
  try {
    auto config = std::make_unique<qel::NeuralNetworkConfig>();
    // The reader is given the raw configuration pointer, so it is declared after `config` and is
    // destroyed before it on an early return.
    std::unique_ptr<qel::NetworkConfigLoader> reader(speech_data::NewModelReader(config.get()));
    speech_data::BufferInputStream stream(data, size);
    // Any result other than 2 counts as a failed load.
    if (reader->Load(&stream) != 2) return nullptr;
    reader.reset();
    // The handle is allocated before release() is evaluated, so if that allocation throws, the
    // unique_ptr still owns the configuration and frees it.
    return new NetworkConfigHandle{config.release()};
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

NetworkInferenceHandle* NetworkInferenceCreate(const NetworkConfigHandle* config,
                                               int32_t max_batch_size, int32_t num_threads,
                                               int32_t num_frames) {
  if (config == nullptr || config->config == nullptr) return nullptr;
  try {
    std::unique_ptr<qel::NeuralNetworkInference> inference(qel::NeuralNetworkInference::Create(
        *config->config, max_batch_size, num_threads, num_frames));
    if (inference == nullptr) return nullptr;
    return new NetworkInferenceHandle{inference.release()};
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void NetworkHandleFree(NetworkConfigHandle* handle) {
  if (handle == nullptr) return;
  delete handle->config;
  delete handle;
}

void NetworkHandleFree(NetworkInferenceHandle* handle) {
  if (handle == nullptr) return;
  delete handle->inference;
  delete handle;
}

int32_t NetworkConfigNumInputs(const NetworkConfigHandle* config) {
  return config->config->fields.n_inputs;
}
int32_t NetworkConfigNumOutputs(const NetworkConfigHandle* config) {
  return config->config->fields.n_outputs;
}

void NetworkCompute(NetworkInferenceHandle* inference) { inference->inference->Compute(); }
void NetworkReset(NetworkInferenceHandle* inference) { inference->inference->Reset(); }
float* NetworkGetInputBuffer(NetworkInferenceHandle* inference, int32_t batch) {
  return inference->inference->GetInputBuffer(batch);
}
float* NetworkGetOutputBuffer(NetworkInferenceHandle* inference, int32_t batch) {
  return inference->inference->GetOutputBuffer(batch);
}
float* NetworkGetOutputBuffer(NetworkInferenceHandle* inference, const char* layer_name,
                              int32_t batch, int32_t* size) {
  // The caller's *size is passed on as the starting value, so it must be initialised. The local
  // copy keeps it unchanged when no buffer is found.
  int value = *size;
  float* buffer = inference->inference->GetOutputBuffer(layer_name, batch, &value);
  if (buffer != nullptr) *size = value;
  return buffer;
}

}  // namespace voxlet
