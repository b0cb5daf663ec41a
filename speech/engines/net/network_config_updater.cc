/*
 * Rewrites older network configurations in place, one version step at a time, until they reach the
 * requested version. Update picks a step by the configuration's version; the 1-to-2 step gives
 * each layer its graph fields and then converts its weights through UpgradeKind, driven by tables
 * of member pointers per layer kind. The 2-to-3 step walks the layers again and sets the
 * quantization type of 8-bit matrices, including those the previous step has just made. A helper
 * that fails returns false and its caller passes that up at once, so the version number is raised
 * only after a whole step has succeeded.
 */
#include "speech/engines/net/network_config_updater.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "base/logging.h"
#include "speech/engines/net/layer_configs.h"
#include "speech/engines/net/lstm_layer_config.h"
#include "speech/engines/net/network_config_loader.h"

namespace qel {
namespace {

// A model that cannot be brought up to date is the caller's input, not a broken invariant:
// the update fails (the loader reports 0) with the reason logged instead of ending the process.
bool Refuse(const std::string& text) {
  LOG(ERROR) << text;
  return false;
}

bool RefuseCheck(const char* condition) {
  return Refuse(std::string("Check failed: ") + condition + " ");
}

// ---- version 1 to 2 ----

// Where a version-1 matrix came from: the flat float or byte array and its range.
template <typename F>
struct ObsoleteWeights {
  float* F::*floats;
  uint8_t* F::*bytes;
  float F::*range_min;
  float F::*range_max;
};

// Gives the new matrix the layer's weight type as storage, values for its element count and
// the old range; the old values are copied when the layer was read as version 1, for then
// the old array was read with the same element count (it is null otherwise). A null matrix
// (one the allocation services leave out, as for coupled forget gates) is skipped.
template <typename F>
bool FillMatrix(QelMatrix* matrix, const F& fields, bool was_version_1,
                const ObsoleteWeights<F>& source) {
  if (matrix == nullptr) return true;
  // The storage type must be set before AllocateValues, which sizes the buffer from it: 12
  // elements take 48 bytes as floats and 12 bytes as 8-bit values. The weight type number is
  // passed on as the storage type, so the two enumerations must keep matching values.
  matrix->set_storage_type(fields.weight_type);
  if (!matrix->AllocateValues()) return false;
  const uint8_t* old_values = nullptr;
  if (fields.weight_type == TYPE_FLOAT) {
    old_values = reinterpret_cast<const uint8_t*>(fields.*source.floats);
  } else if (fields.weight_type == TYPE_UINT8) {
    old_values = fields.*source.bytes;
  }
  // A matrix with zero elements allocates successfully but has no buffer, hence the check on
  // mutable_values. Without old values the matrix keeps the filler bytes that AllocateValues
  // wrote.
  if (was_version_1 && old_values != nullptr && matrix->mutable_values() != nullptr) {
    const size_t bytes = static_cast<size_t>(matrix->ElementCount()) *
                         QelMatrix::ElementWidth(fields.weight_type);
    std::memcpy(matrix->mutable_values(), old_values, bytes);
  }
  matrix->set_range(fields.*source.range_min, fields.*source.range_max);
  return true;
}

// A per-connection matrix array of a version-1 layer: one matrix and, where the kind has
// them, one dot-input bound pair.
template <typename C, typename F>
struct MatrixArrayStep {
  ObsoleteWeights<F> source;
  bool (C::*allocate)();
  QelMatrix* F::*matrices;
  bool (C::*allocate_min)();
  bool (C::*allocate_max)();
  float* F::*dot_min;
  float* F::*dot_max;
  float F::*old_dot_min;
  float F::*old_dot_max;
};

// A single matrix of a version-1 layer.
template <typename C, typename F>
struct SingleMatrixStep {
  ObsoleteWeights<F> source;
  QelMatrix* (C::*allocate)();
};

// The shared recipe: version 2, one input connection with id `index`, then the matrices.
template <typename C, typename F>
bool UpgradeKind(C* config, int index, std::initializer_list<MatrixArrayStep<C, F>> arrays,
                 std::initializer_list<SingleMatrixStep<C, F>> singles) {
  F& f = config->fields;
  // Taken before the next line overwrites the version, since FillMatrix needs to know whether the
  // old arrays were read. This is the layer record's own version, separate from the network's.
  const bool was_version_1 = f.version <= 1;
  f.version = 2;
  f.n_input_connections = 1;
  if (!config->AllocateInputConnectionIds()) return false;
  // Layer i listens on connection id i, the same id UpgradeGraphFields gives the connection
  // leaving layer i - 1; layer 2, for example, reads connection 2, written by layer 1.
  f.input_connection_ids[0] = static_cast<int16_t>(index);
  for (const MatrixArrayStep<C, F>& step : arrays) {
    if (!(config->*step.allocate)()) return false;
    // The matrix pointer is looked up after the allocator has run, since the allocator is what
    // fills that field. With one input connection it points at the only matrix of the array.
    if (!FillMatrix(f.*step.matrices, f, was_version_1, step.source)) return false;
    if (!(config->*step.allocate_min)() || !(config->*step.allocate_max)()) return false;
    (f.*step.dot_min)[0] = f.*step.old_dot_min;
    (f.*step.dot_max)[0] = f.*step.old_dot_max;
  }
  for (const SingleMatrixStep<C, F>& step : singles) {
    QelMatrix* matrix = (config->*step.allocate)();
    if (!FillMatrix(matrix, f, was_version_1, step.source)) return false;
  }
  return true;
}

using LstmF = LstmLayerConfigFields;
using DnnF = DnnLayerConfigFields;
using RnnF = RecurrentLayerConfigFields;
using ConvF = ConvolutionLayerConfigFields;

// Builds the four member pointers from one name by token pasting: `weights` yields
// OBSOLETE_weights, OBSOLETE_weights_uint8, OBSOLETE_weights_range_min and
// OBSOLETE_weights_range_max. A record that lacks one of them fails to compile.
#define QEL_OBSOLETE(F, name)                                                  \
  ObsoleteWeights<F> {                                                         \
    &F::OBSOLETE_##name, &F::OBSOLETE_##name##_uint8, &F::OBSOLETE_##name##_range_min, \
        &F::OBSOLETE_##name##_range_max                                        \
  }
// Takes the gate name twice because field names use lower case and allocator names a capital, as
// in input_to_forget_weight_matrices and AllocateInputToForgetWeightMatrices. The entries must
// stay in the order of MatrixArrayStep's fields, because initialization goes by position; swapping
// the min and max pointers would still compile.
#define QEL_LSTM_INPUT(gate, Gate)                                                           \
  MatrixArrayStep<LstmLayerConfig, LstmF> {                                                  \
    QEL_OBSOLETE(LstmF, input_to_##gate##_weights),                                          \
        &LstmLayerConfig::AllocateInputTo##Gate##WeightMatrices,                             \
        &LstmF::input_to_##gate##_weight_matrices,                                           \
        &LstmLayerConfig::AllocateInputTo##Gate##DotInputMin,                                \
        &LstmLayerConfig::AllocateInputTo##Gate##DotInputMax,                                \
        &LstmF::input_to_##gate##_dot_input_min, &LstmF::input_to_##gate##_dot_input_max,    \
        &LstmF::OBSOLETE_input_to_##gate##_dot_input_min,                                    \
        &LstmF::OBSOLETE_input_to_##gate##_dot_input_max                                     \
  }
#define QEL_LSTM_SINGLE(name, Allocate) \
  SingleMatrixStep<LstmLayerConfig, LstmF> { QEL_OBSOLETE(LstmF, name), &LstmLayerConfig::Allocate }

bool UpgradeLstm(LstmLayerConfig* config, int index) {
  return UpgradeKind<LstmLayerConfig, LstmF>(
      config, index,
      {QEL_LSTM_INPUT(input, Input), QEL_LSTM_INPUT(forget, Forget), QEL_LSTM_INPUT(cell, Cell),
       QEL_LSTM_INPUT(output, Output)},
      {
      QEL_LSTM_SINGLE(recurrent_to_input_weights, AllocateRecurrentToInputWeightsMatrix),
      QEL_LSTM_SINGLE(recurrent_to_forget_weights, AllocateRecurrentToForgetWeightsMatrix),
      QEL_LSTM_SINGLE(recurrent_to_cell_weights, AllocateRecurrentToCellWeightsMatrix),
      QEL_LSTM_SINGLE(recurrent_to_output_weights, AllocateRecurrentToOutputWeightsMatrix),
      QEL_LSTM_SINGLE(output_weights, AllocateOutputWeightsMatrix),
      QEL_LSTM_SINGLE(input_gate_weights, AllocateInputGateWeightsMatrix),
      QEL_LSTM_SINGLE(forget_gate_weights, AllocateForgetGateWeightsMatrix),
       QEL_LSTM_SINGLE(output_gate_weights, AllocateOutputGateWeightsMatrix)});
}

// The dense and recurrent records share the layout of their weight-array fields.
template <typename C, typename F>
MatrixArrayStep<C, F> DenseWeights() {
  return {QEL_OBSOLETE(F, weights),        &C::AllocateWeightMatrices,
          &F::weight_matrices,             &C::AllocateWeightDotInputMin,
          &C::AllocateWeightDotInputMax,   &F::weight_dot_input_min,
          &F::weight_dot_input_max,        &F::OBSOLETE_weight_dot_input_min,
          &F::OBSOLETE_weight_dot_input_max};
}

bool UpgradeDnn(DnnLayerConfig* config, int index) {
  return UpgradeKind<DnnLayerConfig, DnnF>(config, index,
                                           {DenseWeights<DnnLayerConfig, DnnF>()}, {});
}

// Input weights are handled like a dense layer's; the recurrent matrix is a single one, filled
// after them, and has no dot-input bounds.
bool UpgradeRecurrent(RecurrentLayerConfig* config, int index) {
  return UpgradeKind<RecurrentLayerConfig, RnnF>(
      config, index, {DenseWeights<RecurrentLayerConfig, RnnF>()},
      {{QEL_OBSOLETE(RnnF, recurrent_weights),
        &RecurrentLayerConfig::AllocateRecurrentWeightMatrix}});
}

// A convolution has no per-connection matrices here, so the first list is empty; the template
// arguments are spelled out because an empty brace list gives the compiler nothing to deduce F
// from.
bool UpgradeConvolution(ConvolutionLayerConfig* config, int index) {
  return UpgradeKind<ConvolutionLayerConfig, ConvF>(
      config, index, {},
      {{QEL_OBSOLETE(ConvF, filters), &ConvolutionLayerConfig::AllocateFilterMatrix}});
}

#undef QEL_LSTM_SINGLE
#undef QEL_LSTM_INPUT
#undef QEL_OBSOLETE

// Ids, modes and the chain's connections: layer i reads connection i and writes connection
// i + 1 to layer i + 1; the first layer is the input layer, the last the output layer.
bool UpgradeGraphFields(LayerConfigFields* layer, int index, int count) {
  // A version-1 layer must still carry the default graph values. Anything else is refused, so
  // connections that were already there are not overwritten.
  const LayerConfig default_layer;
  if (layer->id != default_layer.fields.id) {
    return RefuseCheck("config->layers[i]->id == default_layer.id");
  }
  layer->id = static_cast<int16_t>(index);
  if (layer->n_connections != default_layer.fields.n_connections) {
    return RefuseCheck("config->layers[i]->n_connections == default_layer.n_connections");
  }
  if (layer->connections != default_layer.fields.connections) {
    return RefuseCheck("config->layers[i]->connections == default_layer.connections");
  }
  if (index == count - 1) {
    // The last layer writes the network output; a chain of one layer is also the input layer,
    // or nothing would ever feed it and Compute would leave its outputs untouched.
    layer->layer_mode = index == 0 ? 3 : 2;
    return true;
  }
  // In a chain of three, layer 0 gets mode 1 and connection 1 to layer 1, layer 1 gets mode 0 and
  // connection 2 to layer 2, and layer 2 has already returned above with mode 2 and no connection.
  // Connection id and target are equal because a layer has at most one predecessor.
  layer->n_connections = 1;
  layer->connections = new Connection[1];
  layer->connections[0].fields.id = static_cast<int16_t>(index + 1);
  layer->connections[0].fields.to = static_cast<int16_t>(index + 1);
  layer->layer_mode = index == 0 ? 1 : 0;
  return true;
}

// Converts four layer kinds and refuses others. Layers are changed in order, so a refusal at layer
// 3 leaves layers 0 to 2 already converted.
bool UpdateFromVersion1(NeuralNetworkConfig* config) {
  const int count = static_cast<int>(config->fields.layers_size);
  for (int i = 0; i < count; ++i) {
    LayerConfigFields& layer = config->fields.layers[i]->fields;
    if (!UpgradeGraphFields(&layer, i, count)) return false;
    if (layer.config == nullptr) return Refuse("Layer " + std::to_string(i) + " has no config");
    bool ok;
    switch (layer.config_type) {
      case LSTM_CONFIG:
        ok = UpgradeLstm(static_cast<LstmLayerConfig*>(layer.config), i);
        break;
      case DNN_CONFIG:
        ok = UpgradeDnn(static_cast<DnnLayerConfig*>(layer.config), i);
        break;
      case RECURRENT_CONFIG:
        ok = UpgradeRecurrent(static_cast<RecurrentLayerConfig*>(layer.config), i);
        break;
      case CONVOLUTION_CONFIG:
        ok = UpgradeConvolution(static_cast<ConvolutionLayerConfig*>(layer.config), i);
        break;
      default:
        return Refuse("Unknown layer type: " + std::to_string(layer.config_type));
    }
    if (!ok) return false;
  }
  return true;
}

// ---- version 2 to 3 ----

// An 8-bit matrix read before the quantization type existed is asymmetric (type 1).
void FixQuantizationType(QelMatrix* matrix) {
  // Zero is also what a read yields when the field is absent, through the preset in the matrix
  // reader. Types other than 0 are kept, so a matrix that states its type is unchanged and a
  // second pass does nothing.
  if (matrix != nullptr && matrix->quantization_type() == 0) matrix->set_quantization_type(1);
}

// The array must hold at least `count` matrices; a null array or a count of 0 does nothing.
void FixEach(QelMatrix* matrices, int16_t count) {
  if (matrices == nullptr) return;
  for (int16_t i = 0; i < count; ++i) FixQuantizationType(&matrices[i]);
}

// The record is const, but the matrices are reached through its pointers and are changed. Layers
// of other weight types return at once.
void FixLstm(const LstmF& f) {
  if (f.weight_type != TYPE_UINT8) return;
  const bool coupled = f.couple_input_forget_gates;
  const int16_t n = f.n_input_connections;
  FixEach(f.input_to_input_weight_matrices, n);
  FixEach(f.input_to_cell_weight_matrices, n);
  FixEach(f.input_to_output_weight_matrices, n);
  // With coupled gates the forget matrices are not part of the layer, so the forget entries are
  // passed over, here and below.
  if (!coupled) FixEach(f.input_to_forget_weight_matrices, n);
  FixQuantizationType(f.recurrent_to_input_weights_matrix);
  FixQuantizationType(f.recurrent_to_cell_weights_matrix);
  FixQuantizationType(f.recurrent_to_output_weights_matrix);
  if (!coupled) FixQuantizationType(f.recurrent_to_forget_weights_matrix);
  if (f.has_projection_matrix) FixQuantizationType(f.output_weights_matrix);
  FixQuantizationType(f.input_gate_weights_matrix);
  FixQuantizationType(f.output_gate_weights_matrix);
  if (!coupled) FixQuantizationType(f.forget_gate_weights_matrix);
}

void FixDense(const DnnF& f) {
  if (f.weight_type == TYPE_UINT8) FixEach(f.weight_matrices, f.n_input_connections);
}

bool UpdateFromVersion2(NeuralNetworkConfig* config) {
  for (uint32_t i = 0; i < config->fields.layers_size; ++i) {
    const LayerConfigFields& layer = config->fields.layers[i]->fields;
    // Null is refused here for types from 0 to SVDF_CONFIG, whose cases dereference the record. A
    // type outside that range goes on to the default case and is reported as invalid instead.
    if (layer.config == nullptr && layer.config_type >= 0 && layer.config_type <= SVDF_CONFIG) {
      return Refuse("Layer " + std::to_string(i) + " has no config");
    }
    switch (layer.config_type) {
      case LSTM_CONFIG:
        FixLstm(static_cast<LstmLayerConfig*>(layer.config)->fields);
        break;
      case DNN_CONFIG:
        FixDense(static_cast<DnnLayerConfig*>(layer.config)->fields);
        break;
      case RECURRENT_CONFIG: {
        const RnnF& f = static_cast<RecurrentLayerConfig*>(layer.config)->fields;
        if (f.weight_type != TYPE_UINT8) break;
        FixEach(f.weight_matrices, f.n_input_connections);
        FixQuantizationType(f.recurrent_weight_matrix);
        break;
      }
      case CONVOLUTION_CONFIG: {
        const ConvF& f = static_cast<ConvolutionLayerConfig*>(layer.config)->fields;
        if (f.weight_type == TYPE_UINT8) FixQuantizationType(f.filter_matrix);
        break;
      }
      case DNN_WITH_AUX_INPUT_CONFIG: {
        const auto* c = static_cast<DnnWithAuxInputLayerConfig*>(layer.config);
        // The auxiliary matrix has a weight type of its own and is touched only when both it and
        // the base layer are 8-bit.
        if (c->base_dnn.fields.weight_type != TYPE_UINT8) break;
        FixDense(c->base_dnn.fields);
        if (c->fields.weight_type == TYPE_UINT8) {
          FixQuantizationType(c->fields.auxiliary_weight_matrix);
        }
        break;
      }
      case EMBEDDING_CONFIG:
        // Embedding and sparse-output layers wrap a dense record, so FixDense works on that inner
        // record and tests its weight type.
        FixDense(static_cast<EmbeddingLayerConfig*>(layer.config)->base_config.fields);
        break;
      case SPARSE_OUTPUT_DNN_CONFIG:
        FixDense(static_cast<SparseOutputDnnLayerConfig*>(layer.config)->base_config.fields);
        break;
      case SVDF_CONFIG: {
        const SvdfLayerConfigFields& f = static_cast<SvdfLayerConfig*>(layer.config)->fields;
        if (f.weight_type != TYPE_UINT8) break;
        FixEach(f.feature_weight_matrices, f.n_input_connections);
        FixQuantizationType(f.time_weight_matrix);
        break;
      }
      default:
        return Refuse("Invalid layer type: " + std::to_string(layer.config_type));
    }
  }
  return true;
}

}  // namespace

bool NetworkConfigUpdater::UpdateToLatest(NeuralNetworkConfig* config) {
  return Update(config, NeuralNetworkConfig::kCurrentVersion);
}

bool NetworkConfigUpdater::Update(NeuralNetworkConfig* config, uint16_t target_version) {
  CHECK(config != nullptr);
  // A version-1 configuration with target 3 passes through the loop twice, first getting its
  // matrices and then their quantization types. If the version already equals the target, no step
  // runs.
  while (config->fields.version != target_version) {
    switch (config->fields.version) {
      case 0:
        break;
      case 1:
        if (!UpdateFromVersion1(config)) return false;
        break;
      case 2:
        if (!UpdateFromVersion2(config)) return false;
        break;
      default:
        return false;
    }
    ++config->fields.version;
  }
  return true;
}

// The free function the loader calls; a temporary updater is enough because the class holds no
// state.
bool UpdateNetworkConfig(NeuralNetworkConfig* config) {
  return NetworkConfigUpdater().UpdateToLatest(config);
}

}  // namespace qel
