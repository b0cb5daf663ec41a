/*
 * Turns a loaded network configuration into layers by dispatching each layer record to the handler
 * for its kind. Initialize checks the version, the completeness of the read and every layer slot
 * before any handler runs, then builds the layers in order, records each by name and calls Finish.
 * A failure after building has begun returns false without calling Finish.
 */
#include "speech/engines/net/neural_network_data.h"

#include <memory>

#include "base/logging.h"
#include "base/stringprintf.h"

namespace qel {
namespace {

constexpr char kSite[] = "engines/net/impl/neural_network_data";

template <typename Config>
const Config& MemberOf(const LayerConfig& layer) {
  // The cast is chosen by config_type in AddLayer, so type and record must agree; Initialize has
  // already ruled out a null config.
  return *static_cast<const Config*>(layer.fields.config);
}

std::string NameOf(const LayerConfig& layer) {
  const LayerConfigFields& f = layer.fields;
  if (f.name == nullptr || f.name_length == 0) return "layer_" + std::to_string(f.id);
  // name_length counts one character more than the name returned, so a length of 5 gives 4
  // characters. A layer with id 7 and no name becomes "layer_7" above.
  return std::string(f.name, f.name_length - 1);
}

}  // namespace

LayerData* NeuralNetworkData::AddLayer(const LayerConfig& layer,
                                       std::vector<Connection*>* connections) {
  const int id = layer.fields.id;
  const int mode = layer.fields.layer_mode;
  switch (layer.fields.config_type) {
    case LSTM_CONFIG:
      return AddLstmLayer(MemberOf<LstmLayerConfig>(layer), id, mode, connections);
    case DNN_CONFIG:
      return AddDnnLayer(MemberOf<DnnLayerConfig>(layer), id, mode, connections);
    case RECURRENT_CONFIG:
      return AddRecurrentLayer(MemberOf<RecurrentLayerConfig>(layer), id, mode, connections);
    case CONVOLUTION_CONFIG:
      return AddConvolutionLayer(MemberOf<ConvolutionLayerConfig>(layer), id, mode, connections);
    case DNN_WITH_AUX_INPUT_CONFIG:
      return AddDnnWithAuxInputLayer(MemberOf<DnnWithAuxInputLayerConfig>(layer), id, mode,
                                     connections);
    case EMBEDDING_CONFIG:
      return AddEmbeddingLayer(MemberOf<EmbeddingLayerConfig>(layer), id, mode, connections);
    case SPARSE_OUTPUT_DNN_CONFIG:
      return AddSparseOutputDnnLayer(MemberOf<SparseOutputDnnLayerConfig>(layer), id, mode,
                                     connections);
    case SVDF_CONFIG:
      return AddSvdfLayer(MemberOf<SvdfLayerConfig>(layer), id, mode, connections);
    default:
      // Unlike a null result from a handler, which makes Initialize return false, an unknown kind
      // ends the process.
      base_logging::LogMessageFatal(kSite, __LINE__).stream()
          << "Invalid layer configuration type: " << layer.fields.config_type;
  }
}

bool NeuralNetworkData::Initialize(const NeuralNetworkConfig& config) {
  const NeuralNetworkConfigFields& f = config.fields;
  if (f.version != NeuralNetworkConfig::kCurrentVersion) {
    base_logging::LogMessage(kSite, __LINE__, base_logging::ERROR).stream()
        << base_logging::StringPrintf(
               "Invalid version. The model's version is: %d, whereas the binary expects "
               "version: %d",
               f.version, NeuralNetworkConfig::kCurrentVersion);
    return false;
  }
  if (!config.read_complete()) {
    base_logging::LogMessage(kSite, __LINE__, base_logging::ERROR).stream()
        << "The network configuration was not read completely";
    return false;
  }
  // Whatever filled the configuration, every slot must hold a layer with its kind record.
  for (uint32_t i = 0; i < f.layers_size; ++i) {
    // The tests run left to right, each guarding the next: the index is compared with layers_slots
    // before layers[i] is read, and the layer is tested before its fields. Checking all layers
    // first means a gap in the last one is found before anything is built.
    if (f.layers == nullptr || i >= f.layers_slots || f.layers[i] == nullptr ||
        f.layers[i]->fields.config == nullptr ||
        (f.layers[i]->fields.n_connections > 0 && f.layers[i]->fields.connections == nullptr)) {
      base_logging::LogMessage(kSite, __LINE__, base_logging::ERROR).stream()
          << "Layer " << i << " of the network configuration is missing";
      return false;
    }
  }
  n_inputs = f.n_inputs;
  n_outputs = f.n_outputs;
  for (uint32_t i = 0; i < f.layers_size; ++i) {
    const LayerConfig& layer = *f.layers[i];
    std::vector<Connection*> connections;
    connections.reserve(layer.fields.n_connections);
    for (uint16_t c = 0; c < layer.fields.n_connections; ++c) {
      const ConnectionFields& source = layer.fields.connections[c].fields;
      // Fresh copies, since the handler takes ownership of these records while the configuration
      // stays const.
      connections.push_back(new Connection(source.id, source.to));
    }
    LayerData* data = AddLayer(layer, &connections);
    // A layer that cannot be built fails the network instead of going on without it.
    if (data == nullptr) return false;
    const std::string name = NameOf(layer);
    // Assignment replaces an earlier entry, in both maps alike, so the data and the id found under
    // a name belong to the same layer.
    layers_by_name[name] = data;
    layer_ids_by_name[name] = layer.fields.id;
  }
  Finish();
  return true;
}

LayerData* NeuralNetworkData::FindLayer(const std::string& name) const {
  const auto it = layers_by_name.find(name);
  return it == layers_by_name.end() ? nullptr : it->second;
}

int NeuralNetworkData::FindLayerId(const std::string& name) const {
  const auto it = layer_ids_by_name.find(name);
  return it == layer_ids_by_name.end() ? -1 : it->second;
}

}  // namespace qel
