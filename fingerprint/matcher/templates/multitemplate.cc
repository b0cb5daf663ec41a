/*
 * Keeps the templates and their tagged attributes in singly linked lists and converts the whole to
 * and from one flat byte record. Each stored entry owns one template reference, taken on adding
 * and dropped on removal or destruction; the template getters hand out a further reference that
 * the caller must release. Packing stores the next id as a record attribute first, then checks the
 * counts and the size, and only then writes. Unpacking fills a fresh object piece by piece and
 * destroys it whole if any step fails. The size calculation, the writer and the reader describe
 * the same layout, so they have to change together.
 */
#include "fingerprint/matcher/templates/multitemplate.h"

#include <algorithm>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/toolbox/byte_order.h"

namespace {

// These are the bits of KQ_MT_RECORD_ID, which no entry may have as its id. That leaves the
// pattern free to stand for id -1 in a packed record, because the bits of -1 itself are the end
// marker.
constexpr uint32_t kReservedWire = 0x80000000u;
// Ends the entries of a version 3 record when it is found where an entry's id would start.
constexpr uint32_t kEndMarker = 0xFFFFFFFFu;
constexpr uint32_t kMaxAttributesPerList = 255;  // the count is one byte


// The id after `id`, never the reserved one: proposing 0x80000000 would make the next
// automatic add fail.
int32_t IdAfter(int32_t id) {
  // Counts in unsigned arithmetic, where wrapping is defined. After 0x7FFFFFFF comes 0x80000000,
  // which is skipped, so the result is 0x80000001, or -2147483647; after -1 comes 0.
  uint32_t next = static_cast<uint32_t>(id) + 1;
  if (next == kReservedWire) next += 1;
  return static_cast<int32_t>(next);
}

void FreeAttributes(kq_mt_attribute* a) {
  while (a != nullptr) {
    kq_mt_attribute* next = a->next;
    kq_free(a->data);
    kq_free(a);
    a = next;
  }
}

void FreeEntry(kq_mt_entry* e) {
  FreeAttributes(e->attributes);
  // Drops only the entry's own reference, so a template that a caller still holds outlives the
  // entry.
  kq_template_delete(e->templ);
  kq_free(e);
}

kq_mt_entry* FindEntry(const kq_multitemplate* mt, int32_t id) {
  for (kq_mt_entry* e = mt->entries; e != nullptr; e = e->next) {
    if (e->id == id) return e;
  }
  return nullptr;
}

// Returns the address of the list head, so that callers can insert at the front or unlink the
// first attribute. Null means that no entry has this id; an existing entry without attributes
// gives a valid address that holds null.
kq_mt_attribute** AttributeList(kq_multitemplate* mt, int32_t id) {
  if (id == KQ_MT_RECORD_ID) return &mt->attributes;
  kq_mt_entry* e = FindEntry(mt, id);
  return e != nullptr ? &e->attributes : nullptr;
}

kq_mt_attribute* FindAttribute(kq_mt_attribute* list, uint32_t tag) {
  for (kq_mt_attribute* a = list; a != nullptr; a = a->next) {
    if (a->tag == tag) return a;
  }
  return nullptr;
}

uint32_t CountAttributes(const kq_mt_attribute* a) {
  uint32_t n = 0;
  for (; a != nullptr; a = a->next) ++n;
  return n;
}

uint64_t AttributesSize(const kq_mt_attribute* a) {
  uint64_t size = 0;
  // An attribute takes one byte of tag, two of length and then its data.
  for (; a != nullptr; a = a->next) size += 3 + static_cast<uint64_t>(a->length);
  return size;
}

// Must match byte for byte what packing writes: 8 bytes of record header, then 10 bytes of header
// per entry with its template and attributes. A record with one 100-byte template and only the
// 4-byte next id attribute takes 8 + 7 + 110 = 125 bytes. The sum is 64 bits wide because up to
// 255 template sizes of 32 bits each can exceed 32 bits.
uint64_t PackedSize64(const kq_multitemplate* mt) {
  uint64_t size = 8 + AttributesSize(mt->attributes);
  for (const kq_mt_entry* e = mt->entries; e != nullptr; e = e->next) {
    size += 10 + static_cast<uint64_t>(kq_template_get_size(e->templ)) + AttributesSize(e->attributes);
  }
  return size;
}

// Returns the position after the last byte written, where the next part of the record goes on. It
// has no bound of its own: the buffer must have been sized by PackedSize64 with the lists
// unchanged since. Lengths are big-endian, so 258 is written as 1, 2.
uint8_t* WriteAttributes(uint8_t* p, const kq_mt_attribute* a) {
  for (; a != nullptr; a = a->next) {
    p[0] = static_cast<uint8_t>(a->tag);
    p[1] = static_cast<uint8_t>(a->length >> 8);
    p[2] = static_cast<uint8_t>(a->length);
    if (a->length != 0) std::memcpy(p + 3, a->data, a->length);
    p += 3 + a->length;
  }
  return p;
}

// Reads `count` attributes from [p, end) and appends them to *list in file order (a tag
// seen again replaces the earlier one). Returns 0, 3 (truncated) or 9.
kq_status ReadAttributes(const uint8_t* p, const uint8_t* end, uint32_t count,
                         kq_mt_attribute** list, size_t* consumed) {
  const uint8_t* start = p;
  kq_mt_attribute** tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (uint32_t i = 0; i < count; ++i) {
    if (end - p < 3) return KQ_STATUS_INVALID_DATA;
    uint32_t tag = p[0];
    uint16_t length = static_cast<uint16_t>((p[1] << 8) | p[2]);
    // Compares the length with the bytes left after the 3-byte header, so p never moves past end.
    // With 10 bytes left, a length of 7 still fits and 8 is refused.
    if (static_cast<size_t>(end - p - 3) < length) return KQ_STATUS_INVALID_DATA;
    // A later attribute with the same tag wins.
    for (kq_mt_attribute** link = list; *link != nullptr; link = &(*link)->next) {
      if ((*link)->tag == tag) {
        kq_mt_attribute* dup = *link;
        *link = dup->next;
        kq_free(dup->data);
        kq_free(dup);
        break;
      }
    }
    // The end of the list is looked up again for each attribute, because the duplicate just freed
    // may have been the last one and the old tail would then point into freed memory.
    tail = list;
    while (*tail != nullptr) tail = &(*tail)->next;
    kq_mt_attribute* a = static_cast<kq_mt_attribute*>(kq_calloc(1, sizeof(kq_mt_attribute)));
    uint8_t* data = static_cast<uint8_t*>(kq_malloc(length));
    if (kq_check_allocations(a, data, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0) {
      return KQ_STATUS_OUT_OF_MEMORY;
    }
    if (length != 0) std::memcpy(data, p + 3, length);
    a->tag = tag;
    a->length = length;
    a->data = data;
    *tail = a;
    p += 3 + length;
  }
  *consumed = static_cast<size_t>(p - start);
  return KQ_STATUS_OK;
}

// Release callback of the packed template; the buffer is passed as its own context.
void PackReleaseBuffer(void* buffer) { kq_free(buffer); }

}  // namespace

kq_multitemplate* kq_multitemplate_create(void) {
  kq_multitemplate* mt = static_cast<kq_multitemplate*>(kq_calloc(1, sizeof(kq_multitemplate)));
  // Automatic ids start at 1 in an empty multi-template.
  if (mt != nullptr) mt->next_id = 1;
  return mt;
}

void kq_multitemplate_destroy(kq_multitemplate* mt) {
  if (mt == nullptr) return;
  kq_mt_entry* e = mt->entries;
  while (e != nullptr) {
    kq_mt_entry* next = e->next;
    FreeEntry(e);
    e = next;
  }
  FreeAttributes(mt->attributes);
  kq_free(mt);
}

// Takes its own reference to the template, so the caller keeps and later releases its own. The
// reserved id and an id already present are refused, which keeps lookups by id unambiguous.
kq_status kq_multitemplate_add(kq_multitemplate* mt, int32_t id, kq_template* templ) {
  if (mt == nullptr || templ == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  if (id == KQ_MT_RECORD_ID || FindEntry(mt, id) != nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  // Also keeps the one-byte count from wrapping to 0.
  if (mt->count >= KQ_MT_MAX_ENTRIES) return KQ_STATUS_NOT_SUPPORTED;
  kq_mt_entry* e = static_cast<kq_mt_entry*>(kq_calloc(1, sizeof(kq_mt_entry)));
  if (e == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  e->id = id;
  e->templ = kq_template_retain(templ);
  kq_mt_entry** tail = &mt->entries;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = e;
  mt->count += 1;
  // Follows the id just added, even when it is lower than earlier ones: adding 9 and then 2 leaves
  // 3 here. The automatic add makes up for this by also looking at the largest id present.
  mt->next_id = IdAfter(id);
  return KQ_STATUS_OK;
}

// Picks the higher of the stored next id and the id after the largest one present. With ids 9 and
// 2 and a next id of 3 it takes 10. With 1 and 2 left after 3 was removed, the next id of 4 wins
// over 3, so the removed id is not given out again.
kq_status kq_multitemplate_add_auto(kq_multitemplate* mt, kq_template* templ, int32_t* out_id) {
  if (mt == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  int32_t id = mt->next_id;
  if (mt->entries != nullptr) {
    int32_t largest = mt->entries->id;
    for (kq_mt_entry* e = mt->entries; e != nullptr; e = e->next) {
      if (e->id > largest) largest = e->id;
    }
    int32_t above = IdAfter(largest);
    if (above > id) id = above;
  }
  // The next id can come from an unpacked record and so may be the reserved value, which the add
  // would refuse.
  if (static_cast<uint32_t>(id) == kReservedWire) id = IdAfter(id);
  // Stored before the add is tried, so the id means something only when the returned status is 0.
  if (out_id != nullptr) *out_id = id;
  return kq_multitemplate_add(mt, id, templ);
}

// Frees the entry's attributes along with it. The next id stays as it is, so removing the newest
// entry does not make its id the next automatic one.
kq_status kq_multitemplate_remove(kq_multitemplate* mt, int32_t id) {
  if (mt == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  for (kq_mt_entry** link = &mt->entries; *link != nullptr; link = &(*link)->next) {
    if ((*link)->id == id) {
      kq_mt_entry* e = *link;
      *link = e->next;
      mt->count -= 1;
      FreeEntry(e);
      return KQ_STATUS_OK;
    }
  }
  return KQ_STATUS_NOT_FOUND;
}

kq_status kq_multitemplate_readd(kq_multitemplate* mt, int32_t id, kq_template* templ) {
  if (mt == nullptr || templ == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  if (FindEntry(mt, id) == nullptr) return KQ_STATUS_NOT_FOUND;
  kq_mt_entry* fresh = static_cast<kq_mt_entry*>(kq_calloc(1, sizeof(kq_mt_entry)));
  if (fresh == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  // The old entry goes only once the new one is allocated, and its attributes are not carried
  // over. Its template reference is dropped before the new one is taken, so the caller must hold
  // its own reference to templ, above all when it is the template already stored here. No check
  // against the maximum is needed, since the removal frees a place.
  kq_multitemplate_remove(mt, id);
  fresh->id = id;
  fresh->templ = kq_template_retain(templ);
  kq_mt_entry** tail = &mt->entries;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = fresh;
  mt->count += 1;
  mt->next_id = IdAfter(id);
  return KQ_STATUS_OK;
}

// Each step finds the current id again instead of keeping a pointer. An id that has been removed
// meanwhile ends the iteration with 0, so a caller that removes entries on the way must fetch the
// next id before removing the current one.
uint32_t kq_multitemplate_next_id(const kq_multitemplate* mt, int32_t* id_in_out) {
  if (mt == nullptr || id_in_out == nullptr) return 0;
  if (*id_in_out == KQ_MT_RECORD_ID) {
    if (mt->entries == nullptr) return 0;
    *id_in_out = mt->entries->id;
    return 1;
  }
  kq_mt_entry* e = FindEntry(mt, *id_in_out);
  if (e == nullptr || e->next == nullptr) return 0;
  *id_in_out = e->next->id;
  return 1;
}

kq_template* kq_multitemplate_get_by_id(const kq_multitemplate* mt, int32_t id) {
  if (mt == nullptr) return nullptr;
  kq_mt_entry* e = FindEntry(mt, id);
  return e != nullptr ? kq_template_retain(e->templ) : nullptr;
}

// The index counts in insertion order and a negative one means the first entry. Removing or
// re-adding an entry shifts the indices of those behind it, while ids stay stable.
kq_template* kq_multitemplate_get(const kq_multitemplate* mt, int32_t index, int32_t* out_id) {
  if (mt == nullptr) return nullptr;
  if (index < 0) index = 0;
  kq_mt_entry* e = mt->entries;
  for (int32_t i = 0; e != nullptr && i < index; ++i) e = e->next;
  if (e == nullptr) return nullptr;
  if (out_id != nullptr) *out_id = e->id;
  return kq_template_retain(e->templ);
}

uint32_t kq_multitemplate_get_count(const kq_multitemplate* mt) { return mt != nullptr ? mt->count : 0; }

uint32_t kq_multitemplate_packed_size(const kq_multitemplate* mt) {
  if (mt == nullptr) return 0;
  uint64_t size = PackedSize64(mt);
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

kq_status kq_multitemplate_set_attribute(kq_multitemplate* mt, int32_t id, uint32_t tag,
                                         const void* data, uint16_t length) {
  if (mt == nullptr || (data == nullptr && length != 0)) return KQ_STATUS_INVALID_ARGUMENT;
  // Tags are stored in one byte.
  if (tag > 255) return KQ_STATUS_INVALID_ARGUMENT;
  kq_mt_attribute** list = AttributeList(mt, id);
  if (list == nullptr) return KQ_STATUS_NOT_FOUND;
  // An existing tag is refused and not overwritten; changing a value goes through
  // kq_multitemplate_replace_attribute.
  if (FindAttribute(*list, tag) != nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_mt_attribute* a = static_cast<kq_mt_attribute*>(kq_calloc(1, sizeof(kq_mt_attribute)));
  uint8_t* copy = static_cast<uint8_t*>(kq_malloc(length));
  if (kq_check_allocations(a, copy, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0) {
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  if (length != 0) std::memcpy(copy, data, length);
  a->tag = tag;
  a->length = length;
  a->data = copy;
  // New attributes go to the front, so the list runs from newest to oldest, and it is packed in
  // that order.
  a->next = *list;
  *list = a;
  return KQ_STATUS_OK;
}

kq_status kq_multitemplate_remove_attribute(kq_multitemplate* mt, int32_t id, uint32_t tag) {
  if (mt == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_mt_attribute** list = AttributeList(mt, id);
  if (list == nullptr) return KQ_STATUS_NOT_FOUND;
  for (kq_mt_attribute** link = list; *link != nullptr; link = &(*link)->next) {
    if ((*link)->tag == tag) {
      kq_mt_attribute* a = *link;
      *link = a->next;
      kq_free(a->data);
      kq_free(a);
      return KQ_STATUS_OK;
    }
  }
  return KQ_STATUS_NOT_FOUND;
}

kq_status kq_multitemplate_replace_attribute(kq_multitemplate* mt, int32_t id, uint32_t tag,
                                             const void* data, uint16_t length) {
  if (mt == nullptr || (data == nullptr && length != 0)) return KQ_STATUS_INVALID_ARGUMENT;
  kq_mt_attribute** list = AttributeList(mt, id);
  if (list == nullptr) return KQ_STATUS_NOT_FOUND;
  kq_mt_attribute* current = FindAttribute(*list, tag);
  if (current == nullptr || current->length != length) {
    // The result is ignored on purpose: the tag may simply be absent, and then this is a plain
    // set. A tag above 255 is never found and is refused by the set.
    kq_multitemplate_remove_attribute(mt, id, tag);
    return kq_multitemplate_set_attribute(mt, id, tag, data, length);
  }
  // Same size: rewrite it and move it to the front, as a remove and set would, without an
  // allocation that could fail and lose the record.
  if (length != 0) std::memcpy(current->data, data, length);
  // Unlinks before relinking at the front; setting next while the attribute was still in its old
  // place would cut off or loop the list. An attribute already in front is taken out and put back.
  for (kq_mt_attribute** link = list; *link != nullptr; link = &(*link)->next) {
    if (*link == current) {
      *link = current->next;
      break;
    }
  }
  current->next = *list;
  *list = current;
  return KQ_STATUS_OK;
}

// The returned pointer is borrowed: it refers to the stored bytes and holds only until the
// attribute is replaced or removed, or its entry or the multi-template goes. The length is cleared
// first, so it is 0 whenever nothing is found.
const uint8_t* kq_multitemplate_get_attribute(const kq_multitemplate* mt, int32_t id,
                                              uint32_t tag, uint16_t* out_length) {
  if (out_length != nullptr) *out_length = 0;
  if (mt == nullptr) return nullptr;
  kq_mt_attribute* list = nullptr;
  if (id == KQ_MT_RECORD_ID) {
    list = mt->attributes;
  } else {
    kq_mt_entry* e = FindEntry(mt, id);
    if (e == nullptr) return nullptr;
    list = e->attributes;
  }
  kq_mt_attribute* a = FindAttribute(list, tag);
  if (a == nullptr) return nullptr;
  if (out_length != nullptr) *out_length = a->length;
  return a->data;
}

kq_status kq_multitemplate_pack(kq_multitemplate* mt, kq_template** out_template) {
  if (mt == nullptr || out_template == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  uint8_t next_id[4];
  // Done before the attributes are counted and the size is taken, because a next id stored for the
  // first time adds 7 bytes to the record. This is also why packing needs a multi-template it may
  // modify.
  kq_write_be32(next_id, static_cast<uint32_t>(mt->next_id));
  kq_status status = kq_multitemplate_replace_attribute(mt, KQ_MT_RECORD_ID, KQ_MT_TAG_NEXT_ID, next_id, 4);
  if (status != KQ_STATUS_OK) return status;
  // Attribute counts are one byte each; a list of 256 attributes cannot be written.
  if (CountAttributes(mt->attributes) > kMaxAttributesPerList) return KQ_STATUS_NOT_SUPPORTED;
  for (const kq_mt_entry* e = mt->entries; e != nullptr; e = e->next) {
    if (CountAttributes(e->attributes) > kMaxAttributesPerList) return KQ_STATUS_NOT_SUPPORTED;
  }
  uint64_t size = PackedSize64(mt);
  if (size > UINT32_MAX) return KQ_STATUS_OUT_OF_MEMORY;
  uint8_t* buffer = static_cast<uint8_t*>(kq_malloc(static_cast<size_t>(size)));
  if (buffer == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  uint8_t* p = buffer;
  std::memcpy(p, "KRVT", 4);
  p[4] = 0x00;
  p[5] = 3;
  // Leaves the number of entries open: the reader then goes on until the end marker or until too
  // few bytes are left for another entry. No marker is written here, so the end of the data ends
  // the list.
  p[6] = 0xFF;
  p[7] = static_cast<uint8_t>(CountAttributes(mt->attributes));
  p = WriteAttributes(p + 8, mt->attributes);
  for (const kq_mt_entry* e = mt->entries; e != nullptr; e = e->next) {
    // Id -1 would be written as 0xFFFFFFFF and read back as the end marker, hiding it and what
    // follows, so it travels as 0x80000000.
    uint32_t wire_id = e->id == -1 ? kReservedWire : static_cast<uint32_t>(e->id);
    uint32_t length = kq_template_get_size(e->templ);
    kq_write_be32(p, wire_id);
    p[4] = static_cast<uint8_t>(CountAttributes(e->attributes));
    p[5] = static_cast<uint8_t>(kq_template_get_format_id(e->templ));
    kq_write_be32(p + 6, length);
    if (length != 0) std::memcpy(p + 10, kq_template_get_data(e->templ), length);
    p = WriteAttributes(p + 10 + length, e->attributes);
  }
  // From here the template owns the buffer and frees it through the callback. Without a template
  // no one else would, hence the free below.
  kq_template* packed = kq_template_wrap(KQ_TYPE_PACKED_MULTITEMPLATE, buffer,
                                         static_cast<uint32_t>(size), 1, PackReleaseBuffer, buffer);
  if (packed == nullptr) {
    kq_free(buffer);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  *out_template = packed;
  return KQ_STATUS_OK;
}

namespace {

// Reads format versions 1 to 3. The caller has already checked the signature, the version and that
// 8 header bytes exist. On failure the object is left partly filled and the caller destroys it.
kq_status Unpack(kq_template* packed, kq_multitemplate* mt) {
  const uint8_t* data = kq_template_get_data(packed);
  const uint32_t size = kq_template_get_size(packed);
  const uint8_t* end = data + size;
  const uint32_t version = data[5];
  const uint32_t count_byte = data[6];
  const uint32_t record_attributes = data[7];
  const uint8_t* p = data + 8;
  size_t consumed = 0;
  kq_status status;

  // Version 3 keeps the record's attributes in front of the entries; versions 1 and 2 keep them
  // behind, where they are read after the loop.
  if (version == 3) {
    status = ReadAttributes(p, end, record_attributes, &mt->attributes, &consumed);
    if (status != KQ_STATUS_OK) return status == KQ_STATUS_OUT_OF_MEMORY ? status : KQ_STATUS_INVALID_DATA;
    p += consumed;
  }
  // In version 3 a count byte of 0xFF means an open number of entries, not 255 exactly. Either way
  // the limit is at most 255, which the ids array and the one-byte count rely on.
  const uint32_t wanted = version == 3 && count_byte == 0xFF ? KQ_MT_MAX_ENTRIES : count_byte;
  // A version 1 entry has a 2-byte length, giving 4 + 1 + 1 + 2 = 8 bytes; later versions use 4
  // bytes for it, giving 10.
  const size_t header_size = version == 1 ? 8 : 10;
  const bool share_bytes = kq_template_copy_required(packed) == 0;
  int32_t ids[KQ_MT_MAX_ENTRIES];
  kq_mt_entry** tail = &mt->entries;
  uint32_t read = 0;
  while (read < wanted) {
    if (static_cast<size_t>(end - p) < header_size) {
      // Too few bytes for another header is a normal end only in version 3; the padding and count
      // checks after the loop still judge what is left.
      if (version == 3) break;
      return KQ_STATUS_INVALID_DATA;
    }
    uint32_t wire_id = kq_read_be32(p);
    if (version == 3 && wire_id == kEndMarker) break;
    int32_t id = wire_id == kReservedWire ? -1 : static_cast<int32_t>(wire_id);
    ids[read] = id;
    kq_mt_entry* e = static_cast<kq_mt_entry*>(kq_calloc(1, sizeof(kq_mt_entry)));
    if (e == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    e->id = id;
    *tail = e;
    // The entry is already linked before its contents are read, so that a failure further down
    // leaves it where the caller's destroy can free it.
    tail = &e->next;
    mt->count = static_cast<uint8_t>(read + 1);
    const uint32_t entry_attributes = p[4];
    const uint32_t format = p[5];
    uint32_t length = version == 1 ? (static_cast<uint32_t>(p[6]) << 8) | p[7] : kq_read_be32(p + 6);
    p += header_size;
    // Compare with the bytes left, never form p + length first.
    if (static_cast<size_t>(end - p) < length) return KQ_STATUS_INVALID_DATA;
    if (share_bytes) {
      // The entry's template points into the packed bytes instead of copying them, so each such
      // entry holds a reference that keeps the packed template alive. If the wrapper cannot be
      // made, that reference is given back below.
      kq_template_retain(packed);
      e->templ = kq_template_wrap(format, p, length, 0, kq_template_release_callback, packed);
      if (e->templ == nullptr) {
        kq_template_delete(packed);
        return KQ_STATUS_OUT_OF_MEMORY;
      }
    } else {
      e->templ = kq_template_create(format, p, length);
      if (e->templ == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    }
    p += length;
    status = ReadAttributes(p, end, entry_attributes, &e->attributes, &consumed);
    if (status != KQ_STATUS_OK) return status;
    p += consumed;
    ++read;
  }
  // Stored ids must be unique (checked once, sorted, instead of per entry).
  std::sort(ids, ids + read);
  for (uint32_t i = 1; i < read; ++i) {
    if (ids[i] == ids[i - 1]) return KQ_STATUS_INVALID_DATA;
  }
  if (version == 3) {
    // What follows the last entry may only be 0xFF bytes, which covers the end marker and any
    // padding after it, even when fewer than 10 bytes were left.
    for (; p < end; ++p) {
      if (*p != 0xFF) return KQ_STATUS_INVALID_DATA;
    }
    // A definite count must be met exactly, so a record that ends early is refused and not taken
    // as a shorter one.
    if (count_byte != 0xFF && read != count_byte) return KQ_STATUS_INVALID_DATA;
  } else {
    status = ReadAttributes(p, end, record_attributes, &mt->attributes, &consumed);
    if (status != KQ_STATUS_OK) return status == KQ_STATUS_OUT_OF_MEMORY ? status : KQ_STATUS_INVALID_DATA;
  }
  mt->count = static_cast<uint8_t>(read);
  uint16_t next_length = 0;
  const uint8_t* next = kq_multitemplate_get_attribute(mt, KQ_MT_RECORD_ID, KQ_MT_TAG_NEXT_ID, &next_length);
  // A missing next id, or one of the wrong length, falls back to 1. The automatic add still works,
  // as it moves above the largest id present: with ids 1, 2 and 5 it gives 6.
  mt->next_id = next != nullptr && next_length == 4 ? static_cast<int32_t>(kq_read_be32(next)) : 1;
  return KQ_STATUS_OK;
}

}  // namespace

kq_status kq_multitemplate_unpack(kq_template* packed, kq_multitemplate** out_mt) {
  // Cleared before any check, so the caller sees null after every failure.
  if (out_mt != nullptr) *out_mt = nullptr;
  if (out_mt == nullptr || packed == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  if (kq_template_get_format_id(packed) != KQ_TYPE_PACKED_MULTITEMPLATE) return KQ_STATUS_NOT_SUPPORTED;
  const uint8_t* data = kq_template_get_data(packed);
  const uint32_t size = kq_template_get_size(packed);
  // The order matters: the size and the pointer are checked before any byte is read, and Unpack
  // relies on the 8 bytes being there.
  if (size < 8 || data == nullptr || std::memcmp(data, "KRVT", 4) != 0 || data[4] != 0x00 ||
      data[5] < 1 || data[5] > 3) {
    return KQ_STATUS_INVALID_DATA;
  }
  kq_multitemplate* mt = kq_multitemplate_create();
  if (mt == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_status status = Unpack(packed, mt);
  if (status != KQ_STATUS_OK) {
    // Frees everything read so far, including entries and attributes that were linked before the
    // failure, and drops the references those entries held.
    kq_multitemplate_destroy(mt);
    return status;
  }
  *out_mt = mt;
  return KQ_STATUS_OK;
}
