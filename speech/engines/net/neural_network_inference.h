// The inference object: runs a loaded NeuralNetworkConfig. The caller writes input frames
// for one or more batch entries, calls Compute and reads the outputs, by index or by layer
// name. Built by Create over a configuration that the caller keeps alive and unchanged for
// the object's life; the layers come from the factory registries. Used by one thread at a
// time (with num_threads of 2 or more it shards work over a pool of its own).
#ifndef SPEECH_ENGINES_NET_NEURAL_NETWORK_INFERENCE_H_
#define SPEECH_ENGINES_NET_NEURAL_NETWORK_INFERENCE_H_

#include "speech/engines/net/network_config.h"

namespace qel {

class NeuralNetworkInference {
 public:
  virtual ~NeuralNetworkInference() = default;

  virtual int GetMaxBatchSize() const = 0;
  virtual bool HasState() const = 0;
  virtual void* GetState(int* size) = 0;
  virtual void Reset() = 0;
  virtual void ResetBatch(int index) = 0;
  virtual int ClearBatches() = 0;
  // The input block of batch entry `index` (marked in use).
  virtual float* GetInputBuffer(int index) = 0;
  virtual float* GetAuxBuffer(const char* layer_name, int* size) = 0;
  virtual float* GetOutputBuffer(int index) = 0;
  // The outputs of the layer named `layer_name` and their count; null, `*size` untouched,
  // when no layer has the name.
  virtual float* GetOutputBuffer(const char* layer_name, int index, int* size) = 0;
  virtual bool SetNumFrames(int num_frames, bool reset) = 0;
  virtual bool Compute() = 0;
  virtual void EnableProfiling() = 0;
  virtual void DisableProfiling() = 0;

  // A new object over `config`, or null when the network cannot be built (an unsupported
  // version or a layer no factory accepts). The caller owns the result.
  static NeuralNetworkInference* Create(const NeuralNetworkConfig& config, int max_batch_size,
                                        int num_threads, int num_frames);
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_NEURAL_NETWORK_INFERENCE_H_
