// Spectral sections come from stored templates: expanding them must stay inside the given
// bytes for every option, hand out a buffer of the stated length only on success, and the
// small-value decoder must never write past the count it was asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/spectral_section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  auto* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(bytes, data, size);
  const uint8_t extra4[4] = {1, 2, 3, 4};
  const uint8_t extra_byte = 5;
  for (uint32_t option = 0; option < 8; ++option) {
    uint8_t* out = nullptr;
    uint16_t length = 0;
    uint16_t rows = 0, columns = 0;
    const kq_status status = kq_spectral_section_expand(
        bytes, size, &out, &length, nullptr, nullptr, &rows, &columns, option & 1,
        (option & 2) != 0 ? &extra_byte : nullptr, (option & 4) != 0 ? extra4 : nullptr);
    if (status == 0) {
      if (out == nullptr || length < 10 + 2 * size_t{rows} * columns) std::abort();
      // Touch every byte so that a short allocation shows.
      volatile uint8_t sum = 0;
      for (uint16_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + out[i]);
      (void)sum;
    } else if (out != nullptr) {
      std::abort();
    }
    kq_free(out);
  }
  const int32_t wanted = size > 0 ? bytes[0] : 0;
  auto* values = static_cast<int8_t*>(std::malloc(wanted > 0 ? wanted : 1));
  int32_t decoded = 0;
  kq_small_values_decode(bytes, size, wanted, values, &decoded);
  if (decoded < 0 || decoded > (wanted > 0 ? wanted : 0)) std::abort();
  std::free(values);
  std::free(bytes);
  return 0;
}
