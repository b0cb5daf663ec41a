/*
 * Describes how layer configurations are stored and gives their classes construction, reading,
 * allocation and release. Each record kind has a field table and a schema; Read and the destructor
 * hand the same schema to speech_data, so the table governs both. Size functions derive array and
 * matrix lengths from other fields of the struct, which must be filled in first. The matrix
 * allocators reuse the tables' matrix descriptions, so matrices set up in code and stored ones
 * follow the same dimensions. Constructors start at version 2, while the schemas preset version 1.
 */
#include "speech/engines/net/layer_configs.h"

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
using record_fields::Schema;
using speech_data::InputStream;
using speech_data::RecordField;
using speech_data::RecordFieldType;
using speech_data::RecordSchema;

// ---- size expressions, 64-bit over the fields read so far ----

template <typename F> int64_t NInputs(const void* f) { return static_cast<const F*>(f)->n_inputs; }
// Returns int64_t, like the other accessors, so that products built from them are computed in 64
// bits although the fields are 32-bit.
template <typename F> int64_t NOutputs(const void* f) { return static_cast<const F*>(f)->n_outputs; }
template <typename F> int64_t NConnections(const void* f) {
  return static_cast<const F*>(f)->n_input_connections;
}
template <typename F> int64_t InputsTimesOutputs(const void* f) {
  return NInputs<F>(f) * NOutputs<F>(f);
}
template <typename F> int64_t OutputsSquared(const void* f) {
  return NOutputs<F>(f) * NOutputs<F>(f);
}
// True for records of version 1 or lower with the given weight type. It reads two fields of the
// struct, so both must hold their final values before a size that depends on it is evaluated.
template <typename F> bool IsOld(const void* f, int32_t weight_type) {
  const F* r = static_cast<const F*>(f);
  return r->weight_type == weight_type && r->version <= 1;
}
// At most one of the float and 8-bit variants is non-zero. A version 1 float record with 40 inputs
// and 100 outputs expects 4000 values in OBSOLETE_weights and 0 in OBSOLETE_weights_uint8; at
// version 2 both are 0.
template <typename F, int32_t kType> int64_t OldWeights(const void* f) {
  return IsOld<F>(f, kType) ? InputsTimesOutputs<F>(f) : 0;
}
template <typename F, int32_t kType> int64_t OldRecurrentWeights(const void* f) {
  return IsOld<F>(f, kType) ? OutputsSquared<F>(f) : 0;
}

int64_t AuxRows(const void* f) {
  return static_cast<const DnnWithAuxInputLayerConfigFields*>(f)->n_auxiliary;
}
// Uses the n_outputs of the auxiliary record itself, not that of its dense base; CheckLayerConfig
// later demands that the two agree.
int64_t AuxSize(const void* f) {
  return AuxRows(f) * NOutputs<DnnWithAuxInputLayerConfigFields>(f);
}

using SvdfF = SvdfLayerConfigFields;
// The number of filters: `rank` of them for each output. Both matrix sizes below build on it.
int64_t SvdfOutputsTimesRank(const void* f) {
  return NOutputs<SvdfF>(f) * static_cast<const SvdfF*>(f)->rank;
}
int64_t SvdfFeatureSize(const void* f) { return NInputs<SvdfF>(f) * SvdfOutputsTimesRank(f); }
int64_t SvdfMemory(const void* f) { return static_cast<const SvdfF*>(f)->memory_size; }
int64_t SvdfTimeSize(const void* f) { return SvdfOutputsTimesRank(f) * SvdfMemory(f); }

using ConvF = ConvolutionLayerConfigFields;
int64_t ConvFilters(const void* f) { return static_cast<const ConvF*>(f)->n_filters; }
int64_t ConvDimension(const void* f) { return static_cast<const ConvF*>(f)->filter_dimension; }
int64_t ConvSize(const void* f) { return ConvFilters(f) * ConvDimension(f); }
// The convolution counterpart of OldWeights: the length comes from the filter shape, because
// n_inputs and n_outputs do not determine the number of filter weights.
template <int32_t kType> int64_t OldFilters(const void* f) {
  return IsOld<ConvF>(f, kType) ? ConvSize(f) : 0;
}

