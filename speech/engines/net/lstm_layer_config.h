// The configuration record of the long short-term memory layer (union kind 0 of a layer
// entry): sizes, the four input-to-gate and four recurrent weight sets, the optional
// projection, biases, the three per-gate cell weights and the obsolete version-1 forms of
// all of them. A MicroData record read by the table engine (`Read`); the `fields` struct owns
// its arrays and matrices. Counts are evaluated with the fields read before them, and each
// matrix is checked against them as it is read. The allocation services let the
// configuration upgrade build current-version fields of an old model. Used by one thread at
// a time; neither copied nor moved (its matrices point back at its fields).
#ifndef SPEECH_ENGINES_NET_LSTM_LAYER_CONFIG_H_
#define SPEECH_ENGINES_NET_LSTM_LAYER_CONFIG_H_

#include <cstdint>

#include "speech/data/input_stream.h"
#include "speech/engines/net/layer_configs.h"
#include "speech/engines/net/qel_matrix.h"

namespace qel {

// In the record's declaration order.
struct LstmLayerConfigFields {
  int32_t n_inputs;
  int32_t n_outputs;
  int32_t n_cells;
  float cell_limit;
  bool has_projection_matrix;
  int16_t n_input_connections;
  int16_t* input_connection_ids;
  uint16_t version;
  float* OBSOLETE_input_to_input_weights;
  uint8_t* OBSOLETE_input_to_input_weights_uint8;
  float OBSOLETE_input_to_input_weights_range_min;
  float OBSOLETE_input_to_input_weights_range_max;
  float OBSOLETE_input_to_input_dot_input_min;
  float OBSOLETE_input_to_input_dot_input_max;
  QelMatrix* input_to_input_weight_matrices;
  float* input_to_input_dot_input_min;
  float* input_to_input_dot_input_max;
  float* OBSOLETE_input_to_forget_weights;
  uint8_t* OBSOLETE_input_to_forget_weights_uint8;
  float OBSOLETE_input_to_forget_weights_range_min;
  float OBSOLETE_input_to_forget_weights_range_max;
  float OBSOLETE_input_to_forget_dot_input_min;
  float OBSOLETE_input_to_forget_dot_input_max;
  bool couple_input_forget_gates;
  QelMatrix* input_to_forget_weight_matrices;
  float* input_to_forget_dot_input_min;
  float* input_to_forget_dot_input_max;
  float* OBSOLETE_input_to_cell_weights;
  uint8_t* OBSOLETE_input_to_cell_weights_uint8;
  float OBSOLETE_input_to_cell_weights_range_min;
  float OBSOLETE_input_to_cell_weights_range_max;
  float OBSOLETE_input_to_cell_dot_input_min;
  float OBSOLETE_input_to_cell_dot_input_max;
  QelMatrix* input_to_cell_weight_matrices;
  float* input_to_cell_dot_input_min;
  float* input_to_cell_dot_input_max;
  float* OBSOLETE_input_to_output_weights;
  uint8_t* OBSOLETE_input_to_output_weights_uint8;
  float OBSOLETE_input_to_output_weights_range_min;
  float OBSOLETE_input_to_output_weights_range_max;
  float OBSOLETE_input_to_output_dot_input_min;
  float OBSOLETE_input_to_output_dot_input_max;
  QelMatrix* input_to_output_weight_matrices;
  float* input_to_output_dot_input_min;
  float* input_to_output_dot_input_max;
  float* OBSOLETE_recurrent_to_input_weights;
  uint8_t* OBSOLETE_recurrent_to_input_weights_uint8;
  float OBSOLETE_recurrent_to_input_weights_range_min;
  float OBSOLETE_recurrent_to_input_weights_range_max;
  QelMatrix* recurrent_to_input_weights_matrix;
  float recurrent_to_input_dot_input_min;
  float recurrent_to_input_dot_input_max;
  float* OBSOLETE_recurrent_to_forget_weights;
  uint8_t* OBSOLETE_recurrent_to_forget_weights_uint8;
  float OBSOLETE_recurrent_to_forget_weights_range_min;
  float OBSOLETE_recurrent_to_forget_weights_range_max;
  QelMatrix* recurrent_to_forget_weights_matrix;
  float recurrent_to_forget_dot_input_min;
  float recurrent_to_forget_dot_input_max;
  float* OBSOLETE_recurrent_to_cell_weights;
  uint8_t* OBSOLETE_recurrent_to_cell_weights_uint8;
  float OBSOLETE_recurrent_to_cell_weights_range_min;
  float OBSOLETE_recurrent_to_cell_weights_range_max;
  QelMatrix* recurrent_to_cell_weights_matrix;
  float recurrent_to_cell_dot_input_min;
  float recurrent_to_cell_dot_input_max;
  float* OBSOLETE_recurrent_to_output_weights;
  uint8_t* OBSOLETE_recurrent_to_output_weights_uint8;
  float OBSOLETE_recurrent_to_output_weights_range_min;
  float OBSOLETE_recurrent_to_output_weights_range_max;
  QelMatrix* recurrent_to_output_weights_matrix;
  float recurrent_to_output_dot_input_min;
  float recurrent_to_output_dot_input_max;
  float* OBSOLETE_output_weights;
  uint8_t* OBSOLETE_output_weights_uint8;
  float OBSOLETE_output_weights_range_min;
  float OBSOLETE_output_weights_range_max;
  QelMatrix* output_weights_matrix;
  float output_weights_dot_block_output_min;
  float output_weights_dot_block_output_max;
  float* input_biases;
  float* output_biases;
  float* OBSOLETE_input_gate_weights;
  uint8_t* OBSOLETE_input_gate_weights_uint8;
  float OBSOLETE_input_gate_weights_range_min;
  float OBSOLETE_input_gate_weights_range_max;
  QelMatrix* input_gate_weights_matrix;
  float input_gate_dot_cell_min;
  float input_gate_dot_cell_max;
  float* OBSOLETE_forget_gate_weights;
  uint8_t* OBSOLETE_forget_gate_weights_uint8;
  float OBSOLETE_forget_gate_weights_range_min;
  float OBSOLETE_forget_gate_weights_range_max;
  QelMatrix* forget_gate_weights_matrix;
  float forget_gate_dot_cell_min;
  float forget_gate_dot_cell_max;
  float* OBSOLETE_output_gate_weights;
  uint8_t* OBSOLETE_output_gate_weights_uint8;
  float OBSOLETE_output_gate_weights_range_min;
  float OBSOLETE_output_gate_weights_range_max;
  QelMatrix* output_gate_weights_matrix;
  float output_gate_dot_cell_min;
  float output_gate_dot_cell_max;
  int32_t weight_type;
};

class LstmLayerConfig : public LayerRecord {
 public:
  LstmLayerConfig();
  ~LstmLayerConfig() override;
  bool Read(speech_data::InputStream* stream) override;

