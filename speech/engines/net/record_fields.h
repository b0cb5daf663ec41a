// Building blocks of the layer records' field tables (layer_configs.cc and
// lstm_layer_config.cc): weight-matrix fields read through the table engine's custom field
// type, the allocation services the configuration upgrade uses, and the table macros.
// Internal to the network configuration classes.
#ifndef SPEECH_ENGINES_NET_RECORD_FIELDS_H_
#define SPEECH_ENGINES_NET_RECORD_FIELDS_H_

#include <cstddef>
#include <cstdint>

#include "speech/data/data_struct.h"
#include "speech/engines/net/qel_matrix.h"

namespace qel {
namespace record_fields {

// A matrix field: its three expressions over the record's fields.
struct MatrixFieldOps : speech_data::CustomFieldOps {
  QelMatrix::Expression rows;
  QelMatrix::Expression cols;
  QelMatrix::Expression size;
};

// The inline matrix array (one serialized matrix per connection) and the optional matrix
// (one 0 byte when absent), each checked against the record's fields when it is read.
bool ReadMatrices(const speech_data::RecordField& field, speech_data::InputStream* stream,
                  void* fields);
void ReleaseMatrices(const speech_data::RecordField& field, void* fields);
bool ReadMatrix(const speech_data::RecordField& field, speech_data::InputStream* stream,
                void* fields);
void ReleaseMatrix(const speech_data::RecordField& field, void* fields);

constexpr MatrixFieldOps MatrixArray(QelMatrix::Expression rows, QelMatrix::Expression cols,
                                     QelMatrix::Expression size) {
  return {{ReadMatrices, ReleaseMatrices}, rows, cols, size};
}
constexpr MatrixFieldOps OptionalMatrix(QelMatrix::Expression rows, QelMatrix::Expression cols,
                                        QelMatrix::Expression size) {
  return {{ReadMatrix, ReleaseMatrix}, rows, cols, size};
}

// Replaces `*member` by an unfilled 16-byte-aligned block of `count` elements of `width`
// bytes (null for 0); logs "Failed to alloc <name>" and returns false when it cannot.
bool AllocateBlock(void** member, int64_t count, size_t width, const char* name);
template <typename T>
bool AllocateArray(T** member, int64_t count, const char* name) {
  void* block = *member;
  const bool ok = AllocateBlock(&block, count, sizeof(T), name);
  *member = static_cast<T*>(block);
  return ok;
}
// Replaces the matrix array by `count` fresh matrices bound to the record (null for 0).
bool AllocateMatrices(QelMatrix** member, int64_t count, const MatrixFieldOps& ops,
                      const void* fields, const char* name);
// Replaces the single matrix by a fresh one of storage type 0 bound to the record.
QelMatrix* AllocateMatrix(QelMatrix** member, const MatrixFieldOps& ops, const void* fields);

template <size_t N>
constexpr speech_data::RecordSchema Schema(const char* name, void (*preset)(void*),
                                           const speech_data::RecordField (&f)[N]) {
  return {name, preset, f, N};
}

}  // namespace record_fields
}  // namespace qel

// Table rows. F is the fields struct; the trailing ids are the fields that must come first.
#define QEL_SCALAR(F, id, name, type, absent)                                                 \
  speech_data::RecordField {                                                                 \
    id, #name, speech_data::RecordFieldType::type, offsetof(F, name), false, absent, 0,       \
        nullptr, "", {}, nullptr, false                                                       \
  }
#define QEL_ARRAY(F, id, name, width, required, count, text, ...)                             \
  speech_data::RecordField {                                                                 \
    id, #name, speech_data::RecordFieldType::kPrimitiveArray, offsetof(F, name), required, 0, \
        width, count, text, {__VA_ARGS__}, nullptr, false                                     \
  }
#define QEL_MATRICES(F, id, name, ops, count, text, ...)                                      \
  speech_data::RecordField {                                                                 \
    id, #name, speech_data::RecordFieldType::kCustom, offsetof(F, name), false, 0, 0, count,  \
        text, {__VA_ARGS__}, nullptr, false, nullptr, 0, &ops                                 \
  }
#define QEL_MATRIX(F, id, name, ops, ...)                                                     \
  speech_data::RecordField {                                                                 \
    id, #name, speech_data::RecordFieldType::kCustom, offsetof(F, name), false, 0, 0,         \
        nullptr, "", {__VA_ARGS__}, nullptr, false, nullptr, 0, &ops                          \
  }
#define QEL_NESTED(F, id, name)                                                               \
  speech_data::RecordField {                                                                 \
    id, #name, speech_data::RecordFieldType::kRecord, offsetof(F, name), false, 0, 0,         \
        nullptr, "", {}, nullptr, false                                                       \
  }

#endif  // SPEECH_ENGINES_NET_RECORD_FIELDS_H_
