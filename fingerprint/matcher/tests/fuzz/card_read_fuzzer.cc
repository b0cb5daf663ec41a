// Compact card templates come from outside: reading their minutiae must stay inside the
// given bytes for every limit, never return more than the limit or 128, and the test
// template check must stay bounded too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fingerprint/matcher/image/card_minutiae.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  auto* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(bytes, data, size);
  uint8_t scratch[KQ_CARD_SCRATCH_BYTES];
  kq_card_minutia out[KQ_CARD_MAX_MINUTIAE];
  for (uint32_t limit : {0u, 1u, 30u, 48u, 128u, 255u}) {
    uint8_t count = 0, has_quality = 0;
    if (kq_card_read_minutiae(bytes, size, limit, scratch, out, &count, &has_quality) != 0) {
      continue;
    }
    if (count > KQ_CARD_MAX_MINUTIAE || (limit < KQ_CARD_MAX_MINUTIAE && count > limit)) {
      std::abort();
    }
    if (has_quality > 1) std::abort();
  }
  kq_card_is_test_template(bytes, size);
  std::free(bytes);
  return 0;
}
