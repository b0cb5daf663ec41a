// Test-only writers of network models: Connection, LayerConfig and NeuralNetworkConfig
// records, a current-version dense record and a current-version LSTM record, each written
// field by field from the record tables with our MicroDataWriter (arrays aligned to 16 from
// the start of the blob, which is where a model's stream starts). Shares no code with the
// readers.
#ifndef TOOLS_MICRODATA_NETWORK_MODEL_WRITER_H_
#define TOOLS_MICRODATA_NETWORK_MODEL_WRITER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/microdata/micro_data_writer.h"

namespace microdata {

// Field 82-style int16 array and float array: id, padding to 16, the values.
inline MicroDataWriter& I16Array(MicroDataWriter& w, uint8_t id, const std::vector<int16_t>& v) {
  w.Id(id).Align(16);
  for (int16_t x : v) w.I16(x);
  return w;
}
inline MicroDataWriter& F32Array(MicroDataWriter& w, uint8_t id, const std::vector<float>& v) {
  w.Id(id).Align(16);
  for (float x : v) w.F32(x);
  return w;
}
// A float matrix record of `elements` values i * scale.
inline MicroDataWriter& FloatMatrix(MicroDataWriter& w, uint32_t elements, float scale = 0.5f) {
  w.Count(3).Id(253).U32(elements * 4).Id(3).I32(0).Id(2).Align(16);
  for (uint32_t i = 0; i < elements; ++i) w.F32(static_cast<float>(i) * scale);
  return w;
}

// Connection: id 1 (`id`) and id 2 (`to`), int16 each: 7 bytes.
inline MicroDataWriter& ConnectionRecord(MicroDataWriter& w, int16_t id, int16_t to) {
  return w.Count(2).FieldI16(1, id).FieldI16(2, to);
}

// A current-version (2) dense record with `n_inputs` x `n_outputs` weights on one connection.
inline std::vector<uint8_t> DnnRecord(int32_t n_inputs, int32_t n_outputs, int32_t weight_type,
                                      size_t blob_offset, int16_t input_connection = 0) {
  MicroDataWriter w;
  // Alignment counts from the start of the whole blob: pad as if we were there.
  for (size_t i = 0; i < blob_offset; ++i) w.Byte(0);
  w.Count(11).FieldI32(1, n_inputs).FieldI32(2, n_outputs).FieldI32(3, 1).FieldU16(17, 2);
  w.FieldI32(7, weight_type);
  F32Array(w, 5, std::vector<float>(static_cast<size_t>(n_outputs), 0.25f));
  w.FieldI16(12, 1);
  I16Array(w, 13, {input_connection});
  w.Id(14);
  FloatMatrix(w, static_cast<uint32_t>(n_inputs * n_outputs));
  F32Array(w, 15, {-1.0f});
  F32Array(w, 16, {1.0f});
  std::vector<uint8_t> bytes = w.bytes();
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(blob_offset), bytes.end());
}

// A version-1 dense record: flat weights (`n_inputs` x `n_outputs` values i * 0.5 as floats, or
// bytes i mod 256 for weight type 1) with their range and dot-input bounds, no connections and
// no version field (so version 1).
inline std::vector<uint8_t> DnnVersion1Record(int32_t n_inputs, int32_t n_outputs,
                                              int32_t weight_type, size_t blob_offset) {
  MicroDataWriter w;
  for (size_t i = 0; i < blob_offset; ++i) w.Byte(0);
  const auto elements = static_cast<size_t>(n_inputs * n_outputs);
  w.Count(10).FieldI32(1, n_inputs).FieldI32(2, n_outputs).FieldI32(3, 1);
  w.FieldI32(7, weight_type);
  if (weight_type == 0) {
    w.Id(4).Align(16);
    for (size_t i = 0; i < elements; ++i) w.F32(static_cast<float>(i) * 0.5f);
  } else {
    w.Id(6).Align(16);
    for (size_t i = 0; i < elements; ++i) w.Byte(static_cast<uint8_t>(i));
  }
  w.FieldF32(8, -3.0f).FieldF32(9, 5.0f).FieldF32(10, -7.0f).FieldF32(11, 9.0f);
  F32Array(w, 5, std::vector<float>(static_cast<size_t>(n_outputs), 0.25f));
  std::vector<uint8_t> bytes = w.bytes();
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(blob_offset), bytes.end());
}