  // Each replaces the field by a new, unfilled one sized by its current count (0 leaves it
  // null); the forget-gate services release and leave null while the gates are coupled.
  bool AllocateInputConnectionIds();
  bool AllocateInputToInputWeightMatrices();
  bool AllocateInputToForgetWeightMatrices();
  bool AllocateInputToCellWeightMatrices();
  bool AllocateInputToOutputWeightMatrices();
  bool AllocateInputToInputDotInputMin();
  bool AllocateInputToInputDotInputMax();
  bool AllocateInputToForgetDotInputMin();
  bool AllocateInputToForgetDotInputMax();
  bool AllocateInputToCellDotInputMin();
  bool AllocateInputToCellDotInputMax();
  bool AllocateInputToOutputDotInputMin();
  bool AllocateInputToOutputDotInputMax();
  // Each replaces the matrix by a new one of storage type 0 and returns it (still owned here).
  QelMatrix* AllocateRecurrentToInputWeightsMatrix();
  QelMatrix* AllocateRecurrentToForgetWeightsMatrix();
  QelMatrix* AllocateRecurrentToCellWeightsMatrix();
  QelMatrix* AllocateRecurrentToOutputWeightsMatrix();
  QelMatrix* AllocateOutputWeightsMatrix();
  QelMatrix* AllocateInputGateWeightsMatrix();
  QelMatrix* AllocateForgetGateWeightsMatrix();
  QelMatrix* AllocateOutputGateWeightsMatrix();

  LstmLayerConfigFields fields{};
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_LSTM_LAYER_CONFIG_H_
