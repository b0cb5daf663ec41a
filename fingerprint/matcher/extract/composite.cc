#include "fingerprint/matcher/extract/composite.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"

namespace {

constexpr uint32_t kCardTag = 0x7F2E;
constexpr uint32_t kOlderCompositeTag = 0xE1;
constexpr uint32_t kCardMinutiaeTag = 0xA1;
constexpr uint32_t kCardSectionsTag = 0xA2;
constexpr uint32_t kCardDirectTag = 0x82;
constexpr kq_status kCardNotFound = 4;
constexpr kq_status kNoSections = 14;
constexpr uint32_t kSpectralTag = 0xC1;
constexpr uint32_t kImageTag = 0xC2;
constexpr uint32_t kImageSizeTag = 0xC3;
constexpr uint32_t kImageSizeMinBytes = 5;
constexpr uint32_t kImageRecordHeaderBytes = 15;
constexpr uint16_t kImageRecordResolution = 500;

// Looks tag up among the elements of value; absent (or malformed) leaves out empty.
void FindChild(const kq_tlv_element& parent, uint32_t tag, kq_tlv_element* out) {
  *out = kq_tlv_element{};
  kq_tlv_element found{};
  if (parent.value != nullptr && kq_tlv_find(parent.value, parent.length, tag, &found) != 0) {
    *out = found;
  }
}

// The card element itself: true when card holds a 7F2E element within length.
bool ParseCard(const uint8_t* card, uint32_t length, kq_tlv_element* out) {
  *out = kq_tlv_element{};
  return card != nullptr && kq_tlv_parse_checked(card, out, length) != 0 && out->tag == kCardTag;
}

}  // namespace

kq_status kq_composite_split(const uint8_t* bytes, uint32_t length, kq_tlv_element* out_card,
                             kq_tlv_element* out_c1, kq_tlv_element* out_c2,
                             kq_tlv_element* out_c3) {
  kq_tlv_element card{}, c1{}, c2{}, c3{};
  kq_tlv_element outer{};
  kq_status status = KQ_STATUS_STAGE_ENCODING;
  if (bytes != nullptr && kq_tlv_parse_checked(bytes, &outer, length) == length && length != 0) {
    if (outer.tag == kCardTag) {
      card = outer;
      kq_tlv_element sections{};
      FindChild(card, kCardSectionsTag, &sections);
      FindChild(sections, kSpectralTag, &c1);
      FindChild(sections, kImageTag, &c2);
      FindChild(sections, kImageSizeTag, &c3);
      status = KQ_STATUS_OK;
    } else if (outer.tag == kOlderCompositeTag) {
      FindChild(outer, kCardTag, &card);
      FindChild(outer, kSpectralTag, &c1);
      FindChild(outer, kImageTag, &c2);
      FindChild(outer, kImageSizeTag, &c3);
      status = KQ_STATUS_OK;
    }
  }
  if (status != KQ_STATUS_OK) card = c1 = c2 = c3 = kq_tlv_element{};
  if (out_card != nullptr) *out_card = card;
  if (out_c1 != nullptr) *out_c1 = c1;
  if (out_c2 != nullptr) *out_c2 = c2;
  if (out_c3 != nullptr) *out_c3 = c3;
  return status;
}

kq_status kq_image_size_read(const uint8_t* value, uint32_t length, uint16_t* out_rows,
                             uint16_t* out_columns, uint8_t* out_extra) {
  if (value == nullptr || length < kImageSizeMinBytes || value[0] != 1) {
    return KQ_STATUS_STAGE_ENCODING;
  }
  if (out_rows != nullptr) *out_rows = static_cast<uint16_t>(value[1] | (value[2] << 8));
  if (out_columns != nullptr) *out_columns = static_cast<uint16_t>(value[3] | (value[4] << 8));
  if (out_extra != nullptr) *out_extra = length > kImageSizeMinBytes ? value[5] : 0;
  return KQ_STATUS_OK;
}

uint32_t kq_card_is_tlv(const uint8_t* bytes, uint32_t length) {
  return bytes != nullptr && length >= 2 && bytes[0] == 0x7F && bytes[1] == 0x2E ? 1 : 0;
}