// ---- matrix fields ----

using DnnF = DnnLayerConfigFields;
using AuxF = DnnWithAuxInputLayerConfigFields;
using RnnF = RecurrentLayerConfigFields;

// In these descriptions the first two functions give the dimensions and the third their product,
// so the three have to be changed together. MatrixArray is for fields with one matrix per input
// connection, OptionalMatrix for a single matrix.
constexpr MatrixFieldOps kDnnWeightMatrices =
    MatrixArray(NInputs<DnnF>, NOutputs<DnnF>, InputsTimesOutputs<DnnF>);
constexpr MatrixFieldOps kAuxiliaryWeightMatrix = OptionalMatrix(AuxRows, NOutputs<AuxF>, AuxSize);
// The filter count comes first and the inputs second, the reverse of the dense matrices, where the
// inputs come first.
constexpr MatrixFieldOps kSvdfFeatureWeightMatrices =
    MatrixArray(SvdfOutputsTimesRank, NInputs<SvdfF>, SvdfFeatureSize);
constexpr MatrixFieldOps kSvdfTimeWeightMatrix =
    OptionalMatrix(SvdfOutputsTimesRank, SvdfMemory, SvdfTimeSize);
constexpr MatrixFieldOps kRecurrentWeightMatrices =
    MatrixArray(NInputs<RnnF>, NOutputs<RnnF>, InputsTimesOutputs<RnnF>);
constexpr MatrixFieldOps kRecurrentWeightMatrix =
    OptionalMatrix(NOutputs<RnnF>, NOutputs<RnnF>, OutputsSquared<RnnF>);
constexpr MatrixFieldOps kFilterMatrix = OptionalMatrix(ConvFilters, ConvDimension, ConvSize);

// ---- the field tables ----

#define OLD_TEXT(type, a, b) \
  "0 == ((this->weight_type == " type " && this->version <= 1) ? (this->" a " * this->" b ") : 0)"
// Spells out in text the condition that OldWeights computes: this one reads "0 ==
// ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? (this->n_outputs * this->n_inputs) :
// 0)". The compiler does not tie text and function together, so a change to one needs the same
// change to the other.
constexpr char kOldFloatWeights[] = OLD_TEXT("TYPE_FLOAT", "n_outputs", "n_inputs");
constexpr char kOldUint8Weights[] = OLD_TEXT("TYPE_UINT8", "n_outputs", "n_inputs");
constexpr char kOldFloatFilters[] = OLD_TEXT("TYPE_FLOAT", "n_filters", "filter_dimension");
constexpr char kOldUint8Filters[] = OLD_TEXT("TYPE_UINT8", "n_filters", "filter_dimension");
#undef OLD_TEXT
// These three texts pair with NOutputs, NConnections and ConvFilters in the same way.
constexpr char kOutputsText[] = "0 == (this->n_outputs)";
constexpr char kConnectionsText[] = "0 == (this->n_input_connections)";
constexpr char kFiltersText[] = "0 == (this->n_filters)";

// Sets 1, the same as the version default in the tables, and so overrides the 2 from the
// constructor. A record that stores no version must count as old, or the size functions would
// expect no OBSOLETE weights in it.
template <typename F> void PresetVersion(void* f) { static_cast<F*>(f)->version = 1; }