// A dense record with every field the dense layer reads, each matrix given in full.
struct MatrixSpec {
  int32_t storage = 0;  // 0 float, 1 uint8
  int32_t layout = 0;
  int32_t quantization_type = 0;
  float range_min = 0;
  float range_max = 0;
  std::vector<uint8_t> bytes;  // the values as stored
};
struct DnnSpec {
  int32_t n_inputs = 2;
  int32_t n_outputs = 2;
  int32_t activation = 0;
  uint16_t version = 2;
  int32_t weight_type = 0;
  std::vector<float> biases;
  std::vector<int16_t> input_connection_ids;
  std::vector<MatrixSpec> matrices;  // one per input connection id
};
// One matrix record with every field of `m`.
inline MicroDataWriter& MatrixRecordOf(MicroDataWriter& w, const MatrixSpec& m) {
  w.Count(7).Id(253).U32(static_cast<uint32_t>(m.bytes.size())).Id(3).I32(m.storage);
  w.FieldF32(4, m.range_min).FieldF32(5, m.range_max).FieldI32(6, m.layout);
  return w.FieldI32(7, m.quantization_type).Id(2).Align(16).Raw(m.bytes.data(), m.bytes.size());
}
// An optional matrix field: the record, or one 0 byte when `m` is null.
inline MicroDataWriter& OptionalMatrixOf(MicroDataWriter& w, uint8_t id, const MatrixSpec* m) {
  w.Id(id);
  return m == nullptr ? w.Byte(0) : MatrixRecordOf(w, *m);
}
// The bytes of `w` from `blob_offset` on (the writer was padded as if it started there).
inline std::vector<uint8_t> RecordBytes(const MicroDataWriter& w, size_t blob_offset) {
  const std::vector<uint8_t>& bytes = w.bytes();
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(blob_offset), bytes.end());
}
// A writer padded with `blob_offset` zero bytes, for a record that starts there.
inline MicroDataWriter WriterAt(size_t blob_offset) {
  MicroDataWriter w;
  for (size_t i = 0; i < blob_offset; ++i) w.Byte(0);
  return w;
}

inline std::vector<uint8_t> DnnRecordOf(const DnnSpec& s, size_t blob_offset) {
  MicroDataWriter w;
  for (size_t i = 0; i < blob_offset; ++i) w.Byte(0);
  const bool connected = !s.input_connection_ids.empty();
  w.Count(connected ? 11 : 7);
  w.FieldI32(1, s.n_inputs).FieldI32(2, s.n_outputs).FieldI32(3, s.activation);
  w.FieldU16(17, s.version).FieldI32(7, s.weight_type);
  F32Array(w, 5, s.biases);
  w.FieldI16(12, static_cast<int16_t>(s.input_connection_ids.size()));
  if (!connected) {  // no connection arrays at all
    std::vector<uint8_t> bytes = w.bytes();
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(blob_offset), bytes.end());
  }
  I16Array(w, 13, s.input_connection_ids);
  w.Id(14);
  for (const MatrixSpec& m : s.matrices) MatrixRecordOf(w, m);
  const std::vector<float> bounds(s.input_connection_ids.size(), 1.0f);
  F32Array(w, 15, bounds);
  F32Array(w, 16, bounds);
  std::vector<uint8_t> bytes = w.bytes();
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(blob_offset), bytes.end());
}

struct LstmSettings {
  int32_t n_inputs = 3;
  int32_t n_outputs = 2;
  int32_t n_cells = 4;
  float cell_limit = 0.0f;
  bool has_projection_matrix = false;
  bool couple_input_forget_gates = false;
  int32_t weight_type = 0;
  int32_t quantization_type = 0;  // of the 8-bit matrices
  std::vector<int16_t> input_connection_ids = {0};
};

