/*
 * Serialises tagged template entries into one byte string and finds single formats inside it. The
 * bytes run: 8-byte word, version, count, header CRC, then type, length, CRC and data per entry,
 * then a 4-byte trailer. Reading goes through ParseInto, whose entries point into the source
 * template's bytes, so that template must outlive them. Merge and remove edit such a parsed struct
 * and hand it to kq_container_build, which writes fresh bytes. Format lookup tries the template's
 * own format, then container entries, then the BER-TLV parts of a composite through an operation
 * table.
 */
#include "fingerprint/matcher/templates/container.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/toolbox/byte_order.h"
#include "fingerprint/matcher/extract/composite.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/toolbox/tlv.h"

namespace {

const uint8_t kTagWord[8] = {'K', 'O', 'R', 'V', 'A', 'T', 'E', 0};
const uint8_t kTrailer[4] = {0x46, 0x4F, 0x4F, 0x46};
// Word 8, version 1, count 1 and header CRC 4 make 14 bytes before the first entry.
constexpr uint32_t kHeaderSize = 14;
// The header plus the 4-byte trailer: the size of a container with no entries.
constexpr uint32_t kMinimumSize = 18;
// Two leading bytes and ten records of 10 bytes fill 102; the last 12 stay zero but are hashed
// too, so the CRC covers one fixed length whatever the count.
constexpr uint32_t kHeaderCrcBlock = 114;


// The block lives on the stack: a header CRC never depends on the heap, so a container
// built under memory pressure carries the same bytes as any other.
uint32_t HeaderCrc(const kq_container* c) {
  uint8_t block[kHeaderCrcBlock] = {};
  block[0] = 1;
  block[1] = c->count;
  // Needs count <= KQ_CONTAINER_MAX_ENTRIES, or the records would run past the block;
  // kq_container_build checks this before it calls here.
  for (uint32_t i = 0; i < c->count; ++i) {
    uint8_t* p = block + 2 + 10 * i;
    p[0] = static_cast<uint8_t>(c->entries[i].type >> 8);
    p[1] = static_cast<uint8_t>(c->entries[i].type);
    kq_write_be32(p + 2, c->entries[i].length);
    kq_write_be32(p + 6, c->entries[i].crc);
  }
  return kq_crc32(block, kHeaderCrcBlock);
}

// Returns the first entry with this type, or -1. Types are stored in 16 bits, so the wanted one is
// cut to match: 0x10054 finds an entry of type 84.
int FindSlot(const kq_container* c, uint32_t type) {
  for (uint32_t i = 0; i < c->count; ++i) {
    if (c->entries[i].type == (type & 0xFFFF)) return static_cast<int>(i);
  }
  return -1;
}

// Hands the operands' images over to a merge or removal result: a's first, then b's.
kq_template* BuildWithImages(const kq_container* c, const kq_template* a, const kq_template* b) {
  kq_template* result = kq_container_build(c);
  if (result == nullptr) return nullptr;
  // Templates without an image are skipped; when both carry one, b's is set after a's.
  if (a != nullptr && kq_template_get_image(a) != nullptr) kq_template_set_image(result, kq_template_get_image(a));
  if (b != nullptr && kq_template_get_image(b) != nullptr) kq_template_set_image(result, kq_template_get_image(b));
  return result;
}

struct TagFormat {
  uint16_t tag;
  uint32_t format;
};
const TagFormat kTlvTags[] = {{0xC1, 66}, {0xC5, 77}, {0xC6, 79}, {0xC7, 81}, {0xC8, 83}, {0xC9, 85}};

// Gives 0 for a format without a pair. The operation table sends only 77, 79, 81, 83 and 85 to the
// tag lookup, and each of these has one.
uint32_t TagOfFormat(uint32_t format) {
  for (const TagFormat& pair : kTlvTags) {
    if (pair.format == format) return pair.tag;
  }
  return 0;
}

// The five operations of the conversion table, each (composite bytes, length, wanted
// format, out data, out length) with the outputs cleared by the caller.
typedef kq_status (*CompositeOperation)(const uint8_t*, uint32_t, uint32_t, const uint8_t**,
                                        uint32_t*);

// The card: the whole 7F2E element that the split finds, also in the older E1 layout.
kq_status kq_composite_card_bdt(const uint8_t* bytes, uint32_t length, uint32_t,
                                const uint8_t** out_data, uint32_t* out_length) {
  kq_tlv_element card{}, c1{}, c2{}, c3{};
  if (kq_composite_split(bytes, length, &card, &c1, &c2, &c3) != KQ_STATUS_OK) {
    return KQ_STATUS_INVALID_DATA;
  }
  // The element's header lies just before its value, inside the bytes.
  const uint32_t header = kq_tlv_tag_size(card.tag) + kq_tlv_length_size(card.length);
  // The header size is computed from the tag and length, so the pointer is tested before stepping
  // back by it: the element must both start and end inside the bytes.
  if (card.value == nullptr || card.value < bytes + header ||
      card.value + card.length > bytes + length) {
    return KQ_STATUS_INVALID_DATA;
  }
  *out_data = card.value - header;
  *out_length = header + card.length;
  return KQ_STATUS_OK;
}

// The value of the spectral section's C1 element.
kq_status kq_composite_card_c1(const uint8_t* bytes, uint32_t length, uint32_t,
                               const uint8_t** out_data, uint32_t* out_length) {
  kq_tlv_element card{}, c1{}, c2{}, c3{};
  if (kq_composite_split(bytes, length, &card, &c1, &c2, &c3) != KQ_STATUS_OK) {
    return KQ_STATUS_INVALID_DATA;
  }
  // An empty C1 counts as missing here, whereas the tag lookup below accepts an element of length
  // 0.
  if (c1.value == nullptr || c1.length == 0) return KQ_STATUS_INVALID_DATA;
  *out_data = c1.value;
  *out_length = c1.length;
  return KQ_STATUS_OK;
}

// The value of 7F2E/A2/tag, the tag paired with the wanted format.
kq_status kq_composite_tlv_value(const uint8_t* bytes, uint32_t length, uint32_t format,
                                 const uint8_t** out_data, uint32_t* out_length) {
  // For format 81 the path is 7F2E, A2, C7. The result points into the caller's bytes.
  const uint16_t path[3] = {0x7F2E, 0xA2, static_cast<uint16_t>(TagOfFormat(format))};
  kq_tlv_element element{};
  if (kq_tlv_find_path(bytes, length, path, 3, &element) == 0) return KQ_STATUS_INVALID_DATA;
  *out_data = element.value;
  *out_length = element.length;
  return KQ_STATUS_OK;
}

kq_status kq_composite_whole(const uint8_t* bytes, uint32_t length, uint32_t,
                             const uint8_t** out_data, uint32_t* out_length) {
  *out_data = bytes;
  *out_length = length;
  return KQ_STATUS_OK;
}

// The composite bytes unchanged when they hold 7F2E/A2/C5.
kq_status kq_composite_whole_if_c5(const uint8_t* bytes, uint32_t length, uint32_t format,
                                   const uint8_t** out_data, uint32_t* out_length) {
  const uint16_t c5[3] = {0x7F2E, 0xA2, 0xC5};
  kq_tlv_element element{};
  if (kq_tlv_find_path(bytes, length, c5, 3, &element) == 0) return KQ_STATUS_INVALID_DATA;
  return kq_composite_whole(bytes, length, format, out_data, out_length);
}

// The operation table, and per wanted format 2 .. 85 the index of its operation (kNoOperation
// for formats outside the table).
const CompositeOperation kCompositeOperations[] = {
    kq_composite_card_bdt, kq_composite_card_c1,     kq_composite_tlv_value,
    kq_composite_tlv_value, kq_composite_whole,      kq_composite_whole_if_c5,
    kq_composite_tlv_value, kq_composite_tlv_value,  kq_composite_tlv_value};
constexpr uint32_t kFirstTableFormat = 2;
constexpr uint32_t kLastTableFormat = 85;
constexpr uint8_t kNoOperation = 0xFF;

// Built at compile time as 84 one-byte slots indexed by format minus 2. Format 77 sits in slot 75
// and selects operation 2, which looks up tag 0xC5. A new format needs a slot here, and a pair in
// kTlvTags if it is fetched by tag.
struct OperationIndex {
  constexpr OperationIndex() : of() {
    for (uint8_t& index : of) index = kNoOperation;
    of[2 - kFirstTableFormat] = 0;
    of[66 - kFirstTableFormat] = 1;
    of[77 - kFirstTableFormat] = 2;
    of[79 - kFirstTableFormat] = 3;
    of[67 - kFirstTableFormat] = 4;
    of[73 - kFirstTableFormat] = 4;
    of[74 - kFirstTableFormat] = 4;
    of[78 - kFirstTableFormat] = 5;
    of[81 - kFirstTableFormat] = 6;
    of[83 - kFirstTableFormat] = 7;
    of[85 - kFirstTableFormat] = 8;
  }
  uint8_t of[kLastTableFormat - kFirstTableFormat + 1];
};
constexpr OperationIndex kOperationIndex{};

// Parses t into the zeroed *c; false when the bytes are not a container. Needs no memory,
// so the readers below answer the same whatever the heap holds.
bool ParseInto(const kq_template* t, kq_container* c) {
  const uint8_t* data = kq_template_get_data(t);
  const uint32_t size = kq_template_get_size(t);
  // An absent or empty template succeeds with *c still zero, which callers see as no entries and
  // version 0.
  if (t == nullptr || data == nullptr || size == 0) return true;
  // The size test comes first, so the header bytes exist when they are read; the count limit keeps
  // the loop inside the entries array.
  if (size < kMinimumSize || std::memcmp(data, kTagWord, 8) != 0 || data[9] > KQ_CONTAINER_MAX_ENTRIES) {
    return false;
  }
  c->version = data[8];
  c->count = data[9];
  c->header_crc = kq_read_be32(data + 10);
  uint32_t offset = kHeaderSize;
  for (uint32_t i = 0; i < c->count; ++i) {
    // Cannot wrap: offset starts at 14 with size at least 18, and an accepted entry never moves it
    // past size.
    const uint32_t left = size - offset;
    if (left < 10) return false;
    const uint16_t type = static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]);
    const uint32_t length = kq_read_be32(data + offset + 2);
    // Comparing with left - 10 instead of adding 10 to length keeps a length near 2^32 from
    // overflowing. Type 0 is refused.
    if (type == 0 || length > left - 10) return false;
    c->entries[i].type = type;
    c->entries[i].length = length;
    c->entries[i].crc = kq_read_be32(data + offset + 6);
    c->entries[i].data = data + offset + 10;
    offset += 10 + length;
  }
  // Exactly the trailer must remain. One entry of 5 bytes gives size 33 and ends at offset 29,
  // leaving 4. On a false return *c may be partly filled, so callers discard it.
  return size - offset == 4 && std::memcmp(data + offset, kTrailer, 4) == 0;
}

}  // namespace

