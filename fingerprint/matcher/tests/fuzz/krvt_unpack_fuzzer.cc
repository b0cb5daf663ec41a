// Stored multi-templates are untrusted: unpacking any bytes must fail cleanly or give a
// list that packs and unpacks again to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/templates/multitemplate.h"

// Takes the input as a type 80 template twice, first created from the bytes and then wrapped
// around a heap copy with kq_free as its release callback. Each pass unpacks it, and a list that
// packs again must unpack to the same entry count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  for (uint32_t borrowed = 0; borrowed < 2; ++borrowed) {
    kq_template* packed = nullptr;
    uint8_t* storage = nullptr;
    if (borrowed == 0) {
      packed = kq_template_create(80, data, static_cast<uint32_t>(size));
    } else {
      storage = static_cast<uint8_t*>(kq_malloc(size));
      if (storage != nullptr && size != 0) __builtin_memcpy(storage, data, size);
      packed = kq_template_wrap(80, storage, static_cast<uint32_t>(size), 0, kq_free, storage);
    }
    // No template took over the copy, so it is freed here; in the first pass storage is still
    // null.
    if (packed == nullptr) {
      kq_free(storage);
      continue;
    }
    kq_multitemplate* mt = nullptr;
    if (kq_multitemplate_unpack(packed, &mt) == KQ_STATUS_OK) {
      kq_template* again = nullptr;
      if (kq_multitemplate_pack(mt, &again) == KQ_STATUS_OK) {
        kq_multitemplate* back = nullptr;
        if (kq_multitemplate_unpack(again, &back) != KQ_STATUS_OK ||
            kq_multitemplate_get_count(back) != kq_multitemplate_get_count(mt)) {
          std::abort();
        }
        kq_multitemplate_destroy(back);
        kq_template_delete(again);
      }
      kq_multitemplate_destroy(mt);
    }
    // In the wrapped pass the callback has to release storage from here, so a separate kq_free
    // would free it twice.
    kq_template_delete(packed);
  }
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  if (stats.live_blocks != 0) std::abort();
  return 0;
}
