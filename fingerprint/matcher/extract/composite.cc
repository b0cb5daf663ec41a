#include "fingerprint/matcher/extract/composite.h"

namespace {

constexpr uint32_t kCardTag = 0x7F2E;
constexpr uint32_t kOlderCompositeTag = 0xE1;
constexpr uint32_t kCardSectionsTag = 0xA2;
constexpr uint32_t kSpectralTag = 0xC1;
constexpr uint32_t kImageTag = 0xC2;
constexpr uint32_t kImageSizeTag = 0xC3;
constexpr uint32_t kImageSizeMinBytes = 5;

// Looks tag up among the elements of value; absent (or malformed) leaves out empty.
void FindChild(const kq_tlv_element& parent, uint32_t tag, kq_tlv_element* out) {
  *out = kq_tlv_element{};
  kq_tlv_element found{};
  if (parent.value != nullptr && kq_tlv_find(parent.value, parent.length, tag, &found) != 0) {
    *out = found;
  }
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
