// Stored multi-templates and probe templates are untrusted: updating and verifying with any
// bytes, through every catalogue variant, must fail cleanly or give a multi-template that
// unpacks again, and must leave nothing allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/templates/multitemplate.h"

// The first four bytes choose the catalogue variant, the probe type, the far_level and where the
// rest divides into a stored multi-template and a probe. One algorithm object updates the
// multi-template and then verifies the probe, and everything is released before the live block
// count is compared with the one at entry.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 16)) return 0;
  kq_alloc_stats before;
  kq_alloc_get_stats(&before);
  const kq_variant_entry& entry = kq_variant_catalogue[data[0] % KQ_VARIANT_COUNT];
  const uint32_t probe_type = data[1];
  const uint32_t far_level = data[2] % 29;
  // Byte 3 scales the cut over the payload: with size 104, a value of 51 gives 4 + 51 * 100 / 255
  // = 24, so 20 bytes are packed and 80 go to the probe. 0 and 255 leave one side empty.
  const size_t split = 4 + (data[3] * (size - 4)) / 255;
  kq_algorithm* alg = entry.descriptor->create(nullptr);
  if (alg == nullptr) std::abort();
  kq_template* packed = kq_template_create(80, data + 4, static_cast<uint32_t>(split - 4));
  kq_template* probe = kq_template_create(probe_type, data + split, static_cast<uint32_t>(size - split));
  if (packed != nullptr && probe != nullptr) {
    kq_template* probes[1] = {probe};
    kq_template* updated = nullptr;
    if (kq_algorithm_update_multitemplate(alg, packed, probes, 1, &updated) == KQ_STATUS_OK && updated != nullptr) {
      kq_multitemplate* mt = nullptr;
      if (kq_multitemplate_unpack(updated, &mt) != KQ_STATUS_OK) std::abort();
      kq_multitemplate_destroy(mt);
    }
    kq_template_delete(updated);
    // The candidate is the original packed template, not updated, which is already deleted.
    kq_template* candidates[1] = {packed};
    uint32_t decision = 0;
    kq_transform* transform = nullptr;
    int32_t candidate_index = -1;
    int32_t entry_index = -1;
    kq_algorithm_verify(alg, candidates, 1, probe, far_level, &decision, &transform, &candidate_index,
                        &entry_index);
    kq_transform_release(transform);
  }
  kq_template_delete(probe);
  kq_template_delete(packed);
  kq_algorithm_delete(alg);
  kq_alloc_stats after;
  kq_alloc_get_stats(&after);
  if (after.live_blocks != before.live_blocks) std::abort();
  return 0;
}