// Entries are not in order of field number. The numbers that end an array or matrix entry name the
// fields its size is computed from, by field number and not by position: 7, 2, 1 are weight_type,
// n_outputs and n_inputs, and 12 is n_input_connections. Renumbering a field means updating the
// entries that refer to it.
const RecordField kDnnFields[] = {
    QEL_SCALAR(DnnF, 1, n_inputs, kInt32, 0),
    QEL_SCALAR(DnnF, 2, n_outputs, kInt32, 0),
    QEL_SCALAR(DnnF, 3, activation, kEnum32, 1),
    QEL_SCALAR(DnnF, 17, version, kUint16, 1),
    QEL_ARRAY(DnnF, 4, OBSOLETE_weights, 4, false, (OldWeights<DnnF, TYPE_FLOAT>), kOldFloatWeights,
          7, 2, 1),
    QEL_ARRAY(DnnF, 6, OBSOLETE_weights_uint8, 1, false, (OldWeights<DnnF, TYPE_UINT8>),
          kOldUint8Weights, 7, 2, 1),
    QEL_SCALAR(DnnF, 8, OBSOLETE_weights_range_min, kFloat32, 0),
    QEL_SCALAR(DnnF, 9, OBSOLETE_weights_range_max, kFloat32, 0),
    QEL_SCALAR(DnnF, 10, OBSOLETE_weight_dot_input_min, kFloat32, 1.0),
    QEL_SCALAR(DnnF, 11, OBSOLETE_weight_dot_input_max, kFloat32, 0),
    QEL_ARRAY(DnnF, 5, biases, 4, false, NOutputs<DnnF>, kOutputsText, 2),
    QEL_SCALAR(DnnF, 7, weight_type, kEnum32, 0),
    QEL_SCALAR(DnnF, 12, n_input_connections, kInt16, 0),
    QEL_ARRAY(DnnF, 13, input_connection_ids, 2, false, NConnections<DnnF>, kConnectionsText, 12),
    QEL_MATRICES(DnnF, 14, weight_matrices, kDnnWeightMatrices, NConnections<DnnF>, kConnectionsText,
             12, 1, 2),
    QEL_ARRAY(DnnF, 15, weight_dot_input_min, 4, false, NConnections<DnnF>, kConnectionsText, 12),
    QEL_ARRAY(DnnF, 16, weight_dot_input_max, 4, false, NConnections<DnnF>, kConnectionsText, 12),
};
// Shared by Read and the destructor, so a field added to the table is covered by both.
const RecordSchema kDnnSchema = Schema("DnnLayerConfig", PresetVersion<DnnF>, kDnnFields);

// The nested entry goes through the base_dnn pointer that the constructor sets. The matrix depends
// on fields 3 and 2 of this record, n_auxiliary and n_outputs, not on anything in the base.
const RecordField kAuxFields[] = {
    QEL_NESTED(AuxF, 1, base_dnn),
    QEL_SCALAR(AuxF, 2, n_outputs, kInt32, 0),
    QEL_SCALAR(AuxF, 3, n_auxiliary, kInt32, 0),
    QEL_SCALAR(AuxF, 4, version, kUint16, 1),
    QEL_SCALAR(AuxF, 5, weight_type, kEnum32, 0),
    QEL_MATRIX(AuxF, 6, auxiliary_weight_matrix, kAuxiliaryWeightMatrix, 3, 2),
};
const RecordSchema kAuxSchema =
    Schema("DnnWithAuxInputLayerConfig", PresetVersion<AuxF>, kAuxFields);

using EmbF = EmbeddingLayerConfigFields;
// Holds no arrays or matrices of its own; weights and biases belong to the nested dense record.
const RecordField kEmbeddingFields[] = {
    QEL_NESTED(EmbF, 1, base_config),
    QEL_SCALAR(EmbF, 2, n_sparse_inputs, kInt32, 0),
    QEL_SCALAR(EmbF, 3, version, kUint16, 1),
};
const RecordSchema kEmbeddingSchema =
    Schema("EmbeddingLayerConfig", PresetVersion<EmbF>, kEmbeddingFields);

using SparseF = SparseOutputDnnLayerConfigFields;
// Laid out like the embedding record: a dense base, one count and a version.
const RecordField kSparseFields[] = {
    QEL_NESTED(SparseF, 1, base_config),
    QEL_SCALAR(SparseF, 2, n_sparse_outputs, kInt32, 0),
    QEL_SCALAR(SparseF, 3, version, kUint16, 1),
};
const RecordSchema kSparseSchema =
    Schema("SparseOutputDnnLayerConfig", PresetVersion<SparseF>, kSparseFields);

