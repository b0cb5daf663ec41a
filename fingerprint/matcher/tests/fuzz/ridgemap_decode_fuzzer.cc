// Format-77 data comes from stored templates: decoding must stay inside the data for any
// bytes, and a map it accepts must code again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/verify/ridgemap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  kq_ridgemap* map = nullptr;
  const uint32_t status = kq_ridgemap_decode(data, size, &map);
  if ((status == 0) != (map != nullptr)) std::abort();
  if (map != nullptr) {
    kq_ridgemap_params params;
    kq_ridgemap_default_params(&params);
    uint8_t* coded = nullptr;
    uint16_t length = 0;
    if (kq_ridgemap_encode(map, &coded, &length, &params) != 0) std::abort();
    kq_ridgemap* again = nullptr;
    if (kq_ridgemap_decode(coded, length, &again) != 0) std::abort();
    for (uint32_t i = 0; i < uint32_t{map->rows} * map->cols; ++i) {
      if (again->cells[7 * i + KQ_RIDGEMAP_VALID] != (map->cells[7 * i + KQ_RIDGEMAP_VALID] != 0)) std::abort();
    }
    kq_ridgemap_delete(again);
    kq_free(coded);
    kq_ridgemap_delete(map);
  }
  return 0;
}
