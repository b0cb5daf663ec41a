// Test support: two record classes shaped like the engine's, for the record reader's tests
// and its fuzz target: a connection of two int16 fields, and a matrix whose float values
// follow a hidden size field, with an array of connections and an optional one.
#ifndef SPEECH_TESTING_TEST_RECORDS_H_
#define SPEECH_TESTING_TEST_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "speech/data/data_struct.h"

namespace voxlet_testing {

using speech_data::AutoDataStructHelper;
using speech_data::DataStruct;
using speech_data::InputStream;
using speech_data::ReadRecord;
using speech_data::RecordField;
using speech_data::RecordFieldType;
using speech_data::RecordSchema;
using speech_data::ReleaseRecord;

// Kept apart from Connection, which has virtual functions, so that this stays a plain struct whose
// members offsetof can locate. The offsets count from the start of this struct, not from the
// object that holds it.
struct ConnectionFields {
  int16_t id;
  int16_t to;
};
inline const RecordField kConnectionFields[] = {
    {1, "id", RecordFieldType::kInt16, offsetof(ConnectionFields, id), false, 0, 0, nullptr, "", {}, nullptr, false},
    {2, "to", RecordFieldType::kInt16, offsetof(ConnectionFields, to), false, -1, 0, nullptr, "", {}, nullptr, false},
};
// The schema holds only a pointer to the table, so the trailing 2 must be kept equal to its number
// of entries.
inline const RecordSchema kConnectionSchema = {"Connection", nullptr, kConnectionFields, 2};

class Connection : public DataStruct {
 public:
  bool Read(InputStream* stream) override { return ReadRecord(kConnectionSchema, stream, &fields); }
  ConnectionFields fields{};
};

inline AutoDataStructHelper<Connection> connection_helper;

// Plain data again for offsetof. The pointers own nothing by themselves; Matrix's destructor hands
// them to ReleaseRecord.
struct MatrixFields {
  uint32_t values_size;
  int32_t quantization_type;
  float* values;
  int32_t n_connections;
  Connection* connections;
  DataStruct* extra;  // optional Connection
  int32_t kind;
  DataStruct* choice;  // union: kind 1 is a Connection
};
// values_size is in bytes and the division drops a remainder: 12 and 14 both give 3 floats. Any
// quantization_type but 0 gives no floats, whatever the size.
inline int64_t ValueCount(const void* f) {
  const auto* m = static_cast<const MatrixFields*>(f);
  return m->quantization_type == 0 ? m->values_size / 4 : 0;
}
// The signed field is widened as it is, so -1 arrives as -1 and not as a huge count.
inline int64_t ConnectionCount(const void* f) { return static_cast<const MatrixFields*>(f)->n_connections; }
inline void PresetMatrix(void* f) { static_cast<MatrixFields*>(f)->quantization_type = 0; }
inline const speech_data::RecordUnionMember kMatrixChoices[] = {{1, "connection", &connection_helper}};
// Entries do not follow id order: 253 and 3 stand before 2 because ValueCount reads both to size
// the values. The braced ids name the fields an entry depends on, such as {4} for the connection
// count and {7} for the kind that picks the union member.
inline const RecordField kMatrixFields[] = {
    {253, "values_size", RecordFieldType::kUint32, offsetof(MatrixFields, values_size), false, 0, 0, nullptr, "", {}, nullptr, false},
    {3, "quantization_type", RecordFieldType::kEnum32, offsetof(MatrixFields, quantization_type), false, 0, 0, nullptr, "", {}, nullptr, true},
    {2, "values", RecordFieldType::kPrimitiveArray, offsetof(MatrixFields, values), false, 0, 4, ValueCount,
     "0 == (this->values_size / 4)", {253, 3}, nullptr, false},
    {4, "n_connections", RecordFieldType::kInt32, offsetof(MatrixFields, n_connections), false, 0, 0, nullptr, "", {}, nullptr, false},
    {5, "connections", RecordFieldType::kStructArray, offsetof(MatrixFields, connections), false, 0, 0,
     ConnectionCount, "0 == (this->n_connections)", {4}, &connection_helper, false},
    {6, "extra", RecordFieldType::kOptionalRecord, offsetof(MatrixFields, extra), false, 0, 0, nullptr, "", {},
     &connection_helper, false},
    {7, "kind", RecordFieldType::kEnum32, offsetof(MatrixFields, kind), false, 0, 0, nullptr, "", {}, nullptr, false},
    {8, "choice", RecordFieldType::kUnion, offsetof(MatrixFields, choice), false, 0, 0, nullptr, "", {7},
     nullptr, false, kMatrixChoices, 1},
};
inline const RecordSchema kMatrixSchema = {"Matrix", PresetMatrix, kMatrixFields, 8};

class Matrix : public DataStruct {
 public:
  // Uses the same schema as Read, so release walks the fields that reading filled. As fields
  // starts zeroed, a Matrix that was never read presents null pointers and zero counts here.
  ~Matrix() override { ReleaseRecord(kMatrixSchema, &fields); }
  bool Read(InputStream* stream) override { return ReadRecord(kMatrixSchema, stream, &fields); }
  MatrixFields fields{};
};

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_TEST_RECORDS_H_
