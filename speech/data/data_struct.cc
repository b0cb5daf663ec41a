/*
 * Reads tagged records from a byte stream into plain field structs, guided by a table that gives
 * each field's id, type and offset. ReadRecord takes a field count, then pairs of id and value,
 * and hands each value to ReadField or ReadUnion, which recurse through DataStruct::Read for
 * nested records. Array lengths and union choices are computed from fields already stored, so the
 * order of ids in the stream matters and is checked against the table's dependencies. Fields that
 * did not occur are settled at the end. Arrays and union records are released before a new pointer
 * takes their place.
 */
#include "speech/data/data_struct.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <vector>

namespace speech_data {
namespace {

constexpr char kTag[] = "MicroData";
// One more than the largest id a byte can hold, so an id taken from the stream indexes the `seen`
// table within its bounds.
constexpr int kMaxFieldId = 256;
// Arrays up to this size are read straight into their block.
constexpr size_t kDirectReadBytes = size_t{1} << 20;
// Record arrays are allocated before their elements are read, so their size is bounded.
constexpr size_t kMaxStructArrayBytes = size_t{64} << 20;

void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  __android_log_vprint(ANDROID_LOG_ERROR, kTag, format, args);
  va_end(args);
}

// A value of 5 with unit 4 gives (5 + 3) / 4 * 4 = 8. Units 0 and 1 return the value as it is,
// which also keeps the division from seeing a zero.
size_t RoundUp(size_t value, size_t unit) { return unit <= 1 ? value : (value + unit - 1) / unit * unit; }

uint8_t* At(void* fields, const RecordField& field) {
  return static_cast<uint8_t*>(fields) + field.offset;
}

// The width holds for the stream and for the member alike. The default branch stands for the
// 32-bit kinds, so callers have to rule out arrays and records first.
size_t ScalarWidth(RecordFieldType type) {
  switch (type) {
    case RecordFieldType::kInt16:
    case RecordFieldType::kUint16:
      return 2;
    case RecordFieldType::kUint8:
    case RecordFieldType::kBool8:
      return 1;
    default:
      return 4;
  }
}

bool IsScalar(RecordFieldType type) {
  return type != RecordFieldType::kPrimitiveArray && type != RecordFieldType::kStructArray &&
         type != RecordFieldType::kRecord && type != RecordFieldType::kOptionalRecord &&
         type != RecordFieldType::kUnion && type != RecordFieldType::kCustom;
}

void StoreDefault(const RecordField& field, void* fields) {
  uint8_t* member = At(fields, field);
  switch (field.type) {
    case RecordFieldType::kFloat32: {
      const float v = static_cast<float>(field.default_value);
      std::memcpy(member, &v, 4);
      return;
    }
    case RecordFieldType::kBool8: {
      const bool v = field.default_value != 0;
      std::memcpy(member, &v, 1);
      return;
    }
    default: {
      // Copies just the low bytes of the 64-bit value: a default of -2 in a kInt16 member is
      // stored as FE FF, which reads as -2 at that width.
      const int64_t v = static_cast<int64_t>(field.default_value);
      std::memcpy(member, &v, ScalarWidth(field.type));  // little-endian host
      return;
    }
  }
}

const RecordField* Find(const RecordSchema& schema, int id) {
  for (size_t i = 0; i < schema.field_count; ++i) {
    if (schema.fields[i].id == id) return &schema.fields[i];
  }
  return nullptr;
}

// Count of an array, or -1 when its expression is negative or too large to allocate.
int64_t CountOf(const RecordField& field, const void* fields) {
  // Without a size expression the field counts as an empty array.
  if (field.size == nullptr) return 0;
  const int64_t count = field.size(fields);
  if (count < 0 || static_cast<uint64_t>(count) > std::numeric_limits<uint32_t>::max()) return -1;
  return count;
}

// Frees what one field points to. For arrays and owned records null is written back, so a second
// release finds nothing to do and a later read can store a new pointer without leaking the old
// one.
void ReleaseField(const RecordField& field, void* fields) {
  uint8_t* member = At(fields, field);
  switch (field.type) {
    case RecordFieldType::kPrimitiveArray: {
      void* array;
      std::memcpy(&array, member, sizeof(array));
      // The alignment of 16 and the leading size of 0 must match what ReadField passes to
      // ReadPrimitiveArray, because AlignedFree works out the start of the block from them.
      AlignedFree(&array, 16, 0);
      std::memcpy(member, &array, sizeof(array));
      return;
    }
    case RecordFieldType::kStructArray: {
      DataStruct* array;
      std::memcpy(&array, member, sizeof(array));
      // The helper knows the concrete element type; delete[] through a DataStruct pointer would be
      // undefined for an array of a derived type.
      if (array != nullptr) field.helper->DeleteArray(&array);
      std::memcpy(member, &array, sizeof(array));
      return;
    }
    case RecordFieldType::kOptionalRecord:
    case RecordFieldType::kUnion: {
      DataStruct* record;
      std::memcpy(&record, member, sizeof(record));
      delete record;
      record = nullptr;
      std::memcpy(member, &record, sizeof(record));
      return;
    }
    case RecordFieldType::kCustom:
      field.custom->release(field, fields);
      return;
    default:
      return;
  }
}

bool ReadUnion(const RecordSchema& schema, const RecordField& field, InputStream* stream,
               void* fields) {
  const RecordField* tag = Find(schema, field.dependencies[0]);
  int32_t discriminant = -1;
  // Four bytes are copied whatever the tag's type, so the table must give the union a 32-bit
  // discriminant. Without a tag field the value stays -1.
  if (tag != nullptr) std::memcpy(&discriminant, At(fields, *tag), sizeof(discriminant));
  const RecordUnionMember* chosen = nullptr;
  for (size_t i = 0; i < field.member_count; ++i) {
    if (field.members[i].discriminant == discriminant) chosen = &field.members[i];
  }
  if (chosen == nullptr) {
    LogError("%d is not a valid union id for %s", discriminant, "config");
    return false;
  }
  // The old record may be of another type than the one now selected, so it is deleted, not read
  // into again.
  ReleaseField(field, fields);
  DataStruct* record = chosen->helper->New();
  // Stored before it is read: if the read fails, the half-filled record already belongs to the
  // fields and ReleaseRecord will free it.
  std::memcpy(At(fields, field), &record, sizeof(record));
  if (record == nullptr || !record->Read(stream)) {
    LogError("Failed to read %s.%s", "config", chosen->name);
    return false;
  }
  return true;
}

bool ReadField(const RecordField& field, InputStream* stream,
               void* fields) {
  uint8_t* member = At(fields, field);
  if (IsScalar(field.type)) {
    // Read into a temporary so that a short read leaves the member as it was.
    uint8_t value[4] = {};
    const size_t width = ScalarWidth(field.type);
    if (!stream->Read(value, width)) {
      LogError("Failed to read %s", field.name);
      return false;
    }
    // Any nonzero byte means true. Copying a byte such as 2 into a bool unchanged would give it a
    // value the language does not allow.
    if (field.type == RecordFieldType::kBool8) value[0] = value[0] != 0;
    std::memcpy(member, value, width);
    return true;
  }
  switch (field.type) {
    case RecordFieldType::kPrimitiveArray: {
      // The count is taken before the old array goes. A count of -1 skips the read, so the field
      // fails with its member left null.
      const int64_t count = CountOf(field, fields);
      ReleaseField(field, fields);
      void* array = nullptr;
      const bool ok = count >= 0 && ReadPrimitiveArray(stream, &array, static_cast<size_t>(count),
                                                       field.element_width, 16, 0, 1);
      std::memcpy(member, &array, sizeof(array));
      if (!ok) LogError("Failed to read %s", field.name);
      return ok;
    }
    case RecordFieldType::kStructArray: {
      const int64_t count = CountOf(field, fields);
      ReleaseField(field, fields);
      DataStruct* array = nullptr;
      const bool ok = count >= 0 && ReadStructArray(stream, &array, static_cast<size_t>(count), 1,
                                                    field.helper);
      // Stored on failure too: ReadStructArray can hand back an array whose later elements were
      // not read, and the member has to own it so that it is freed with the record.
      std::memcpy(member, &array, sizeof(array));
      if (!ok) LogError("Failed to read %s", field.name);
      return ok;
    }
    case RecordFieldType::kRecord: {
      DataStruct* record;
      std::memcpy(&record, member, sizeof(record));
      return record != nullptr && record->Read(stream);
    }
    case RecordFieldType::kOptionalRecord: {
      DataStruct* record;
      std::memcpy(&record, member, sizeof(record));
      // A zero byte here is the whole encoding of an absent record. Any other value is left in
      // place, because it is the field count with which the record's own Read begins; at the end
      // of the stream Peek gives 255, and that Read then fails.
      if (stream->Peek() == 0) {
        ReleaseField(field, fields);
        return stream->Skip(1);
      }
      // A record left from an earlier read is read into again; a new one is made only when the
      // member is null.
      if (record == nullptr) {
        record = field.helper->New();
        std::memcpy(member, &record, sizeof(record));
      }
      if (record == nullptr || !record->Read(stream)) {
        LogError("Failed to read %s", field.name);
        return false;
      }
      return true;
    }
    case RecordFieldType::kCustom:
      return field.custom->read(field, stream, fields);
    // Unions end up here if passed in, since finding their discriminant takes the schema;
    // ReadRecord sends them to ReadUnion.
    default:
      return false;
  }
}

}  // namespace

