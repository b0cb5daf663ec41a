/*
 * Runs a layered network over a block of frames for one or more batch entries. Creation adds the
 * layers, then checks the graph they form and places the state of the stateful ones in one shared
 * block; a graph that is refused yields no engine. After that a caller fills input buffers, which
 * also marks their entries as in use, computes, and reads the output. Computing walks the
 * connections from the input layers on and runs a layer once its inputs are all set, each stage
 * split among a thread pool and the calling thread. Callers see rows ordered by entry, then frame,
 * while layers see them by frame, then entry.
 */
#include "speech/engines/net/impl/neural_network_inference.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <new>
#include <utility>

#include "base/logging.h"
#include "speech/core/thread.h"

namespace qel {
namespace {

// Bits of a layer's mode, so they combine: mode 3 is both an input and an output layer, mode 9 an
// input layer that walks its frames backwards.
constexpr int32_t kInputLayer = 1;
constexpr int32_t kOutputLayer = 2;
constexpr int32_t kReverseFrames = 8;

// One shard of one stage, run by a pool worker.
class ShardedLayerCompute : public trovi::Runnable {
 public:
  explicit ShardedLayerCompute(std::function<void()> fn_perform_compute)
      : fn_perform_compute_(std::move(fn_perform_compute)) {}
  trovi::Status Run() override {
    fn_perform_compute_();
    return trovi::Status();
  }

