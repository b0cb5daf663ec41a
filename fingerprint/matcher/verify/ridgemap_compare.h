// Comparison of two ridge maps (format 77): starting from a carried-over alignment, a
// bounded search over rotations and block translations of the first map (A) against the
// second (B), with rendered rotations cached by angle and fractional offset and a ring of
// recently visited poses, then 27 features of how the two maps agree at the final pose.
// Template data is untrusted and decoded within its length. Integer arithmetic;
// single-threaded.
#ifndef FINGERPRINT_MATCHER_VERIFY_RIDGEMAP_COMPARE_H_
#define FINGERPRINT_MATCHER_VERIFY_RIDGEMAP_COMPARE_H_

#include <cstddef>
#include <cstdint>

#include "fingerprint/matcher/verify/ridgemap.h"

constexpr uint8_t KQ_RIDGEMAP_FEATURES = 27;
constexpr uint32_t KQ_RIDGEMAP_CACHE_ENTRIES = 32;
constexpr uint32_t KQ_RIDGEMAP_RING = 16;

struct kq_ridgemap_match_params {
  int16_t min_separation;
  int16_t coherence_tolerance;
  int16_t strength_tolerance;
  int16_t max_rotation;  // 1/512 turn
  int16_t max_shift;     // 1/32 block
  int16_t frame_scale;   // 1/256 of the larger side of map A
  int16_t min_overlap;
  int16_t frequency_tolerance;
  int16_t orientation_tolerance;
  int16_t separation_tolerance;
  int16_t contrast_tolerance;
};

struct kq_ridgemap_alignment {
  uint8_t angle;  // 256 steps per turn
  int32_t x;
  int32_t y;
};

struct kq_ridgemap_pose {
  int32_t theta;  // 1/512 turn
  int32_t tx;     // 1/32 block, along the columns
  int32_t ty;     // along the rows
  int32_t score;
  int32_t count;
};

struct kq_ridgemap_image {
  uint8_t* pixels;  // {orientation, frequency} per pixel
  uint32_t rows;
  uint32_t cols;
  uint32_t stride;
};

struct kq_ridgemap_box {
  int32_t x0, y0, x1, y1;
};

// Renderings of map A by rotation and fractional offset, first in, first out: capacity 32,
// the most recent entry first. The header, its entries and all their pixels are one
// allocation (kq_ridgemap_cache_create, released by kq_ridgemap_cache_delete).
struct kq_ridgemap_cache_entry {
  int32_t fx, fy, theta;  // key: tx mod 32, ty mod 32 (0 .. 31) and the rotation
  uint32_t in_use;
  kq_ridgemap_image image;  // side x side
  kq_ridgemap_box box;
};

struct kq_ridgemap_cache {
  uint32_t capacity;
  uint32_t hits;
  uint32_t misses;
  kq_ridgemap_cache_entry* entries[KQ_RIDGEMAP_CACHE_ENTRIES];
};

kq_ridgemap_match_params kq_ridgemap_default_match_params(void);

// Returns 0 with 27 features and the refined alignment; 13 for missing or wrong arguments
// (a count other than 27, negative tolerances or limits, frequency x orientation tolerance
// above 461, a frame_scale outside 0 to 512) or maps of different block sizes; the
// decoder's status; 9 without memory.
uint32_t kq_ridgemap_compare(const uint8_t* data_a, size_t length_a, const uint8_t* data_b,
                             size_t length_b, int16_t* features, uint8_t* count,
                             kq_ridgemap_alignment* alignment, const kq_ridgemap_match_params* params);

void kq_ridgemap_pose_matrix(const kq_ridgemap_pose* pose, uint32_t source_rows, uint32_t source_cols,
                             uint32_t frame_rows, uint32_t frame_cols, int32_t* m);
void kq_ridgemap_render(const kq_ridgemap* map, kq_ridgemap_image* image, const kq_ridgemap_pose* pose,
                        kq_ridgemap_box* box);
void kq_ridgemap_overlap_score(const kq_ridgemap_image* b, const kq_ridgemap_box* box_b,
                               const kq_ridgemap_image* a, const kq_ridgemap_box* box_a,
                               kq_ridgemap_pose* pose);
// The largest side of a cache's renderings: twice the largest map side (255 blocks), the
// frame that the largest frame_scale (512) gives the largest map.
constexpr uint32_t KQ_RIDGEMAP_MAX_FRAME_SIDE = 510;

// A cache of square renderings of the given side, no entry in use; null without memory or
// for a side above KQ_RIDGEMAP_MAX_FRAME_SIDE, whose 32 renderings would be sized past what
// a 32-bit target can address.
kq_ridgemap_cache* kq_ridgemap_cache_create(uint32_t side);
void kq_ridgemap_cache_delete(kq_ridgemap_cache* cache);  // null is accepted
// The entry holding map A rendered for the pose's rotation and fractional offset: a hit is
// counted and returned in place; a miss is counted, reuses the last entry, moved to the
// front, and renders into it.
const kq_ridgemap_cache_entry* kq_ridgemap_cache_get(const kq_ridgemap* a, kq_ridgemap_cache* cache,
                                                     const kq_ridgemap_pose* pose);
uint32_t kq_ridgemap_pose_in_range(const kq_ridgemap_pose* candidate, const kq_ridgemap_pose* start,
                                   int32_t max_shift, int32_t max_rotation);

struct kq_ridgemap_ring {
  int32_t keys[KQ_RIDGEMAP_RING];
  uint32_t next;
};
uint32_t kq_ridgemap_pose_seen(const kq_ridgemap_pose* candidate, const kq_ridgemap_pose* start,
                               kq_ridgemap_ring* ring);

// The 27 features of map A under pose against map B (zero below min_overlap pairs).
void kq_ridgemap_features(const kq_ridgemap* a, const kq_ridgemap* b, const kq_ridgemap_pose* pose,
                          const kq_ridgemap_match_params* params, int16_t* features);
uint16_t kq_histogram_median(const uint32_t* histogram22);

#endif  // FINGERPRINT_MATCHER_VERIFY_RIDGEMAP_COMPARE_H_