// The returned pointer lies `front` bytes into the block. With alignment 16 and 4 leading bytes,
// front is 16, so the pointer keeps its alignment and has room for the 4 bytes before it.
// AlignedFree must be given the same alignment and leading size to find the start again.
void* AlignedAlloc(size_t bytes, size_t alignment, size_t leading_bytes) {
  if (bytes == 0) return nullptr;
  const size_t front = RoundUp(leading_bytes, alignment);
  // Keeps front + bytes from wrapping, which would yield a small block for a huge request.
  if (bytes > std::numeric_limits<size_t>::max() - front) return nullptr;
  void* block = nullptr;
  // posix_memalign accepts only powers of two that are multiples of the pointer size, so smaller
  // alignments are raised.
  const size_t a = alignment < sizeof(void*) ? sizeof(void*) : alignment;
  if (posix_memalign(&block, a, front + bytes) != 0) return nullptr;
  return static_cast<uint8_t*>(block) + front;
}

void AlignedFree(void** pointer, size_t alignment, size_t leading_bytes) {
  if (*pointer == nullptr) return;
  std::free(static_cast<uint8_t*>(*pointer) - RoundUp(leading_bytes, alignment));
  *pointer = nullptr;
}

// Reads leading + count elements in one run and returns a pointer to the element after the leading
// ones. `*out` is set only on success; on the failure paths after the allocation the block is
// freed here, so the caller has nothing to clean up.
bool ReadPrimitiveArray(InputStream* stream, void** out, size_t count, size_t width,
                        size_t alignment, size_t leading, size_t round_to) {
  *out = nullptr;
  if (count == 0) return true;
  const size_t padded = RoundUp(count, round_to);
  // Dividing the limit by the width tests the product without forming it, since the product itself
  // could wrap.
  if (width != 0 && padded > (std::numeric_limits<size_t>::max() / 2) / width) {
    LogError("Failed to allocate memory for primitive array");
    return false;
  }
  // Places the first element after the leading ones, not the leading ones themselves, on an
  // aligned stream position. At position 21 with alignment 16 and no leading elements, 21 % 16 is
  // 5, so 11 bytes are skipped and the data starts at 32. The outer modulo turns a full 16 into 0
  // when the position is already aligned.
  const size_t skip = (alignment - (stream->Position() + leading * width) % alignment) % alignment;
  if (skip != 0 && !stream->Skip(skip)) {
    LogError("Failed to skip %zu bytes", skip);
    return false;
  }
  // The stream cannot tell how many bytes it has left, so a large array is read in pieces
  // first: memory grows only with bytes that really arrive.
  const size_t bytes = (leading + count) * width;
  std::vector<uint8_t> staged;
  if (bytes > kDirectReadBytes) {
    for (size_t done = 0; done < bytes;) {
      // Each round takes at most 1 MiB, so 3.5 MiB arrive in four rounds. A false count fails at
      // the first short read, with the vector at most one piece larger than the data received.
      const size_t piece = std::min(kDirectReadBytes, bytes - done);
      staged.resize(done + piece);
      if (!stream->Read(staged.data() + done, piece)) {
        LogError("Failed to read in primitive array.");
        return false;
      }
      done += piece;
    }
  }
  uint8_t* block = static_cast<uint8_t*>(AlignedAlloc(padded * width, alignment, leading * width));
  if (block == nullptr) {
    LogError("Failed to allocate memory for primitive array");
    return false;
  }
  // The vector is filled only for arrays above the direct limit; when it is empty the bytes are
  // still waiting in the stream.
  if (!staged.empty()) {
    std::memcpy(block - leading * width, staged.data(), bytes);
  } else if (!stream->Read(block - leading * width, bytes)) {
    LogError("Failed to read in primitive array.");
    void* p = block;
    AlignedFree(&p, alignment, leading * width);
    return false;
  }
  // With 5 elements of 2 bytes and round_to 4, padded is 8 and the tail is 6 bytes. The stream
  // carries these bytes too, so they are consumed to reach the next field, and the memory behind
  // the elements is zeroed instead of keeping their content.
  const size_t tail = (padded - count) * width;
  if (tail != 0) {
    if (!stream->Skip(tail)) {
      LogError("Failed to skip %zu bytes of padding", tail);
      void* p = block;
      AlignedFree(&p, alignment, leading * width);
      return false;
    }
    std::memset(block + count * width, 0, tail);
  }
  *out = block;
  return true;
}