// The heap form for callers that edit the result. Its entries borrow t's bytes, so t must stay
// alive while they are used.
kq_container* kq_container_parse(const kq_template* t) {
  kq_container* c = static_cast<kq_container*>(kq_calloc(1, sizeof(kq_container)));
  if (c == nullptr) return nullptr;
  if (!ParseInto(t, c)) {
    kq_free(c);
    return nullptr;
  }
  return c;
}

// Gives merge one shape for both kinds of operand: a container is parsed, a plain template becomes
// a single entry that borrows its bytes. Null gives an empty container of version 1, where
// kq_container_parse leaves version 0.
kq_container* kq_container_from_template(const kq_template* t) {
  if (t != nullptr && kq_template_get_format_id(t) == KQ_TYPE_CONTAINER) return kq_container_parse(t);
  kq_container* c = static_cast<kq_container*>(kq_calloc(1, sizeof(kq_container)));
  if (c == nullptr) return nullptr;
  c->version = 1;
  if (t != nullptr) {
    c->count = 1;
    c->entries[0].type = static_cast<uint16_t>(kq_template_get_format_id(t));
    c->entries[0].length = kq_template_get_size(t);
    c->entries[0].data = kq_template_get_data(t);
    c->entries[0].crc = kq_crc32(kq_template_get_data(t), kq_template_get_size(t));
  }
  return c;
}