// A current-version (2) LSTM record in the fields' declaration order (float or 8-bit matrices
// by `weight_type`): sizes, flags, connections,
// the per-connection input matrices and ranges, the recurrent matrices, the projection when
// enabled, the biases and the gate matrices.
inline std::vector<uint8_t> LstmRecord(const LstmSettings& s, size_t blob_offset) {
  MicroDataWriter w;
  for (size_t i = 0; i < blob_offset; ++i) w.Byte(0);
  const auto connections = static_cast<int16_t>(s.input_connection_ids.size());
  const uint32_t input_elements = static_cast<uint32_t>(s.n_inputs * s.n_cells);
  const uint32_t recurrent_elements = static_cast<uint32_t>(s.n_outputs * s.n_cells);
  const int gates = s.couple_input_forget_gates ? 3 : 4;
  // Float matrices of values i * 0.5, or for weight type 1 8-bit codes (7 i + 3) mod 256
  // over [-1, 1] of `quantization_type`.
  const auto matrix = [&](uint32_t elements) {
    if (s.weight_type == 0) {
      FloatMatrix(w, elements);
      return;
    }
    MatrixSpec m;
    m.storage = 1;
    m.quantization_type = s.quantization_type;
    m.range_min = -1.0f;
    m.range_max = 1.0f;
    for (uint32_t i = 0; i < elements; ++i) m.bytes.push_back(static_cast<uint8_t>(7 * i + 3));
    MatrixRecordOf(w, m);
  };
  w.Count(s.couple_input_forget_gates ? 30 : 33);
  w.FieldI32(1, s.n_inputs).FieldI32(2, s.n_outputs).FieldI32(3, s.n_cells);
  w.FieldF32(4, s.cell_limit);
  w.Id(5).Byte(s.has_projection_matrix ? 1 : 0);
  w.Id(104).Byte(s.couple_input_forget_gates ? 1 : 0);
  w.FieldI32(20, s.weight_type);
  w.FieldU16(95, 2);
  w.FieldI16(81, connections);
  I16Array(w, 82, s.input_connection_ids);
  // input_to_{input,forget,cell,output}: matrices, then dot_input_min and _max.
  const uint8_t sets[4][3] = {{83, 84, 85}, {86, 87, 88}, {89, 90, 91}, {92, 93, 94}};
  for (int g = 0; g < 4; ++g) {
    if (g == 1 && s.couple_input_forget_gates) continue;
    w.Id(sets[g][0]);
    for (int16_t c = 0; c < connections; ++c) matrix(input_elements);
    F32Array(w, sets[g][1], std::vector<float>(static_cast<size_t>(connections), -2.0f));
    F32Array(w, sets[g][2], std::vector<float>(static_cast<size_t>(connections), 2.0f));
  }
  for (uint8_t id = 96; id <= 99; ++id) {
    w.Id(id);
    matrix(recurrent_elements);
  }
  w.Id(100);
  if (s.has_projection_matrix) {
    matrix(recurrent_elements);
  } else {
    w.Byte(0);
  }
  F32Array(w, 9, std::vector<float>(static_cast<size_t>(gates * s.n_cells), 0.125f));
  for (uint8_t id = 101; id <= 103; ++id) {
    w.Id(id);
    matrix(static_cast<uint32_t>(s.n_cells));
  }
  F32Array(w, 10, std::vector<float>(static_cast<size_t>(s.n_outputs), 0.0f));
  w.FieldF32(73, 0.5f);
  std::vector<uint8_t> bytes = w.bytes();
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(blob_offset), bytes.end());
}

// A nested dense record as field `id` of the record being written.
inline MicroDataWriter& NestedDnn(MicroDataWriter& w, uint8_t id, const DnnSpec& base) {
  w.Id(id);
  const std::vector<uint8_t> bytes = DnnRecordOf(base, w.size());
  return w.Raw(bytes.data(), bytes.size());
}

// The dense record with an auxiliary input (fields in an order the reader accepts).
struct DnnWithAuxSpec {
  DnnSpec base;
  int32_t n_outputs = 2;
  int32_t n_auxiliary = 2;
  uint16_t version = 2;
  int32_t weight_type = 0;
  bool has_auxiliary_matrix = true;
  MatrixSpec auxiliary;
};
inline std::vector<uint8_t> DnnWithAuxRecordOf(const DnnWithAuxSpec& s, size_t blob_offset) {
  MicroDataWriter w = WriterAt(blob_offset);
  w.Count(6);
  NestedDnn(w, 1, s.base);
  w.FieldI32(2, s.n_outputs).FieldI32(3, s.n_auxiliary).FieldU16(4, s.version);
  w.FieldI32(5, s.weight_type);
  OptionalMatrixOf(w, 6, s.has_auxiliary_matrix ? &s.auxiliary : nullptr);
  return RecordBytes(w, blob_offset);
}