// Reads `count` records into an array rounded up to a multiple of round_to; the extra ones stay as
// constructed. When an element fails, the array remains in `*out` and the caller must release it
// through the same helper.
bool ReadStructArray(InputStream* stream, DataStruct** out, size_t count, size_t round_to,
                     DataStructHelper* helper) {
  *out = nullptr;
  if (count == 0) return true;
  const size_t elements = RoundUp(count, round_to);
  // Records of 200 bytes are limited to 67108864 / 200 = 335544 elements. The maximum with 1
  // guards the division against a helper that reports size 0.
  if (elements > kMaxStructArrayBytes / std::max<size_t>(helper->ElementSize(), 1)) {
    LogError("Failed to allocate array");
    return false;
  }
  DataStruct* array = helper->NewArray(elements);
  if (array == nullptr) {
    LogError("Failed to allocate array");
    return false;
  }
  *out = array;
  for (size_t i = 0; i < count; ++i) {
    // Steps by the concrete record size. Plain indexing would step by sizeof(DataStruct) and land
    // inside an element as soon as the derived type has fields.
    auto* element = reinterpret_cast<DataStruct*>(reinterpret_cast<uint8_t*>(array) + i * helper->ElementSize());
    if (!element->Read(stream)) {
      LogError("Failed to read element %zu of a struct array", i);
      return false;
    }
  }
  return true;
}

