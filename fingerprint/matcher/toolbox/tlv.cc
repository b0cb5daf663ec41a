/*
 * Converts between byte strings and tag-length-value elements, and builds, searches and writes
 * trees of them. The element functions work on a header at a time and report a byte count, with 0
 * for input they refuse, so callers can advance by the result. Tree parsing recurses between
 * ParseNode and ParseChildren on top of the bounded element parser; writing first sizes the
 * subtree, then fills a buffer of that size. Elements and nodes borrow their value bytes, so the
 * encoded input must outlive them.
 */
#include "fingerprint/matcher/toolbox/tlv.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"

// The result doubles as the tag's size: 2 if valid, else 0. For 0x7F61 the low five bits of 0x7F
// are all set, announcing a second byte, and 0x61 has its top bit clear, so nothing follows it.
// 0x7F81 gives 0 because its second byte asks for a third.
uint32_t kq_tlv_two_byte_tag(uint32_t tag) {
  if (tag > 0xFFFF || tag < 0x100) return 0;
  uint32_t first = tag >> 8;
  uint32_t second = tag & 0xFF;
  return (first & 0x1F) == 0x1F && (second & 0x80) == 0 && second != 0 ? 2 : 0;
}

uint32_t kq_tlv_tag_size(uint32_t tag) {
  if (tag <= 0xFF) return (tag & 0x1F) != 0x1F ? 1 : 0;
  return kq_tlv_two_byte_tag(tag);
}

// An invalid tag writes nothing and returns 0, which kq_tlv_write_element relies on to stop before
// the length.
uint32_t kq_tlv_write_tag(uint8_t* buffer, uint32_t tag) {
  uint32_t size = kq_tlv_tag_size(tag);
  if (size == 1) buffer[0] = static_cast<uint8_t>(tag);
  if (size == 2) {
    buffer[0] = static_cast<uint8_t>(tag >> 8);
    buffer[1] = static_cast<uint8_t>(tag);
  }
  return size;
}

uint32_t kq_tlv_read_tag(const uint8_t* bytes, uint16_t* out_tag) {
  *out_tag = 0;
  // A one-byte tag returns here without touching bytes[1], so a single readable byte is enough for
  // it.
  if ((bytes[0] & 0x1F) != 0x1F) {
    *out_tag = bytes[0];
    return 1;
  }
  if ((bytes[1] & 0x80) != 0 || bytes[1] == 0) return 0;
  *out_tag = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  return 2;
}

uint32_t kq_tlv_length_size(uint32_t length) {
  if (length < 128) return 1;
  if (length < 256) return 2;
  if (length < 65536) return 3;
  return 4;
}

// Below 128 the length is its own single byte; otherwise the first byte is 0x80 plus the number of
// big-endian length bytes after it. 300 (0x012C) has size 3 and becomes 0x82 0x01 0x2C.
uint32_t kq_tlv_write_length(uint8_t* buffer, uint32_t length) {
  uint32_t size = kq_tlv_length_size(length);
  if (size == 1) {
    buffer[0] = static_cast<uint8_t>(length);
    return 1;
  }
  buffer[0] = static_cast<uint8_t>(0x80 + size - 1);
  for (uint32_t i = 1; i < size; ++i) {
    buffer[i] = static_cast<uint8_t>(length >> (8 * (size - 1 - i)));
  }
  return size;
}

uint32_t kq_tlv_read_length(const uint8_t* bytes, uint32_t* out_length) {
  *out_length = 0;
  uint8_t first = bytes[0];
  if (first < 0x80) {
    *out_length = first;
    return 1;
  }
  // 0x80 announces no length bytes (the indefinite form) and more than three are not supported, so
  // both are refused. Longer forms than necessary are accepted: 0x81 0x05 reads as 5.
  if (first == 0x80 || first > 0x83) return 0;
  uint32_t n = first - 0x80;
  uint32_t length = 0;
  for (uint32_t i = 1; i <= n; ++i) length = (length << 8) | bytes[i];
  *out_length = length;
  return n + 1;
}

