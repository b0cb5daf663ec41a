// The pipeline on small random images and option words: whatever the pixels and flags, it
// must stay inside its buffers, return a status, report minutiae inside the image and give
// every block back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/pipeline.h"

// Builds an image of 16 to 111 pixels a side and a set of options from the input, runs the
// pipeline once and checks the minutiae positions on success. The first four bytes give the size,
// flags and enables; the rest fill the image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t rows = 16 + data[0] % 96, columns = 16 + data[1] % 96;
  const uint32_t flags = (static_cast<uint32_t>(data[2]) << 8) & 0xF800;
  const uint32_t enables = data[3];
  data += 4;
  size -= 4;
  const size_t pixels = static_cast<size_t>(rows) * columns;
  auto* image = static_cast<uint8_t*>(kq_malloc(pixels));
  if (image == nullptr) return 0;
  // A short payload repeats over the image; an empty one gives flat 128 and avoids a modulo by
  // zero.
  for (size_t i = 0; i < pixels; ++i) image[i] = size > 0 ? data[i % size] : 128;
  kq_extract_context* set = kq_extract_context_create();
  set->options = flags;
  set->record.maximum_count = 255;
  set->orientation_map.enable = enables & 3;
  set->frequency_map.enable = (enables >> 2) & 3;
  set->cores.enable = enables & 16;
  set->ridge_image.enable = enables & 32;
  set->zonal_quality.enable = enables & 64;
  const uint32_t status = kq_pipeline_run(image, rows, columns, set);
  // With KQ_PIPELINE_OWN_PIXELS the pipeline has to free the image, whatever its status, so
  // freeing it here would be a second release.
  if ((flags & KQ_PIPELINE_OWN_PIXELS) == 0) kq_free(image);
  if (status == 0) {
    // With KQ_PIPELINE_HALF the limits double: 40 columns allow x up to 79.
    const uint32_t s = (flags & KQ_PIPELINE_HALF) ? 2 : 1;
    for (uint32_t i = 0; i < set->record.count; ++i) {
      const kq_minutia& m = set->record.minutiae[i];
      if (m.x < 0 || m.y < 0 || static_cast<uint32_t>(m.x) >= columns * s ||
          static_cast<uint32_t>(m.y) >= rows * s) {
        std::abort();
      }
    }
  }
  kq_extract_context_release(set);
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  if (stats.live_blocks != 0) std::abort();
  return 0;
}