// The embedding and sparse-output records: a dense base and a count (n_sparse_inputs or
// n_sparse_outputs).
struct SparseDnnSpec {
  DnnSpec base;
  int32_t n_sparse = 1;
};
inline std::vector<uint8_t> SparseDnnRecordOf(const SparseDnnSpec& s, size_t blob_offset) {
  MicroDataWriter w = WriterAt(blob_offset);
  w.Count(3);
  NestedDnn(w, 1, s.base);
  w.FieldI32(2, s.n_sparse).FieldU16(3, 2);
  return RecordBytes(w, blob_offset);
}

// A current-version convolution record.
struct ConvolutionSpec {
  int32_t n_inputs = 5;
  int32_t n_outputs = 2;
  int32_t activation = 1;
  uint16_t version = 2;
  int32_t filter_dimension = 3;
  int32_t n_filters = 2;
  int32_t n_convolutions = 3;
  int32_t pooling_dimension = 3;
  int32_t weight_type = 0;
  bool has_filter_matrix = true;
  MatrixSpec filters;  // K = filter_dimension by N = n_filters
  std::vector<float> biases;  // n_filters
  std::vector<int16_t> input_connection_ids;
};
inline std::vector<uint8_t> ConvolutionRecordOf(const ConvolutionSpec& s, size_t blob_offset) {
  MicroDataWriter w = WriterAt(blob_offset);
  const bool connected = !s.input_connection_ids.empty();
  w.Count(connected ? 13 : 12);
  w.FieldI32(1, s.n_inputs).FieldI32(2, s.n_outputs).FieldI32(19, s.activation);
  w.FieldU16(17, s.version).FieldI32(3, s.filter_dimension).FieldI32(4, s.n_filters);
  w.FieldI32(5, s.n_convolutions).FieldI32(6, s.pooling_dimension);
  OptionalMatrixOf(w, 18, s.has_filter_matrix ? &s.filters : nullptr);
  F32Array(w, 8, s.biases);
  w.FieldI32(10, s.weight_type);
  w.FieldI16(15, static_cast<int16_t>(s.input_connection_ids.size()));
  if (connected) I16Array(w, 16, s.input_connection_ids);
  return RecordBytes(w, blob_offset);
}

// A current-version SVDF record.
struct SvdfSpec {
  int32_t n_inputs = 2;
  int32_t n_outputs = 2;
  uint16_t version = 2;
  int32_t activation = 0;
  int32_t rank = 1;
  int32_t memory_size = 2;
  std::vector<float> biases;  // n_outputs
  std::vector<int16_t> input_connection_ids;
  int32_t weight_type = 0;
  std::vector<MatrixSpec> features;  // one per connection: K = n_inputs by N = F
  bool has_time_matrix = true;
  MatrixSpec time;  // K = memory_size by N = F
};
inline std::vector<uint8_t> SvdfRecordOf(const SvdfSpec& s, size_t blob_offset) {
  MicroDataWriter w = WriterAt(blob_offset);
  const bool connected = !s.input_connection_ids.empty();
  w.Count(connected ? 12 : 10);
  w.FieldI32(1, s.n_inputs).FieldI32(2, s.n_outputs).FieldU16(3, s.version);
  w.FieldI32(4, s.activation).FieldI32(5, s.rank).FieldI32(6, s.memory_size);
  F32Array(w, 7, s.biases);
  w.FieldI16(8, static_cast<int16_t>(s.input_connection_ids.size()));
  w.FieldI32(10, s.weight_type);
  if (connected) {
    I16Array(w, 9, s.input_connection_ids);
    w.Id(11);
    for (const MatrixSpec& m : s.features) MatrixRecordOf(w, m);
  }
  OptionalMatrixOf(w, 12, s.has_time_matrix ? &s.time : nullptr);
  return RecordBytes(w, blob_offset);
}

