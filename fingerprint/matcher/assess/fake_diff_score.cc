/*
 * Measures how much of the picture holds still between frames by building 0/255 masks, labelling
 * their connected components and adding up the sizes of the larger ones. The three-frame score
 * first combines the still masks of all three pairs; if that area misses the threshold, it boxes
 * the largest region bright in every frame and takes the best single pair inside the box. The
 * two-frame score has one stage, on preprocessed copies. Work buffers are reused between stages,
 * so the order of steps matters.
 */
#include "fingerprint/matcher/assess/fake_diff_score.h"

#include <cstring>

#include "fingerprint/matcher/assess/still_mask.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/ta_services.h"
#include "fingerprint/matcher/image/box_filter.h"

namespace {

constexpr uint32_t kSmallestCounted = 10;
// In place over the interior: more than 5 of 8 zero neighbours makes 0.
void CleanInterior(uint8_t* mask, uint32_t w, uint32_t h) {
  // A side below 3 has no interior, and with a side of 1 the unsigned h - 2 or w - 2 would wrap
  // around.
  if (w >= 3 && h >= 3) kq_mask_clean(mask, w, 1, h - 2, 1, w - 2);
}

// Labels into a fresh map; *out_counts[label] holds each component's pixels. False when out
// of memory (nothing kept).
bool Label(const uint8_t* mask, uint32_t w, uint32_t h, uint32_t** out_labels,
           uint32_t** out_counts, uint32_t* out_k) {
  const size_t n = static_cast<size_t>(w) * h;
  uint32_t* labels = static_cast<uint32_t*>(kq_calloc(n ? n : 1, sizeof(uint32_t)));
  if (labels == nullptr) return false;
  uint32_t k = 0;
  if (kq_label_components_checked(mask, w, h, labels, &k) != KQ_STAGE_OK) {
    kq_free(labels);
    return false;
  }
  // One slot more than k because label 0 is the background; the zero fill matters, since the loop
  // below only increments.
  uint32_t* counts = static_cast<uint32_t*>(kq_calloc(k + 1, sizeof(uint32_t)));
  if (counts == nullptr) {
    kq_free(labels);
    return false;
  }
  // A label above k is counted as background, which keeps the index within the k + 1 slots.
  for (size_t i = 0; i < n; ++i) ++counts[labels[i] <= k ? labels[i] : 0];
  *out_labels = labels;
  *out_counts = counts;
  *out_k = k;
  // From here the caller owns both arrays and must release them with kq_free.
  return true;
}

bool ComponentArea(const uint8_t* mask, uint32_t w, uint32_t h, uint32_t* out_area) {
  *out_area = 0;
  uint32_t *labels = nullptr, *counts = nullptr, k = 0;
  if (!Label(mask, w, h, &labels, &counts, &k)) return false;
  // Starts at 1 to leave out the background. Components of 10, 11 and 30 pixels give 41, as 10 is
  // not above the limit.
  for (uint32_t l = 1; l <= k; ++l) {
    if (counts[l] > kSmallestCounted) *out_area += counts[l];
  }
  kq_free(labels);
  kq_free(counts);
  return true;
}

// All working buffers of one score, released on every path.
struct Work {
  // Null from the start, so the destructor never meets an unset pointer when Allocate stops early
  // or fills only three slots. Pass Work by reference: a copy would free the same buffers twice.
  uint8_t* masks[4] = {};
  ~Work() {
    for (uint8_t* m : masks) kq_free(m);
  }
  bool Allocate(size_t n, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      masks[i] = static_cast<uint8_t*>(kq_malloc(n ? n : 1));
      if (masks[i] == nullptr) return false;
    }
    return true;
  }
};

