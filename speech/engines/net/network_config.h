// A network model: one NeuralNetworkConfig record holding the network's input and output
// widths and its ordered layers. Each LayerConfig names the layer (id, optional name),
// its mode word, its outgoing connections and a union holding exactly one of the eight
// layer-configuration records, selected by `config_type`. MicroData records read by the table
// engine; each owns what it read. Used by one thread at a time; not copied.
#ifndef SPEECH_ENGINES_NET_NETWORK_CONFIG_H_
#define SPEECH_ENGINES_NET_NETWORK_CONFIG_H_

#include <cstdint>

#include "speech/data/data_struct.h"
#include "speech/data/input_stream.h"
#include "speech/engines/net/layer_configs.h"
#include "speech/engines/net/lstm_layer_config.h"

namespace qel {

// `config_type` of a layer entry: which record its union holds.
enum LayerConfigType : int32_t {
  LSTM_CONFIG = 0,
  DNN_CONFIG = 1,
  RECURRENT_CONFIG = 2,
  CONVOLUTION_CONFIG = 3,
  DNN_WITH_AUX_INPUT_CONFIG = 4,
  EMBEDDING_CONFIG = 5,
  SPARSE_OUTPUT_DNN_CONFIG = 6,
  SVDF_CONFIG = 7,
};

// One outgoing connection: the receiving layer `to` gets this layer's output under `id`.
struct ConnectionFields {
  int16_t id;
  int16_t to;
};

class Connection : public LayerRecord {
 public:
  Connection();
  Connection(int16_t id, int16_t to);
  bool Read(speech_data::InputStream* stream) override;

  ConnectionFields fields{};
};

struct LayerConfigFields {
  speech_data::DataStruct* config;  // the union member, of the class `config_type` selects
  int32_t config_type;
  int32_t layer_mode;
  int16_t id;
  uint16_t n_connections;
  Connection* connections;  // n_connections of them
  char* name;               // name_length bytes, the last one the terminating zero
  uint8_t name_length;
};

class LayerConfig : public LayerRecord {
 public:
  LayerConfig();
  ~LayerConfig() override;
  bool Read(speech_data::InputStream* stream) override;

  LayerConfigFields fields{};
};

struct NeuralNetworkConfigFields {
  uint16_t version;
  uint16_t n_inputs;
  uint16_t n_outputs;
  uint32_t layers_size;
  LayerConfig** layers;  // layers_size of them
  uint32_t layers_slots;  // slots of `layers` as allocated (not a record field)
};

class NeuralNetworkConfig : public LayerRecord {
 public:
  // The version the engine runs; a newly constructed configuration has it.
  static constexpr uint16_t kCurrentVersion = 3;

  NeuralNetworkConfig();
  ~NeuralNetworkConfig() override;
  bool Read(speech_data::InputStream* stream) override;

  // False after a Read that failed: the layers may then be missing or half read, and the
  // configuration must not be built into a network.
  bool read_complete() const { return read_complete_; }

  NeuralNetworkConfigFields fields{};

 private:
  bool read_complete_ = true;
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_NETWORK_CONFIG_H_
