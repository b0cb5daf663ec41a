// The configuration records of seven layer kinds of a network: dense, dense with an auxiliary
// input, embedding, sparse-output dense, SVDF, recurrent and convolution. Each is a MicroData
// record read by the table engine (`Read`); the fields live in the class's `fields` struct,
// which owns its arrays, matrices and nested record. Weight matrices are checked, as they are
// read, against the sizes read before them. The allocation services let the configuration
// upgrade build current-version fields of an old model. A record is used by one thread at a
// time and is neither copied nor moved (its matrices point back at its fields).
#ifndef SPEECH_ENGINES_NET_LAYER_CONFIGS_H_
#define SPEECH_ENGINES_NET_LAYER_CONFIGS_H_

#include <cstdint>

#include "speech/data/data_struct.h"
#include "speech/data/input_stream.h"
#include "speech/engines/net/qel_matrix.h"

namespace qel {

// `weight_type` of the layer records.
enum WeightType : int32_t { TYPE_FLOAT = 0, TYPE_UINT8 = 1 };

// Base of the record classes: not copyable, not movable.
class LayerRecord : public speech_data::DataStruct {
 public:
  LayerRecord() = default;
  LayerRecord(const LayerRecord&) = delete;
  LayerRecord& operator=(const LayerRecord&) = delete;
};

struct DnnLayerConfigFields {
  int32_t n_inputs;
  int32_t n_outputs;
  int32_t activation;
  uint16_t version;
  float* OBSOLETE_weights;
  uint8_t* OBSOLETE_weights_uint8;
  float OBSOLETE_weights_range_min;
  float OBSOLETE_weights_range_max;
  float OBSOLETE_weight_dot_input_min;
  float OBSOLETE_weight_dot_input_max;
  float* biases;
  int32_t weight_type;
  int16_t n_input_connections;
  int16_t* input_connection_ids;
  QelMatrix* weight_matrices;  // n_input_connections of them
  float* weight_dot_input_min;
  float* weight_dot_input_max;
};

class DnnLayerConfig : public LayerRecord {
 public:
  DnnLayerConfig();
  ~DnnLayerConfig() override;
  bool Read(speech_data::InputStream* stream) override;

  // Each replaces the field by a new, unfilled one sized by its count (0 leaves it null).
  bool AllocateInputConnectionIds();
  bool AllocateWeightMatrices();
  bool AllocateWeightDotInputMin();
  bool AllocateWeightDotInputMax();

  DnnLayerConfigFields fields{};
};

struct DnnWithAuxInputLayerConfigFields {
  speech_data::DataStruct* base_dnn;  // the record's own `base_dnn` member
  int32_t n_outputs;
  int32_t n_auxiliary;
  uint16_t version;
  int32_t weight_type;
  QelMatrix* auxiliary_weight_matrix;  // optional
};

class DnnWithAuxInputLayerConfig : public LayerRecord {
 public:
  DnnWithAuxInputLayerConfig();
  ~DnnWithAuxInputLayerConfig() override;
  bool Read(speech_data::InputStream* stream) override;

  DnnLayerConfig base_dnn;
  DnnWithAuxInputLayerConfigFields fields{};
};

// The embedding and sparse-output records share one layout: a dense base and one count.
struct EmbeddingLayerConfigFields {
  speech_data::DataStruct* base_config;
  int32_t n_sparse_inputs;
  uint16_t version;
};

class EmbeddingLayerConfig : public LayerRecord {
 public:
  EmbeddingLayerConfig();
  ~EmbeddingLayerConfig() override;
  bool Read(speech_data::InputStream* stream) override;

  DnnLayerConfig base_config;
  EmbeddingLayerConfigFields fields{};
};

struct SparseOutputDnnLayerConfigFields {
  speech_data::DataStruct* base_config;
  int32_t n_sparse_outputs;
  uint16_t version;
};

class SparseOutputDnnLayerConfig : public LayerRecord {
 public:
  SparseOutputDnnLayerConfig();
  ~SparseOutputDnnLayerConfig() override;
  bool Read(speech_data::InputStream* stream) override;

  DnnLayerConfig base_config;
  SparseOutputDnnLayerConfigFields fields{};
};

struct SvdfLayerConfigFields {
  int32_t n_inputs;
  int32_t n_outputs;
  uint16_t version;
  int32_t activation;
  int32_t rank;
  int32_t memory_size;
  float* biases;
  int16_t n_input_connections;
  int16_t* input_connection_ids;
  int32_t weight_type;
  QelMatrix* feature_weight_matrices;  // n_input_connections of them
  QelMatrix* time_weight_matrix;       // optional
};

class SvdfLayerConfig : public LayerRecord {
 public:
  SvdfLayerConfig();
  ~SvdfLayerConfig() override;
  bool Read(speech_data::InputStream* stream) override;

  SvdfLayerConfigFields fields{};
};

struct RecurrentLayerConfigFields {
  int32_t n_inputs;
  int32_t n_outputs;
  int32_t activation;
  uint16_t version;
  float* OBSOLETE_weights;
  uint8_t* OBSOLETE_weights_uint8;
  float OBSOLETE_weights_range_min;
  float OBSOLETE_weights_range_max;
  float OBSOLETE_weight_dot_input_min;
  float OBSOLETE_weight_dot_input_max;
  float* biases;
  float* OBSOLETE_recurrent_weights;
  uint8_t* OBSOLETE_recurrent_weights_uint8;
  float OBSOLETE_recurrent_weights_range_min;
  float OBSOLETE_recurrent_weights_range_max;
  float recurrent_dot_hidden_min;
  float recurrent_dot_hidden_max;
  int32_t weight_type;
  int16_t n_input_connections;
  int16_t* input_connection_ids;
  QelMatrix* weight_matrices;  // n_input_connections of them
  float* weight_dot_input_min;
  float* weight_dot_input_max;
  QelMatrix* recurrent_weight_matrix;  // optional
};

class RecurrentLayerConfig : public LayerRecord {
 public:
  RecurrentLayerConfig();
  ~RecurrentLayerConfig() override;
  bool Read(speech_data::InputStream* stream) override;

  bool AllocateInputConnectionIds();
  bool AllocateWeightMatrices();
  bool AllocateWeightDotInputMin();
  bool AllocateWeightDotInputMax();
  // Replaces the matrix by a new one of storage type 0; returns it (still owned here).
  QelMatrix* AllocateRecurrentWeightMatrix();

  RecurrentLayerConfigFields fields{};
};

struct ConvolutionLayerConfigFields {
  int32_t n_inputs;
  int32_t n_outputs;
  int32_t activation;
  uint16_t version;
  int32_t filter_dimension;
  int32_t n_filters;
  int32_t n_convolutions;
  int32_t pooling_dimension;
  float* OBSOLETE_filters;
  uint8_t* OBSOLETE_filters_uint8;
  float OBSOLETE_filters_range_min;
  float OBSOLETE_filters_range_max;
  QelMatrix* filter_matrix;  // optional
  float filters_dot_input_min;
  float filters_dot_input_max;
  float* biases;
  int32_t weight_type;
  int16_t n_input_connections;
  int16_t* input_connection_ids;
};

class ConvolutionLayerConfig : public LayerRecord {
 public:
  ConvolutionLayerConfig();
  ~ConvolutionLayerConfig() override;
  bool Read(speech_data::InputStream* stream) override;

  bool AllocateInputConnectionIds();
  QelMatrix* AllocateFilterMatrix();

  ConvolutionLayerConfigFields fields{};
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_LAYER_CONFIGS_H_