// Writes the entries in array order and returns a new template, or null for a bad version or
// count, an oversized total or no memory. The entry data is copied here, so the source templates
// must still be alive. Entry CRCs are written as given, not recomputed.
kq_template* kq_container_build(const kq_container* c) {
  if (c == nullptr || c->version != 1 || c->count > KQ_CONTAINER_MAX_ENTRIES) return nullptr;
  uint64_t size = kMinimumSize;
  // Summed in 64 bits, since ten 32-bit lengths can exceed 32 bits; the total is then refused if
  // it does not fit the template's 32-bit size.
  for (uint32_t i = 0; i < c->count; ++i) size += 10 + static_cast<uint64_t>(c->entries[i].length);
  if (size > UINT32_MAX) return nullptr;
  uint8_t* buffer = static_cast<uint8_t*>(kq_malloc(static_cast<size_t>(size)));
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, kTagWord, 8);
  buffer[8] = 1;
  buffer[9] = c->count;
  kq_write_be32(buffer + 10, HeaderCrc(c));
  uint8_t* p = buffer + kHeaderSize;
  for (uint32_t i = 0; i < c->count; ++i) {
    const kq_container_entry& e = c->entries[i];
    p[0] = static_cast<uint8_t>(e.type >> 8);
    p[1] = static_cast<uint8_t>(e.type);
    kq_write_be32(p + 2, e.length);
    kq_write_be32(p + 6, e.crc);
    // An empty entry may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (e.length != 0) std::memcpy(p + 10, e.data, e.length);
    p += 10 + e.length;
  }
  std::memcpy(p, kTrailer, 4);
  kq_template* t = kq_template_create(KQ_TYPE_CONTAINER, buffer, static_cast<uint32_t>(size));
  kq_free(buffer);
  return t;
}