uint32_t kq_tlv_write_element(uint8_t* buffer, const kq_tlv_element* element) {
  uint32_t tag_size = kq_tlv_write_tag(buffer, element->tag);
  if (tag_size == 0) return 0;
  uint32_t length_size = kq_tlv_write_length(buffer + tag_size, element->length);
  if (element->length != 0) std::memcpy(buffer + tag_size + length_size, element->value, element->length);
  return tag_size + length_size + element->length;
}

// Reads the header with no limit and does not check that the value fits, so the caller must
// already know that the whole element is readable. On failure out stays zeroed.
uint32_t kq_tlv_parse(const uint8_t* bytes, kq_tlv_element* out) {
  *out = kq_tlv_element{};
  uint16_t tag = 0;
  uint32_t tag_size = kq_tlv_read_tag(bytes, &tag);
  if (tag_size == 0) return 0;
  uint32_t length = 0;
  uint32_t length_size = kq_tlv_read_length(bytes + tag_size, &length);
  if (length_size == 0) return 0;
  out->tag = tag;
  out->length = length;
  out->value = bytes + tag_size + length_size;
  return tag_size + length_size + length;
}

uint32_t kq_tlv_parse_bounded(const uint8_t* bytes, kq_tlv_element* out, size_t available) {
  *out = kq_tlv_element{};
  if (bytes == nullptr || available == 0) return 0;
  uint32_t tag_size = (bytes[0] & 0x1F) != 0x1F ? 1 : 2;
  // Ensures that the whole tag and the first length byte are readable before either is looked at.
  if (available < tag_size + 1) return 0;
  uint16_t tag = 0;
  if (kq_tlv_read_tag(bytes, &tag) == 0) return 0;
  uint8_t first = bytes[tag_size];
  // Works out the length field's size from its first byte alone, so that kq_tlv_read_length below
  // runs only once all its bytes are known to be in range.
  uint32_t length_size = first < 0x80 ? 1 : (first == 0x80 || first > 0x83 ? 0 : first - 0x80 + 1);
  if (length_size == 0 || available < tag_size + length_size) return 0;
  uint32_t length = 0;
  kq_tlv_read_length(bytes + tag_size, &length);
  // The subtraction cannot wrap, since the header was just shown to fit. With 10 bytes available
  // and a 2-byte header, a length of 8 passes and 9 is refused.
  if (available - tag_size - length_size < length) return 0;
  out->tag = tag;
  out->length = length;
  out->value = bytes + tag_size + length_size;
  return tag_size + length_size + length;
}

uint32_t kq_tlv_parse_checked(const uint8_t* bytes, kq_tlv_element* out, size_t available) {
  *out = kq_tlv_element{};
  if (available == 0) return 0;
  return kq_tlv_parse_bounded(bytes, out, available);
}

uint32_t kq_tlv_element_size(const uint8_t* bytes) {
  kq_tlv_element element;
  return kq_tlv_parse(bytes, &element);
}

// Returns the masked bit rather than 1, so compare it with 0. A two-byte tag keeps its first byte
// in bits 8 to 15, which moves the flag from 0x20 to 0x2000.
uint32_t kq_tlv_is_constructed(uint32_t tag) {
  return tag > 0xFF ? (tag & 0x2000) : (tag & 0x20);
}

// Scans one level of siblings without descending into values, and the first match wins. A
// malformed element ends the search even if the tag occurs later; out is written only on a match.
uint32_t kq_tlv_find(const uint8_t* bytes, size_t available, uint32_t tag, kq_tlv_element* out) {
  size_t offset = 0;
  while (offset < available) {
    kq_tlv_element element;
    uint32_t size = kq_tlv_parse_bounded(bytes + offset, &element, available - offset);
    if (size == 0) return 0;
    if (element.tag == tag) {
      *out = element;
      return 1;
    }
    offset += size;
  }
  return 0;
}

uint32_t kq_tlv_find_path(const uint8_t* bytes, size_t available, const uint16_t* tags,
                          uint32_t depth, kq_tlv_element* out) {
  // An empty path succeeds but leaves out untouched.
  if (depth == 0) return 1;
  kq_tlv_element element{};
  const uint8_t* range = bytes;
  size_t range_size = available;
  for (uint32_t i = 0; i < depth; ++i) {
    if (kq_tlv_find(range, range_size, tags[i], &element) == 0) return 0;
    // The next tag is looked up inside the value just found, so each step narrows the range to the
    // matched element's content.
    range = element.value;
    range_size = element.length;
  }
  *out = element;
  return 1;
}

