/*
 * Binds the network, layer and connection records to static field tables, which the shared
 * ReadRecord and ReleaseRecord routines interpret. Reading a network reaches its `layers` entry,
 * whose custom operation builds the layers through `layer_helper`; the layer table in turn selects
 * the union record from `kLayerKinds` by `config_type` and reads the connections through
 * `connection_helper`. Counts must be known before the arrays they size, so dependent entries name
 * the field numbers they rely on.
 */
#include "speech/engines/net/network_config.h"

#include <android/log.h>

#include <cstddef>
#include <cstdlib>

#include "speech/engines/net/record_fields.h"

namespace qel {
namespace {

using speech_data::AutoDataStructHelper;
using speech_data::InputStream;
using speech_data::RecordField;
using speech_data::RecordFieldType;
using speech_data::RecordSchema;
using speech_data::RecordUnionMember;

// ---- Connection ----

using ConnF = ConnectionFields;
const RecordField kConnectionFields[] = {
    QEL_SCALAR(ConnF, 1, id, kInt16, -1),
    QEL_SCALAR(ConnF, 2, to, kInt16, -1),
};
const RecordSchema kConnectionSchema =
    record_fields::Schema("Connection", nullptr, kConnectionFields);

// ---- LayerConfig ----

AutoDataStructHelper<LstmLayerConfig> lstm_helper;
// The helpers are defined ahead of the tables because those store their addresses.
AutoDataStructHelper<DnnLayerConfig> dnn_helper;
AutoDataStructHelper<RecurrentLayerConfig> recurrent_helper;
AutoDataStructHelper<ConvolutionLayerConfig> convolution_helper;
AutoDataStructHelper<DnnWithAuxInputLayerConfig> aux_helper;
AutoDataStructHelper<EmbeddingLayerConfig> embedding_helper;
AutoDataStructHelper<SparseOutputDnnLayerConfig> sparse_helper;
AutoDataStructHelper<SvdfLayerConfig> svdf_helper;
AutoDataStructHelper<Connection> connection_helper;
AutoDataStructHelper<LayerConfig> layer_helper;

const RecordUnionMember kLayerKinds[] = {
    {LSTM_CONFIG, "lstm", &lstm_helper},
    {DNN_CONFIG, "dnn", &dnn_helper},
    {RECURRENT_CONFIG, "recurrent", &recurrent_helper},
    {CONVOLUTION_CONFIG, "convolution", &convolution_helper},
    {DNN_WITH_AUX_INPUT_CONFIG, "dnn_with_aux_input", &aux_helper},
    {EMBEDDING_CONFIG, "embedding", &embedding_helper},
    {SPARSE_OUTPUT_DNN_CONFIG, "sparse_output_dnn", &sparse_helper},
    {SVDF_CONFIG, "svdf", &svdf_helper},
};

using LayerF = LayerConfigFields;
int64_t ConnectionCount(const void* f) { return static_cast<const LayerF*>(f)->n_connections; }
// The length includes the terminating zero, so its uint8_t range leaves at most 254 characters for
// a name.
int64_t NameLength(const void* f) { return static_cast<const LayerF*>(f)->name_length; }

// The braced numbers refer to field numbers, not table positions: `config` names 2
// (`config_type`), `connections` names 4 (`n_connections`) and `name` names 8 (`name_length`),
// though 2 and 8 are listed after the entries that need them. Renumbering a field means changing
// these references too.
const RecordField kLayerFields[] = {
    {1, "config", RecordFieldType::kUnion, offsetof(LayerF, config), false, 0, 0, nullptr, "",
     {2}, nullptr, false, kLayerKinds, sizeof(kLayerKinds) / sizeof(kLayerKinds[0])},
    {2, "config_type", RecordFieldType::kEnum32, offsetof(LayerF, config_type), true, 0, 0,
     nullptr, "", {}, nullptr, false},
    QEL_SCALAR(LayerF, 6, layer_mode, kEnum32, 0),
    QEL_SCALAR(LayerF, 3, id, kInt16, -1),
    QEL_SCALAR(LayerF, 4, n_connections, kUint16, 0),
    {5, "connections", RecordFieldType::kStructArray, offsetof(LayerF, connections), false, 0, 0,
     ConnectionCount, "0 == (this->n_connections)", {4}, &connection_helper, false},
    QEL_ARRAY(LayerF, 7, name, 1, false, NameLength, "0 == (this->name_length)", 8),
    QEL_SCALAR(LayerF, 8, name_length, kUint8, 0),
};
const RecordSchema kLayerSchema = record_fields::Schema("LayerConfig", nullptr, kLayerFields);

// ---- NeuralNetworkConfig ----

using NetF = NeuralNetworkConfigFields;

// Walks `layers_slots` rather than `layers_size`, which may already hold the count of the record
// being read: with 5 old layers and a new count of 3, all 5 must still be deleted.
void ReleaseLayers(const RecordField&, void* f) {
  NetF* fields = static_cast<NetF*>(f);
  if (fields->layers == nullptr) return;
  // Slots were allocated zeroed, so after a read that stopped early each is a layer or null.
  for (uint32_t i = 0; i < fields->layers_slots; ++i) delete fields->layers[i];
  std::free(fields->layers);
  // Clearing the pointer makes a second release return at once, as when a destructor follows a
  // failed read.
  fields->layers = nullptr;
  fields->layers_slots = 0;
}

bool ReadLayers(const RecordField& field, InputStream* stream, void* f) {
  ReleaseLayers(field, f);
  NetF* fields = static_cast<NetF*>(f);
  speech_data::DataStruct** array = nullptr;
  const bool ok = speech_data::ReadStructPointerArray(stream, &array, fields->layers_size, 1,
                                                      &layer_helper);
  // The array is stored even when the read failed, so that ReleaseLayers can find and free the
  // layers already built. The cast reinterprets the slots without converting each pointer, so the
  // DataStruct base must share its address with the LayerConfig.
  fields->layers = reinterpret_cast<LayerConfig**>(array);
  fields->layers_slots = array != nullptr ? fields->layers_size : 0;
  if (!ok) __android_log_print(ANDROID_LOG_ERROR, "MicroData", "Failed to read %s", field.name);
  return ok;
}

const speech_data::CustomFieldOps kLayersOps = {ReadLayers, ReleaseLayers};
int64_t LayerCount(const void* f) { return static_cast<const NetF*>(f)->layers_size; }

// Matches the table default of `version`, and differs from the 3 that the constructor gives a
// configuration built in memory.
void PresetNetwork(void* f) { static_cast<NetF*>(f)->version = 2; }

// `layers_size` stands before `layers` because ReadLayers sizes the pointer array from it.
const RecordField kNetworkFields[] = {
    QEL_SCALAR(NetF, 4, version, kUint16, 2),
    QEL_SCALAR(NetF, 1, n_inputs, kUint16, 0),
    QEL_SCALAR(NetF, 2, n_outputs, kUint16, 0),
    {252, "layers_size", RecordFieldType::kUint32, offsetof(NetF, layers_size), true, 0, 0,
     nullptr, "", {}, nullptr, false},
    {3, "layers", RecordFieldType::kCustom, offsetof(NetF, layers), true, 0, 0, LayerCount, "",
     {252}, nullptr, false, nullptr, 0, &kLayersOps},
};
const RecordSchema kNetworkSchema =
    record_fields::Schema("NeuralNetworkConfig", PresetNetwork, kNetworkFields);

}  // namespace

// The -1 values equal the defaults in the connection table.
Connection::Connection() : Connection(-1, -1) {}
Connection::Connection(int16_t id, int16_t to) { fields = {id, to}; }
bool Connection::Read(InputStream* stream) {
  return speech_data::ReadRecord(kConnectionSchema, stream, &fields);
}

LayerConfig::LayerConfig() {
  // Needed because the zeroed fields would otherwise say LSTM_CONFIG, which is 0.
  fields.config_type = DNN_CONFIG;
  fields.id = -1;
}
// Release follows the same table as Read, so a new owning field needs an entry there or it leaks.
LayerConfig::~LayerConfig() { speech_data::ReleaseRecord(kLayerSchema, &fields); }
bool LayerConfig::Read(InputStream* stream) {
  return speech_data::ReadRecord(kLayerSchema, stream, &fields);
}

NeuralNetworkConfig::NeuralNetworkConfig() { fields.version = kCurrentVersion; }
NeuralNetworkConfig::~NeuralNetworkConfig() {
  speech_data::ReleaseRecord(kNetworkSchema, &fields);
}
bool NeuralNetworkConfig::Read(InputStream* stream) {
  // Cleared first so the flag is already false while the old contents are being replaced.
  read_complete_ = false;
  read_complete_ = speech_data::ReadRecord(kNetworkSchema, stream, &fields);
  return read_complete_;
}

}  // namespace qel