// Returns a reference the caller owns: the other operand itself when one is null, otherwise a new
// container with a's entries followed by those of b whose type a lacks.
kq_template* kq_template_merge(kq_template* a, kq_template* b) {
  if (a == nullptr && b == nullptr) return nullptr;
  if (a == nullptr) return kq_template_retain(b);
  if (b == nullptr) return kq_template_retain(a);
  kq_container* ca = kq_container_from_template(a);
  kq_container* cb = kq_container_from_template(b);
  kq_template* result = nullptr;
  if (ca != nullptr && cb != nullptr) {
    bool overflow = false;
    for (uint32_t i = 0; i < cb->count && !overflow; ++i) {
      // On a type held by both, a's entry wins and b's is dropped.
      if (FindSlot(ca, cb->entries[i].type) >= 0) continue;
      // Merging is all or nothing: with 9 entries in a and two new types in b, the first takes the
      // tenth slot and the second makes the whole result null.
      if (ca->count >= KQ_CONTAINER_MAX_ENTRIES) {
        overflow = true;
        break;
      }
      ca->entries[ca->count++] = cb->entries[i];
    }
    if (!overflow) {
      // A parsed operand keeps the version byte it was stored with, or 0 when empty, and
      // kq_container_build accepts only 1.
      ca->version = 1;
      result = BuildWithImages(ca, a, b);
    }
  }
  kq_free(ca);
  kq_free(cb);
  return result;
}

// The result points into the container's own bytes and lives as long as they do. Malformed bytes
// give INVALID_DATA and a missing type NOT_FOUND; kq_template_get_format_data relies on that
// difference to decide whether to look further.
kq_status kq_container_find(const kq_template* container, uint32_t format, const uint8_t** out_data,
                            uint32_t* out_length) {
  if (out_data != nullptr) *out_data = nullptr;
  if (out_length != nullptr) *out_length = 0;
  kq_container c = {};
  if (!ParseInto(container, &c)) return KQ_STATUS_INVALID_DATA;
  const int slot = FindSlot(&c, format);
  if (slot < 0) return KQ_STATUS_NOT_FOUND;
  if (out_data != nullptr) *out_data = c.entries[slot].data;
  if (out_length != nullptr) *out_length = c.entries[slot].length;
  return KQ_STATUS_OK;
}

