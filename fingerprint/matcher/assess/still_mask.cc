/*
 * Marks the pixels that stay nearly the same between two frames and numbers the connected areas of
 * such a mask. Both mask builders preprocess private copies of the frames, threshold the absolute
 * difference into 255 or 0, and then remove thinly supported pixels in place. The labeller is a
 * separate step that flood-fills a finished mask through a queue. The mask is zeroed first and its
 * outermost rows and columns are not set, which lets the cleaning read eight neighbours without
 * bounds tests.
 */
#include "fingerprint/matcher/assess/still_mask.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/image/box_filter.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

// Offsets as {row, column}, covering the eight surrounding pixels.
constexpr int32_t kNeighbours[8][2] = {{0, 1},  {1, 1},   {1, 0},  {1, -1},
                                       {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

// Preprocessed copies of both frames; false (nothing allocated) when out of memory.
bool PreprocessedCopies(const uint8_t* a, const uint8_t* b, uint32_t w, uint32_t h,
                        uint8_t** out_a, uint8_t** out_b) {
  // An empty image still requests one byte, so a null result means failure whatever the size.
  const size_t n = static_cast<size_t>(w) * h;
  *out_a = static_cast<uint8_t*>(kq_malloc(n ? n : 1));
  *out_b = static_cast<uint8_t*>(kq_malloc(n ? n : 1));
  if (*out_a == nullptr || *out_b == nullptr) {
    kq_free(*out_a);
    kq_free(*out_b);
    return false;
  }
  memcpy(*out_a, a, n);
  memcpy(*out_b, b, n);
  // One frame preprocessed and the other not would look like motion everywhere.
  if (kq_chip_preprocess_image_checked(*out_a, static_cast<uint16_t>(w),
                                       static_cast<uint16_t>(h)) != KQ_STAGE_OK ||
      kq_chip_preprocess_image_checked(*out_b, static_cast<uint16_t>(w),
                                       static_cast<uint16_t>(h)) != KQ_STAGE_OK) {
    kq_free(*out_a);
    kq_free(*out_b);
    return false;
  }
  return true;
}

int32_t Difference(const uint8_t* a, const uint8_t* b, size_t i) {
  int32_t d = int32_t{b[i]} - a[i];
  return d < 0 ? -d : d;
}

}  // namespace

// Bounds are inclusive and must stay one pixel inside the mask, as the neighbours are read
// unchecked. A pixel survives with at least three non-zero neighbours: a 2 x 2 block stays, while
// a line one pixel wide is erased.
void kq_mask_clean(uint8_t* mask, uint32_t w, uint32_t r0, uint32_t r1, uint32_t c0,
                   uint32_t c1) {
  for (uint32_t r = r0; r <= r1; ++r) {
    for (uint32_t c = c0; c <= c1; ++c) {
      uint8_t* p = mask + static_cast<size_t>(r) * w + c;
      uint32_t zeros = 0;
      for (const auto& o : kNeighbours) zeros += p[o[0] * static_cast<int64_t>(w) + o[1]] == 0;
      // Clearing in place affects the pixels visited afterwards, so erosion can run on to the
      // right and downward within one call.
      if (zeros > 5) *p = 0;
    }
  }
}

uint32_t kq_still_mask(const uint8_t* a, const uint8_t* b, uint32_t w, uint32_t h,
                       uint8_t* out_mask) {
  const size_t n = static_cast<size_t>(w) * h;
  memset(out_mask, 0, n);
  // Smaller frames have no interior, and h - 2 or w - 2 below could wrap around. The zeroed mask
  // is the result.
  if (w < 3 || h < 3) return 0;
  uint8_t *pa, *pb;
  // A failure of the preprocessing is reported in the same way as a failed allocation; the mask is
  // then all zero.
  if (!PreprocessedCopies(a, b, w, h, &pa, &pb)) return KQ_STAGE_OUT_OF_MEMORY;
  for (uint32_t r = 1; r + 1 < h; ++r) {
    for (uint32_t c = 1; c + 1 < w; ++c) {
      const size_t i = static_cast<size_t>(r) * w + c;
      // A preprocessed difference of 6 is still, 7 is not. The 255 test reads the caller's
      // original frames, since the copies have been changed.
      out_mask[i] = Difference(pa, pb, i) <= 6 && a[i] != 255 && b[i] != 255 ? 255 : 0;
    }
  }
  kq_mask_clean(out_mask, w, 1, h - 2, 1, w - 2);
  kq_free(pa);
  kq_free(pb);
  return 0;
}

uint32_t kq_still_mask_in_box(const uint8_t* a, const uint8_t* b, uint32_t w, uint32_t h,
                              uint32_t ymin, uint32_t ymax, uint32_t xmin, uint32_t xmax,
                              uint8_t* out_mask) {
  const size_t n = static_cast<size_t>(w) * h;
  memset(out_mask, 0, n);
  if (w < 3 || h < 3) return 0;
  // The box is clipped to the interior, so it never reaches past the frame.
  const uint32_t r0 = ymin < 1 ? 1 : ymin, r1 = ymax > h - 2 ? h - 2 : ymax;
  const uint32_t c0 = xmin < 1 ? 1 : xmin, c1 = xmax > w - 2 ? w - 2 : xmax;
  // A box that lies outside the interior or is inverted gives an empty mask and success.
  if (r0 > r1 || c0 > c1) return 0;
  uint8_t *pa, *pb;
  if (!PreprocessedCopies(a, b, w, h, &pa, &pb)) return KQ_STAGE_OUT_OF_MEMORY;
  for (uint32_t r = r0; r <= r1; ++r) {
    for (uint32_t c = c0; c <= c1; ++c) {
      const size_t i = static_cast<size_t>(r) * w + c;
      // This variant accepts differences up to 10 and does not exclude pixels of value 255.
      out_mask[i] = Difference(pa, pb, i) <= 10 ? 255 : 0;
    }
  }
  // Cleaning stays one pixel inside the box, where the zeros beyond its edge would count against
  // the pixels. For ymin = 10 and ymax = 20 in a tall frame, rows 10 to 20 are marked and rows 11
  // to 19 cleaned. Where the box reaches past the frame, the interior is the limit; a box two rows
  // high is not cleaned.
  const uint32_t cr0 = ymin + 1 > 1 ? ymin + 1 : 1, cr1 = ymax >= 1 && ymax - 1 < h - 2 ? ymax - 1 : h - 2;
  const uint32_t cc0 = xmin + 1 > 1 ? xmin + 1 : 1, cc1 = xmax >= 1 && xmax - 1 < w - 2 ? xmax - 1 : w - 2;
  if (cr0 <= cr1 && cc0 <= cc1) kq_mask_clean(out_mask, w, cr0, cr1, cc0, cc1);
  kq_free(pa);
  kq_free(pb);
  return 0;
}

uint32_t kq_label_components(const uint8_t* mask, uint32_t w, uint32_t h, uint32_t* labels) {
  uint32_t count = 0;
  // The status is dropped, so running out of memory looks the same as a mask without components.
  kq_label_components_checked(mask, w, h, labels, &count);
  return count;
}

// The caller must zero the labels first: a non-zero entry counts as already labelled and is
// skipped. Components are 8-connected areas of value 255, numbered from 1 in the row order of
// their first interior pixel.
uint32_t kq_label_components_checked(const uint8_t* mask, uint32_t w, uint32_t h,
                                     uint32_t* labels, uint32_t* out_count) {
  *out_count = 0;
  if (w < 3 || h < 3) return KQ_STAGE_OK;
  const int64_t total = int64_t{w} * h;
  kq_pair_list queue = {nullptr, nullptr, 0};
  uint32_t k = 0;
  bool failed = false;
  // Labels and queues every unlabelled set neighbour of index i; false when a queue node
  // cannot be allocated.
  auto spread = [&](int64_t i, uint32_t label) {
    for (const auto& o : kNeighbours) {
      const int64_t j = i + o[0] * int64_t{w} + o[1];
      if (j < 1 || j >= total || mask[j] != 255 || labels[j] != 0) continue;
      // Labelling before queueing keeps a pixel from entering the queue twice.
      labels[j] = label;
      const uint32_t before = queue.count;
      kq_pair_list_push_back(&queue, labels + j, static_cast<uintptr_t>(j));
      // An unchanged count is how a failed push is recognised.
      if (queue.count == before) return false;
    }
    return true;
  };
  for (uint32_t r = 1; r + 1 < h && !failed; ++r) {
    for (uint32_t c = 1; c + 1 < w && !failed; ++c) {
      const int64_t start = int64_t{r} * w + c;
      if (mask[start] != 255 || labels[start] != 0) continue;
      labels[start] = ++k;
      failed = !spread(start, k);
      // The queue is emptied before the scan goes on, so one label covers the whole area reached
      // from its start pixel.
      while (!failed && queue.count > 0) {
        uintptr_t index = 0;
        kq_pair_list_pop_front(&queue, &index);
        labels[index] = k;
        failed = !spread(static_cast<int64_t>(index), k);
      }
    }
  }
  if (failed) {
    // Out of memory: no components, and no partial labels left behind.
    while (queue.count > 0) kq_pair_list_pop_front(&queue, nullptr);
    memset(labels, 0, static_cast<size_t>(total) * sizeof(uint32_t));
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  *out_count = k;
  return KQ_STAGE_OK;
}
