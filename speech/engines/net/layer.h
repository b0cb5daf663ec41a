// The base of every layer class of both layer builds. A layer is reached through two
// interfaces: `LayerInference` (the object itself, owned by the inference object, which
// computes it) and `LayerData` (its second base, filed by layer name). `Layer` holds what all
// kinds share: sizes, the input-id list, the input bindings, the outgoing connection records
// (owned; each layer class deletes them), frame and batch dimensions, the id and the output
// buffer, frame-major: frame f, batch b, value j at (f * max_batch_size + b) * output_size + j.
// No lock: while a layer computes, nobody may change its frame count or bindings.
#ifndef SPEECH_ENGINES_NET_LAYER_H_
#define SPEECH_ENGINES_NET_LAYER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "speech/engines/net/network_config.h"

namespace qel {

class ProfilingEvent;

class LayerInference {
 public:
  virtual ~LayerInference() = default;
  // Layer kinds keep state between calls when true (LSTM, SVDF, recurrent).
  virtual bool HasState() const = 0;
  // Bytes of state, a multiple of 16; 0 without state.
  virtual size_t StateSize() const = 0;
  // Attaches this layer's part of the inference object's state block and resets it.
  virtual void SetState(void* state) = 0;
  virtual void ResetState() = 0;
  virtual void ResetBatchState(int32_t batch_index) = 0;
  // Shard `shard` of `shard_count` of stage `stage` for frame `frame`, for the batches below
  // `batch_count` whose flag is 1.
  virtual void ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                            int32_t shard, int32_t shard_count, int32_t frame,
                            ProfilingEvent* event) = 0;
  virtual float* OutputBuffer() = 0;
  virtual const std::vector<int32_t>* InputIds() const = 0;
  virtual const std::vector<Connection*>* Connections() const = 0;
  virtual bool SetFrameCount(int32_t frame_count, int32_t reset) = 0;
  virtual void SetInput(const float* data, int32_t input_id) = 0;
  virtual bool AllInputsSet() const = 0;
  virtual int32_t LayerMode() const = 0;
  virtual void ClearInputs() = 0;
  virtual int32_t StageCount() const = 0;
  virtual int32_t Id() const = 0;
  virtual const float* InputRow(const float* input, int32_t frame) const = 0;
  virtual float* OutputRow(int32_t frame) = 0;
};

class LayerData {
 public:
  virtual ~LayerData() = default;
  // A second output buffer of the layer and its size; the base has none (null, size untouched).
  virtual float* AuxiliaryOutput(int32_t* /*size*/) { return nullptr; }
  // Values per frame and batch entry read from each input, and written.
  int32_t input_size() const { return input_size_; }
  int32_t output_size() const { return output_size_; }

 protected:
  LayerData(int32_t input_size, int32_t output_size)
      : input_size_(input_size), output_size_(output_size) {}

  int32_t input_size_;
  int32_t output_size_;
  std::vector<int32_t> input_ids_;
  std::map<int32_t, const float*> inputs_;
  std::vector<Connection*> connections_;
};

class Layer : public LayerInference, public LayerData {
 public:
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  ~Layer() override;

  float* OutputBuffer() override { return output_.get(); }
  const std::vector<int32_t>* InputIds() const override { return &input_ids_; }
  const std::vector<Connection*>* Connections() const override { return &connections_; }
  // Resizes the output buffer by the frame-count rule and resets the state when `reset` is 1.
  // Always true; when the buffer cannot be had, std::bad_alloc leaves everything unchanged.
  bool SetFrameCount(int32_t frame_count, int32_t reset) override;
  void SetInput(const float* data, int32_t input_id) override { inputs_[input_id] = data; }
  // Counts only: as many bindings as input ids.
  bool AllInputsSet() const override { return inputs_.size() == input_ids_.size(); }
  int32_t LayerMode() const override { return layer_mode_; }
  int32_t Id() const override { return id_; }
  const float* InputRow(const float* input, int32_t frame) const override {
    return input + static_cast<ptrdiff_t>(frame) * input_size_ * max_batch_size_;
  }
  float* OutputRow(int32_t frame) override {
    return output_.get() + static_cast<ptrdiff_t>(frame) * output_size_ * max_batch_size_;
  }

  int32_t frame_capacity() const { return frame_capacity_; }
  int32_t frame_count() const { return frame_count_; }
  // Frames the output buffer currently holds.
  int32_t buffer_frames() const { return buffer_frames_; }

 protected:
  // Allocates the output buffer for frame_count x output_size x max_batch_size floats
  // (std::bad_alloc when it cannot).
  Layer(int32_t input_size, int32_t output_size, int32_t frame_count, int32_t layer_mode,
        int32_t max_batch_size, int32_t id);

  int32_t frame_capacity_;
  int32_t frame_count_;
  int32_t layer_mode_;
  int32_t max_batch_size_;
  int32_t id_;

 private:
  struct FreeFloats {
    void operator()(float* p) const;
  };
  // An uninitialised buffer of `frames` x output_size x max_batch_size floats.
  std::unique_ptr<float, FreeFloats> AllocateOutput(int32_t frames) const;

  std::unique_ptr<float, FreeFloats> output_;
  int32_t buffer_frames_;
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_LAYER_H_