// A current-version recurrent record.
struct RecurrentSpec {
  int32_t n_inputs = 2;
  int32_t n_outputs = 2;
  int32_t activation = 1;
  uint16_t version = 2;
  std::vector<float> biases;  // n_outputs
  int32_t weight_type = 0;
  std::vector<int16_t> input_connection_ids;
  std::vector<MatrixSpec> matrices;  // one per connection: n_inputs x n_outputs
  bool has_recurrent_matrix = true;
  MatrixSpec recurrent;  // n_outputs x n_outputs
};
inline std::vector<uint8_t> RecurrentRecordOf(const RecurrentSpec& s, size_t blob_offset) {
  MicroDataWriter w = WriterAt(blob_offset);
  const bool connected = !s.input_connection_ids.empty();
  w.Count(connected ? 14 : 10);
  w.FieldI32(1, s.n_inputs).FieldI32(2, s.n_outputs).FieldI32(3, s.activation);
  w.FieldU16(23, s.version);
  F32Array(w, 5, s.biases);
  w.FieldI32(9, s.weight_type);
  w.Id(6).Id(8);  // the old recurrent arrays, always present, empty from version 2 on
  w.FieldI16(18, static_cast<int16_t>(s.input_connection_ids.size()));
  if (connected) {
    I16Array(w, 19, s.input_connection_ids);
    w.Id(20);
    for (const MatrixSpec& m : s.matrices) MatrixRecordOf(w, m);
    const std::vector<float> bounds(s.input_connection_ids.size(), 1.0f);
    F32Array(w, 21, bounds);
    F32Array(w, 22, bounds);
  }
  OptionalMatrixOf(w, 24, s.has_recurrent_matrix ? &s.recurrent : nullptr);
  return RecordBytes(w, blob_offset);
}

struct LayerEntry {
  int32_t config_type = 1;
  std::vector<uint8_t> member;  // the union member's record bytes, written for its offset
  int32_t layer_mode = 0;
  int16_t id = 0;
  std::vector<std::pair<int16_t, int16_t>> connections;  // (id, to)
  std::string name;  // empty: no name fields
};

// A LayerConfig record: config_type first, then the member, mode, id, connections, name.
inline MicroDataWriter& LayerConfigRecord(MicroDataWriter& w, const LayerEntry& e) {
  const bool named = !e.name.empty();
  w.Count(static_cast<uint8_t>(6 + (named ? 2 : 0)));
  w.FieldI32(2, e.config_type);
  w.Id(1).Raw(e.member.data(), e.member.size());
  w.FieldI32(6, e.layer_mode).FieldI16(3, e.id);
  w.FieldU16(4, static_cast<uint16_t>(e.connections.size()));
  w.Id(5);
  for (const auto& c : e.connections) ConnectionRecord(w, c.first, c.second);
  if (named) {
    w.Id(8).Byte(static_cast<uint8_t>(e.name.size() + 1));
    w.Id(7).Align(16).Raw(e.name.c_str(), e.name.size() + 1);
  }
  return w;
}

// Where the member record of the next layer entry will start, for its alignment: `w`'s size
// plus the entry's config_type field and the member's id byte.
inline size_t MemberOffset(const MicroDataWriter& w) { return w.size() + 1 + 5 + 1; }

// A NeuralNetworkConfig whose layers come from `make_layer`, called with the blob offset at
// which that layer's member record starts.
template <typename MakeLayer>
std::vector<uint8_t> NetworkConfigRecord(uint16_t version, uint16_t n_inputs, uint16_t n_outputs,
                                         uint32_t layer_count, MakeLayer make_layer) {
  MicroDataWriter w;
  w.Count(5).FieldU16(4, version).FieldU16(1, n_inputs).FieldU16(2, n_outputs);
  w.Id(252).U32(layer_count);
  w.Id(3);
  for (uint32_t i = 0; i < layer_count; ++i) {
    const LayerEntry entry = make_layer(i, MemberOffset(w));
    LayerConfigRecord(w, entry);
  }
  return w.bytes();
}

}  // namespace microdata

#endif  // TOOLS_MICRODATA_NETWORK_MODEL_WRITER_H_
