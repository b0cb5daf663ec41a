// BER-TLV elements and trees with the rules of ISO/IEC 7816-4: one- or two-byte tags and
// definite lengths up to three bytes. Holds the element operations (tags, lengths,
// bounded parsing, lookup by tag and tag path) and the node tree that writers build and
// serialise. Every parse of stored bytes goes through the bounded operations; the
// unbounded ones are for bytes already checked. Single-threaded.
#ifndef FINGERPRINT_MATCHER_TOOLBOX_TLV_H_
#define FINGERPRINT_MATCHER_TOOLBOX_TLV_H_

#include <cstddef>
#include <cstdint>

#include "fingerprint/matcher/core/status.h"

struct kq_tlv_element {
  uint32_t tag;
  uint32_t length;
  const uint8_t* value;  // into the encoded bytes
};

struct kq_tlv_node {
  uint32_t tag;
  uint32_t length;       // 0 for constructed nodes
  const uint8_t* value;  // null for constructed nodes; not owned
  kq_tlv_node* parent;
  kq_tlv_node* next;
  kq_tlv_node* previous;
  kq_tlv_node* first_child;
  kq_tlv_node* last_child;
  uint32_t child_count;
};

// Nesting deeper than this is refused by the tree parser (real records nest 4 deep).
constexpr uint32_t KQ_TLV_MAX_DEPTH = 32;

uint32_t kq_tlv_two_byte_tag(uint32_t tag);
uint32_t kq_tlv_tag_size(uint32_t tag);
uint32_t kq_tlv_write_tag(uint8_t* buffer, uint32_t tag);
uint32_t kq_tlv_read_tag(const uint8_t* bytes, uint16_t* out_tag);
uint32_t kq_tlv_length_size(uint32_t length);
uint32_t kq_tlv_write_length(uint8_t* buffer, uint32_t length);
uint32_t kq_tlv_read_length(const uint8_t* bytes, uint32_t* out_length);
uint32_t kq_tlv_write_element(uint8_t* buffer, const kq_tlv_element* element);
uint32_t kq_tlv_parse(const uint8_t* bytes, kq_tlv_element* out);
uint32_t kq_tlv_parse_bounded(const uint8_t* bytes, kq_tlv_element* out, size_t available);
uint32_t kq_tlv_parse_checked(const uint8_t* bytes, kq_tlv_element* out, size_t available);
uint32_t kq_tlv_element_size(const uint8_t* bytes);
uint32_t kq_tlv_is_constructed(uint32_t tag);
uint32_t kq_tlv_find(const uint8_t* bytes, size_t available, uint32_t tag, kq_tlv_element* out);
uint32_t kq_tlv_find_path(const uint8_t* bytes, size_t available, const uint16_t* tags,
                          uint32_t depth, kq_tlv_element* out);

kq_tlv_node* kq_tlv_node_create(uint32_t tag, uint32_t length, const uint8_t* value);
kq_status kq_tlv_node_prepend_child(kq_tlv_node* parent, kq_tlv_node* child);
kq_status kq_tlv_node_append_child(kq_tlv_node* parent, kq_tlv_node* child);
void kq_tlv_node_unlink(kq_tlv_node* node);
void kq_tlv_node_free(kq_tlv_node* node);
// Parses the element at bytes (at most available bytes) into a tree: 0, 5 (malformed)
// or 9; no tree is left on failure. It takes the size of the range, and refuses nesting
// deeper than KQ_TLV_MAX_DEPTH, because it reads stored and received templates: a length
// or a depth from outside must not make it read past the range or exhaust the stack.
kq_status kq_tlv_tree_parse(const uint8_t* bytes, size_t available, kq_tlv_node** out_root);
kq_tlv_node* kq_tlv_tree_find(kq_tlv_node* node, uint32_t tag);
uint32_t kq_tlv_node_content_length(const kq_tlv_node* node);
uint32_t kq_tlv_node_encoded_size(const kq_tlv_node* node);
uint32_t kq_tlv_node_write(uint8_t* buffer, const kq_tlv_node* node);
// Serialises node and its subtree into a new kq_malloc buffer (when out_buffer is given).
kq_status kq_tlv_tree_serialise(const kq_tlv_node* node, uint8_t** out_buffer, uint32_t* out_size);

#endif  // FINGERPRINT_MATCHER_TOOLBOX_TLV_H_
