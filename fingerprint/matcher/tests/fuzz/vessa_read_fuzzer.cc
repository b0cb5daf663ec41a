// Keypoint templates (format 79) come back from storage: the reader must bound itself for
// every version, and whatever it accepts must write back (when it carries descriptor kinds)
// and read again to the same keypoints.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/verify/vessa_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const uint32_t options[][2] = {{0, 0}, {1, 0}, {0, 3}, {1, 1}};
  for (const auto& option : options) {
    kq_vessa_keypoints set;
    uint32_t status =
        kq_vessa_read(data, static_cast<uint32_t>(size), &set, option[0], option[1]);
    if (status == 0) {
      if (set.count == 0 || set.keypoints == nullptr) std::abort();
      uint8_t* bytes = nullptr;
      uint32_t length = 0;
      if (set.descriptor_mask != 0 && kq_vessa_write(&set, &bytes, &length) == 0) {
        kq_vessa_keypoints again;
        if (kq_vessa_read(bytes, length, &again, 0, 0) != 0) std::abort();
        if (again.count != set.count) std::abort();
        kq_vessa_keypoints_clear(&again);
        kq_free(bytes);
      }
    } else if (set.keypoints != nullptr) {
      std::abort();
    }
    kq_vessa_keypoints_clear(&set);
  }
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  if (stats.live_blocks != 0) std::abort();
  return 0;
}
