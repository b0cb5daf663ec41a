// A self-contained minutiae extractor for a thinned two-level ridge image (0 = skeleton,
// 255 = background) restricted by a region's row spans, a builder of per-minutia neighbour
// lists, and the small integer and image utilities they use. Library facilities for callers
// that want minutiae straight from a skeleton; nothing here allocates or keeps state between
// calls, so every function may be called from any thread on its own buffers.
#ifndef FINGERPRINT_MATCHER_ASSESS_SPAN_MINUTIAE_H_
#define FINGERPRINT_MATCHER_ASSESS_SPAN_MINUTIAE_H_

#include <cstdint>

#include "fingerprint/matcher/assess/region_mask.h"
#include "fingerprint/matcher/core/status.h"

constexpr uint32_t KQ_SPAN_MAX_CANDIDATES = 45;
constexpr uint32_t KQ_SPAN_MAX_MINUTIAE = 20;
constexpr uint32_t KQ_SPAN_MINUTIA_SAMPLES = 76;
constexpr uint32_t KQ_MAX_NEIGHBOURS = 30;

enum : uint8_t { KQ_SPAN_INVALID = 0, KQ_SPAN_ENDING = 1, KQ_SPAN_BIFURCATION = 2 };
// Candidate flag: the traced ridge is shorter than 11 pixels.
constexpr uint8_t KQ_SPAN_SHORT_RIDGE = 1;

struct kq_span_candidate {  // 8 bytes
  int16_t x;
  int16_t y;
  uint8_t direction;  // 256 steps per turn
  uint8_t ridge_length;
  uint8_t flags;
  uint8_t type;
};

struct kq_span_minutia {  // 84 bytes
  int16_t x;
  int16_t y;
  uint16_t direction;  // 256 steps per turn
  uint16_t type;
  // Orientation codes averaged in 7 x 7 windows at 4 circles of 19 points around the
  // minutia (radii 6, 10, 14 and 18, starting at its direction); 0xFF where none is known.
  uint8_t samples[KQ_SPAN_MINUTIA_SAMPLES];
};

struct kq_span_minutiae_block {
  uint16_t width;
  uint16_t height;
  uint16_t count;
  uint16_t reserved;
  kq_span_minutia minutiae[KQ_SPAN_MAX_MINUTIAE];
};

struct kq_neighbour_list {  // 122 bytes
  uint16_t count;
  uint8_t distance[KQ_MAX_NEIGHBOURS];
  int16_t angle[KQ_MAX_NEIGHBOURS];
  uint8_t index[KQ_MAX_NEIGHBOURS];
};

// Minutiae of the skeleton inside the spans into out (filled first with 0xFF, then width,
// height, count and records). orientation: codes 0..126 (127 none) per pixel, as made by
// kq_orientation_map. Mode 0 keeps candidates 6 pixels inside their span, any other mode 5.
// Joining facing endings draws the connecting line into skeleton. Returns 1; 0 (out
// untouched) for null buffers or a size outside 3..255 per side or above 25,600 pixels.
uint32_t kq_skeleton_minutiae(uint8_t* skeleton, uint32_t width, uint32_t height,
                              const uint8_t* orientation, const kq_span* spans, uint32_t mode,
                              kq_span_minutiae_block* out);

// For each of count minutiae (at most 255), the other minutiae within max_distance, sorted by
// distance, of which the leading ones within keep_distance go to lists_out. lists_work holds
// count lists. Returns 2 for null buffers or more than 255 minutiae, else 0.
kq_status kq_minutia_neighbours(const kq_span_minutia* minutiae, uint32_t count,
                                kq_neighbour_list* lists_out, uint32_t keep_distance,
                                kq_neighbour_list* lists_work, uint32_t max_distance);

// 1024 sin and cos of a 2 pi / 255.
int32_t kq_sin255(int32_t a);
int32_t kq_cos255(int32_t a);
// Direction of (b, a) in 256 steps per turn.
uint8_t kq_atan2_64(int32_t a, int32_t b);
uint32_t kq_isqrt_newton(uint32_t n);

// pdf_out[v] = share of pixels of value v. counts_work: 256 counts. 2 for null or empty input.
kq_status kq_histogram_pdf(const uint8_t* pixels, uint32_t width, uint32_t height, float* pdf_out,
                           uint32_t* counts_work);
// Truncated mean of the samples every step pixels within radius of each pixel. 2 for null
// buffers, an empty image or step 0.
kq_status kq_strided_local_mean(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                uint32_t radius, uint32_t step);
// Bilinear resize with the corner pixels of both grids aligned. 2 for null or empty input.
kq_status kq_img_resize_bilinear(const uint8_t* src, uint32_t src_width, uint32_t src_height,
                                 uint8_t* dst, uint32_t dst_width, uint32_t dst_height);

#endif  // FINGERPRINT_MATCHER_ASSESS_SPAN_MINUTIAE_H_
