/*
 * Create takes the input and output counts, the layer count and the layer names from a
 * configuration and builds a Fake holding plain float vectors as its buffers. A caller fills the
 * input buffer, runs Compute, then reads the output buffers; their addresses stay valid for the
 * object's life because the vectors are never resized. Create and Fake both write to the one
 * process-wide record behind FakeInference, without locking.
 */
#include "speech/testing/fake_inference.h"

#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "speech/engines/net/neural_network_inference.h"

namespace voxlet_testing {

FakeInferenceCounts& FakeInference() {
  static FakeInferenceCounts counts;
  return counts;
}

namespace {

class Fake : public qel::NeuralNetworkInference {
 public:
  Fake(int inputs, int outputs, bool aux)
      : input_(static_cast<size_t>(inputs)), output_(static_cast<size_t>(outputs)),
        aux_(aux ? 2 : 0) {
    ++FakeInference().alive;
    ++FakeInference().created;
  }
  ~Fake() override { --FakeInference().alive; }

  int GetMaxBatchSize() const override { return 1; }
  bool HasState() const override { return false; }
  void* GetState(int* size) override {
    *size = 0;
    return nullptr;
  }
  void Reset() override { ++FakeInference().resets; }
  void ResetBatch(int) override {}
  int ClearBatches() override { return 0; }
  float* GetInputBuffer(int) override { return input_.data(); }
  float* GetAuxBuffer(const char*, int*) override { return nullptr; }
  float* GetOutputBuffer(int) override { return output_.data(); }
  float* GetOutputBuffer(const char* name, int, int* size) override {
    // An empty aux_ doubles as the flag for a network without that layer. On a null return *size
    // is left as the caller set it.
    if (aux_.empty() || std::strcmp(name, "aux_output_layer") != 0) return nullptr;
    *size = static_cast<int>(aux_.size());
    return aux_.data();
  }
  bool SetNumFrames(int, bool) override { return true; }
  bool Compute() override {
    ++FakeInference().computes;
    const float sum = std::accumulate(input_.begin(), input_.end(), 0.0f);
    // Inputs {1, 2, 3} sum to 6, so three outputs become 6, 12, 18 and the auxiliary pair -1, -2.
    for (size_t i = 0; i < output_.size(); ++i) output_[i] = static_cast<float>(i + 1) * sum;
    for (size_t j = 0; j < aux_.size(); ++j) {
      aux_[j] = -static_cast<float>(j + 1) * (input_.empty() ? 0.0f : input_[0]);
    }
    return true;
  }
  void EnableProfiling() override {}
  void DisableProfiling() override {}

 private:
  std::vector<float> input_;
  std::vector<float> output_;
  std::vector<float> aux_;
};

}  // namespace
}  // namespace voxlet_testing

namespace qel {

NeuralNetworkInference* NeuralNetworkInference::Create(const NeuralNetworkConfig& config,
                                                       int max_batch_size, int num_threads,
                                                       int num_frames) {
  auto& counts = voxlet_testing::FakeInference();
  // Recorded ahead of both failure paths, so the arguments of a failed Create can be read too.
  counts.last_max_batch_size = max_batch_size;
  counts.last_num_threads = num_threads;
  counts.last_num_frames = num_frames;
  const NeuralNetworkConfigFields& f = config.fields;
  if (f.layers_size == 0) return nullptr;
  // A network too large for memory, as model-sized buffers can be.
  if (f.n_outputs == 65535) throw std::bad_alloc();
  bool aux = false;
  for (uint32_t i = 0; i < f.layers_size; ++i) {
    const LayerConfigFields& layer = f.layers[i]->fields;
    // name_length counts one byte past the text: the 16 characters match at length 17. Testing for
    // zero first keeps the subtraction from going below it.
    if (layer.name != nullptr && layer.name_length > 0 &&
        std::string(layer.name, layer.name_length - 1) == "aux_output_layer") {
      aux = true;
    }
  }
  return new voxlet_testing::Fake(f.n_inputs, f.n_outputs, aux);
}

}  // namespace qel
