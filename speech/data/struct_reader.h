// The struct readers of MicroData: plain structs of the audio modules read from a byte
// buffer in memory. A record is a field count, then per field an id byte and the value in
// the field's wire width (little-endian). Each struct is described once by a table
// (StructSchema); one engine reads every table, so a module adds only its table.
//
// Arrays are not copied: the struct points into the input buffer, which must outlive it.
// Arrays of structs and structs without a destination come from the caller's arena. Errors
// go to the voxlet log. Stateless; callable from any thread on its own buffers.
#ifndef SPEECH_DATA_STRUCT_READER_H_
#define SPEECH_DATA_STRUCT_READER_H_

#include <cstddef>
#include <cstdint>

#include "speech/runtime/arena.h"
#include "speech/runtime/write_buffer.h"

namespace voxlet {

struct ReadBuffer {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
};

enum class FieldType : uint8_t {
  kInt,          // signed integer or enumeration, sign-extended from the wire width
  kUint,         // unsigned integer or bool, zero-extended
  kFloat32,      // IEEE-754 binary32
  kArray,        // pointer into the input; count in another field, which comes first
  kStruct,       // nested struct held by value
  kStructArray,  // pointer to arena storage; count in another field
  kOptionalStruct,  // pointer to arena storage or null; a leading byte 255 means absent
  kUnion,        // value of the struct its discriminant (another field, first) selects
};

struct StructSchema;

// One choice of a union: the discriminant value and the struct it selects.
struct UnionMember {
  int64_t discriminant;
  const StructSchema* schema;
};

struct StructField {
  uint8_t id;
  const char* name;
  FieldType type;
  uint8_t wire_width;    // scalars: bytes on the wire; arrays: bytes per element
  uint8_t member_width;  // scalars: bytes of the member
  uint32_t offset;       // of the member in the struct
  bool required;
  double default_value;  // absent optional scalars
  uint8_t count_id;      // arrays: id of the count field; unions: id of the discriminant
  uint8_t alignment;     // arrays: position alignment from the buffer start (0: none)
  uint8_t padding;       // arrays: the wire length is rounded up to this many bytes (0: none)
  const StructSchema* nested;
  const UnionMember* members;  // unions
  uint8_t member_count;
  uint8_t width_id = 0;          // arrays: id of the field holding bytes per element (0: fixed)
  uint8_t padding_elements = 0;  // arrays: the wire count is rounded up to this multiple
};

struct StructSchema {
  const char* name;
  size_t size;
  bool versioned;  // a 2-byte version 0 follows the field count and counts as a field
  const StructField* fields;
  size_t field_count;
  // Fixed uint16 values right after the field count (after the version), each counted as
  // a field and checked for its exact value.
  const uint16_t* header_values = nullptr;
  size_t header_count = 0;
  bool quiet = false;       // the reader logs nothing
  bool repeatable = false;  // a field id may occur again; the last value wins
};

// Table entries.
constexpr StructField ScalarField(uint8_t id, const char* name, FieldType type,
                                  uint8_t wire_width, uint8_t member_width, uint32_t offset,
                                  bool required, double default_value = 0) {
  return StructField{id, name, type, wire_width, member_width, offset, required,
                     default_value, 0, 0, 0, nullptr, nullptr, 0};
}
constexpr StructField ArrayField(uint8_t id, const char* name, uint8_t element_width,
                                 uint32_t offset, bool required, uint8_t count_id,
                                 uint8_t alignment, uint8_t padding = 0) {
  return StructField{id, name, FieldType::kArray, element_width, 0, offset, required, 0,
                     count_id, alignment, padding, nullptr, nullptr, 0};
}
constexpr StructField NestedField(uint8_t id, const char* name, uint32_t offset, bool required,
                                  const StructSchema* nested) {
  return StructField{id, name, FieldType::kStruct, 0, 0, offset, required, 0, 0, 0, 0, nested,
                     nullptr, 0};
}
constexpr StructField StructArrayField(uint8_t id, const char* name, uint32_t offset,
                                       bool required, uint8_t count_id,
                                       const StructSchema* nested) {
  return StructField{id, name, FieldType::kStructArray, 0, 0, offset, required, 0, count_id,
                     0, 0, nested, nullptr, 0};
}
constexpr StructField OptionalStructField(uint8_t id, const char* name, uint32_t offset,
                                          const StructSchema* nested) {
  return StructField{id, name, FieldType::kOptionalStruct, 0, 0, offset, false, 0, 0, 0, 0,
                     nested, nullptr, 0};
}
// The union's storage at `offset` must hold the largest member struct.
constexpr StructField UnionField(uint8_t id, const char* name, uint32_t offset, bool required,
                                 uint8_t discriminant_id, const UnionMember* members,
                                 uint8_t member_count) {
  return StructField{id, name, FieldType::kUnion, 0, 0, offset, required, 0, discriminant_id,
                     0, 0, nullptr, members, member_count};
}

// A typed array whose element width is another field's value (read before it) and whose
// count is padded on the wire to a multiple of `padding_elements`. Read-only: WriteStruct
// does not write such arrays.
constexpr StructField TypedArrayField(uint8_t id, const char* name, uint32_t offset,
                                      bool required, uint8_t count_id, uint8_t width_id,
                                      uint8_t alignment, uint8_t padding_elements) {
  return StructField{id,      name,     FieldType::kArray, 0,       0, offset, required, 0,
                     count_id, alignment, 0,               nullptr, nullptr, 0, width_id,
                     padding_elements};
}

// Reads one struct at the buffer's position into `destination` (taken from the arena,
// 16-byte aligned, when null). Returns the struct and sets *success to 1, or returns null
// and sets it to 0. An input at or past its end reads as a struct with no fields. Unknown
// and repeated ids, missing required fields and values past the end fail the read.
void* ReadStruct(const StructSchema& schema, ReadBuffer* input, void* destination,
                 int* success, Arena* arena);

template <typename T>
T* ReadStructAs(const StructSchema& schema, ReadBuffer* input, T* destination, int* success,
                Arena* arena) {
  return static_cast<T*>(ReadStruct(schema, input, destination, success, arena));
}

// Writes a struct in id order: the field count (plus one for a version), the version, then
// id and value per field; arrays at their alignment from the buffer start, padded to their
// unit. A null struct writes only the field count. 1, or 0 after the log line.
int WriteStruct(const StructSchema& schema, const void* object, WriteBuffer* buffer);

}  // namespace voxlet

#endif  // SPEECH_DATA_STRUCT_READER_H_
