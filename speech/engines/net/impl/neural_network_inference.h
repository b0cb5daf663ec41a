// The engine behind qel::NeuralNetworkInference: builds the layers of a configuration through
// the factory registries, checks the graph, owns the batch buffers and the layers' shared
// state block, and runs the layers in dependency order, each stage of each layer as
// num_threads shards (num_threads - 1 on its pool, the last on the calling thread). One caller
// thread at a time; the engine takes no lock of its own.
#ifndef SPEECH_ENGINES_NET_IMPL_NEURAL_NETWORK_INFERENCE_H_
#define SPEECH_ENGINES_NET_IMPL_NEURAL_NETWORK_INFERENCE_H_

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "speech/core/thread_pool.h"
#include "speech/engines/net/layer_factory_lookup.h"
#include "speech/engines/net/neural_network_data.h"
#include "speech/engines/net/neural_network_inference.h"
#include "speech/engines/net/profiling_event.h"

namespace qel {

// Hands out the profiling event of one frame of one layer during a profiled Compute.
class InferenceProfiler {
 public:
  virtual ~InferenceProfiler() = default;
  // `compute` numbers the profiled Compute calls from 0; `frame` is the frame counter.
  virtual ProfilingEvent* FrameEvent(int compute, int frame, int layer_id) = 0;
};

// Ends the process with "Check failed: <condition> " and the printed status when `status` is
// not a success; the executor's pool start, shard scheduling and shard waits report this way.
void CheckSucceeded(const trovi::Status& status, const char* condition);

// Runs one layer over the frames, stages and shards of a Compute.
class LayerExecutor {
 public:
  // num_threads < 2 makes no pool; otherwise num_threads - 1 workers, all started now.
  explicit LayerExecutor(int num_threads);
  void Run(int num_frames, LayerInference* layer, int batch_count, const int32_t* batch_in_use,
           InferenceProfiler* profiler, int compute);

 private:
  int num_threads_;
  std::unique_ptr<trovi::ThreadPool> pool_;
};

class NeuralNetworkInferenceImpl : public NeuralNetworkData, public NeuralNetworkInference {
 public:
  NeuralNetworkInferenceImpl(int max_batch_size, int num_threads, int num_frames);
  ~NeuralNetworkInferenceImpl() override;

  // NeuralNetworkData.
  LayerData* AddLstmLayer(const LstmLayerConfig& config, int id, int layer_mode,
                          std::vector<Connection*>* connections) override;
  LayerData* AddConvolutionLayer(const ConvolutionLayerConfig& config, int id, int layer_mode,
                                 std::vector<Connection*>* connections) override;
  LayerData* AddDnnLayer(const DnnLayerConfig& config, int id, int layer_mode,
                         std::vector<Connection*>* connections) override;
  LayerData* AddRecurrentLayer(const RecurrentLayerConfig& config, int id, int layer_mode,
                               std::vector<Connection*>* connections) override;
  LayerData* AddDnnWithAuxInputLayer(const DnnWithAuxInputLayerConfig& config, int id,
                                     int layer_mode,
                                     std::vector<Connection*>* connections) override;
  LayerData* AddEmbeddingLayer(const EmbeddingLayerConfig& config, int id, int layer_mode,
                               std::vector<Connection*>* connections) override;
  LayerData* AddSparseOutputDnnLayer(const SparseOutputDnnLayerConfig& config, int id,
                                     int layer_mode,
                                     std::vector<Connection*>* connections) override;
  LayerData* AddSvdfLayer(const SvdfLayerConfig& config, int id, int layer_mode,
                          std::vector<Connection*>* connections) override;
  void Finish() override;

  // False, logged at ERROR, when Finish found the graph unusable.
  bool built() const { return built_; }

  // NeuralNetworkInference.
  int GetMaxBatchSize() const override { return max_batch_size_; }
  bool HasState() const override;
  void* GetState(int* size) override;
  void Reset() override;
  void ResetBatch(int index) override;
  int ClearBatches() override;
  float* GetInputBuffer(int index) override;
  float* GetAuxBuffer(const char* layer_name, int* size) override;
  float* GetOutputBuffer(int index) override;
  float* GetOutputBuffer(const char* layer_name, int index, int* size) override;
  bool SetNumFrames(int num_frames, bool reset) override;
  bool Compute() override;
  void EnableProfiling() override { profiling_ = true; }
  void DisableProfiling() override { profiling_ = false; }

  // Test seam: the profiler consulted while profiling is enabled (not owned; null for none).
  void SetProfiler(InferenceProfiler* profiler) { profiler_ = profiler; }

 private:
  struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
  };
  template <typename Config>
  LayerData* Add(const Config& config, int id, int layer_mode,
                 std::vector<Connection*>* connections);
  // The graph checks of Finish; false after logging what is wrong.
  bool CheckGraph();
  void AllocateBatchBuffers(int frames);

  const int max_batch_size_;
  const int num_threads_;
  const int frame_capacity_;
  int num_frames_;
  LayerExecutor executor_;
  std::vector<int32_t> batch_in_use_;
  std::vector<float> input_;
  std::vector<float> frame_major_input_;
  std::vector<float> batch_major_output_;
  size_t state_size_ = 0;
  std::unique_ptr<void, FreeBlock> state_;
  int batch_count_ = 0;
  InferenceProfiler* profiler_ = nullptr;
  bool profiling_ = false;
  int profile_event_ = 0;
  bool built_ = false;
  std::vector<LayerInference*> input_layers_;
  LayerInference* output_layer_ = nullptr;
  LayerMap layers_;
  std::map<int32_t, LayerData*> layer_data_;  // the same layers, by id
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_NEURAL_NETWORK_INFERENCE_H_
