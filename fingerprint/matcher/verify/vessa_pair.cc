/*
 * Compares two keypoint templates by summing the smaller of each pair of histogram bins, so no
 * alignment has to be found first. kq_vessa_pair_match reads both byte strings into sets, hands
 * them to kq_vessa_histogram_similarity and frees them again. The two transform functions stand
 * apart from that path and convert between a transform and the match kernel's record.
 */
#include "fingerprint/matcher/verify/vessa_pair.h"

#include <cstring>

#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/vessa_template.h"

uint32_t kq_vessa_keypoint_histogram(const kq_vessa_keypoint* keypoints, int32_t count,
                                     uint16_t histogram[16 * 32]) {
  memset(histogram, 0, sizeof(uint16_t) * 16 * 32);
  if (count < 1) return 0;
  for (int32_t i = 0; i < count; ++i) {
    // Adding half a bin rounds to the nearest of 16 directions and the modulo closes the circle:
    // orientation 250 gives 258 / 16 = 16, which is row 0, the same row as orientation 5.
    const uint32_t row = ((keypoints[i].orientation + 8u) / 16) % 16;
    const uint32_t column = ((keypoints[i].strength + 4u) / 8) % 32;
    uint16_t& bin = histogram[row * 32 + column];
    if (bin != 0xFFFF) ++bin;  // a 16-bit bin saturates rather than wraps
  }
  return static_cast<uint32_t>(count);
}

uint32_t kq_vessa_histogram_similarity(const kq_vessa_keypoints* a, const kq_vessa_keypoints* b,
                                       uint16_t out_values[2], uint8_t* out_count) {
  *out_count = 0;
  uint16_t ha[16 * 32], hb[16 * 32];
  kq_vessa_keypoint_histogram(a->keypoints, static_cast<int32_t>(a->count), ha);
  kq_vessa_keypoint_histogram(b->keypoints, static_cast<int32_t>(b->count), hb);
  uint32_t best = 0;
  // Turning a print adds the same amount to its orientations and so moves whole rows; the best of
  // the 16 row shifts stands in for the unknown rotation.
  for (uint32_t shift = 0; shift < 16; ++shift) {
    uint32_t sum = 0;
    for (uint32_t row = 0; row < 16; ++row) {
      const uint16_t* pa = ha + row * 32;
      const uint16_t* pb = hb + ((row + shift) % 16) * 32;
      for (uint32_t column = 0; column < 32; ++column) sum += pa[column] < pb[column] ? pa[column] : pb[column];
    }
    if (sum > best) best = sum;
  }
  out_values[0] = static_cast<uint16_t>(best > 0xFFFF ? 0xFFFF : best);
  *out_count = 1;
  uint32_t shared = 0;
  for (uint32_t i = 0; i < KQ_PROJECTION_BINS; ++i) {
    shared += a->projection[i] < b->projection[i] ? a->projection[i] : b->projection[i];
  }
  // Twelve one-byte bins sum to at most 12 * 255 = 3060, so this cast loses nothing, while the
  // histogram sum above needs its clamp.
  out_values[1] = static_cast<uint16_t>(shared);
  *out_count = 2;
  return KQ_STAGE_OK;
}

uint32_t kq_vessa_pair_match(const uint8_t* data_a, uint32_t length_a, const uint8_t* data_b,
                             uint32_t length_b, uint16_t out_values[2], uint8_t* out_count,
                             const kq_vessa_match_params* params) {
  *out_count = 0;
  const uint32_t skip = params->skip_class1 != 0;
  const uint32_t maximum = params->parser_param > 0 ? static_cast<uint32_t>(params->parser_param) : 0;
  kq_vessa_keypoints a, b;
  uint32_t status = kq_vessa_read(data_a, length_a, &a, skip, maximum);
  if (status != KQ_STAGE_OK) return status;
  status = kq_vessa_read(data_b, length_b, &b, skip, maximum);
  if (status != KQ_STAGE_OK) {
    // A failed read leaves b without records, so only a has something to free.
    kq_vessa_keypoints_clear(&a);
    return status;
  }
  kq_vessa_histogram_similarity(&a, &b, out_values, out_count);
  kq_vessa_keypoints_clear(&a);
  kq_vessa_keypoints_clear(&b);
  return KQ_STAGE_OK;
}

kq_vessa_transform* kq_vessa_transform_from(kq_vessa_transform* record,
                                            const kq_transform* transform) {
  // 16384 is 1.0 in Q14, so this record neither shifts nor turns.
  if (transform == nullptr) {
    *record = {0, 0, 16384, 0};
    return record;
  }
  int16_t x = 0, y = 0;
  uint8_t angle = 0;
  kq_transform_get(transform, &x, &y, &angle, 500);
  record->tx = x;
  record->ty = y;
  record->c = kq_cos_byte_q14(angle);
  record->s = kq_sin_byte_q14(angle);
  return record;
}

kq_transform* kq_vessa_transform_to(const kq_vessa_transform* record) {
  const uint32_t angle = kq_atan2_trunc_byte(record->s, record->c);
  return kq_transform_create(static_cast<int16_t>(record->tx), static_cast<int16_t>(record->ty),
                             angle, 500);
}
