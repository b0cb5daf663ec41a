// The multi-template: the templates of one finger, up to 255, each under a 32-bit id with
// a list of small tagged attributes, plus attributes of the record as a whole. For the
// TA's template database it is packed into one template of type 80 in the "KRVT" record
// format and unpacked again; stored bytes are untrusted and every read is bounded.
// A plain object (not reference-counted), owned by its creator. Single-threaded.
#ifndef FINGERPRINT_MATCHER_TEMPLATES_MULTITEMPLATE_H_
#define FINGERPRINT_MATCHER_TEMPLATES_MULTITEMPLATE_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"

// Stands for the record itself (attributes) or the position before the first entry
// (iteration); never an entry's id.
constexpr int32_t KQ_MT_RECORD_ID = INT32_MIN;  // 0x80000000
constexpr uint32_t KQ_MT_MAX_ENTRIES = 255;
// Record attribute holding the next id (4 bytes, big-endian).
constexpr uint32_t KQ_MT_TAG_NEXT_ID = 3;

struct kq_mt_attribute {
  kq_mt_attribute* next;
  uint32_t tag;  // 0 to 255
  uint16_t length;
  uint8_t* data;
};

struct kq_mt_entry {
  kq_mt_entry* next;
  int32_t id;
  kq_template* templ;  // one reference
  kq_mt_attribute* attributes;
};

struct kq_multitemplate {
  uint8_t count;
  kq_mt_entry* entries;  // insertion order
  kq_mt_attribute* attributes;
  int32_t next_id;
};

kq_multitemplate* kq_multitemplate_create(void);
void kq_multitemplate_destroy(kq_multitemplate* mt);
kq_status kq_multitemplate_add(kq_multitemplate* mt, int32_t id, kq_template* templ);
kq_status kq_multitemplate_add_auto(kq_multitemplate* mt, kq_template* templ, int32_t* out_id);
kq_status kq_multitemplate_remove(kq_multitemplate* mt, int32_t id);
// Iteration from KQ_MT_RECORD_ID; 1 when an id was stored, 0 at the end.
uint32_t kq_multitemplate_next_id(const kq_multitemplate* mt, int32_t* id_in_out);
kq_template* kq_multitemplate_get_by_id(const kq_multitemplate* mt, int32_t id);
kq_template* kq_multitemplate_get(const kq_multitemplate* mt, int32_t index, int32_t* out_id);
uint32_t kq_multitemplate_get_count(const kq_multitemplate* mt);
// The exact size of the packed record (saturated at 2^32 - 1).
uint32_t kq_multitemplate_packed_size(const kq_multitemplate* mt);
kq_status kq_multitemplate_set_attribute(kq_multitemplate* mt, int32_t id, uint32_t tag,
                                         const void* data, uint16_t length);
// Removes the attribute with tag (when present) and sets it again at the front; an
// attribute of the same length is rewritten in place, so that no failure can lose it.
kq_status kq_multitemplate_replace_attribute(kq_multitemplate* mt, int32_t id, uint32_t tag,
                                             const void* data, uint16_t length);
kq_status kq_multitemplate_remove_attribute(kq_multitemplate* mt, int32_t id, uint32_t tag);
const uint8_t* kq_multitemplate_get_attribute(const kq_multitemplate* mt, int32_t id,
                                              uint32_t tag, uint16_t* out_length);
// Removes the entry with id and appends a new one under the same id holding templ (as a
// remove followed by an add), allocating first so that a failure leaves the entry as it
// was. 6 when absent, 9 out of memory.
kq_status kq_multitemplate_readd(kq_multitemplate* mt, int32_t id, kq_template* templ);
kq_status kq_multitemplate_pack(kq_multitemplate* mt, kq_template** out_template);
kq_status kq_multitemplate_unpack(kq_template* packed, kq_multitemplate** out_mt);

#endif  // FINGERPRINT_MATCHER_TEMPLATES_MULTITEMPLATE_H_