kq_status kq_card_find(const uint8_t* card, uint32_t length, uint32_t under_a1, uint32_t tag,
                       kq_tlv_element* out) {
  kq_tlv_element root{};
  if (!ParseCard(card, length, &root)) return kCardNotFound;
  kq_tlv_element found{};
  if (tag == kCardDirectTag || under_a1 != 0) {
    FindChild(root, tag, &found);
    if (found.value != nullptr) {
      *out = found;
      return KQ_STATUS_OK;
    }
  }
  kq_tlv_element group{};
  FindChild(root, under_a1 != 0 ? kCardMinutiaeTag : kCardSectionsTag, &group);
  FindChild(group, tag, &found);
  if (found.value == nullptr) return kCardNotFound;
  *out = found;
  return KQ_STATUS_OK;
}

kq_status kq_card_find_path(const uint8_t* card, uint32_t length, const uint16_t* tags,
                            uint32_t depth, kq_tlv_element* out) {
  kq_tlv_element root{};
  if (!ParseCard(card, length, &root) || (depth != 0 && tags == nullptr)) return kCardNotFound;
  kq_tlv_element found{};
  if (depth == 0) {
    *out = root;
    return KQ_STATUS_OK;
  }
  if (kq_tlv_find_path(root.value, root.length, tags, depth, &found) == 0) return kCardNotFound;
  *out = found;
  return KQ_STATUS_OK;
}

kq_status kq_card_add_element(const uint8_t* templ, uint32_t length, uint32_t tag,
                              uint32_t value_length, const uint8_t* value, uint8_t** out,
                              uint32_t* out_length) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || (value == nullptr && value_length != 0)) return KQ_STATUS_INVALID_ARGUMENT;
  if (kq_tlv_is_constructed(tag) != 0) return KQ_STATUS_INVALID_ARGUMENT;
  if (templ == nullptr) return KQ_STATUS_STAGE_ENCODING;
  kq_tlv_node* root = nullptr;
  kq_status status = kq_tlv_tree_parse(templ, length, &root);
  if (status != KQ_STATUS_OK) return status;
  kq_tlv_node* sections = root->first_child;
  while (sections != nullptr && sections->tag != kCardSectionsTag) sections = sections->next;
  if (sections == nullptr) {
    status = kNoSections;
  } else {
    status = kq_tlv_node_append_child(sections, kq_tlv_node_create(tag, value_length, value));
  }
  uint32_t size = 0;
  if (status == KQ_STATUS_OK) status = kq_tlv_tree_serialise(root, out, &size);
  if (status == KQ_STATUS_OK && out_length != nullptr) *out_length = size;
  kq_tlv_node_free(root);
  return status;
}

kq_status kq_image_record_build(const uint8_t* pixels, uint16_t rows, uint16_t columns,
                                uint8_t impression_type, uint8_t** out, uint32_t* out_length) {
  if (out != nullptr) *out = nullptr;
  const size_t pixel_count = size_t{rows} * columns;
  if (out == nullptr || (pixels == nullptr && pixel_count != 0)) return KQ_STATUS_INVALID_ARGUMENT;
  const size_t size = kImageRecordHeaderBytes + pixel_count;
  uint8_t* record = static_cast<uint8_t*>(kq_malloc(size));
  if (record == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  const uint8_t header[kImageRecordHeaderBytes] = {
      'K', 'Q', 'I', 'T', 0, 1,
      static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(rows),
      static_cast<uint8_t>(columns >> 8), static_cast<uint8_t>(columns),
      static_cast<uint8_t>(kImageRecordResolution >> 8), static_cast<uint8_t>(kImageRecordResolution),
      static_cast<uint8_t>(kImageRecordResolution >> 8), static_cast<uint8_t>(kImageRecordResolution),
      impression_type};
  std::memcpy(record, header, kImageRecordHeaderBytes);
  if (pixel_count != 0) std::memcpy(record + kImageRecordHeaderBytes, pixels, pixel_count);
  *out = record;
  if (out_length != nullptr) *out_length = static_cast<uint32_t>(size);
  return KQ_STATUS_OK;
}