// For a constructed tag, length and value are ignored, as its content comes from the children
// attached later. The value pointer is stored, not copied.
kq_tlv_node* kq_tlv_node_create(uint32_t tag, uint32_t length, const uint8_t* value) {
  kq_tlv_node* node = static_cast<kq_tlv_node*>(kq_calloc(1, sizeof(kq_tlv_node)));
  if (node == nullptr) return nullptr;
  node->tag = tag;
  if (kq_tlv_is_constructed(tag) == 0) {
    node->length = length;
    node->value = value;
  }
  return node;
}

kq_status kq_tlv_node_prepend_child(kq_tlv_node* parent, kq_tlv_node* child) {
  // A null child is reported as lack of memory, so the result of kq_tlv_node_create can be passed
  // straight in and checked once. The child must not be linked elsewhere, because its old links
  // are overwritten without being unlinked.
  if (child == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  if (parent == nullptr || kq_tlv_is_constructed(parent->tag) == 0) return 14;
  child->parent = parent;
  child->previous = nullptr;
  child->next = parent->first_child;
  if (parent->first_child != nullptr) parent->first_child->previous = child; else parent->last_child = child;
  parent->first_child = child;
  parent->child_count += 1;
  return KQ_STATUS_OK;
}

kq_status kq_tlv_node_append_child(kq_tlv_node* parent, kq_tlv_node* child) {
  if (child == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  if (parent == nullptr || kq_tlv_is_constructed(parent->tag) == 0) return 14;
  child->parent = parent;
  child->next = nullptr;
  child->previous = parent->last_child;
  if (parent->last_child != nullptr) parent->last_child->next = child; else parent->first_child = child;
  parent->last_child = child;
  parent->child_count += 1;
  return KQ_STATUS_OK;
}

// Detaches the node together with its own subtree; a root is left as it is.
void kq_tlv_node_unlink(kq_tlv_node* node) {
  if (node == nullptr || node->parent == nullptr) return;
  kq_tlv_node* parent = node->parent;
  if (node->previous != nullptr) node->previous->next = node->next; else parent->first_child = node->next;
  if (node->next != nullptr) node->next->previous = node->previous; else parent->last_child = node->previous;
  parent->child_count -= 1;
  node->parent = node->next = node->previous = nullptr;
}

void kq_tlv_node_free(kq_tlv_node* node) {
  if (node == nullptr) return;
  // Detaching first keeps a surviving parent and siblings from pointing at freed memory.
  kq_tlv_node_unlink(node);
  // Iterative post-order walk, so deep trees cannot exhaust the stack.
  kq_tlv_node* current = node;
  while (current != nullptr) {
    if (current->first_child != nullptr) {
      current = current->first_child;
      continue;
    }
    kq_tlv_node* parent = current == node ? nullptr : current->parent;
    if (parent != nullptr) {
      // Popping the child off the list makes the next visit to the parent descend into the
      // following sibling, or free the parent once none is left. With children A and B the order
      // is A, B, parent.
      parent->first_child = current->next;
      if (current->next == nullptr) parent->last_child = nullptr;
    }
    kq_free(current);
    current = parent;
  }
}

namespace {

kq_status ParseChildren(kq_tlv_node* parent, const uint8_t* bytes, size_t size, uint32_t depth);

kq_status ParseNode(const uint8_t* bytes, size_t available, uint32_t depth, kq_tlv_node** out,
                    uint32_t* out_size) {
  kq_tlv_element element;
  uint32_t size = kq_tlv_parse_bounded(bytes, &element, available);
  if (size == 0) return KQ_STATUS_STAGE_ENCODING;
  kq_tlv_node* node = kq_tlv_node_create(element.tag, element.length, element.value);
  if (node == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  if (kq_tlv_is_constructed(element.tag) != 0) {
    // The root has depth 0, so a constructed node at depth 32 is refused even when empty, while a
    // primitive one there is accepted.
    kq_status status = depth >= KQ_TLV_MAX_DEPTH
                           ? KQ_STATUS_STAGE_ENCODING
                           : ParseChildren(node, element.value, element.length, depth + 1);
    if (status != KQ_STATUS_OK) {
      // Also releases the children attached before the failure, which is why ParseChildren returns
      // without cleaning up.
      kq_tlv_node_free(node);
      return status;
    }
  }
  *out = node;
  *out_size = size;
  return KQ_STATUS_OK;
}

kq_status ParseChildren(kq_tlv_node* parent, const uint8_t* bytes, size_t size, uint32_t depth) {
  size_t offset = 0;
  while (offset < size) {
    kq_tlv_node* child = nullptr;
    uint32_t used = 0;
    // Limiting each child to what remains of the parent's value means the children must fill it
    // exactly; a leftover partial element fails the parse.
    kq_status status = ParseNode(bytes + offset, size - offset, depth, &child, &used);
    if (status != KQ_STATUS_OK) return status;
    kq_tlv_node_append_child(parent, child);
    offset += used;
  }
  return KQ_STATUS_OK;
}

}  // namespace

kq_status kq_tlv_tree_parse(const uint8_t* bytes, size_t available, kq_tlv_node** out_root) {
  if (out_root == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  *out_root = nullptr;
  uint32_t used = 0;
  // The size used is dropped, so bytes after the first element are ignored.
  return ParseNode(bytes, available, 0, out_root, &used);
}

// Depth-first, parent before children. It also covers the later siblings of the node passed in,
// not just its subtree.
kq_tlv_node* kq_tlv_tree_find(kq_tlv_node* node, uint32_t tag) {
  for (; node != nullptr; node = node->next) {
    if (node->tag == tag) return node;
    kq_tlv_node* found = kq_tlv_tree_find(node->first_child, tag);
    if (found != nullptr) return found;
  }
  return nullptr;
}

// A constructed node's length is summed from its children on each call, so edits to the tree need
// no length updates.
uint32_t kq_tlv_node_content_length(const kq_tlv_node* node) {
  if (kq_tlv_is_constructed(node->tag) == 0) return node->length;
  uint32_t total = 0;
  for (const kq_tlv_node* child = node->first_child; child != nullptr; child = child->next) {
    total += kq_tlv_node_encoded_size(child);
  }
  return total;
}

// A primitive node with a one-byte tag and 3 value bytes takes 1 + 1 + 3 = 5; as the only child
// under a two-byte tag it gives 2 + 1 + 5 = 8.
uint32_t kq_tlv_node_encoded_size(const kq_tlv_node* node) {
  uint32_t content = kq_tlv_node_content_length(node);
  return kq_tlv_tag_size(node->tag) + kq_tlv_length_size(content) + content;
}

// Does no bounds checking: buffer must hold kq_tlv_node_encoded_size(node) bytes. The content
// length is needed up front because it precedes the children.
uint32_t kq_tlv_node_write(uint8_t* buffer, const kq_tlv_node* node) {
  uint32_t content = kq_tlv_node_content_length(node);
  uint32_t n = kq_tlv_write_tag(buffer, node->tag);
  n += kq_tlv_write_length(buffer + n, content);
  if (kq_tlv_is_constructed(node->tag) != 0) {
    for (const kq_tlv_node* child = node->first_child; child != nullptr; child = child->next) {
      n += kq_tlv_node_write(buffer + n, child);
    }
  } else if (node->length != 0) {
    std::memcpy(buffer + n, node->value, node->length);
    n += node->length;
  }
  return n;
}

kq_status kq_tlv_tree_serialise(const kq_tlv_node* node, uint8_t** out_buffer, uint32_t* out_size) {
  if (node == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  uint32_t size = kq_tlv_node_encoded_size(node);
  // Without out_buffer this is a pure size query. On success the caller owns the buffer; on
  // failure neither output is written.
  if (out_buffer != nullptr) {
    uint8_t* buffer = static_cast<uint8_t*>(kq_malloc(size));
    if (buffer == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    kq_tlv_node_write(buffer, node);
    *out_buffer = buffer;
  }
  if (out_size != nullptr) *out_size = size;
  return KQ_STATUS_OK;
}
