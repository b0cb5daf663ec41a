// Alignment-free comparison of two keypoint templates (a 16 x 32 histogram of the keypoints'
// orientation and strength bytes, matched under every cyclic shift of the orientation axis,
// and the intersection of their projection histograms), and the conversion between the
// library's reference-counted transforms and the match kernel's transform record.
// Stateless; any thread.
#ifndef FINGERPRINT_MATCHER_VERIFY_VESSA_PAIR_H_
#define FINGERPRINT_MATCHER_VERIFY_VESSA_PAIR_H_

#include <cstdint>

#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/verify/vessa_keypoints.h"
#include "fingerprint/matcher/verify/vessa_match.h"

enum : uint32_t { KQ_VESSA_HISTOGRAM_ROWS = 16, KQ_VESSA_HISTOGRAM_COLUMNS = 32 };

// Reads both templates (skip_class1 and parser_param of params) and writes the two values of
// kq_vessa_histogram_similarity; 0 or the reader's status.
uint32_t kq_vessa_pair_match(const uint8_t* data_a, uint32_t length_a, const uint8_t* data_b,
                             uint32_t length_b, uint16_t out_values[2], uint8_t* out_count,
                             const kq_vessa_match_params* params);
// Value 0: the best shifted histogram intersection; value 1: the projection intersection.
uint32_t kq_vessa_histogram_similarity(const kq_vessa_keypoints* a, const kq_vessa_keypoints* b,
                                       uint16_t out_values[2], uint8_t* out_count);
// Row (orientation + 8) / 16 mod 16, column (strength + 4) / 8 mod 32; returns count (0 when
// it is below 1).
uint32_t kq_vessa_keypoint_histogram(const kq_vessa_keypoint* keypoints, int32_t count,
                                     uint16_t histogram[16 * 32]);

// The record of a transform at 500 dpi; the identity without one.
kq_vessa_transform* kq_vessa_transform_from(kq_vessa_transform* record,
                                            const kq_transform* transform);
// A new transform at 500 dpi (16-bit translation); null when out of memory.
kq_transform* kq_vessa_transform_to(const kq_vessa_transform* record);

#endif  // FINGERPRINT_MATCHER_VERIFY_VESSA_PAIR_H_
