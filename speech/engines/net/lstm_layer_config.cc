/*
 * Describes the LSTM layer's configuration record to the table-driven reader and allocates its
 * arrays and matrices on request. One table, kFields, ties each field to an id, a kind and, for
 * arrays and matrices, functions that compute sizes from other fields of the same record. Read and
 * the destructor both hand that table to the record engine through kSchema, so loading and freeing
 * follow one description. Records of version 1 or lower have room for weights in flat OBSOLETE
 * arrays; later versions size those arrays to zero. The allocation services reuse the same count
 * and shape functions, so the counts and the coupling flag must be set before they are called.
 */
#include "speech/engines/net/lstm_layer_config.h"

#include <cstddef>

#include "speech/engines/net/record_fields.h"

namespace qel {
namespace {

using record_fields::AllocateArray;
using record_fields::AllocateMatrices;
using record_fields::AllocateMatrix;
using record_fields::MatrixArray;
using record_fields::MatrixFieldOps;
using record_fields::OptionalMatrix;
using speech_data::RecordField;
using F = LstmLayerConfigFields;

// ---- counts and matrix expressions, 64-bit over the fields read so far ----

const F& Of(const void* f) { return *static_cast<const F*>(f); }
// The size functions take the fields as a const void pointer so that the table and the matrix
// descriptors can hold them under one signature; Of casts the pointer back, which is valid only
// for an LstmLayerConfigFields. Returning int64_t widens each count before it is multiplied: 70000
// inputs times 70000 cells is 4,900,000,000, which does not fit an int32_t.
int64_t Inputs(const void* f) { return Of(f).n_inputs; }
int64_t Outputs(const void* f) { return Of(f).n_outputs; }
int64_t Cells(const void* f) { return Of(f).n_cells; }
// Second dimension of the gate matrices; it is a function because the descriptors take functions,
// not numbers.
int64_t One(const void*) { return 1; }
int64_t Connections(const void* f) { return Of(f).n_input_connections; }
// With coupled gates the forget gate has no input weights of its own, so its matrices and both of
// its dot-range arrays count 0. With 2 input connections the result is 2 when uncoupled and 0 when
// coupled.
int64_t UncoupledConnections(const void* f) {
  return Of(f).couple_input_forget_gates ? 0 : Of(f).n_input_connections;
}
// One bias per cell for each of four blocks, or three when the input and forget gates are coupled.
// For 128 cells that is 512 values uncoupled and 384 coupled, so code that indexes input_biases
// has to take the flag into account.
int64_t Biases(const void* f) { return (Of(f).couple_input_forget_gates ? 3 : 4) * Cells(f); }
int64_t InputsTimesCells(const void* f) { return Inputs(f) * Cells(f); }
int64_t OutputsTimesCells(const void* f) { return Outputs(f) * Cells(f); }
// Gates every OBSOLETE weight array: it needs both the matching weight type and a version of at
// most 1. For a version 1 float record the float arrays get their full size and the uint8 ones get
// 0; from version 2 on, both get 0.
bool IsOld(const void* f, int32_t weight_type) {
  return Of(f).weight_type == weight_type && Of(f).version <= 1;
}
// The weight type is a template parameter because a size function receives nothing but the fields;
// each instantiation is its own function that the table can name. A version 1 float record with 40
// inputs and 128 cells gives 5120 for TYPE_FLOAT and 0 for TYPE_UINT8. The coupling flag plays no
// part, so the old input-to-forget array has the same size either way.
template <int32_t kType> int64_t OldInput(const void* f) {
  return IsOld(f, kType) ? InputsTimesCells(f) : 0;
}
// Recurrent weights are sized by outputs, not by cells squared, because what is fed back is the
// layer's output, which a projection can make narrower than the cell state.
template <int32_t kType> int64_t OldRecurrent(const void* f) {
  return IsOld(f, kType) ? OutputsTimesCells(f) : 0;
}
// The && binds tighter than the conditional, so the count is nonzero only for an old record of
// this weight type that also has a projection.
template <int32_t kType> int64_t OldProjection(const void* f) {
  return Of(f).has_projection_matrix && IsOld(f, kType) ? OutputsTimesCells(f) : 0;
}
// Gate weights link each cell only to itself, hence one value per cell rather than a full square.
template <int32_t kType> int64_t OldGate(const void* f) { return IsOld(f, kType) ? Cells(f) : 0; }

// In each descriptor the first two functions give the matrix dimensions and the third gives their
// product, so a changed dimension needs a matching third function. The table rows and the
// allocation services share these constants, which keeps matrices that are read and matrices that
// are allocated under the same shape rules.
constexpr MatrixFieldOps kInputMatrices = MatrixArray(Cells, Inputs, InputsTimesCells);
constexpr MatrixFieldOps kRecurrentMatrix = OptionalMatrix(Cells, Outputs, OutputsTimesCells);
// The dimensions are swapped against the recurrent matrix because the projection maps cells to
// outputs. With 128 cells and 64 outputs it is 64 by 128 where the recurrent one is 128 by 64;
// both hold 8192 values, so the product function is the same.
constexpr MatrixFieldOps kProjectionMatrix = OptionalMatrix(Outputs, Cells, OutputsTimesCells);
// Keeps the per-cell gate weights as a matrix with one value for each cell, the same total as
// OldGate gives for the flat form.
constexpr MatrixFieldOps kGateMatrix = OptionalMatrix(Cells, One, Cells);

// Sets version 1, not the constructor's 2, in agreement with the default in the version row. A
// record that carries no version thus counts as old for IsOld, and its flat weight arrays get
// their sizes.
void Preset(void* f) { static_cast<F*>(f)->version = 1; }

// The number after F is the field id; rows are not in id order, and weight_type, id 20, comes last
// although many sizes depend on it. In array rows the next number is the element size in bytes: 4
// for float, 1 for uint8, 2 for the connection ids. The quoted text repeats the count function
// beside it as an expression, so the two must change together. Trailing numbers are ids of fields
// the size is computed from: 20, 3, 1 stand for weight_type, n_cells and n_inputs.
const RecordField kFields[] = {
    QEL_SCALAR(F, 1, n_inputs, kInt32, 0),
    QEL_SCALAR(F, 2, n_outputs, kInt32, 0),
    QEL_SCALAR(F, 3, n_cells, kInt32, 0),
    QEL_SCALAR(F, 4, cell_limit, kFloat32, 0),
    QEL_SCALAR(F, 5, has_projection_matrix, kBool8, 0),
    QEL_SCALAR(F, 81, n_input_connections, kInt16, 0),
    QEL_ARRAY(F, 82, input_connection_ids, 2, false, (Connections), "0 == (this->n_input_connections)", 81),
    QEL_SCALAR(F, 95, version, kUint16, 1),
    QEL_ARRAY(F, 6, OBSOLETE_input_to_input_weights, 4, false, (OldInput<TYPE_FLOAT>), "0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? (this->n_cells * this->n_inputs) : 0)", 20, 3, 1),
    QEL_ARRAY(F, 14, OBSOLETE_input_to_input_weights_uint8, 1, false, (OldInput<TYPE_UINT8>), "0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? (this->n_cells * this->n_inputs) : 0)", 20, 3, 1),
    QEL_SCALAR(F, 21, OBSOLETE_input_to_input_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 22, OBSOLETE_input_to_input_weights_range_max, kFloat32, 0),
    QEL_SCALAR(F, 57, OBSOLETE_input_to_input_dot_input_min, kFloat32, 1.0),
    QEL_SCALAR(F, 58, OBSOLETE_input_to_input_dot_input_max, kFloat32, 0),
    QEL_MATRICES(F, 83, input_to_input_weight_matrices, kInputMatrices, Connections, "0 == (this->n_input_connections)", 81, 3, 1),
    QEL_ARRAY(F, 84, input_to_input_dot_input_min, 4, false, (Connections), "0 == (this->n_input_connections)", 81),
    QEL_ARRAY(F, 85, input_to_input_dot_input_max, 4, false, (Connections), "0 == (this->n_input_connections)", 81),
    QEL_ARRAY(F, 33, OBSOLETE_input_to_forget_weights, 4, false, (OldInput<TYPE_FLOAT>), "0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? (this->n_cells * this->n_inputs) : 0)", 20, 3, 1),
    QEL_ARRAY(F, 34, OBSOLETE_input_to_forget_weights_uint8, 1, false, (OldInput<TYPE_UINT8>), "0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? (this->n_cells * this->n_inputs) : 0)", 20, 3, 1),
    QEL_SCALAR(F, 35, OBSOLETE_input_to_forget_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 36, OBSOLETE_input_to_forget_weights_range_max, kFloat32, 0),
    QEL_SCALAR(F, 59, OBSOLETE_input_to_forget_dot_input_min, kFloat32, 1.0),
    QEL_SCALAR(F, 60, OBSOLETE_input_to_forget_dot_input_max, kFloat32, 0),
    QEL_SCALAR(F, 104, couple_input_forget_gates, kBool8, 0),
    QEL_MATRICES(F, 86, input_to_forget_weight_matrices, kInputMatrices, UncoupledConnections, "0 == (this->couple_input_forget_gates ? 0 : this->n_input_connections)", 81, 3, 1),
    QEL_ARRAY(F, 87, input_to_forget_dot_input_min, 4, false, (UncoupledConnections), "0 == (this->couple_input_forget_gates ? 0 : this->n_input_connections)", 81),
    QEL_ARRAY(F, 88, input_to_forget_dot_input_max, 4, false, (UncoupledConnections), "0 == (this->couple_input_forget_gates ? 0 : this->n_input_connections)", 81),
    QEL_ARRAY(F, 37, OBSOLETE_input_to_cell_weights, 4, false, (OldInput<TYPE_FLOAT>), "0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? (this->n_cells * this->n_inputs) : 0)", 20, 3, 1),
    QEL_ARRAY(F, 38, OBSOLETE_input_to_cell_weights_uint8, 1, false, (OldInput<TYPE_UINT8>), "0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? (this->n_cells * this->n_inputs) : 0)", 20, 3, 1),
    QEL_SCALAR(F, 39, OBSOLETE_input_to_cell_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 40, OBSOLETE_input_to_cell_weights_range_max, kFloat32, 0),
    QEL_SCALAR(F, 61, OBSOLETE_input_to_cell_dot_input_min, kFloat32, 1.0),
    QEL_SCALAR(F, 62, OBSOLETE_input_to_cell_dot_input_max, kFloat32, 0),
    QEL_MATRICES(F, 89, input_to_cell_weight_matrices, kInputMatrices, Connections, "0 == (this->n_input_connections)", 81, 3, 1),
    QEL_ARRAY(F, 90, input_to_cell_dot_input_min, 4, false, (Connections), "0 == (this->n_input_connections)", 81),
    QEL_ARRAY(F, 91, input_to_cell_dot_input_max, 4, false, (Connections), "0 == (this->n_input_connections)", 81),
    QEL_ARRAY(F, 41, OBSOLETE_input_to_output_weights, 4, false, (OldInput<TYPE_FLOAT>), "0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? (this->n_cells * this->n_inputs) : 0)", 20, 3, 1),
    QEL_ARRAY(F, 42, OBSOLETE_input_to_output_weights_uint8, 1, false, (OldInput<TYPE_UINT8>), "0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? (this->n_cells * this->n_inputs) : 0)", 20, 3, 1),
    QEL_SCALAR(F, 43, OBSOLETE_input_to_output_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 44, OBSOLETE_input_to_output_weights_range_max, kFloat32, 0),
    QEL_SCALAR(F, 63, OBSOLETE_input_to_output_dot_input_min, kFloat32, 1.0),
    QEL_SCALAR(F, 64, OBSOLETE_input_to_output_dot_input_max, kFloat32, 0),
    QEL_MATRICES(F, 92, input_to_output_weight_matrices, kInputMatrices, Connections, "0 == (this->n_input_connections)", 81, 3, 1),
    QEL_ARRAY(F, 93, input_to_output_dot_input_min, 4, false, (Connections), "0 == (this->n_input_connections)", 81),
    QEL_ARRAY(F, 94, input_to_output_dot_input_max, 4, false, (Connections), "0 == (this->n_input_connections)", 81),
    QEL_ARRAY(F, 7, OBSOLETE_recurrent_to_input_weights, 4, false, (OldRecurrent<TYPE_FLOAT>), "0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? (this->n_cells * this->n_outputs) : 0)", 20, 3, 2),
    QEL_ARRAY(F, 15, OBSOLETE_recurrent_to_input_weights_uint8, 1, false, (OldRecurrent<TYPE_UINT8>), "0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? (this->n_cells * this->n_outputs) : 0)", 20, 3, 2),
    QEL_SCALAR(F, 23, OBSOLETE_recurrent_to_input_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 24, OBSOLETE_recurrent_to_input_weights_range_max, kFloat32, 0),
    QEL_MATRIX(F, 96, recurrent_to_input_weights_matrix, kRecurrentMatrix, 3, 2),
    QEL_SCALAR(F, 65, recurrent_to_input_dot_input_min, kFloat32, 1.0),
    QEL_SCALAR(F, 66, recurrent_to_input_dot_input_max, kFloat32, 0),
    QEL_ARRAY(F, 45, OBSOLETE_recurrent_to_forget_weights, 4, false, (OldRecurrent<TYPE_FLOAT>), "0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? (this->n_cells * this->n_outputs) : 0)", 20, 3, 2),
    QEL_ARRAY(F, 46, OBSOLETE_recurrent_to_forget_weights_uint8, 1, false, (OldRecurrent<TYPE_UINT8>), "0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? (this->n_cells * this->n_outputs) : 0)", 20, 3, 2),
    QEL_SCALAR(F, 47, OBSOLETE_recurrent_to_forget_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 48, OBSOLETE_recurrent_to_forget_weights_range_max, kFloat32, 0),
    QEL_MATRIX(F, 97, recurrent_to_forget_weights_matrix, kRecurrentMatrix, 3, 2),
    QEL_SCALAR(F, 67, recurrent_to_forget_dot_input_min, kFloat32, 1.0),
    QEL_SCALAR(F, 68, recurrent_to_forget_dot_input_max, kFloat32, 0),
    QEL_ARRAY(F, 49, OBSOLETE_recurrent_to_cell_weights, 4, false, (OldRecurrent<TYPE_FLOAT>), "0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? (this->n_cells * this->n_outputs) : 0)", 20, 3, 2),
    QEL_ARRAY(F, 50, OBSOLETE_recurrent_to_cell_weights_uint8, 1, false, (OldRecurrent<TYPE_UINT8>), "0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? (this->n_cells * this->n_outputs) : 0)", 20, 3, 2),
    QEL_SCALAR(F, 51, OBSOLETE_recurrent_to_cell_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 52, OBSOLETE_recurrent_to_cell_weights_range_max, kFloat32, 0),
    QEL_MATRIX(F, 98, recurrent_to_cell_weights_matrix, kRecurrentMatrix, 3, 2),
    QEL_SCALAR(F, 69, recurrent_to_cell_dot_input_min, kFloat32, 1.0),
    QEL_SCALAR(F, 70, recurrent_to_cell_dot_input_max, kFloat32, 0),
    QEL_ARRAY(F, 53, OBSOLETE_recurrent_to_output_weights, 4, false, (OldRecurrent<TYPE_FLOAT>), "0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? (this->n_cells * this->n_outputs) : 0)", 20, 3, 2),
    QEL_ARRAY(F, 54, OBSOLETE_recurrent_to_output_weights_uint8, 1, false, (OldRecurrent<TYPE_UINT8>), "0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? (this->n_cells * this->n_outputs) : 0)", 20, 3, 2),
    QEL_SCALAR(F, 55, OBSOLETE_recurrent_to_output_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 56, OBSOLETE_recurrent_to_output_weights_range_max, kFloat32, 0),
    QEL_MATRIX(F, 99, recurrent_to_output_weights_matrix, kRecurrentMatrix, 3, 2),
    QEL_SCALAR(F, 71, recurrent_to_output_dot_input_min, kFloat32, 1.0),
    QEL_SCALAR(F, 72, recurrent_to_output_dot_input_max, kFloat32, 0),
    QEL_ARRAY(F, 8, OBSOLETE_output_weights, 4, false, (OldProjection<TYPE_FLOAT>), "0 == ((this->has_projection_matrix && this->weight_type == TYPE_FLOAT && this->version <= 1) ? (this->n_outputs * this->n_cells) : 0)", 5, 20, 3, 2),
    QEL_ARRAY(F, 16, OBSOLETE_output_weights_uint8, 1, false, (OldProjection<TYPE_UINT8>), "0 == ((this->has_projection_matrix && this->weight_type == TYPE_UINT8 && this->version <= 1) ? (this->n_outputs * this->n_cells) : 0)", 5, 20, 3, 2),
    QEL_SCALAR(F, 25, OBSOLETE_output_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 26, OBSOLETE_output_weights_range_max, kFloat32, 0),
    QEL_MATRIX(F, 100, output_weights_matrix, kProjectionMatrix, 3, 2),
    QEL_SCALAR(F, 79, output_weights_dot_block_output_min, kFloat32, 1.0),
    QEL_SCALAR(F, 80, output_weights_dot_block_output_max, kFloat32, 0),
    QEL_ARRAY(F, 9, input_biases, 4, false, (Biases), "0 == ((this->couple_input_forget_gates ? 3 : 4) * this->n_cells)", 3),
    QEL_ARRAY(F, 10, output_biases, 4, false, (Outputs), "0 == (this->n_outputs)", 2),
    QEL_ARRAY(F, 11, OBSOLETE_input_gate_weights, 4, false, (OldGate<TYPE_FLOAT>), "0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? this->n_cells : 0)", 20, 3),
    QEL_ARRAY(F, 17, OBSOLETE_input_gate_weights_uint8, 1, false, (OldGate<TYPE_UINT8>), "0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? this->n_cells : 0)", 20, 3),
    QEL_SCALAR(F, 27, OBSOLETE_input_gate_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 28, OBSOLETE_input_gate_weights_range_max, kFloat32, 0),
    QEL_MATRIX(F, 101, input_gate_weights_matrix, kGateMatrix, 3),
    QEL_SCALAR(F, 73, input_gate_dot_cell_min, kFloat32, 1.0),
    QEL_SCALAR(F, 74, input_gate_dot_cell_max, kFloat32, 0),
    QEL_ARRAY(F, 12, OBSOLETE_forget_gate_weights, 4, false, (OldGate<TYPE_FLOAT>), "0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? this->n_cells : 0)", 20, 3),
    QEL_ARRAY(F, 18, OBSOLETE_forget_gate_weights_uint8, 1, false, (OldGate<TYPE_UINT8>), "0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? this->n_cells : 0)", 20, 3),
    QEL_SCALAR(F, 29, OBSOLETE_forget_gate_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 30, OBSOLETE_forget_gate_weights_range_max, kFloat32, 0),
    QEL_MATRIX(F, 102, forget_gate_weights_matrix, kGateMatrix, 3),
    QEL_SCALAR(F, 75, forget_gate_dot_cell_min, kFloat32, 1.0),
    QEL_SCALAR(F, 76, forget_gate_dot_cell_max, kFloat32, 0),
    QEL_ARRAY(F, 13, OBSOLETE_output_gate_weights, 4, false, (OldGate<TYPE_FLOAT>), "0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? this->n_cells : 0)", 20, 3),
    QEL_ARRAY(F, 19, OBSOLETE_output_gate_weights_uint8, 1, false, (OldGate<TYPE_UINT8>), "0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? this->n_cells : 0)", 20, 3),
    QEL_SCALAR(F, 31, OBSOLETE_output_gate_weights_range_min, kFloat32, 0),
    QEL_SCALAR(F, 32, OBSOLETE_output_gate_weights_range_max, kFloat32, 0),
    QEL_MATRIX(F, 103, output_gate_weights_matrix, kGateMatrix, 3),
    QEL_SCALAR(F, 77, output_gate_dot_cell_min, kFloat32, 1.0),
    QEL_SCALAR(F, 78, output_gate_dot_cell_max, kFloat32, 0),
    QEL_SCALAR(F, 20, weight_type, kEnum32, 0),
};
// Binds the record name, the version preset and the field table into the one object that both
// reading and releasing use.
const speech_data::RecordSchema kSchema =
    record_fields::Schema("LstmLayerConfig", Preset, kFields);

}  // namespace

// Gives a record built in memory the same starting minimums as the table's defaults; a default
// changed in one place has to be changed in the other. Only the version differs on purpose between
// the two.
LstmLayerConfig::LstmLayerConfig() {
  // Any value above 1 makes IsOld false, so the OBSOLETE arrays of a fresh record count as empty.
  fields.version = 2;
  // The dot-range minimums start at 1 while the table's default for the matching maximums is 0.
  // Minimum above maximum is an interval that contains no value, so an untouched pair differs from
  // any properly ordered range. The weight range_min fields default to 0 and are therefore not set
  // here.
  fields.OBSOLETE_input_to_input_dot_input_min = 1.0f;
  fields.OBSOLETE_input_to_forget_dot_input_min = 1.0f;
  fields.OBSOLETE_input_to_cell_dot_input_min = 1.0f;
  fields.OBSOLETE_input_to_output_dot_input_min = 1.0f;
  fields.recurrent_to_input_dot_input_min = 1.0f;
  fields.recurrent_to_forget_dot_input_min = 1.0f;
  fields.recurrent_to_cell_dot_input_min = 1.0f;
  fields.recurrent_to_output_dot_input_min = 1.0f;
  fields.output_weights_dot_block_output_min = 1.0f;
  fields.input_gate_dot_cell_min = 1.0f;
  fields.forget_gate_dot_cell_min = 1.0f;
  fields.output_gate_dot_cell_min = 1.0f;
}
// Nothing is freed by hand: the release works from the table, so an owning pointer added to the
// fields struct also needs a row in kFields.
LstmLayerConfig::~LstmLayerConfig() { speech_data::ReleaseRecord(kSchema, &fields); }
bool LstmLayerConfig::Read(speech_data::InputStream* stream) {
  // The engine writes straight into this object's fields, with no temporary copy in between, and
  // its result is returned unchanged.
  return speech_data::ReadRecord(kSchema, stream, &fields);
}

// ---- allocation services ----

bool LstmLayerConfig::AllocateInputConnectionIds() {
  // n_input_connections must already hold its final value; changing it afterwards leaves the array
  // at the old length while the table's count function reports the new one.
  return AllocateArray(&fields.input_connection_ids, fields.n_input_connections,
                       "input_connection_ids");
}
// The input, cell and output dot ranges hold one entry per input connection, the same count as
// their weight matrices, and coupling does not affect them.
bool LstmLayerConfig::AllocateInputToInputDotInputMin() {
  return AllocateArray(&fields.input_to_input_dot_input_min, fields.n_input_connections, "input_to_input_dot_input_min");
}
bool LstmLayerConfig::AllocateInputToInputDotInputMax() {
  return AllocateArray(&fields.input_to_input_dot_input_max, fields.n_input_connections, "input_to_input_dot_input_max");
}
// Uses the table's own count function instead of n_input_connections, so couple_input_forget_gates
// must be set first. With coupled gates the requested count is 0.
bool LstmLayerConfig::AllocateInputToForgetDotInputMin() {
  return AllocateArray(&fields.input_to_forget_dot_input_min, UncoupledConnections(&fields), "input_to_forget_dot_input_min");
}
bool LstmLayerConfig::AllocateInputToForgetDotInputMax() {
  return AllocateArray(&fields.input_to_forget_dot_input_max, UncoupledConnections(&fields), "input_to_forget_dot_input_max");
}
bool LstmLayerConfig::AllocateInputToCellDotInputMin() {
  return AllocateArray(&fields.input_to_cell_dot_input_min, fields.n_input_connections, "input_to_cell_dot_input_min");
}
bool LstmLayerConfig::AllocateInputToCellDotInputMax() {
  return AllocateArray(&fields.input_to_cell_dot_input_max, fields.n_input_connections, "input_to_cell_dot_input_max");
}
bool LstmLayerConfig::AllocateInputToOutputDotInputMin() {
  return AllocateArray(&fields.input_to_output_dot_input_min, fields.n_input_connections, "input_to_output_dot_input_min");
}
bool LstmLayerConfig::AllocateInputToOutputDotInputMax() {
  return AllocateArray(&fields.input_to_output_dot_input_max, fields.n_input_connections, "input_to_output_dot_input_max");
}
// The descriptor and the fields pointer are passed together because the shape functions cast that
// pointer back to this record's fields type; the descriptor must not be paired with another kind's
// fields.
bool LstmLayerConfig::AllocateInputToInputWeightMatrices() {
  return AllocateMatrices(&fields.input_to_input_weight_matrices, fields.n_input_connections, kInputMatrices, &fields, "input_to_input_weight_matrices");
}
// Follows the same coupled count as the forget dot ranges, so the three forget arrays agree in
// length as long as the flag and the connection count stay unchanged between the calls.
bool LstmLayerConfig::AllocateInputToForgetWeightMatrices() {
  return AllocateMatrices(&fields.input_to_forget_weight_matrices, UncoupledConnections(&fields), kInputMatrices, &fields, "input_to_forget_weight_matrices");
}
bool LstmLayerConfig::AllocateInputToCellWeightMatrices() {
  return AllocateMatrices(&fields.input_to_cell_weight_matrices, fields.n_input_connections, kInputMatrices, &fields, "input_to_cell_weight_matrices");
}
bool LstmLayerConfig::AllocateInputToOutputWeightMatrices() {
  return AllocateMatrices(&fields.input_to_output_weight_matrices, fields.n_input_connections, kInputMatrices, &fields, "input_to_output_weight_matrices");
}
// The single-matrix services return the matrix rather than a bool so the caller can fill it in. It
// stays in the record's field and is released with the record, so the caller must not delete it.
QelMatrix* LstmLayerConfig::AllocateRecurrentToInputWeightsMatrix() {
  return AllocateMatrix(&fields.recurrent_to_input_weights_matrix, kRecurrentMatrix, &fields);
}
// The coupling flag is not consulted here, nor in the matching table row; it governs only the
// input-to-forget arrays and the bias count. Whether a coupled layer gets this matrix is up to the
// caller.
QelMatrix* LstmLayerConfig::AllocateRecurrentToForgetWeightsMatrix() {
  return AllocateMatrix(&fields.recurrent_to_forget_weights_matrix, kRecurrentMatrix, &fields);
}
QelMatrix* LstmLayerConfig::AllocateRecurrentToCellWeightsMatrix() {
  return AllocateMatrix(&fields.recurrent_to_cell_weights_matrix, kRecurrentMatrix, &fields);
}
QelMatrix* LstmLayerConfig::AllocateRecurrentToOutputWeightsMatrix() {
  return AllocateMatrix(&fields.recurrent_to_output_weights_matrix, kRecurrentMatrix, &fields);
}
// Does not test has_projection_matrix, so calling this for a layer without a projection still
// requests a matrix, and the flag is left as it was.
QelMatrix* LstmLayerConfig::AllocateOutputWeightsMatrix() {
  return AllocateMatrix(&fields.output_weights_matrix, kProjectionMatrix, &fields);
}
QelMatrix* LstmLayerConfig::AllocateInputGateWeightsMatrix() {
  return AllocateMatrix(&fields.input_gate_weights_matrix, kGateMatrix, &fields);
}
// As with the recurrent forget matrix, coupling is left to the caller; the requested shape is one
// value per cell in either case.
QelMatrix* LstmLayerConfig::AllocateForgetGateWeightsMatrix() {
  return AllocateMatrix(&fields.forget_gate_weights_matrix, kGateMatrix, &fields);
}
QelMatrix* LstmLayerConfig::AllocateOutputGateWeightsMatrix() {
  return AllocateMatrix(&fields.output_gate_weights_matrix, kGateMatrix, &fields);
}

}  // namespace qel
