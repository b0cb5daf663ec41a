// The in-memory keypoint set of the keypoint (vessa) family: where each keypoint lies, its
// orientation, strength and class, and up to three 128-bit descriptors. The extractor fills a
// set, the format-79 writer and reader move it to and from bytes, and the match kernel reads
// it. Plain data; one thread at a time per set.
#ifndef FINGERPRINT_MATCHER_VERIFY_VESSA_KEYPOINTS_H_
#define FINGERPRINT_MATCHER_VERIFY_VESSA_KEYPOINTS_H_

#include <cstdint>

enum : uint32_t {
  KQ_DESCRIPTOR_KINDS = 3,
  KQ_DESCRIPTOR_BYTES = 16,
  KQ_PROJECTION_BINS = 12,
};

struct kq_vessa_keypoint {
  uint16_t x;            // column
  uint16_t y;            // row
  uint8_t orientation;   // 1/256 turn
  uint8_t strength;
  uint8_t keypoint_class;  // 1, 2 or 3
  // Kind 0 (also the bit pattern of the older template versions), kind 1, kind 2.
  uint8_t descriptors[KQ_DESCRIPTOR_KINDS][KQ_DESCRIPTOR_BYTES];
};

struct kq_vessa_keypoints {
  uint16_t columns;
  uint16_t rows;
  uint32_t class_counts[4];
  uint32_t descriptor_mask;  // bit k = descriptor kind k
  uint32_t count;
  kq_vessa_keypoint* keypoints;  // count records, owned by the set (kq_malloc)
  uint8_t projection[KQ_PROJECTION_BINS];
};

#endif  // FINGERPRINT_MATCHER_VERIFY_VESSA_KEYPOINTS_H_
