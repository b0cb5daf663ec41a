// Singular points of a print (cores, whorl centres and deltas) from the pixel orientation
// field of the extraction pipeline, with a direction for each, and their distribution into
// the core and delta lists of the minutiae set, from which the record writers take them.
// Orientation images hold undirected angles, 128 units per half turn (0..127); directions
// are byte angles (256 per turn). Integer-only; stateless; call from the library's single
// command thread.
#ifndef FINGERPRINT_MATCHER_IMAGE_SINGULAR_POINTS_H_
#define FINGERPRINT_MATCHER_IMAGE_SINGULAR_POINTS_H_

#include <cstdint>

enum : uint8_t {
  KQ_POINT_INCONSISTENT = 0,
  KQ_POINT_REGULAR = 1,
  KQ_POINT_CORE = 253,
  KQ_POINT_WHORL = 254,
  KQ_POINT_DELTA = 255,
};

struct kq_singular_candidate {
  uint32_t index;  // row * width + column
  uint8_t kind;    // KQ_POINT_CORE, KQ_POINT_WHORL or KQ_POINT_DELTA
  uint8_t direction;
};

// One point of a core or delta list.
struct kq_singular_point {
  uint16_t row;
  uint16_t column;
  uint8_t direction;
  uint8_t arms[2];  // deltas: the two further arm directions
  uint32_t valid;
};

constexpr uint32_t KQ_POINT_LIST_CAPACITY = 4;

// The core list or the delta list of the minutiae set.
struct kq_point_list {
  uint32_t enable;
  kq_singular_point entries[KQ_POINT_LIST_CAPACITY];
  uint8_t count;
};

// Class of the pixel at index from the Poincare sum over its eight neighbours.
uint8_t kq_orientation_poincare(const uint8_t* orientation, uint32_t width, uint32_t index);

// Candidates (at most maximum, the best quality first) where the quality exceeds 40 and the
// Poincare class is singular; neighbouring pixels of one point give one candidate. 0, or 9
// (count 0) when the row flags cannot be had.
uint32_t kq_singular_points_detect(const uint8_t* orientation, const uint8_t* quality,
                                   uint32_t height, uint32_t width,
                                   kq_singular_candidate* candidates, uint32_t* out_count,
                                   uint32_t maximum);

// Fills the lists (either may be null) with the first four cores or whorls and the first
// four deltas, in candidate order.
void kq_singular_points_to_lists(const kq_singular_candidate* candidates, uint32_t count,
                                 uint32_t width, kq_point_list* cores, kq_point_list* deltas);

#endif  // FINGERPRINT_MATCHER_IMAGE_SINGULAR_POINTS_H_
