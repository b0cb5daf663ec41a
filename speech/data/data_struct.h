// The record classes of MicroData: each record type is a class derived from DataStruct
// whose Read is the one table-driven reader (ReadRecord) over the class's field table.
// The fields live in a plain struct inside the class; the engine owns and frees the arrays
// and nested records they point to. A record object is used by one thread at a time.
#ifndef SPEECH_DATA_DATA_STRUCT_H_
#define SPEECH_DATA_DATA_STRUCT_H_

#include <cstddef>
#include <cstdint>
#include <new>

#include "speech/data/input_stream.h"

namespace speech_data {

class DataStruct {
 public:
  virtual ~DataStruct() = default;
  virtual bool Read(InputStream* stream) = 0;
  // Every record class returns 0.
  virtual int Reserved() const { return 0; }
};

// Makes elements of record arrays.
class DataStructHelper {
 public:
  virtual ~DataStructHelper() = default;
  virtual DataStruct* New() = 0;
  // An array of default-constructed records; null for 0 or when memory runs out.
  virtual DataStruct* NewArray(size_t count) = 0;
  // Destroys the array and sets the pointer to null.
  virtual void DeleteArray(DataStruct** array) = 0;
  virtual size_t ElementSize() const = 0;
};

template <typename T>
class AutoDataStructHelper : public DataStructHelper {
 public:
  DataStruct* New() override { return new (std::nothrow) T(); }
  DataStruct* NewArray(size_t count) override {
    return count == 0 ? nullptr : new (std::nothrow) T[count]();
  }
  void DeleteArray(DataStruct** array) override {
    delete[] static_cast<T*>(*array);
    *array = nullptr;
  }
  size_t ElementSize() const override { return sizeof(T); }
};

// Primitive-array memory: aligned, with room for `leading_bytes` (rounded up to the
// alignment) before the returned pointer. Null for 0 bytes.
void* AlignedAlloc(size_t bytes, size_t alignment, size_t leading_bytes);
// Frees such a block and sets the pointer to null; a null pointer is left alone.
void AlignedFree(void** pointer, size_t alignment, size_t leading_bytes);

// The array readers of the record classes (messages under the tag "MicroData").
bool ReadPrimitiveArray(InputStream* stream, void** out, size_t count, size_t element_width,
                        size_t alignment, size_t leading, size_t round_to);
bool ReadStructArray(InputStream* stream, DataStruct** out, size_t count, size_t round_to,
                     DataStructHelper* helper);
bool ReadStructPointerArray(InputStream* stream, DataStruct*** out, size_t count,
                            size_t round_to, DataStructHelper* helper);

// ---- the table-driven record reader ----

enum class RecordFieldType : uint8_t {
  kInt32, kUint32, kFloat32, kEnum32, kInt16, kUint16, kUint8, kBool8,
  kPrimitiveArray,  // element_width bytes each, count from `size`
  kStructArray,     // records made by `helper`, count from `size`
  kRecord,          // nested record held by value (a DataStruct member at `offset`)
  kOptionalRecord,  // owned pointer to a record made by `helper`, or null
  kUnion,           // owned record of the type its discriminant (dependencies[0]) selects
  kCustom,          // read and released by `custom` (for members that are not records);
                    // when absent, a `size` that is not 0 fails the read as for arrays
};

// One choice of a record union: the discriminant value, the member's name and its maker.
struct RecordUnionMember {
  int32_t discriminant;
  const char* name;
  DataStructHelper* helper;
};

struct RecordField;

// Reader and releaser of a kCustom field. `read` replaces what the member holds and logs
// its own failures; `release` frees it and nulls it. Owners may derive from this to carry
// more per-field data.
struct CustomFieldOps {
  bool (*read)(const RecordField& field, InputStream* stream, void* fields);
  void (*release)(const RecordField& field, void* fields);
};

// The size expression of an array, evaluated over the fields read so far.
using SizeExpression = int64_t (*)(const void* fields);

struct RecordField {
  uint8_t id;
  const char* name;
  RecordFieldType type;
  uint32_t offset;     // in the fields struct
  bool required;       // no default: absence fails the read
  double default_value;
  uint8_t element_width;
  SizeExpression size;
  const char* size_text;  // as the check prints it, e.g. "0 == (this->n_outputs)"
  uint8_t dependencies[4];  // ids that must occur earlier in the record (0: none)
  DataStructHelper* helper;
  bool keeps_preset;  // absent: the preset stays instead of the default
  const RecordUnionMember* members = nullptr;  // unions
  size_t member_count = 0;
  const CustomFieldOps* custom = nullptr;  // kCustom
};

struct RecordSchema {
  const char* name;
  void (*preset)(void* fields);  // values set before the fields are read; may be null
  const RecordField* fields;
  size_t field_count;
};

// Reads one record into `fields` (the class's fields struct), replacing what it held.
bool ReadRecord(const RecordSchema& schema, InputStream* stream, void* fields);
// Frees the arrays and records that `fields` owns and nulls their pointers.
void ReleaseRecord(const RecordSchema& schema, void* fields);

}  // namespace speech_data

#endif  // SPEECH_DATA_DATA_STRUCT_H_
