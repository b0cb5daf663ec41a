// The tagged template container (template type 84): the outputs of several extractors
// carried in one template, so that the enrolled record and the probe each stay one
// template whatever families the sensor uses. Verifiers ask any template for the one
// format they understand (kq_template_get_format_data), which also works on plain
// templates and on composite templates (formats 67 and 78) whose parts are BER-TLV
// elements. Containers are immutable: merge and remove build new templates. The bytes are
// stored by the TA; every reader bounds itself and never checks the CRCs (integrity is the
// TA storage's job). Single-threaded.
#ifndef FINGERPRINT_MATCHER_TEMPLATES_CONTAINER_H_
#define FINGERPRINT_MATCHER_TEMPLATES_CONTAINER_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"

constexpr uint32_t KQ_CONTAINER_MAX_ENTRIES = 10;

struct kq_container_entry {
  uint16_t type;
  uint32_t length;
  const uint8_t* data;  // into the source template's bytes
  uint32_t crc;
};

struct kq_container {
  uint8_t version;
  uint8_t count;
  uint32_t header_crc;
  kq_container_entry entries[KQ_CONTAINER_MAX_ENTRIES];
};

// Parsed container (free with kq_free), or null when the bytes are not a container; an
// absent template gives an empty container (version 0).
kq_container* kq_container_parse(const kq_template* t);
kq_container* kq_container_from_template(const kq_template* t);
kq_template* kq_container_build(const kq_container* container);
kq_template* kq_template_merge(kq_template* a, kq_template* b);
// The readers (find, has, is_empty, has_format, get_format_data) take no memory of their
// own: their answers never depend on the heap.
kq_status kq_container_find(const kq_template* container, uint32_t format, const uint8_t** out_data,
                            uint32_t* out_length);
kq_template* kq_container_remove(const kq_template* container, uint32_t format,
                                 const uint8_t** out_data, uint32_t* out_length);
kq_template* kq_template_remove_format(const kq_template* t, uint32_t format);
uint32_t kq_container_has(const kq_template* container, uint32_t format);
uint32_t kq_container_is_empty(const kq_template* container);
uint32_t kq_template_has_format(const kq_template* t, uint32_t format);
kq_status kq_template_get_format_data(const kq_template* t, uint32_t format,
                                      const uint8_t** out_data, uint32_t* out_length);
kq_status kq_composite_extract_format(const uint8_t* bytes, uint32_t length, uint32_t format,
                                      const uint8_t** out_data, uint32_t* out_length);

#endif  // FINGERPRINT_MATCHER_TEMPLATES_CONTAINER_H_
