// Tagged containers come back from storage: every reader must bound itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/templates/container.h"

// Wraps the whole input as a template of types 84, 67 and 78 in turn, then parses, queries, strips
// and merges each one. Call results are freed at once, so the final allocation count exposes a
// leak.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const uint32_t types[] = {84, 67, 78};
  for (uint32_t type : types) {
    kq_template* t = kq_template_create(type, data, static_cast<uint32_t>(size));
    if (t == nullptr) continue;
    kq_free(kq_container_parse(t));
    const uint32_t formats[] = {2, 66, 67, 77, 78, 79, 81, 83, 85, 1};
    for (uint32_t format : formats) {
      const uint8_t* out = nullptr;
      uint32_t length = 0;
      if (kq_template_get_format_data(t, format, &out, &length) == KQ_STATUS_OK && length != 0) {
        if (out < data && out < t->data) std::abort();
        // Volatile keeps both end reads in the build, so a length past the buffer shows; a length
        // of 0 would wrap length - 1.
        volatile uint8_t first = out[0];
        volatile uint8_t last = out[length - 1];
        (void)first;
        (void)last;
      }
      kq_container_has(t, format);
      // The result is deleted separately from t, which stays in use for the next format.
      kq_template_delete(kq_container_remove(t, format, nullptr, nullptr));
    }
    kq_container_is_empty(t);
    kq_template* plain = kq_template_create(79, "p", 1);
    kq_template_delete(kq_template_merge(t, plain));
    kq_template_delete(plain);
    kq_template_delete(t);
  }
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  if (stats.live_blocks != 0) std::abort();
  return 0;
}