bool ReadStructPointerArray(InputStream* stream, DataStruct*** out, size_t count,
                            size_t round_to, DataStructHelper* helper) {
  *out = nullptr;
  if (count == 0) return true;
  const size_t slots = RoundUp(count, round_to);
  if (slots > kMaxStructArrayBytes / sizeof(DataStruct*)) {
    LogError("Failed to allocate array");
    return false;
  }
  // Zeroed slots let the caller clean up after a failure: slots not reached, and those added by
  // rounding, are null. The array itself has to be returned with free.
  auto** array = static_cast<DataStruct**>(std::calloc(slots, sizeof(DataStruct*)));
  if (array == nullptr) {
    LogError("Failed to allocate array");
    return false;
  }
  *out = array;
  for (size_t i = 0; i < count; ++i) {
    array[i] = helper->New();
    if (array[i] == nullptr || !array[i]->Read(stream)) {
      LogError("Failed to read element %zu of a struct array", i);
      return false;
    }
  }
  return true;
}

// On failure the fields are left partly filled, and the pointers among them still belong to the
// struct until ReleaseRecord is called.
bool ReadRecord(const RecordSchema& schema, InputStream* stream, void* fields) {
  uint8_t count = 0;
  if (!stream->Read(&count, 1)) {
    LogError("Failed to read field_count for %s", schema.name);
    return false;
  }
  // Runs before the first field so that values from the stream overwrite the preset, while absent
  // fields marked keeps_preset retain it.
  if (schema.preset != nullptr) schema.preset(fields);
  bool seen[kMaxFieldId] = {};
  for (int n = 0; n < count; ++n) {
    uint8_t id = 0;
    if (!stream->Read(&id, 1)) {
      LogError("Failed to read field_id for %s", schema.name);
      return false;
    }
    const RecordField* field = Find(schema, id);
    if (field == nullptr) {
      LogError("Unknown field id %d in %s\n", id, schema.name);
      return false;
    }
    // A repeated count could change after the array sized by it was read, leaving the two
    // inconsistent.
    if (seen[id]) {
      LogError("Repeated field id %d in %s\n", id, schema.name);
      return false;
    }
    for (uint8_t dependency : field->dependencies) {
      // Size expressions and discriminants are taken from stored members, and until its own id has
      // been read such a member holds a preset or an older value.
      if (dependency != 0 && !seen[dependency]) {
        const RecordField* missing = Find(schema, dependency);
        LogError("%s has not been set yet, but is a dependency for %s.",
                 missing != nullptr ? missing->name : "?", field->name);
        return false;
      }
    }
    const bool read = field->type == RecordFieldType::kUnion ? ReadUnion(schema, *field, stream, fields)
                                                              : ReadField(*field, stream, fields);
    if (!read) return false;
    seen[id] = true;
  }
  // Goes in table order, so an absent count receives its default only when the loop reaches it.
  // The table has to list a count before the arrays whose size expressions use it.
  for (size_t i = 0; i < schema.field_count; ++i) {
    const RecordField& field = schema.fields[i];
    if (seen[field.id]) continue;
    if (field.required) {
      LogError("%s has not been set yet.", field.name);
      return false;
    }
    switch (field.type) {
      case RecordFieldType::kPrimitiveArray:
      case RecordFieldType::kStructArray:
      case RecordFieldType::kCustom: {
        // An absent array is only consistent when its size is 0.
        const int64_t size = field.size != nullptr ? field.size(fields) : 0;
        if (size != 0) {
          LogError("Check failed: %s (0 vs. %lld)", field.size_text, static_cast<long long>(size));
          return false;
        }
        ReleaseField(field, fields);
        break;
      }
      case RecordFieldType::kOptionalRecord:
        ReleaseField(field, fields);
        break;
      case RecordFieldType::kRecord:
        LogError("Not implemented yet");
        return false;
      case RecordFieldType::kUnion:
        // A discriminant without its value cannot be read.
        if (field.dependencies[0] != 0 && seen[field.dependencies[0]]) {
          LogError("Not implemented yet");
          return false;
        }
        ReleaseField(field, fields);
        break;
      default:
        if (!field.keeps_preset) StoreDefault(field, fields);
        break;
    }
  }
  return true;
}

void ReleaseRecord(const RecordSchema& schema, void* fields) {
  for (size_t i = 0; i < schema.field_count; ++i) ReleaseField(schema.fields[i], fields);
}

}  // namespace speech_data
