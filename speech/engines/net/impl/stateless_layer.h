// Two bases of the layer classes of a layer build. `ConnectedLayer` lists the configured
// input ids, owns and deletes the connection records it is handed, clears the input bindings
// after each run and zeroes one entry's output rows for a reset. `StatelessLayer` adds what
// the kinds that keep nothing between frames share (dense, dense with an auxiliary input,
// embedding, sparse-output dense, convolution): no state and nothing to reset. Same threading
// as qel::Layer.
#ifndef SPEECH_ENGINES_NET_IMPL_STATELESS_LAYER_H_
#define SPEECH_ENGINES_NET_IMPL_STATELESS_LAYER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "speech/engines/net/impl/layer_build.h"
#include "speech/engines/net/layer.h"
#include "speech/engines/net/network_config.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

class ConnectedLayer : public Layer {
 public:
  ~ConnectedLayer() override {
    for (Connection* connection : connections_) delete connection;
  }
  void ClearInputs() override { inputs_.clear(); }

 protected:
  // Lists `ids` (configuration order) as the input ids and takes over the connection
  // records, leaving `connections` empty.
  ConnectedLayer(int32_t input_size, int32_t output_size, int32_t frame_count,
                 int32_t layer_mode, int32_t max_batch_size, int32_t id, const int16_t* ids,
                 int16_t id_count, std::vector<Connection*>* connections)
      : Layer(input_size, output_size, frame_count, layer_mode, max_batch_size, id) {
    for (int16_t i = 0; i < id_count; ++i) input_ids_.push_back(ids[i]);
    connections_ = *connections;
    connections->clear();
  }
  // Entry `index`'s output row of every frame the buffer holds becomes 0.
  void ZeroOutputRows(int32_t index) {
    for (int32_t f = 0; f < buffer_frames(); ++f) {
      std::fill_n(OutputRow(f) + static_cast<int64_t>(index) * output_size_, output_size_, 0.0f);
    }
  }
  // The whole output buffer becomes 0.
  void ZeroOutputs() {
    std::fill_n(OutputBuffer(),
                static_cast<int64_t>(buffer_frames()) * max_batch_size_ * output_size_, 0.0f);
  }
};

class StatelessLayer : public ConnectedLayer {
 public:
  bool HasState() const override { return false; }
  size_t StateSize() const override { return 0; }
  void SetState(void*) override {}
  void ResetState() override {}
  void ResetBatchState(int32_t) override {}

 protected:
  using ConnectedLayer::ConnectedLayer;
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_STATELESS_LAYER_H_
