// The keypoint match kernel: compares two keypoint templates of format 79 and gives one
// 16-bit similarity and the rigid transform from template A onto template B. Putative pairs
// come from summed descriptor Hamming distances, a seeded consensus search picks a rotation
// and translation, inliers are collected by descriptor pairs or by geometry, refined by least
// squares and scored against the keypoints both prints can share. Integer-only and
// deterministic. Statuses are internal stage codes (9 no memory, 13 descriptor kinds missing
// or no putative pair, a reader status for unreadable bytes). Stateless; any thread.
#ifndef FINGERPRINT_MATCHER_VERIFY_VESSA_MATCH_H_
#define FINGERPRINT_MATCHER_VERIFY_VESSA_MATCH_H_

#include <cstdint>

// A point (x, y) of A maps to X = (x c - y s) / 2^14 + tx, Y = (x s + y c) / 2^14 + ty.
struct kq_vessa_transform {
  int32_t tx;
  int32_t ty;
  int32_t c;  // Q14 cosine
  int32_t s;  // Q14 sine
};

struct kq_vessa_match_params {
  int32_t skip_class1;        // class-1 keypoints are not loaded
  int32_t no_overlap_count;   // score against the keypoint totals
  int32_t alignment_inliers;  // inliers by geometry after the consensus step
  int32_t parser_param;       // maximum keypoint count passed to the reader (0: all)
  int32_t max_hypotheses;
  int32_t unused;
  int32_t descriptor_mask;    // descriptor kinds to compare
};

// Consensus draws at most this many pairs of putative correspondences.
enum : uint32_t { KQ_VESSA_MAX_DRAWS = 4000 };

// On success *out_scores is one kq_malloc'ed value (the caller frees it with kq_free),
// *out_count is 1 and transform holds the result; transform is read as the starting
// alignment. The transform may hold the consensus result after a later failure.
uint32_t kq_vessa_match(const uint8_t* data_a, uint32_t length_a, const uint8_t* data_b,
                        uint32_t length_b, uint16_t** out_scores, uint32_t* out_count,
                        kq_vessa_transform* transform, const kq_vessa_match_params* params);

#endif  // FINGERPRINT_MATCHER_VERIFY_VESSA_MATCH_H_