// The optional outputs describe the removed entry inside the source container, not the result, so
// they stay usable only while the source lives. They are left untouched when the format is not
// found.
kq_template* kq_container_remove(const kq_template* container, uint32_t format,
                                 const uint8_t** out_data, uint32_t* out_length) {
  kq_container* c = kq_container_parse(container);
  if (c == nullptr) return nullptr;
  int slot = FindSlot(c, format);
  if (slot < 0) {
    kq_free(c);
    return nullptr;
  }
  if (out_data != nullptr) *out_data = c->entries[slot].data;
  if (out_length != nullptr) *out_length = c->entries[slot].length;
  // The last entry fills the gap, so order is not kept: removing 66 from 66, 67, 77 leaves 77, 67.
  // Removing the last entry just copies it onto itself.
  c->entries[slot] = c->entries[c->count - 1];
  c->count -= 1;
  c->version = 1;
  kq_template* result = BuildWithImages(c, container, nullptr);
  kq_free(c);
  return result;
}

// Taking out the only entry yields a valid empty container of 18 bytes, not null.
kq_template* kq_template_remove_format(const kq_template* t, uint32_t format) {
  if (t == nullptr || kq_template_get_format_id(t) != KQ_TYPE_CONTAINER) return nullptr;
  return kq_container_remove(t, format, nullptr, nullptr);
}

uint32_t kq_container_has(const kq_template* container, uint32_t format) {
  kq_container c = {};
  return ParseInto(container, &c) && FindSlot(&c, format) >= 0 ? 1 : 0;
}

// Bytes that do not parse also count as empty.
uint32_t kq_container_is_empty(const kq_template* container) {
  kq_container c = {};
  return !ParseInto(container, &c) || c.count == 0 ? 1 : 0;
}

// A container is asked for its own entries; any other template goes through the format lookup and
// must yield at least one byte.
uint32_t kq_template_has_format(const kq_template* t, uint32_t format) {
  if (t == nullptr) return 0;
  if (kq_template_get_format_id(t) == KQ_TYPE_CONTAINER) return kq_container_has(t, format);
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  return kq_template_get_format_data(t, format, &data, &length) == KQ_STATUS_OK && data != nullptr &&
                 length != 0
             ? 1
             : 0;
}

kq_status kq_template_get_format_data(const kq_template* t, uint32_t format,
                                      const uint8_t** out_data, uint32_t* out_length) {
  if (t == nullptr || out_data == nullptr || out_length == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  *out_data = nullptr;
  *out_length = 0;
  uint32_t own = kq_template_get_format_id(t);
  // Asking for the template's own format returns its whole data, also for a container or
  // composite.
  if (own == format) {
    *out_data = kq_template_get_data(t);
    *out_length = kq_template_get_size(t);
    return KQ_STATUS_OK;
  }
  if (own == KQ_TYPE_CONTAINER) {
    kq_status status = kq_container_find(t, format & 0xFFFF, out_data, out_length);
    // Both a hit and malformed bytes end the search; only a missing type goes on to the composite
    // entry.
    if (status != KQ_STATUS_NOT_FOUND) return status;
    const uint8_t* composite = nullptr;
    uint32_t composite_length = 0;
    // A container without a 77 entry can still serve format 77 from the C5 element of its entry of
    // type 67. Without such an entry the answer is NOT_FOUND.
    status = kq_container_find(t, 67, &composite, &composite_length);
    if (status != KQ_STATUS_OK) return status;
    return kq_composite_extract_format(composite, composite_length, format, out_data, out_length);
  }
  if (own == 67 || own == 78) {
    return kq_composite_extract_format(kq_template_get_data(t), kq_template_get_size(t), format,
                                       out_data, out_length);
  }
  return KQ_STATUS_INVALID_DATA;
}

// Both output pointers must be non-null, as they are cleared before anything is checked.
kq_status kq_composite_extract_format(const uint8_t* bytes, uint32_t length, uint32_t format,
                                      const uint8_t** out_data, uint32_t* out_length) {
  *out_data = nullptr;
  *out_length = 0;
  // Must precede the table access: a format below 2 would wrap to a huge index.
  if (format < kFirstTableFormat || format > kLastTableFormat) return KQ_STATUS_INVALID_DATA;
  const uint8_t index = kOperationIndex.of[format - kFirstTableFormat];
  if (index == kNoOperation) return KQ_STATUS_INVALID_DATA;
  return kCompositeOperations[index](bytes, length, format, out_data, out_length);
}
