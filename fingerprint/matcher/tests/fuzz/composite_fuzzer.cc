// Composite templates and cards come from storage: taking them apart, looking elements up,
// adding one, converting a card (or a composite's card) into a minutiae record and back,
// and rebuilding a card with its quality element must stay inside the given bytes, and
// every part handed back must lie within them. The same bytes also go in as an FMR record
// to be turned into a card.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/card_record.h"
#include "fingerprint/matcher/extract/composite.h"

namespace {

void CheckInside(const kq_tlv_element& e, const uint8_t* bytes, size_t size) {
  if (e.value == nullptr) return;
  if (e.value < bytes || e.value + e.length > bytes + size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  auto* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(bytes, data, size);
  const uint32_t length = static_cast<uint32_t>(size);
  kq_tlv_element card{}, c1{}, c2{}, c3{};
  if (kq_composite_split(bytes, length, &card, &c1, &c2, &c3) == 0) {
    for (const kq_tlv_element* e : {&card, &c1, &c2, &c3}) CheckInside(*e, bytes, size);
    uint16_t rows = 0, columns = 0;
    uint8_t extra = 0;
    if (c3.value != nullptr) kq_image_size_read(c3.value, c3.length, &rows, &columns, &extra);
  }
  for (uint32_t tag : {0x82u, 0x90u, 0x81u, 0xC1u, 0x94u}) {
    for (uint32_t under_a1 : {0u, 1u}) {
      kq_tlv_element found{};
      if (kq_card_find(bytes, length, under_a1, tag, &found) == 0) CheckInside(found, bytes, size);
    }
  }
  const uint8_t value[4] = {1, 2, 3, 4};
  uint8_t* out = nullptr;
  uint32_t out_length = 0;
  const kq_status status = kq_card_add_element(bytes, length, 0xC8, 4, value, &out, &out_length);
  if ((status == 0) != (out != nullptr)) std::abort();
  kq_free(out);

  kq_minutiae_record record{};
  if (kq_composite_to_record(bytes, length, &record) == 0 && record.count > KQ_MAX_MINUTIAE) {
    std::abort();
  }
  if (kq_card_to_record(bytes, length, &record) == 0) {
    uint8_t* card = static_cast<uint8_t*>(kq_malloc(length));
    if (card != nullptr) {
      std::memcpy(card, bytes, length);
      uint32_t card_length = 0;
      if (kq_card_add_quality(&card, length, &record, &card_length) == 0 &&
          kq_card_to_record(card, card_length, &record) != 0) {
        std::abort();  // the rebuilt card keeps its minutiae
      }
      kq_free(card);
    }
  }
  for (uint32_t limit : {0u, 30u, 255u}) {
    uint8_t* card = nullptr;
    uint32_t card_length = 0;
    if (kq_card_from_fmr(bytes, length, limit, &card, &card_length) == 0) {
      kq_minutiae_record back{};
      if (kq_card_to_record(card, card_length, &back) != 0 || back.count > limit) std::abort();
    }
    kq_free(card);
  }
  std::free(bytes);
  return 0;
}