 private:
  std::function<void()> fn_perform_compute_;
};

// Returns false in every case, so that a check can log its reason and fail in one return
// statement.
bool Refuse(const std::string& text) {
  LOG(ERROR) << text;
  return false;
}

}  // namespace

// Ends the process when the status is not ok. The file and line logged are those of this helper,
// so the condition text is what tells the call sites apart.
void CheckSucceeded(const trovi::Status& status, const char* condition) {
  if (status.ok()) return;
  base_logging::LogMessageFatal(__FILE__, __LINE__).stream()
      << "Check failed: " << condition << " " << status;
}

// The pool gets one worker fewer than there are threads, because the calling thread computes a
// shard too. With one thread there is no pool, and Run never touches it since its scheduling loop
// has no turns.
LayerExecutor::LayerExecutor(int num_threads) : num_threads_(std::max(1, num_threads)) {
  if (num_threads_ < 2) return;
  pool_ = std::make_unique<trovi::ThreadPool>(num_threads_ - 1, /*create_workers=*/true);
  CheckSucceeded(pool_->Start(), "SUCCESS == pool_->Start()");
}

// Runs a layer over all frames, finishing one frame before the next starts, as a recurrent layer
// needs the state its previous frame left behind. The inputs must be set beforehand and are
// cleared at the end.
void LayerExecutor::Run(int num_frames, LayerInference* layer, int batch_count,
                        const int32_t* batch_in_use, InferenceProfiler* profiler, int compute) {
  const bool reverse = (layer->LayerMode() & kReverseFrames) != 0;
  for (int t = 0; t < num_frames; ++t) {
    // Backwards over 5 frames, t = 0..4 gives the frames 4, 3, 2, 1, 0. The profiler is still
    // given t, the position in time of computing.
    const int frame = reverse ? num_frames - 1 - t : t;
    ProfilingEvent* event =
        profiler != nullptr ? profiler->FrameEvent(compute, t, layer->Id()) : nullptr;
    for (int stage = 0; stage < layer->StageCount(); ++stage) {
      std::vector<std::unique_ptr<trovi::Future>> futures(num_threads_ - 1);
      for (int i = 0; i < num_threads_ - 1; ++i) {
        futures[i] = std::make_unique<trovi::Future>();
        // Captures by value, so each task keeps its own i, stage and frame while the loops move
        // on. `batch_in_use` is copied only as a pointer, so the flags must not change until the
        // waits below are over.
        std::function<void()> fn_perform_compute = [=] {
          layer->ComputeStage(stage, batch_count, batch_in_use, i, num_threads_, frame, nullptr);
        };
        CheckSucceeded(
            pool_->ScheduleWithFuture(new ShardedLayerCompute(fn_perform_compute),
                                      futures[i].get()),
            "SUCCESS == pool_->ScheduleWithFuture( new ShardedLayerCompute(fn_perform_compute), "
            "futures[i].get())");
      }
      // The last shard runs on the calling thread: with 4 threads the pool gets shards 0 to 2 and
      // this is shard 3. It alone receives the profiling event. A layer that does all its work in
      // the last shard, such as the quantized LSTM, therefore computes here.
      layer->ComputeStage(stage, batch_count, batch_in_use, num_threads_ - 1, num_threads_, frame,
                          event);
      // Every shard must be done before the next stage starts, since a stage reads what all shards
      // of the one before wrote: the LSTM projects in stage 1 the block output that stage 0
      // computed.
      for (int i = 0; i < num_threads_ - 1; ++i) {
        CheckSucceeded(futures[i]->Wait(), "SUCCESS == futures[i]->Wait()");
      }
    }
  }
  // Forgets the inputs so that the next Compute waits again until all of them have been set.
  layer->ClearInputs();
}

NeuralNetworkInferenceImpl::NeuralNetworkInferenceImpl(int max_batch_size, int num_threads,
                                                       int num_frames)
    : max_batch_size_(max_batch_size),
      num_threads_(std::max(1, num_threads)),
      frame_capacity_(num_frames),
      num_frames_(num_frames),
      executor_(num_threads_) {
  CHECK(max_batch_size >= 1);
  batch_in_use_.assign(static_cast<size_t>(max_batch_size_), 0);
}

NeuralNetworkInferenceImpl::~NeuralNetworkInferenceImpl() = default;

// The common path of the public Add methods, which differ only in the configuration type that
// selects the factory. The layer's data is recorded under its id for the width checks and lookups;
// a null result is passed on and leaves no record.
template <typename Config>
LayerData* NeuralNetworkInferenceImpl::Add(const Config& config, int id, int layer_mode,
                                           std::vector<Connection*>* connections) {
  LayerData* data = FindLayerFactory(LayerBuildTarget{max_batch_size_, num_frames_, &layers_},
                                     config, id, layer_mode, connections);
  if (data != nullptr) layer_data_[id] = data;
  return data;
}

LayerData* NeuralNetworkInferenceImpl::AddLstmLayer(const LstmLayerConfig& config, int id,
                                                    int layer_mode,
                                                    std::vector<Connection*>* connections) {
  return Add(config, id, layer_mode, connections);
}
LayerData* NeuralNetworkInferenceImpl::AddConvolutionLayer(
    const ConvolutionLayerConfig& config, int id, int layer_mode,
    std::vector<Connection*>* connections) {
  return Add(config, id, layer_mode, connections);
}
LayerData* NeuralNetworkInferenceImpl::AddDnnLayer(const DnnLayerConfig& config, int id,
                                                   int layer_mode,
                                                   std::vector<Connection*>* connections) {
  return Add(config, id, layer_mode, connections);
}
LayerData* NeuralNetworkInferenceImpl::AddRecurrentLayer(const RecurrentLayerConfig& config,
                                                         int id, int layer_mode,
                                                         std::vector<Connection*>* connections) {
  return Add(config, id, layer_mode, connections);
}
LayerData* NeuralNetworkInferenceImpl::AddDnnWithAuxInputLayer(
    const DnnWithAuxInputLayerConfig& config, int id, int layer_mode,
    std::vector<Connection*>* connections) {
  return Add(config, id, layer_mode, connections);
}
LayerData* NeuralNetworkInferenceImpl::AddEmbeddingLayer(const EmbeddingLayerConfig& config,
                                                         int id, int layer_mode,
                                                         std::vector<Connection*>* connections) {
  return Add(config, id, layer_mode, connections);
}
LayerData* NeuralNetworkInferenceImpl::AddSparseOutputDnnLayer(
    const SparseOutputDnnLayerConfig& config, int id, int layer_mode,
    std::vector<Connection*>* connections) {
  return Add(config, id, layer_mode, connections);
}
LayerData* NeuralNetworkInferenceImpl::AddSvdfLayer(const SvdfLayerConfig& config, int id,
                                                    int layer_mode,
                                                    std::vector<Connection*>* connections) {
  return Add(config, id, layer_mode, connections);
}

// Sizes the buffers for `frames` frames and zeroes them, so input written earlier is lost and
// pointers handed out before may no longer hold. The two reordering buffers exist only for several
// entries; with a single one both row orders are the same.
void NeuralNetworkInferenceImpl::AllocateBatchBuffers(int frames) {
  const size_t entries = static_cast<size_t>(max_batch_size_) * static_cast<size_t>(frames);
  input_.assign(entries * static_cast<size_t>(n_inputs), 0.0f);
  if (max_batch_size_ > 1) {
    frame_major_input_.assign(input_.size(), 0.0f);
    batch_major_output_.assign(entries * static_cast<size_t>(n_outputs), 0.0f);
  }
}

void NeuralNetworkInferenceImpl::Finish() {
  // A malformed model (no layers, two output layers, a broken graph) is the caller's input:
  // it is refused, so Create returns null, instead of ending the process.
  AllocateBatchBuffers(num_frames_);
  if (layers_.empty()) {
    Refuse("Check failed: !layers_.empty() ");
    return;
  }
  // Collects the layers where Compute starts and the one output layer. Having no output layer is
  // accepted; GetOutputBuffer then returns null.
  for (const auto& [id, layer] : layers_) {
    if ((layer->LayerMode() & kInputLayer) != 0) input_layers_.push_back(layer.get());
    if ((layer->LayerMode() & kOutputLayer) != 0) {
      if (output_layer_ != nullptr) {
        Refuse("Check failed: output_layer_ == nullptr ");
        return;
      }
      output_layer_ = layer.get();
    }
  }
  // Must come before the state is laid out and before any Compute, which looks up receivers
  // without checking them.
  if (!CheckGraph()) return;
  for (const auto& [id, layer] : layers_) {
    if (layer->HasState()) state_size_ += layer->StateSize();
  }
  // A whole number of 16-byte units, at least one, so that an empty state is a valid block.
  const size_t block = std::max<size_t>(16, (state_size_ + 15) / 16 * 16);
  state_.reset(std::aligned_alloc(16, block));
  CHECK(state_ != nullptr) << "Unable to allocate inference state.";
  std::memset(state_.get(), 0, block);
  uint8_t* cursor = static_cast<uint8_t*>(state_.get());
  // Hands out consecutive slices of the block, passing over the same layers as the sum above, so
  // the slices fill exactly `state_size_` bytes. Sizes that are multiples of 16, as the LSTM's
  // are, keep the next slice aligned.
  for (const auto& [id, layer] : layers_) {
    if (!layer->HasState()) continue;
    layer->SetState(cursor);
    cursor += layer->StateSize();
  }
  // Set last, so that each early return above leaves it false and Create can tell that the network
  // was refused.
  built_ = true;
}

// Proves what Compute relies on: each input layer has a first input id, every connection ends at a
// layer that expects it, and widths match, since a receiver reads the sender's output buffer
// directly. Logs the first violation and returns false.
bool NeuralNetworkInferenceImpl::CheckGraph() {
  for (LayerInference* layer : input_layers_) {
    if (layer->InputIds()->empty()) {
      return Refuse("Input layer " + std::to_string(layer->Id()) + " has no input connection");
    }
    if (layer_data_.at(layer->Id())->input_size() != n_inputs) {
      return Refuse("Input layer " + std::to_string(layer->Id()) +
                    " does not read the network's input width");
    }
  }
  if (output_layer_ != nullptr && layer_data_.at(output_layer_->Id())->output_size() != n_outputs) {
    return Refuse("The output layer does not write the network's output width");
  }
  for (const auto& [id, layer] : layers_) {
    for (const Connection* c : *layer->Connections()) {
      const std::string name = "Connection " + std::to_string(c->fields.id) + " of layer " +
                               std::to_string(id);
      const auto receiver = layers_.find(c->fields.to);
      if (receiver == layers_.end()) return Refuse(name + " goes to no layer");
      const std::vector<int32_t>& ids = *receiver->second->InputIds();
      if (std::find(ids.begin(), ids.end(), c->fields.id) == ids.end()) {
        return Refuse(name + " is not an input of layer " + std::to_string(c->fields.to));
      }
      if (layer_data_.at(id)->output_size() != layer_data_.at(c->fields.to)->input_size()) {
        return Refuse(name + " joins layers of different widths");
      }
    }
  }
  // A cycle would make the walk of Compute run for ever.
  enum Mark { kNew, kOpen, kDone };
  // Depth-first search: kOpen marks layers on the current path, kDone those fully explored. A
  // layer not yet seen reads as kNew, because a new map entry is value-initialized to 0, the first
  // enumerator.
  std::map<int32_t, Mark> marks;
  std::function<bool(int32_t)> acyclic_from = [&](int32_t id) {
    marks[id] = kOpen;
    for (const Connection* c : *layers_.at(id)->Connections()) {
      const Mark mark = marks[c->fields.to];
      // Meeting an open layer closes a loop: in 1 -> 2 -> 1, layer 1 is still open when 2 points
      // back to it. In a diamond the shared receiver is already done on the second visit, which is
      // allowed.
      if (mark == kOpen) return false;
      if (mark == kNew && !acyclic_from(c->fields.to)) return false;
    }
    marks[id] = kDone;
    return true;
  };
  for (const auto& [id, layer] : layers_) {
    if (marks[id] == kNew && !acyclic_from(id)) return Refuse("The layers form a cycle");
  }
  return true;
}

bool NeuralNetworkInferenceImpl::HasState() const {
  for (const auto& [id, layer] : layers_) {
    if (layer->HasState()) return true;
  }
  return false;
}

// The size is the sum of the layers' states, without the rounding of the block. A network without
// state gives 0 and still a non-null pointer.
void* NeuralNetworkInferenceImpl::GetState(int* size) {
  *size = static_cast<int>(state_size_);
  return state_.get();
}

void NeuralNetworkInferenceImpl::Reset() {
  for (const auto& [id, layer] : layers_) layer->ResetState();
}

void NeuralNetworkInferenceImpl::ResetBatch(int index) {
  CHECK(0 <= index);
  CHECK(max_batch_size_ > index);
  for (const auto& [id, layer] : layers_) layer->ResetBatchState(index);
}

// Only drops the in-use marks; the input values stay. Compute does nothing until GetInputBuffer
// has marked an entry again.
int NeuralNetworkInferenceImpl::ClearBatches() {
  std::fill(batch_in_use_.begin(), batch_in_use_.end(), 0);
  batch_count_ = 0;
  return 0;
}

// Asking for the buffer is what puts the entry in use. `batch_count_` is the highest index asked
// for plus one, not the number in use: after 0 and 3 it is 4, with flags 1, 0, 0, 1.
float* NeuralNetworkInferenceImpl::GetInputBuffer(int index) {
  CHECK(0 <= index);
  CHECK(max_batch_size_ > index);
  batch_count_ = std::max(batch_count_, index + 1);
  batch_in_use_[index] = 1;
  return input_.data() + static_cast<size_t>(index) * num_frames_ * n_inputs;
}

float* NeuralNetworkInferenceImpl::GetAuxBuffer(const char* layer_name, int* size) {
  LayerData* data = FindLayer(layer_name);
  return data == nullptr ? nullptr : data->AuxiliaryOutput(size);
}

// With one entry this points into the output layer's own buffer. With several it copies the
// entry's rows together at the time of the call, so it must be called again after each Compute.
float* NeuralNetworkInferenceImpl::GetOutputBuffer(int index) {
  CHECK(0 <= index);
  CHECK(max_batch_size_ > index);
  if (output_layer_ == nullptr) return nullptr;
  const size_t block = static_cast<size_t>(num_frames_) * n_outputs;
  if (max_batch_size_ == 1) return output_layer_->OutputBuffer() + index * block;
  const float* output = output_layer_->OutputBuffer();
  for (int f = 0; f < num_frames_; ++f) {
    // With 4 entries and 10 frames, frame 2 of entry 1 is row 2 * 4 + 1 = 9 here and lands in row
    // 1 * 10 + 2 = 12.
    const float* from = output + (static_cast<size_t>(f) * max_batch_size_ + index) * n_outputs;
    std::copy(from, from + n_outputs,
              batch_major_output_.data() + index * block + static_cast<size_t>(f) * n_outputs);
  }
  return batch_major_output_.data() + index * block;
}

// Gives any layer's output by name, with that layer's own width in `size`. As the batch size must
// be 1, the only index that passes is 0 and no reordering is needed.
float* NeuralNetworkInferenceImpl::GetOutputBuffer(const char* layer_name, int index,
                                                   int* size) {
  CHECK(max_batch_size_ == 1) << "The GetOutputBuffer by layer name API is only available for "
                              << "single batch inferences.";
  CHECK(0 <= index);
  CHECK(max_batch_size_ > index);
  if (FindLayer(layer_name) == nullptr) return nullptr;
  const int id = FindLayerId(layer_name);
  const int width = layer_data_.at(id)->output_size();
  *size = width;
  return layers_.at(id)->OutputBuffer() + static_cast<size_t>(num_frames_) * width * index;
}

// Entry offsets depend on the frame count, so input pointers must be fetched again after a change.
// An unchanged count still reaches the layers, and with it `reset`.
bool NeuralNetworkInferenceImpl::SetNumFrames(int num_frames, bool reset) {
  // Reallocates only when the old or new count exceeds the count given at creation. With 10 at
  // creation, 10 to 6 keeps the buffers, 6 to 20 grows them, and 20 to 8 brings them back to 10
  // frames.
  if (num_frames != num_frames_ &&
      (num_frames > frame_capacity_ || num_frames_ > frame_capacity_)) {
    AllocateBatchBuffers(std::max(frame_capacity_, num_frames));
  }
  num_frames_ = num_frames;
  for (const auto& [id, layer] : layers_) {
    if (!layer->SetFrameCount(num_frames, reset ? 1 : 0)) return false;
  }
  return true;
}

bool NeuralNetworkInferenceImpl::Compute() {
  if (batch_count_ == 0) return true;
  CHECK(!layers_.empty());
  InferenceProfiler* profiler = profiling_ ? profiler_ : nullptr;
  // Counts only profiled calls; the -1 is not read, as Run consults it only with a profiler.
  const int compute = profiler != nullptr ? profile_event_++ : -1;
  const float* network_input = input_.data();
  if (max_batch_size_ > 1) {
    // Reorders the input from entry-major to frame-major rows, for all entries whether in use or
    // not, because a layer computes one frame for the whole batch at a time.
    for (int f = 0; f < num_frames_; ++f) {
      for (int b = 0; b < max_batch_size_; ++b) {
        const float* from = input_.data() + (static_cast<size_t>(b) * num_frames_ + f) * n_inputs;
        std::copy(from, from + n_inputs,
                  frame_major_input_.data() +
                      (static_cast<size_t>(f) * max_batch_size_ + b) * n_inputs);
      }
    }
    network_input = frame_major_input_.data();
  }
  std::deque<LayerInference*> queue;
  for (LayerInference* layer : input_layers_) {
    layer->SetInput(network_input, (*layer->InputIds())[0]);
    executor_.Run(num_frames_, layer, batch_count_, batch_in_use_.data(), profiler, compute);
    queue.push_back(layer);
  }
  // Each layer in the queue has finished and its output is ready to pass on, which yields an order
  // where senders run before receivers.
  while (!queue.empty()) {
    LayerInference* from = queue.front();
    queue.pop_front();
    for (const Connection* c : *from->Connections()) {
      LayerInference* to = layers_.at(c->fields.to).get();
      to->SetInput(from->OutputBuffer(), c->fields.id);
      // A layer with two senders is passed over when the first delivers and runs when the second
      // does, so it is queued once per Compute.
      if (!to->AllInputsSet()) continue;
      executor_.Run(num_frames_, to, batch_count_, batch_in_use_.data(), profiler, compute);
      queue.push_back(to);
    }
  }
  return true;
}

NeuralNetworkInference* NeuralNetworkInference::Create(const NeuralNetworkConfig& config,
                                                       int max_batch_size, int num_threads,
                                                       int num_frames) {
  auto engine = std::make_unique<NeuralNetworkInferenceImpl>(max_batch_size, num_threads,
                                                             num_frames);
  try {
    // Both tests are needed: a refusal in Finish shows only in built(). On either failure the
    // unique_ptr frees the partly built engine; on success the caller takes ownership.
    if (!engine->Initialize(config) || !engine->built()) return nullptr;
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "Out of memory while building the network";
    return nullptr;
  }
  return engine.release();
}

}  // namespace qel