uint32_t BrightRegionScore(const uint8_t* const frames[3], uint32_t w, uint32_t h, Work& work) {
  const size_t n = static_cast<size_t>(w) * h;
  // Overwrites the first stage's combined mask, whose area has been taken by then.
  uint8_t* bright = work.masks[3];
  for (size_t i = 0; i < n; ++i) {
    bright[i] = frames[0][i] > 150 && frames[1][i] > 150 && frames[2][i] > 150 ? 255 : 0;
  }
  CleanInterior(bright, w, h);
  bool any = false;
  for (size_t i = 0; i < n && !any; ++i) any = bright[i] == 255;
  if (!any) return 0;
  // Labelling takes neighbours by linear offsets, so column w - 1 touches column 0 of the
  // next row: the border is cleared first, as the still masks' is, so that regions at the
  // left and right edges do not join through the row ends into one component.
  for (uint32_t c = 0; c < w; ++c) bright[c] = bright[(h - 1) * static_cast<size_t>(w) + c] = 0;
  for (uint32_t r = 0; r < h; ++r) bright[r * static_cast<size_t>(w)] = bright[r * static_cast<size_t>(w) + w - 1] = 0;
  uint32_t *labels = nullptr, *counts = nullptr, k = 0;
  if (!Label(bright, w, h, &labels, &counts, &k)) return 0;  // out of memory: not fake
  if (k > 0) {
    uint32_t largest = 1;
    for (uint32_t l = 2; l <= k; ++l) {
      // Strictly greater, so among equal sizes the lowest label wins.
      if (counts[l] > counts[largest]) largest = l;
    }
    for (size_t i = 0; i < n; ++i) {
      if (labels[i] != largest) bright[i] = 0;
    }
  }
  kq_free(labels);
  kq_free(counts);
  // The limits start reversed so that the first bright pixel sets all four; they are inclusive.
  uint32_t xmin = w - 1, xmax = 0, ymin = h - 1, ymax = 0;
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; ++c) {
      if (bright[r * static_cast<size_t>(w) + c] != 255) continue;
      xmin = c < xmin ? c : xmin;
      xmax = c > xmax ? c : xmax;
      ymin = r < ymin ? r : ymin;
      ymax = r > ymax ? r : ymax;
    }
  }
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  uint32_t best = 0;
  for (const auto& p : pairs) {
    uint32_t area = 0;
    if (kq_still_mask_in_box(frames[p[0]], frames[p[1]], w, h, ymin, ymax, xmin, xmax,
                             work.masks[0]) != KQ_STAGE_OK ||
        !ComponentArea(work.masks[0], w, h, &area)) {
      return 0;  // out of memory: not fake
    }
    // Keeps the best pair instead of asking for stillness in all three: areas of 40, 90 and 60
    // give 90.
    best = area > best ? area : best;
  }
  return best;
}

}  // namespace

uint32_t kq_component_area(const uint8_t* mask, uint32_t w, uint32_t h) {
  uint32_t area = 0;
  ComponentArea(mask, w, h, &area);
  return area;
}

uint32_t kq_fake_diff_score(const uint8_t* frame0, const uint8_t* frame1, const uint8_t* frame2,
                            int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || !frame0 || !frame1 || !frame2) return 0;
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  const size_t n = static_cast<size_t>(w) * h;
  Work work;
  if (!work.Allocate(n, 4)) return 0;
  const uint8_t* const frames[3] = {frame0, frame1, frame2};
  if (kq_still_mask(frame0, frame1, w, h, work.masks[0]) != KQ_STAGE_OK ||
      kq_still_mask(frame0, frame2, w, h, work.masks[1]) != KQ_STAGE_OK ||
      kq_still_mask(frame1, frame2, w, h, work.masks[2]) != KQ_STAGE_OK) {
    return 0;
  }
  for (size_t i = 0; i < n; ++i) {
    const bool still = work.masks[0][i] == 255 && work.masks[1][i] == 255 && work.masks[2][i] == 255;
    work.masks[3][i] = still ? 255 : 0;
  }
  uint32_t a1 = 0;
  if (!ComponentArea(work.masks[3], w, h, &a1)) return 0;
  // With a threshold of 0 this holds even for a1 = 0, so the bright-region stage is not reached.
  if (a1 >= fp_anti_tape_crack_threshold()) return a1;
  return BrightRegionScore(frames, w, h, work);
}

uint32_t kq_fake_diff_score_pair(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width,
                                 int32_t height) {
  if (width <= 0 || height <= 0 || !frame_a || !frame_b) return 0;
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  const size_t n = static_cast<size_t>(w) * h;
  Work work;
  if (!work.Allocate(n, 3)) return 0;
  uint8_t *pa = work.masks[0], *pb = work.masks[1], *mask = work.masks[2];
  // Preprocessing works in place, so it gets copies; the saturation test below still needs the raw
  // frame values.
  memcpy(pa, frame_a, n);
  memcpy(pb, frame_b, n);
  if (kq_chip_preprocess_image_checked(pa, w, h) != KQ_STAGE_OK ||
      kq_chip_preprocess_image_checked(pb, w, h) != KQ_STAGE_OK) {
    return 0;
  }
  for (size_t i = 0; i < n; ++i) {
    // Signed, so both directions are tested: preprocessed values 100 and 106 count as still, 100
    // and 107 do not.
    const int32_t d = int32_t{pb[i]} - pa[i];
    mask[i] = frame_a[i] <= 230 && frame_b[i] <= 230 && d <= 6 && d >= -6 ? 255 : 0;
  }
  CleanInterior(mask, w, h);
  uint32_t area = 0;
  return ComponentArea(mask, w, h, &area) ? area : 0;
}
