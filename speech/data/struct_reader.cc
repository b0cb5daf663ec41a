/*
 * Decodes and encodes structs described by field tables: a count byte, an optional version and
 * header values, then field ids each followed by a value. ReadStruct relies on ReadFields, which
 * dispatches by type through ReadValue, recurses for nested structs and lets FinishAbsentFields
 * settle what did not occur. The position in the shared ReadBuffer moves on as bytes are taken.
 * Array members point into the input, which must therefore outlive the object, while separately
 * allocated structs come from the arena. WriteStruct walks the same tables in the other direction.
 */
#include "speech/data/struct_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

// Ids are single bytes, so 256 entries cover each index into `seen`, and the writer's loop over
// ids reaches each possible field.
constexpr int kMaxFieldId = 256;

// Reader errors go to the voxlet log unless the struct's table says it reads silently.
void LogReadError(const StructSchema& schema, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void LogReadError(const StructSchema& schema, const char* format, ...) {
  if (schema.quiet) return;
  // vsnprintf cuts a longer message at 511 characters and still terminates it.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  VoxletLogError("%s", line);
}

uint8_t* Member(void* object, const StructField& field) {
  return static_cast<uint8_t*>(object) + field.offset;
}
const uint8_t* Member(const void* object, const StructField& field) {
  return static_cast<const uint8_t*>(object) + field.offset;
}

const StructField* FindField(const StructSchema& schema, int id) {
  for (size_t i = 0; i < schema.field_count; ++i) {
    if (schema.fields[i].id == id) return &schema.fields[i];
  }
  return nullptr;
}

// Gives 0 instead of a huge wrapped value if the position lies beyond the size.
size_t Remaining(const ReadBuffer& input) {
  return input.position < input.size ? input.size - input.position : 0;
}

// Starts with the highest byte: the bytes 34 12 give first 0x12, then 0x12 << 8 | 0x34 = 0x1234.
// The caller must have checked that `width` bytes are there.
uint64_t LoadLittleEndian(const uint8_t* bytes, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

void StoreLittleEndian(uint64_t value, int width, uint8_t* bytes) {
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The member's bytes from the wire value (host byte order is little-endian).
void StoreScalar(const StructField& field, uint64_t wire, void* object) {
  uint64_t value = wire;
  if (field.type == FieldType::kInt && field.wire_width < 8) {
    // For the single byte 0xFE, sign is 0x80 and (0xFE ^ 0x80) - 0x80 = 0x7E - 0x80, which is -2
    // in 64 bits. A positive 0x05 becomes 0x85 - 0x80 = 5 again. Full 8-byte values need no
    // extension and would leave nothing to widen into.
    const uint64_t sign = uint64_t{1} << (8 * field.wire_width - 1);
    value = (wire ^ sign) - sign;  // sign extension without shifts of negatives
  }
  // Copies the low member_width bytes, so the member may be wider than the wire form; the table
  // must keep member_width at 8 or less.
  std::memcpy(Member(object, field), &value, field.member_width);
}

void StoreDefault(const StructField& field, void* object) {
  uint8_t* member = Member(object, field);
  if (field.type == FieldType::kFloat32) {
    const float value = static_cast<float>(field.default_value);
    std::memcpy(member, &value, sizeof(value));
    return;
  }
  // Signed defaults pass through int64_t first, because converting a negative double straight to
  // an unsigned type is undefined.
  const uint64_t value = field.type == FieldType::kInt
                             ? static_cast<uint64_t>(static_cast<int64_t>(field.default_value))
                             : static_cast<uint64_t>(field.default_value);
  std::memcpy(member, &value, field.member_width);
}

// The integer held by a count member, as the table describes it.
int64_t LoadCount(const StructField& field, const void* object) {
  uint64_t raw = 0;
  std::memcpy(&raw, Member(object, field), field.member_width);
  if (field.member_width < 8) raw &= (uint64_t{1} << (8 * field.member_width)) - 1;
  // A signed 2-byte member holding FF FF has to come out as -1 so that CountOf can reject it; the
  // same bytes in an unsigned member mean 65535.
  if (field.type == FieldType::kInt && field.member_width < 8) {
    const uint64_t sign = uint64_t{1} << (8 * field.member_width - 1);
    raw = (raw ^ sign) - sign;
  }
  return static_cast<int64_t>(raw);
}

bool ReadScalar(const StructSchema& schema, const StructField& field, ReadBuffer* input,
                void* object) {
  // The bounds are tested here because LoadLittleEndian does not check them; on failure neither
  // the member nor the position changes.
  if (Remaining(*input) < field.wire_width) {
    LogReadError(schema, "read failed %s%s buffer.size %zu length %zu pos %zu\n", "obj->", field.name,
                   input->size, size_t{field.wire_width}, input->position);
    LogReadError(schema, "Failed to read %s.%s at 0x%x\n", schema.name, field.name,
                   static_cast<unsigned>(input->position));
    return false;
  }
  StoreScalar(field, LoadLittleEndian(input->data + input->position, field.wire_width), object);
  input->position += field.wire_width;
  return true;
}

bool CountOf(const StructSchema& schema, const StructField& field, const bool* seen,
             const void* object, int64_t* count) {
  // The count must already have come from the stream. Defaults are stored only after the last
  // field, so until then an unread count member holds whatever was in the destination.
  const StructField* count_field = FindField(schema, field.count_id);
  if (count_field == nullptr || !seen[field.count_id]) {
    LogReadError(schema, "%s has not been set yet, and it is a dependency for %s.\n",
                   count_field != nullptr ? count_field->name : "count", field.name);
    return false;
  }
  *count = LoadCount(*count_field, object);
  if (*count < 0) {
    LogReadError(schema, "Could not offset into loaded data for %s.%s\n", schema.name, field.name);
    return false;
  }
  return true;
}

// Bytes per element of an array: fixed by the table, or the value of the width field,
// which must have been read before the array.
bool ElementWidthOf(const StructSchema& schema, const StructField& field, const bool* seen,
                    const void* object, int64_t* width) {
  *width = field.wire_width;
  if (field.width_id == 0) return true;
  const StructField* width_field = FindField(schema, field.width_id);
  if (width_field == nullptr || !seen[field.width_id]) {
    LogReadError(schema, "%s has not been set yet, and it is a dependency for %s.\n",
                 width_field != nullptr ? width_field->name : "width", field.name);
    return false;
  }
  *width = LoadCount(*width_field, object);
  return *width >= 0;
}

// Points the member at the elements inside the input instead of copying them. Alignment is
// measured from the start of the input, so the pointer is aligned in memory only if the input
// itself starts at a suitably aligned address.
bool ReadArray(const StructSchema& schema, const StructField& field, const bool* seen,
               ReadBuffer* input, void* object) {
  int64_t count = 0;
  if (!CountOf(schema, field, seen, object, &count)) return false;
  int64_t width = 0;
  if (!ElementWidthOf(schema, field, seen, object, &width)) return false;
  const void* pointer = nullptr;
  // count x width in 64 bits: both are at most 32-bit values.
  const uint64_t length = static_cast<uint64_t>(count) * static_cast<uint64_t>(width);
  // An empty array takes no bytes at all: neither alignment nor padding is consumed, and the
  // member becomes null.
  if (length > 0) {
    size_t position = input->position;
    // Rounds the offset up to the next multiple: position 13 with alignment 4 gives (13 + 3) / 4 *
    // 4 = 16.
    if (field.alignment > 1) position = (position + field.alignment - 1) / field.alignment * field.alignment;
    // The order of the tests matters: alignment can push the position past the size, and the
    // subtraction would then wrap.
    if (position > input->size || length > input->size - position) {
      LogReadError(schema, "skip failed %s%s buffer.size %zu length %zu pos %zu\n", "obj->", field.name,
                     input->size, static_cast<size_t>(length), position);
      LogReadError(schema, "Could not offset into loaded data for %s.%s\n", schema.name, field.name);
      return false;
    }
    pointer = input->data + position;
    position += static_cast<size_t>(length);
    // Padding after the array: to a multiple of `padding` bytes, or of `padding_elements`
    // elements, from the array start; it must lie inside the input.
    uint64_t unit = field.padding > 1 ? field.padding : 0;
    // Replaces the byte padding when both are given. Five elements of 2 bytes with
    // padding_elements 4 make a unit of 8, so the length of 10 rounds up to 16 and the next field
    // starts 16 bytes after the array's start.
    if (field.padding_elements > 1) unit = uint64_t{field.padding_elements} * width;
    if (unit > 1) {
      const uint64_t start = static_cast<uint64_t>(static_cast<const uint8_t*>(pointer) - input->data);
      const uint64_t unit_end = start + (length + unit - 1) / unit * unit;
      if (unit_end > input->size) {
        LogReadError(schema, "Padding on %s.%s is over the end of the source.\n", schema.name,
                       field.name);
        return false;
      }
      position = static_cast<size_t>(unit_end);
    }
    // Committed only after the array and its padding were found to fit, so a failure above leaves
    // the input where the array's bytes were expected.
    input->position = position;
  }
  std::memcpy(Member(object, field), &pointer, sizeof(pointer));
  return true;
}

bool ReadStructArray(const StructSchema& schema, const StructField& field, const bool* seen,
                     ReadBuffer* input, void* object, Arena* arena) {
  int64_t count = 0;
  if (!CountOf(schema, field, seen, object, &count)) return false;
  void* elements = nullptr;
  if (count > 0) {
    // Every element takes at least its field-count byte.
    if (static_cast<uint64_t>(count) > Remaining(*input)) {
      LogReadError(schema, "Could not offset into loaded data for %s.%s\n", schema.name, field.name);
      return false;
    }
    const size_t element_size = field.nested->size;
    elements = ArenaAlloc(arena, 16, static_cast<size_t>(count) * element_size, 1);
    if (elements == nullptr) {
      LogReadError(schema, "Failed to alloc %s.%s.\n", schema.name, field.name);
      return false;
    }
    for (int64_t i = 0; i < count; ++i) {
      int ok = 0;
      void* element = static_cast<uint8_t*>(elements) + static_cast<size_t>(i) * element_size;
      // Elements are read in place, one after another in a single block; the arena is passed on
      // for what the elements themselves point to.
      if (ReadStruct(*field.nested, input, element, &ok, arena) == nullptr) {
        LogReadError(schema, "Failed to read element %d of %s.%s.\n", static_cast<int>(i), schema.name,
                       field.name);
        return false;
      }
    }
  }
  // Reached only when each element was read, so after a failure the member is not set to a
  // half-filled array.
  std::memcpy(Member(object, field), &elements, sizeof(elements));
  return true;
}

// Stands where a nested struct would have its count byte, so an optional struct whose count byte
// is 255 would be taken as absent.
constexpr uint8_t kAbsentStruct = 255;

// The struct a union's discriminant selects; null (after the message) when it selects none.
const StructSchema* SelectedMember(const StructSchema& schema, const StructField& field,
                                   const void* object) {
  // Unions use count_id to name the discriminant field. The value comes from the object, so it
  // must have been stored before this call; without such a field -1 is looked up.
  const StructField* tag = FindField(schema, field.count_id);
  const int64_t value = tag != nullptr ? LoadCount(*tag, object) : -1;
  for (uint8_t i = 0; i < field.member_count; ++i) {
    if (field.members[i].discriminant == value) return field.members[i].schema;
  }
  LogReadError(schema, "%s.%s is not a valid type for %s.%s", schema.name,
                 tag != nullptr ? tag->name : "?", schema.name, field.name);
  return nullptr;
}

bool ReadUnion(const StructSchema& schema, const StructField& field, const bool* seen,
               ReadBuffer* input, void* object, Arena* arena) {
  const StructField* tag = FindField(schema, field.count_id);
  if (tag == nullptr || !seen[field.count_id]) {
    LogReadError(schema, "%s has not been set yet, and it is a dependency for %s.\n",
                   tag != nullptr ? tag->name : "?", field.name);
    return false;
  }
  const StructSchema* member = SelectedMember(schema, field, object);
  if (member == nullptr) return false;
  int ok = 0;
  // The chosen struct is read in place at the member's offset, so the object needs room there for
  // the largest of the choices.
  if (ReadStruct(*member, input, Member(object, field), &ok, arena) == nullptr) {
    LogReadError(schema, "Failed to read %s.%s\n", schema.name, field.name);
    return false;
  }
  return true;
}

bool ReadOptionalStruct(const StructSchema& schema, const StructField& field, ReadBuffer* input,
                        void* object, Arena* arena) {
  void* nested = nullptr;
  if (Remaining(*input) >= 1 && input->data[input->position] == kAbsentStruct) {
    ++input->position;
  } else {
    int ok = 0;
    // The null destination makes ReadStruct take a block from the arena. At the end of the input
    // this still yields a struct, filled with defaults, and not a null pointer, because ReadFields
    // takes missing input as zero fields.
    nested = ReadStruct(*field.nested, input, nullptr, &ok, arena);
    if (nested == nullptr) {
      LogReadError(schema, "Failed to read %s.%s\n", schema.name, field.name);
      return false;
    }
  }
  std::memcpy(Member(object, field), &nested, sizeof(nested));
  return true;
}

bool ReadValue(const StructSchema& schema, const StructField& field, const bool* seen,
               ReadBuffer* input, void* object, Arena* arena) {
  switch (field.type) {
    case FieldType::kInt:
    case FieldType::kUint:
    case FieldType::kFloat32:
      return ReadScalar(schema, field, input, object);
    case FieldType::kArray:
      return ReadArray(schema, field, seen, input, object);
    case FieldType::kStruct: {
      int ok = 0;
      if (ReadStruct(*field.nested, input, Member(object, field), &ok, arena) == nullptr) {
        LogReadError(schema, "Failed to read %s.%s\n", schema.name, field.name);
        return false;
      }
      return true;
    }
    case FieldType::kStructArray:
      return ReadStructArray(schema, field, seen, input, object, arena);
    case FieldType::kOptionalStruct:
      return ReadOptionalStruct(schema, field, input, object, arena);
    case FieldType::kUnion:
      return ReadUnion(schema, field, seen, input, object, arena);
  }
  return false;
}

// Absent fields: defaults, null arrays, nested structs read from an empty input; a required
// field, or an absent array whose count is not 0, fails.
bool FinishAbsentFields(const StructSchema& schema, const bool* seen, void* object,
                        Arena* arena) {
  // Goes in table order, so an absent count or discriminant has its default only once the loop has
  // passed it. The table has to list it before the arrays and unions that use it.
  for (size_t i = 0; i < schema.field_count; ++i) {
    const StructField& field = schema.fields[i];
    if (seen[field.id]) continue;
    if (field.required) {
      LogReadError(schema, "%s has not been set in %s.\n", field.name, schema.name);
      return false;
    }
    switch (field.type) {
      case FieldType::kInt:
      case FieldType::kUint:
      case FieldType::kFloat32:
        StoreDefault(field, object);
        break;
      case FieldType::kArray:
      case FieldType::kStructArray: {
        const StructField* count_field = FindField(schema, field.count_id);
        const int64_t count = count_field != nullptr ? LoadCount(*count_field, object) : 0;
        if (count != 0) {
          LogReadError(schema, "%s has not been set in %s, but %s is %lld.\n", field.name, schema.name,
                         count_field->name, static_cast<long long>(count));
          return false;
        }
        const void* null = nullptr;
        std::memcpy(Member(object, field), &null, sizeof(null));
        break;
      }
      case FieldType::kStruct: {
        ReadBuffer empty;
        int ok = 0;
        // With no bytes to read, the nested field count is 0 and the recursion comes back to this
        // function for the nested table. A required field in there makes the outer struct fail as
        // well.
        if (ReadStruct(*field.nested, &empty, Member(object, field), &ok, arena) == nullptr) {
          LogReadError(schema, "Failed setting %s.%s default\n", schema.name, field.name);
          return false;
        }
        break;
      }
      case FieldType::kOptionalStruct: {
        const void* null = nullptr;
        std::memcpy(Member(object, field), &null, sizeof(null));
        break;
      }
      case FieldType::kUnion: {
        // Without a value the selected struct takes its defaults (the discriminant's own
        // default selects when it is absent too, and selecting nothing then is no error).
        if (!seen[field.count_id]) {
          const StructField* tag = FindField(schema, field.count_id);
          const int64_t value = tag != nullptr ? LoadCount(*tag, object) : -1;
          bool any = false;
          for (uint8_t m = 0; m < field.member_count; ++m) any |= field.members[m].discriminant == value;
          // The bytes of the union stay as they were in this case, so users of the object must
          // look at the discriminant first.
          if (!any) break;
        }
        const StructSchema* member = SelectedMember(schema, field, object);
        ReadBuffer empty;
        int ok = 0;
        if (member == nullptr ||
            ReadStruct(*member, &empty, Member(object, field), &ok, arena) == nullptr) {
          LogReadError(schema, "Failed setting %s.%s default\n", schema.name, field.name);
          return false;
        }
        break;
      }
    }
  }
  return true;
}

bool ReadFields(const StructSchema& schema, ReadBuffer* input, void* object, Arena* arena) {
  int fields = 0;
  // Exhausted input counts as zero fields and is not an error by itself, which is what lets an
  // empty buffer stand for a struct of defaults.
  if (input->position < input->size) fields = input->data[input->position++];
  // The version and the header values are included in the count byte although they carry no ids: a
  // count of 5 with a version and one header value leaves 3 tagged fields. A count of 0 has no
  // version to check.
  if (schema.versioned && fields > 0) {
    if (Remaining(*input) < 2) {
      LogReadError(schema, "Failed to read %s's version number.\n", schema.name);
      return false;
    }
    const uint64_t version = LoadLittleEndian(input->data + input->position, 2);
    input->position += 2;
    if (version != 0) {
      LogReadError(schema, "Invalid version number for %s.\n", schema.name);
      return false;
    }
    --fields;
  }
  // Header values must match the table in order. The loop also stops when the count is used up,
  // and then no tagged fields follow.
  for (size_t h = 0; h < schema.header_count && fields > 0; ++h, --fields) {
    if (Remaining(*input) < 2) {
      LogReadError(schema, "read failed %s%s buffer.size %zu length %zu pos %zu\n", "", "&read_target",
                     input->size, size_t{2}, input->position);
      return false;
    }
    const uint64_t value = LoadLittleEndian(input->data + input->position, 2);
    input->position += 2;
    if (value != schema.header_values[h]) {
      LogReadError(schema, "Invalid header value %u in %s.\n", static_cast<unsigned>(value), schema.name);
      return false;
    }
  }
  bool seen[kMaxFieldId] = {};
  for (int n = 0; n < fields; ++n) {
    if (Remaining(*input) < 1) {
      LogReadError(schema, "Missing field id in a %s 0x%x\n", schema.name,
                     static_cast<unsigned>(input->position));
      return false;
    }
    const int id = input->data[input->position++];
    const StructField* field = FindField(schema, id);
    if (field == nullptr) {
      LogReadError(schema, "Unknown field id %d in %s\n", id, schema.name);
      return false;
    }
    // For a repeatable schema the later value simply overwrites the earlier one.
    if (seen[id] && !schema.repeatable) {
      LogReadError(schema, "Repeated field id %d in %s\n", id, schema.name);
      return false;
    }
    if (!ReadValue(schema, *field, seen, input, object, arena)) return false;
    // Set only after the value is stored, because the dependency checks take `seen` to mean that
    // the member can be used.
    seen[id] = true;
  }
  return FinishAbsentFields(schema, seen, object, arena);
}

// ---- writer ----

bool FitsWire(const StructField& field, const void* object) {
  // A value can lose bits only when the wire form is narrower than the member. This also keeps
  // wire_width below 8 further down, so the shifts stay within 64 bits.
  if (field.wire_width >= field.member_width || field.type == FieldType::kFloat32) return true;
  const int64_t value = LoadCount(field, object);
  const int bits = 8 * field.wire_width;
  // With one wire byte, bits is 8: unsigned fields accept 0 to 255 and signed ones -128 to 127. An
  // 8-byte unsigned member with its top bit set comes back from LoadCount as negative and is
  // refused by the test against 0.
  if (field.type == FieldType::kUint) return value >= 0 && value < (int64_t{1} << bits);
  return value >= -(int64_t{1} << (bits - 1)) && value < (int64_t{1} << (bits - 1));
}

bool WriteValue(const StructSchema& schema, const StructField& field, const void* object,
                WriteBuffer* buffer) {
  switch (field.type) {
    case FieldType::kInt:
    case FieldType::kUint:
    case FieldType::kFloat32: {
      if (!FitsWire(field, object)) {
        VoxletLogError("Storage type for %s.%s is not large enough.", schema.name, field.name);
        return false;
      }
      uint64_t raw = 0;
      std::memcpy(&raw, Member(object, field), field.member_width);
      uint8_t bytes[8];
      StoreLittleEndian(raw, field.wire_width, bytes);
      if (!WriteBufferAppend(bytes, field.wire_width, 1, buffer)) {
        VoxletLogError("Failed to write %s.%s\n", schema.name, field.name);
        return false;
      }
      return true;
    }
    case FieldType::kArray: {
      const StructField* count_field = FindField(schema, field.count_id);
      const int64_t count = count_field != nullptr ? LoadCount(*count_field, object) : 0;
      // For a count of 0 nothing follows the id, not even alignment, which is what ReadArray
      // expects of an empty array.
      if (count <= 0) return true;
      const void* data = nullptr;
      std::memcpy(&data, Member(object, field), sizeof(data));
      const size_t length = static_cast<size_t>(count) * field.wire_width;
      if (data == nullptr ||
          !WriteBufferAppend(data, length, field.alignment > 1 ? field.alignment : 1, buffer)) {
        VoxletLogError("Failed to write %s.%s\n", schema.name, field.name);
        return false;
      }
      if (field.padding > 1 && length % field.padding != 0) {
        // Padding is measured from the array's start: a length of 10 with padding 8 leaves a
        // remainder of 2, so 8 - 2 = 6 bytes are reserved.
        if (WriteBufferReserve(field.padding - length % field.padding, 1, 1, buffer) == nullptr) {
          VoxletLogError("Failed to write padding for %s.%s\n", schema.name, field.name);
          return false;
        }
      }
      return true;
    }
    case FieldType::kStruct:
      if (!WriteStruct(*field.nested, Member(object, field), buffer)) {
        VoxletLogError("Failed to write %s.%s\n", schema.name, field.name);
        return false;
      }
      return true;
    case FieldType::kOptionalStruct: {
      const void* nested = nullptr;
      std::memcpy(&nested, Member(object, field), sizeof(nested));
      // A null pointer is written as the single marker byte that ReadOptionalStruct looks for in
      // place of a count byte.
      const bool ok = nested == nullptr ? WriteBufferAppend(&kAbsentStruct, 1, 1, buffer) == 1
                                        : WriteStruct(*field.nested, nested, buffer) == 1;
      if (!ok) VoxletLogError("Failed to write %s.%s\n", schema.name, field.name);
      return ok;
    }
    case FieldType::kUnion: {
      const StructSchema* member = SelectedMember(schema, field, object);
      if (member == nullptr || !WriteStruct(*member, Member(object, field), buffer)) {
        VoxletLogError("Failed to write %s.%s\n", schema.name, field.name);
        return false;
      }
      return true;
    }
    case FieldType::kStructArray:
      VoxletLogError("Failed to write %s.%s\n", schema.name, field.name);
      return false;
  }
  return false;
}

}  // namespace

void* ReadStruct(const StructSchema& schema, ReadBuffer* input, void* destination,
                 int* success, Arena* arena) {
  *success = 0;
  void* object = destination;
  // Structs held by value pass their own address and need no allocation; a null destination asks
  // for a new block of schema.size bytes.
  if (object == nullptr) {
    object = ArenaAlloc(arena, 16, schema.size, 1);
    if (object == nullptr) {
      VoxletLogError("Failed to alloc %s.\n", schema.name);
      return nullptr;
    }
  }
  // After a failure the object may be partly filled, so a caller that supplied the destination
  // must go by the null result or `*success`, which is still 0.
  if (!ReadFields(schema, input, object, arena)) return nullptr;
  *success = 1;
  return object;
}

int WriteStruct(const StructSchema& schema, const void* object, WriteBuffer* buffer) {
  // Each field in the table is written, even one that equals its default, so the count is known in
  // advance: 4 fields, a version and 2 header values give 7. The reader loops by this number, so
  // it must match the entries written below, and the sum has to fit in one byte.
  const uint8_t count = static_cast<uint8_t>(schema.field_count + (schema.versioned ? 1 : 0) +
                                             schema.header_count);
  if (!WriteBufferAppend(&count, 1, 1, buffer)) {
    VoxletLogError("Failed to write %s num_fields.\n", schema.name);
    return 0;
  }
  if (object == nullptr) return 1;
  if (schema.versioned) {
    // ReadFields accepts no version other than 0.
    const uint8_t version[2] = {0, 0};
    if (!WriteBufferAppend(version, 2, 1, buffer)) {
      VoxletLogError("Failed to write %s's version number.\n", schema.name);
      return 0;
    }
  }
  for (size_t h = 0; h < schema.header_count; ++h) {
    uint8_t bytes[2];
    StoreLittleEndian(schema.header_values[h], 2, bytes);
    if (!WriteBufferAppend(bytes, 2, 1, buffer)) {
      VoxletLogError("Failed to write %s num_fields.\n", schema.name);
      return 0;
    }
  }
  // Writes in ascending order of id, whatever the order of the table. A count, width or
  // discriminant therefore needs a smaller id than the field that depends on it; otherwise reading
  // the result back fails with a dependency that has not been set yet.
  for (int id = 0; id < kMaxFieldId; ++id) {
    const StructField* field = FindField(schema, id);
    if (field == nullptr) continue;
    if (!WriteBufferAppend(&field->id, 1, 1, buffer)) {
      VoxletLogError("Failed to write %s's field id\n", field->name);
      return 0;
    }
    if (!WriteValue(schema, *field, object, buffer)) return 0;
  }
  return 1;
}

}  // namespace voxlet
