// Checks of layer configurations against what the layer classes read, run before a factory
// builds a layer (see layer_factory_lookup.h).
#include <string>

#include "base/logging.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/layer_factory_lookup.h"

namespace qel {
namespace {

// Always returns false, so a check can log and fail in one return statement.
bool Refuse(int32_t id, const std::string& what) {
  LOG(ERROR) << "Invalid configuration of layer " << id << ": " << what;
  return false;
}

// False, logged, unless `m` holds `elements` values stored as `weight_type` (and, for 8-bit
// values, of quantization type 1 or 2).
bool CheckMatrix(int32_t id, const std::string& name, const QelMatrix* m, int64_t elements,
                 int32_t weight_type) {
  // The null tests come first because the later tests dereference `m`. Only the total number of
  // values is compared, so a 4 x 6 and a 6 x 4 matrix both pass for 24 elements.
  if (m == nullptr || m->values() == nullptr || m->ElementCount() != elements) {
    return Refuse(id, name + " must hold " + std::to_string(elements) + " values");
  }
  if (m->storage_type() != weight_type) {
    return Refuse(id, name + " is not stored as weight_type");
  }
  // Float matrices are accepted whatever their quantization type; it matters for 8-bit values
  // only.
  if (weight_type == TYPE_UINT8 && m->quantization_type() != 1 && m->quantization_type() != 2) {
    return Refuse(id, name + " has quantization type " + std::to_string(m->quantization_type()));
  }
  return true;
}

}  // namespace

// Scalars and required pointers are tested before the matrices, because the expected element
// counts are products of those sizes. The first failure is logged and ends the check.
bool CheckLayerConfig(const LstmLayerConfig& config, int32_t id) {
  const LstmLayerConfigFields& f = config.fields;
  if (!(f.version > 1)) return Refuse(id, "Check failed: config_.version > 1");
  if (f.n_inputs <= 0 || f.n_outputs <= 0 || f.n_cells <= 0) {
    return Refuse(id, "sizes must be positive");
  }
  // Without a projection matrix nothing maps n_cells values to n_outputs values, so the two sizes
  // have to agree.
  if (!f.has_projection_matrix && f.n_outputs != f.n_cells) {
    return Refuse(id, "n_outputs must equal n_cells without a projection");
  }
  if (f.input_biases == nullptr) return Refuse(id, "no input biases");
  if (f.has_projection_matrix && f.output_biases == nullptr) return Refuse(id, "no output biases");
  // Zero input connections are valid, and the id array and input matrices may then be null; the
  // recurrent and peephole matrices are still required.
  if (f.n_input_connections < 0) return Refuse(id, "negative input connection count");
  if (f.n_input_connections > 0 && f.input_connection_ids == nullptr) {
    return Refuse(id, "input connections without ids");
  }
  // Other weight types have no layer class; the factory lookup reports them.
  if (f.weight_type != TYPE_FLOAT && f.weight_type != TYPE_UINT8) return true;
  const bool coupled = f.couple_input_forget_gates;
  // Held in 64 bits so that the products below are too: 100000 inputs x 50000 cells is 5000000000,
  // beyond int32_t.
  const int64_t cells = f.n_cells;
  // One row of the table that lets a single loop check the four weight groups; `inputs` points to
  // an array with one matrix per input connection, the other two to single matrices.
  struct Gate {
    const char* name;
    const QelMatrix* inputs;
    const QelMatrix* recurrent;
    const QelMatrix* peephole;
  };
  // The loop below refers to rows by position: 1 is the cell, which has no peephole matrix, and 2
  // is the forget gate. Reordering the rows means changing those tests as well.
  const Gate gates[4] = {
      {"output gate", f.input_to_output_weight_matrices, f.recurrent_to_output_weights_matrix,
       f.output_gate_weights_matrix},
      {"cell", f.input_to_cell_weight_matrices, f.recurrent_to_cell_weights_matrix, nullptr},
      {"forget gate", f.input_to_forget_weight_matrices, f.recurrent_to_forget_weights_matrix,
       f.forget_gate_weights_matrix},
      {"input gate", f.input_to_input_weight_matrices, f.recurrent_to_input_weights_matrix,
       f.input_gate_weights_matrix},
  };
  for (int32_t g = 0; g < 4; ++g) {
    // With coupled input and forget gates the forget gate's matrices are not looked at and may be
    // null; the input gate's are still required.
    if (g == 2 && coupled) continue;
    const std::string name = gates[g].name;
    // Has to come before the loop: the address of an element of a null array would not reliably be
    // caught by the null test in CheckMatrix.
    if (f.n_input_connections > 0 && gates[g].inputs == nullptr) {
      return Refuse(id, "no " + name + " input matrices");
    }
    for (int16_t i = 0; i < f.n_input_connections; ++i) {
      if (!CheckMatrix(id, name + " input matrix " + std::to_string(i), &gates[g].inputs[i],
                       f.n_inputs * cells, f.weight_type)) {
        return false;
      }
    }
    // The recurrent input is the layer's output, so this matrix is sized by n_outputs and not by
    // n_cells; the two differ when there is a projection.
    if (!CheckMatrix(id, name + " recurrent matrix", gates[g].recurrent, f.n_outputs * cells,
                     f.weight_type)) {
      return false;
    }
    // A peephole matrix holds one weight per cell, not cells x cells.
    if (g != 1 && !CheckMatrix(id, name + " peephole matrix", gates[g].peephole, cells,
                               f.weight_type)) {
      return false;
    }
  }
  if (f.has_projection_matrix &&
      !CheckMatrix(id, "projection matrix", f.output_weights_matrix, cells * f.n_outputs,
                   f.weight_type)) {
    return false;
  }
  return true;
}

// Also serves the auxiliary-input, embedding and sparse-output overloads, which pass their dense
// base here. It does not look at the activation, so a kind with limits on that has to test them
// itself.
bool CheckLayerConfig(const DnnLayerConfig& config, int32_t id) {
  const DnnLayerConfigFields& f = config.fields;
  if (!(f.version > 1)) return Refuse(id, "Check failed: config_.version > 1");
  if (f.n_inputs <= 0 || f.n_outputs <= 0) return Refuse(id, "sizes must be positive");
  if (f.biases == nullptr) return Refuse(id, "no biases");
  if (f.n_input_connections < 0) return Refuse(id, "negative input connection count");
  if (f.n_input_connections > 0 &&
      (f.input_connection_ids == nullptr || f.weight_matrices == nullptr)) {
    return Refuse(id, "input connections without ids or weight matrices");
  }
  // Other weight types have no layer class; the factory lookup reports them.
  if (f.weight_type != TYPE_FLOAT && f.weight_type != TYPE_UINT8) return true;
  // The cast comes before the multiplication; casting the finished product would be too late to
  // prevent 32-bit overflow.
  const int64_t elements = static_cast<int64_t>(f.n_inputs) * f.n_outputs;
  for (int16_t i = 0; i < f.n_input_connections; ++i) {
    const QelMatrix& m = f.weight_matrices[i];
    if (m.ElementCount() != elements || m.values() == nullptr) {
      return Refuse(id, "weight matrix " + std::to_string(i) + " is not n_inputs x n_outputs");
    }
    if (m.storage_type() != f.weight_type) {
      return Refuse(id, "weight matrix " + std::to_string(i) + " is not stored as weight_type");
    }
    if (f.weight_type == TYPE_UINT8 && m.quantization_type() != 1 &&
        m.quantization_type() != 2) {
      return Refuse(id, "8-bit weight matrix " + std::to_string(i) +
                            " has quantization type " + std::to_string(m.quantization_type()));
    }
  }
  return true;
}

// The base is checked first, under the same layer id. Since n_outputs must then equal the base's,
// which was found positive, it needs no sign test of its own here.
bool CheckLayerConfig(const DnnWithAuxInputLayerConfig& config, int32_t id) {
  const DnnWithAuxInputLayerConfigFields& f = config.fields;
  if (!CheckLayerConfig(config.base_dnn, id)) return false;
  if (!(f.version > 1)) return Refuse(id, "Check failed: config_.version > 1");
  // The auxiliary matrix is checked against this record's weight_type and the base matrices
  // against theirs, so the two types have to be tied together explicitly.
  if (f.weight_type != config.base_dnn.fields.weight_type) {
    return Refuse(id, "Check failed: config.weight_type == config.base_dnn.weight_type");
  }
  if (f.n_outputs != config.base_dnn.fields.n_outputs) {
    return Refuse(id, "n_outputs must equal that of base_dnn");
  }
  if (f.n_auxiliary <= 0) return Refuse(id, "n_auxiliary must be positive");
  if (f.weight_type != TYPE_FLOAT && f.weight_type != TYPE_UINT8) return true;
  return CheckMatrix(id, "auxiliary matrix", f.auxiliary_weight_matrix,
                     static_cast<int64_t>(f.n_auxiliary) * f.n_outputs, f.weight_type);
}

bool CheckLayerConfig(const EmbeddingLayerConfig& config, int32_t id) {
  // The dense check would refuse this version too; testing it here first makes the message name
  // base_config. n_sparse_inputs may be 0.
  if (!(config.base_config.fields.version > 1)) {
    return Refuse(id, "Check failed: config_.base_config.version > 1");
  }
  if (config.fields.n_sparse_inputs < 0) return Refuse(id, "n_sparse_inputs must not be negative");
  return CheckLayerConfig(config.base_config, id);
}

bool CheckLayerConfig(const SparseOutputDnnLayerConfig& config, int32_t id) {
  if (!(config.base_config.fields.version > 1)) {
    return Refuse(id, "Check failed: config_.base_config.version > 1");
  }
  // Tested in this overload because the dense check that follows accepts this activation.
  if (config.base_config.fields.activation == LOG_SOFTMAX) {
    return Refuse(id,
                  "Check failed: config_.base_config.activation != "
                  "ActivationFunctionType::LOG_SOFTMAX SparseOutputDnnLayer cannot have softmax "
                  "activation.");
  }
  if (config.fields.n_sparse_outputs < 0) {
    return Refuse(id, "n_sparse_outputs must not be negative");
  }
  return CheckLayerConfig(config.base_config, id);
}

bool CheckLayerConfig(const ConvolutionLayerConfig& config, int32_t id) {
  const ConvolutionLayerConfigFields& f = config.fields;
  if (f.n_inputs <= 0 || f.n_outputs <= 0 || f.filter_dimension <= 0 || f.n_filters <= 0 ||
      f.n_convolutions <= 0 || f.pooling_dimension <= 0) {
    return Refuse(id, "sizes must be positive");
  }
  // A filter moves one input at a time and must end inside the input. With 40 inputs and
  // filter_dimension 8, at most 33 convolutions fit: 33 + 8 - 1 = 40. The 64-bit sum cannot wrap
  // for large sizes.
  if (static_cast<int64_t>(f.n_convolutions) + f.filter_dimension - 1 > f.n_inputs) {
    return Refuse(id, "n_convolutions + filter_dimension - 1 must not exceed n_inputs");
  }
  // Otherwise pooled rows would straddle batch rows and run past the output frame.
  if (f.n_convolutions % f.pooling_dimension != 0) {
    return Refuse(id, "pooling_dimension must divide n_convolutions");
  }
  // Each filter yields one value per pooling group: 33 convolutions pooled by 3 with 64 filters
  // need n_outputs = 11 * 64 = 704.
  if (static_cast<int64_t>(f.n_convolutions / f.pooling_dimension) * f.n_filters != f.n_outputs) {
    return Refuse(id, "n_outputs must equal (n_convolutions / pooling_dimension) x n_filters");
  }
  if (f.biases == nullptr) return Refuse(id, "no biases");
  if (f.n_input_connections < 0) return Refuse(id, "negative input connection count");
  if (f.n_input_connections > 0 && f.input_connection_ids == nullptr) {
    return Refuse(id, "input connections without ids");
  }
  if (f.weight_type != TYPE_FLOAT && f.weight_type != TYPE_UINT8) return true;
  // One filter matrix serves the whole layer, so its size does not depend on the number of input
  // connections and it is required even when that is 0.
  return CheckMatrix(id, "filter matrix", f.filter_matrix,
                     static_cast<int64_t>(f.n_filters) * f.filter_dimension, f.weight_type);
}

bool CheckLayerConfig(const SvdfLayerConfig& config, int32_t id) {
  const SvdfLayerConfigFields& f = config.fields;
  if (!(f.version > 1)) return Refuse(id, "Check failed: config_.version > 1");
  // Accepts the enum values 0 to 5; RECTIFIED_LINEAR_1 (6) is refused, as it belongs to the
  // convolution layer.
  if (f.activation < LINEAR || f.activation > SOFTMAX) {
    return Refuse(id, "Unexpected activation function: " + std::to_string(f.activation));
  }
  if (f.n_inputs <= 0 || f.n_outputs <= 0 || f.rank <= 0 || f.memory_size <= 0) {
    return Refuse(id, "sizes, rank and memory_size must be positive");
  }
  if (f.biases == nullptr) return Refuse(id, "no biases");
  if (f.n_input_connections < 0) return Refuse(id, "negative input connection count");
  if (f.n_input_connections > 0 &&
      (f.input_connection_ids == nullptr || f.feature_weight_matrices == nullptr)) {
    return Refuse(id, "input connections without ids or feature matrices");
  }
  if (f.weight_type != TYPE_FLOAT && f.weight_type != TYPE_UINT8) return true;
  // Each output has `rank` filters. 8 outputs of rank 2 make 16 filters; with 40 inputs a feature
  // matrix then holds 640 values, and with memory_size 10 the time matrix holds 160.
  const int64_t filters = static_cast<int64_t>(f.n_outputs) * f.rank;
  for (int16_t i = 0; i < f.n_input_connections; ++i) {
    if (!CheckMatrix(id, "feature matrix " + std::to_string(i), &f.feature_weight_matrices[i],
                     f.n_inputs * filters, f.weight_type)) {
      return false;
    }
  }
  // Unlike the feature matrices, there is a single time matrix shared by the input connections, so
  // it is checked once, outside the loop.
  return CheckMatrix(id, "time matrix", f.time_weight_matrix, filters * f.memory_size,
                     f.weight_type);
}

// Activation is tested ahead of sizes and pointers, so a record with several faults is reported
// for its activation first.
bool CheckLayerConfig(const RecurrentLayerConfig& config, int32_t id) {
  const RecurrentLayerConfigFields& f = config.fields;
  if (!(f.version > 1)) return Refuse(id, "Check failed: config_.version > 1");
  // The layer would otherwise stop the process at its first stage 0.
  if (f.activation != LINEAR && f.activation != RECTIFIED_LINEAR) {
    return Refuse(id,
                  "Check failed: config_.activation == ActivationFunctionType::LINEAR || "
                  "config_.activation == ActivationFunctionType::RECTIFIED_LINEAR");
  }
  if (f.n_inputs <= 0 || f.n_outputs <= 0) return Refuse(id, "sizes must be positive");
  if (f.biases == nullptr) return Refuse(id, "no biases");
  if (f.n_input_connections < 0) return Refuse(id, "negative input connection count");
  if (f.n_input_connections > 0 &&
      (f.input_connection_ids == nullptr || f.weight_matrices == nullptr)) {
    return Refuse(id, "input connections without ids or weight matrices");
  }
  if (f.weight_type != TYPE_FLOAT && f.weight_type != TYPE_UINT8) return true;
  for (int16_t i = 0; i < f.n_input_connections; ++i) {
    if (!CheckMatrix(id, "weight matrix " + std::to_string(i), &f.weight_matrices[i],
                     static_cast<int64_t>(f.n_inputs) * f.n_outputs, f.weight_type)) {
      return false;
    }
  }
  // The outputs feed back into the same outputs, hence a square matrix. It is required even with
  // no input connections.
  return CheckMatrix(id, "recurrent matrix", f.recurrent_weight_matrix,
                     static_cast<int64_t>(f.n_outputs) * f.n_outputs, f.weight_type);
}

}  // namespace qel