// Has no OBSOLETE arrays, so the weights come only from the two matrix fields. The feature
// matrices depend on 8 for their number and on 1, 2 and 5 (n_inputs, n_outputs, rank) for their
// size; the time matrix depends on 2, 5 and 6.
const RecordField kSvdfFields[] = {
    QEL_SCALAR(SvdfF, 1, n_inputs, kInt32, 0),
    QEL_SCALAR(SvdfF, 2, n_outputs, kInt32, 0),
    QEL_SCALAR(SvdfF, 3, version, kUint16, 1),
    QEL_SCALAR(SvdfF, 4, activation, kEnum32, 1),
    QEL_SCALAR(SvdfF, 5, rank, kInt32, 0),
    QEL_SCALAR(SvdfF, 6, memory_size, kInt32, 0),
    QEL_ARRAY(SvdfF, 7, biases, 4, false, NOutputs<SvdfF>, kOutputsText, 2),
    QEL_SCALAR(SvdfF, 8, n_input_connections, kInt16, 0),
    QEL_ARRAY(SvdfF, 9, input_connection_ids, 2, false, NConnections<SvdfF>, kConnectionsText, 8),
    QEL_SCALAR(SvdfF, 10, weight_type, kEnum32, 0),
    QEL_MATRICES(SvdfF, 11, feature_weight_matrices, kSvdfFeatureWeightMatrices, NConnections<SvdfF>,
             kConnectionsText, 8, 1, 2, 5),
    QEL_MATRIX(SvdfF, 12, time_weight_matrix, kSvdfTimeWeightMatrix, 2, 5, 6),
};
const RecordSchema kSvdfSchema = Schema("SvdfLayerConfig", PresetVersion<SvdfF>, kSvdfFields);

// Follows the dense table with different numbers: here weight_type is 9 and n_input_connections is
// 18, so entries cannot be copied between the tables unchanged. The recurrent weights are
// n_outputs x n_outputs, which is why field 2 is the only size they list.
const RecordField kRecurrentFields[] = {
    QEL_SCALAR(RnnF, 1, n_inputs, kInt32, 0),
    QEL_SCALAR(RnnF, 2, n_outputs, kInt32, 0),
    QEL_SCALAR(RnnF, 3, activation, kEnum32, 1),
    QEL_SCALAR(RnnF, 23, version, kUint16, 1),
    QEL_ARRAY(RnnF, 4, OBSOLETE_weights, 4, false, (OldWeights<RnnF, TYPE_FLOAT>), kOldFloatWeights,
          9, 2, 1),
    QEL_ARRAY(RnnF, 7, OBSOLETE_weights_uint8, 1, false, (OldWeights<RnnF, TYPE_UINT8>),
          kOldUint8Weights, 9, 2, 1),
    QEL_SCALAR(RnnF, 10, OBSOLETE_weights_range_min, kFloat32, 0),
    QEL_SCALAR(RnnF, 11, OBSOLETE_weights_range_max, kFloat32, 0),
    QEL_SCALAR(RnnF, 14, OBSOLETE_weight_dot_input_min, kFloat32, 1.0),
    QEL_SCALAR(RnnF, 15, OBSOLETE_weight_dot_input_max, kFloat32, 0),
    QEL_ARRAY(RnnF, 5, biases, 4, false, NOutputs<RnnF>, kOutputsText, 2),
    QEL_ARRAY(RnnF, 6, OBSOLETE_recurrent_weights, 4, true, (OldRecurrentWeights<RnnF, TYPE_FLOAT>),
          "", 9, 2),
    QEL_ARRAY(RnnF, 8, OBSOLETE_recurrent_weights_uint8, 1, true,
          (OldRecurrentWeights<RnnF, TYPE_UINT8>), "", 9, 2),
    QEL_SCALAR(RnnF, 12, OBSOLETE_recurrent_weights_range_min, kFloat32, 0),
    QEL_SCALAR(RnnF, 13, OBSOLETE_recurrent_weights_range_max, kFloat32, 0),
    QEL_SCALAR(RnnF, 16, recurrent_dot_hidden_min, kFloat32, 1.0),
    QEL_SCALAR(RnnF, 17, recurrent_dot_hidden_max, kFloat32, 0),
    QEL_SCALAR(RnnF, 9, weight_type, kEnum32, 0),
    QEL_SCALAR(RnnF, 18, n_input_connections, kInt16, 0),
    QEL_ARRAY(RnnF, 19, input_connection_ids, 2, false, NConnections<RnnF>, kConnectionsText, 18),
    QEL_MATRICES(RnnF, 20, weight_matrices, kRecurrentWeightMatrices, NConnections<RnnF>,
             kConnectionsText, 18, 1, 2),
    QEL_ARRAY(RnnF, 21, weight_dot_input_min, 4, false, NConnections<RnnF>, kConnectionsText, 18),
    QEL_ARRAY(RnnF, 22, weight_dot_input_max, 4, false, NConnections<RnnF>, kConnectionsText, 18),
    QEL_MATRIX(RnnF, 24, recurrent_weight_matrix, kRecurrentWeightMatrix, 2),
};
const RecordSchema kRecurrentSchema =
    Schema("RecurrentLayerConfig", PresetVersion<RnnF>, kRecurrentFields);

