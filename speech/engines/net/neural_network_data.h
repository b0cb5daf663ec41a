// The base of the inference object: builds a network from a NeuralNetworkConfig by checking
// its version and walking its layers, calling one handler per layer kind, and files each
// layer's data interface and id under the layer's name. The handlers and `Finish` belong to
// the inference object. Used by the thread that builds and runs the network.
#ifndef SPEECH_ENGINES_NET_NEURAL_NETWORK_DATA_H_
#define SPEECH_ENGINES_NET_NEURAL_NETWORK_DATA_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "speech/engines/net/layer.h"
#include "speech/engines/net/layer_configs.h"
#include "speech/engines/net/lstm_layer_config.h"
#include "speech/engines/net/network_config.h"

namespace qel {

class NeuralNetworkData {
 public:
  NeuralNetworkData() = default;
  NeuralNetworkData(const NeuralNetworkData&) = delete;
  NeuralNetworkData& operator=(const NeuralNetworkData&) = delete;
  virtual ~NeuralNetworkData() = default;

  // Builds the network. False, logged at ERROR, when the model's version is not the current
  // one (no handler is called); false when a handler returns null (the layer could not be
  // built), with the layers built so far left to their owner. Otherwise calls Finish.
  virtual bool Initialize(const NeuralNetworkConfig& config);

  // The layer handlers: each takes ownership of the connection records in `connections` and
  // returns the new layer's data interface, or null when it cannot build the layer.
  virtual LayerData* AddLstmLayer(const LstmLayerConfig& config, int id, int layer_mode,
                                  std::vector<Connection*>* connections) = 0;
  virtual LayerData* AddConvolutionLayer(const ConvolutionLayerConfig& config, int id,
                                         int layer_mode, std::vector<Connection*>* connections) = 0;
  virtual LayerData* AddDnnLayer(const DnnLayerConfig& config, int id, int layer_mode,
                                 std::vector<Connection*>* connections) = 0;
  virtual LayerData* AddRecurrentLayer(const RecurrentLayerConfig& config, int id,
                                       int layer_mode, std::vector<Connection*>* connections) = 0;
  virtual LayerData* AddDnnWithAuxInputLayer(const DnnWithAuxInputLayerConfig& config, int id,
                                             int layer_mode,
                                             std::vector<Connection*>* connections) = 0;
  virtual LayerData* AddEmbeddingLayer(const EmbeddingLayerConfig& config, int id,
                                       int layer_mode, std::vector<Connection*>* connections) = 0;
  virtual LayerData* AddSparseOutputDnnLayer(const SparseOutputDnnLayerConfig& config, int id,
                                             int layer_mode,
                                             std::vector<Connection*>* connections) = 0;
  virtual LayerData* AddSvdfLayer(const SvdfLayerConfig& config, int id, int layer_mode,
                                  std::vector<Connection*>* connections) = 0;
  // Called once after all layers are built.
  virtual void Finish() = 0;

  // The layer filed under `name` (the later of equal names), or null.
  LayerData* FindLayer(const std::string& name) const;
  // Its id, or -1.
  int FindLayerId(const std::string& name) const;

 protected:
  int32_t n_inputs = 0;
  int32_t n_outputs = 0;
  std::map<std::string, LayerData*> layers_by_name;
  std::map<std::string, int> layer_ids_by_name;

 private:
  LayerData* AddLayer(const LayerConfig& layer, std::vector<Connection*>* connections);
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_NEURAL_NETWORK_DATA_H_
