// The base of the layer classes that keep nothing between frames (dense, dense with an
// auxiliary input, embedding, sparse-output dense, convolution): no state, nothing to reset,
// and the input bindings cleared after each run. It owns the connection records it is handed
// and deletes them. Same threading as qel::Layer.
#ifndef SPEECH_ENGINES_NET_IMPL_STATELESS_LAYER_H_
#define SPEECH_ENGINES_NET_IMPL_STATELESS_LAYER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "speech/engines/net/impl/layer_build.h"
#include "speech/engines/net/layer.h"
#include "speech/engines/net/network_config.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

class StatelessLayer : public Layer {
 public:
  ~StatelessLayer() override {
    for (Connection* connection : connections_) delete connection;
  }

  bool HasState() const override { return false; }
  size_t StateSize() const override { return 0; }
  void SetState(void*) override {}
  void ResetState() override {}
  void ResetBatchState(int32_t) override {}
  void ClearInputs() override { inputs_.clear(); }

 protected:
  // Lists `ids` (configuration order) as the input ids and takes over the connection
  // records, leaving `connections` empty.
  StatelessLayer(int32_t input_size, int32_t output_size, int32_t frame_count,
                 int32_t layer_mode, int32_t max_batch_size, int32_t id, const int16_t* ids,
                 int16_t id_count, std::vector<Connection*>* connections)
      : Layer(input_size, output_size, frame_count, layer_mode, max_batch_size, id) {
    for (int16_t i = 0; i < id_count; ++i) input_ids_.push_back(ids[i]);
    connections_ = *connections;
    connections->clear();
  }
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_STATELESS_LAYER_H_