// Biases are counted per filter (field 4), not per output: a layer with 64 filters and 704 outputs
// stores 64 of them. The filter matrix is a single one for the layer, so it depends on 4 and 3 and
// not on n_input_connections.
const RecordField kConvolutionFields[] = {
    QEL_SCALAR(ConvF, 1, n_inputs, kInt32, 0),
    QEL_SCALAR(ConvF, 2, n_outputs, kInt32, 0),
    QEL_SCALAR(ConvF, 19, activation, kEnum32, 1),
    QEL_SCALAR(ConvF, 17, version, kUint16, 1),
    QEL_SCALAR(ConvF, 3, filter_dimension, kInt32, 0),
    QEL_SCALAR(ConvF, 4, n_filters, kInt32, 0),
    QEL_SCALAR(ConvF, 5, n_convolutions, kInt32, 0),
    QEL_SCALAR(ConvF, 6, pooling_dimension, kInt32, 0),
    QEL_ARRAY(ConvF, 7, OBSOLETE_filters, 4, false, OldFilters<TYPE_FLOAT>, kOldFloatFilters, 10, 4, 3),
    QEL_ARRAY(ConvF, 9, OBSOLETE_filters_uint8, 1, false, OldFilters<TYPE_UINT8>, kOldUint8Filters, 10,
          4, 3),
    QEL_SCALAR(ConvF, 11, OBSOLETE_filters_range_min, kFloat32, 0),
    QEL_SCALAR(ConvF, 12, OBSOLETE_filters_range_max, kFloat32, 0),
    QEL_MATRIX(ConvF, 18, filter_matrix, kFilterMatrix, 4, 3),
    QEL_SCALAR(ConvF, 13, filters_dot_input_min, kFloat32, 1.0),
    QEL_SCALAR(ConvF, 14, filters_dot_input_max, kFloat32, 0),
    QEL_ARRAY(ConvF, 8, biases, 4, false, ConvFilters, kFiltersText, 4),
    QEL_SCALAR(ConvF, 10, weight_type, kEnum32, 0),
    QEL_SCALAR(ConvF, 15, n_input_connections, kInt16, 0),
    QEL_ARRAY(ConvF, 16, input_connection_ids, 2, false, NConnections<ConvF>, kConnectionsText, 15),
};
const RecordSchema kConvolutionSchema =
    Schema("ConvolutionLayerConfig", PresetVersion<ConvF>, kConvolutionFields);


}  // namespace

// ---- DnnLayerConfig ----

DnnLayerConfig::DnnLayerConfig() {
  // A configuration built in code starts above version 1, so it can pass CheckLayerConfig, and the
  // size functions expect nothing in the OBSOLETE arrays.
  fields.version = 2;
  // Value 1 is RECTIFIED_LINEAR. This and the next assignment repeat the non-zero defaults of
  // kDnnFields, so that a configuration built in code starts out like a record that leaves those
  // fields out.
  fields.activation = 1;
  fields.OBSOLETE_weight_dot_input_min = 1.0f;
}
// Release is driven by the field table, so a pointer field missing from kDnnFields would not be
// reached here.
DnnLayerConfig::~DnnLayerConfig() { speech_data::ReleaseRecord(kDnnSchema, &fields); }
bool DnnLayerConfig::Read(InputStream* stream) {
  return speech_data::ReadRecord(kDnnSchema, stream, &fields);
}
// n_input_connections must be set before this and the other per-connection allocations, since it
// is the length passed on; changing it afterwards would leave the arrays with the wrong length.
bool DnnLayerConfig::AllocateInputConnectionIds() {
  return AllocateArray(&fields.input_connection_ids, fields.n_input_connections,
                       "input_connection_ids");
}
// Also needs n_inputs and n_outputs, because kDnnWeightMatrices computes each matrix's dimensions
// from `fields`. With 2 connections, 40 inputs and 100 outputs this means 2 matrices of 4000
// values.
bool DnnLayerConfig::AllocateWeightMatrices() {
  return AllocateMatrices(&fields.weight_matrices, fields.n_input_connections,
                          kDnnWeightMatrices, &fields, "weight_matrices");
}
bool DnnLayerConfig::AllocateWeightDotInputMin() {
  return AllocateArray(&fields.weight_dot_input_min, fields.n_input_connections,
                       "weight_dot_input_min");
}
bool DnnLayerConfig::AllocateWeightDotInputMax() {
  return AllocateArray(&fields.weight_dot_input_max, fields.n_input_connections,
                       "weight_dot_input_max");
}

// ---- records with a dense base ----

DnnWithAuxInputLayerConfig::DnnWithAuxInputLayerConfig() {
  // The record refers to its base by pointer, and this aims it at the object's own member, so
  // reading the nested entry fills base_dnn. It has to be in place before Read. The pointer is
  // tied to this object's address: a memberwise copy would still point at the original's base.
  fields.base_dnn = &base_dnn;
  fields.version = 2;
}
DnnWithAuxInputLayerConfig::~DnnWithAuxInputLayerConfig() {
  // The base_dnn member is destroyed after this body and releases its own record through
  // kDnnSchema.
  speech_data::ReleaseRecord(kAuxSchema, &fields);
}
bool DnnWithAuxInputLayerConfig::Read(InputStream* stream) {
  return speech_data::ReadRecord(kAuxSchema, stream, &fields);
}

EmbeddingLayerConfig::EmbeddingLayerConfig() {
  // As with base_dnn above, the nested record is this object's own member and must be linked
  // before Read.
  fields.base_config = &base_config;
  fields.version = 2;
}
EmbeddingLayerConfig::~EmbeddingLayerConfig() {
  // Runs while base_config is still alive; the member's own destructor follows.
  speech_data::ReleaseRecord(kEmbeddingSchema, &fields);
}
bool EmbeddingLayerConfig::Read(InputStream* stream) {
  return speech_data::ReadRecord(kEmbeddingSchema, stream, &fields);
}

SparseOutputDnnLayerConfig::SparseOutputDnnLayerConfig() {
  // Links the nested record to the member that CheckLayerConfig later examines as `base_config`.
  fields.base_config = &base_config;
  fields.version = 2;
}
SparseOutputDnnLayerConfig::~SparseOutputDnnLayerConfig() {
  speech_data::ReleaseRecord(kSparseSchema, &fields);
}
bool SparseOutputDnnLayerConfig::Read(InputStream* stream) {
  return speech_data::ReadRecord(kSparseSchema, stream, &fields);
}

// ---- SvdfLayerConfig ----

SvdfLayerConfig::SvdfLayerConfig() {
  // Version and activation are the only fields whose table defaults or required values differ from
  // zero here; the record has no dot-product range fields.
  fields.version = 2;
  fields.activation = 1;
}
SvdfLayerConfig::~SvdfLayerConfig() { speech_data::ReleaseRecord(kSvdfSchema, &fields); }
bool SvdfLayerConfig::Read(InputStream* stream) {
  return speech_data::ReadRecord(kSvdfSchema, stream, &fields);
}

// ---- RecurrentLayerConfig ----

RecurrentLayerConfig::RecurrentLayerConfig() {
  fields.version = 2;
  fields.activation = 1;
  // Both minima repeat the 1.0 defaults of kRecurrentFields; the matching maxima default to 0
  // there and are not set here.
  fields.OBSOLETE_weight_dot_input_min = 1.0f;
  fields.recurrent_dot_hidden_min = 1.0f;
}
RecurrentLayerConfig::~RecurrentLayerConfig() {
  speech_data::ReleaseRecord(kRecurrentSchema, &fields);
}
bool RecurrentLayerConfig::Read(InputStream* stream) {
  return speech_data::ReadRecord(kRecurrentSchema, stream, &fields);
}
bool RecurrentLayerConfig::AllocateInputConnectionIds() {
  return AllocateArray(&fields.input_connection_ids, fields.n_input_connections,
                       "input_connection_ids");
}
// Covers the input matrices only, n_inputs x n_outputs each; the recurrent matrix is allocated
// separately below. Set both sizes and the connection count first.
bool RecurrentLayerConfig::AllocateWeightMatrices() {
  return AllocateMatrices(&fields.weight_matrices, fields.n_input_connections,
                          kRecurrentWeightMatrices, &fields, "weight_matrices");
}
bool RecurrentLayerConfig::AllocateWeightDotInputMin() {
  return AllocateArray(&fields.weight_dot_input_min, fields.n_input_connections,
                       "weight_dot_input_min");
}
bool RecurrentLayerConfig::AllocateWeightDotInputMax() {
  return AllocateArray(&fields.weight_dot_input_max, fields.n_input_connections,
                       "weight_dot_input_max");
}
// Needs only n_outputs to be set: 100 outputs mean a matrix of 100 x 100. It does not depend on
// the number of input connections.
QelMatrix* RecurrentLayerConfig::AllocateRecurrentWeightMatrix() {
  return AllocateMatrix(&fields.recurrent_weight_matrix, kRecurrentWeightMatrix, &fields);
}

// ---- ConvolutionLayerConfig ----

ConvolutionLayerConfig::ConvolutionLayerConfig() {
  // Old filter arrays are sized only up to version 1, so from here on the weights are expected in
  // filter_matrix.
  fields.version = 2;
  fields.activation = 1;
  fields.filters_dot_input_min = 1.0f;
}
ConvolutionLayerConfig::~ConvolutionLayerConfig() {
  speech_data::ReleaseRecord(kConvolutionSchema, &fields);
}
bool ConvolutionLayerConfig::Read(InputStream* stream) {
  return speech_data::ReadRecord(kConvolutionSchema, stream, &fields);
}
bool ConvolutionLayerConfig::AllocateInputConnectionIds() {
  return AllocateArray(&fields.input_connection_ids, fields.n_input_connections,
                       "input_connection_ids");
}
// Set n_filters and filter_dimension first; 64 filters of dimension 8 give 512 values, the count
// that CheckLayerConfig compares against.
QelMatrix* ConvolutionLayerConfig::AllocateFilterMatrix() {
  return AllocateMatrix(&fields.filter_matrix, kFilterMatrix, &fields);
}

}  // namespace qel
