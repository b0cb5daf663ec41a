// Binary keypoint descriptors. Each of the three descriptor kinds is served by a constant
// method table: the extractor computes a kind's 128-bit descriptor of every keypoint through
// it, the format-79 writer and reader move descriptors with get and set, and the match kernel
// packs a set's descriptors into one aligned block and measures Hamming distances. Status
// values are internal stage codes (9 no memory, 33 unaligned descriptor arrays). Stateless;
// any thread, one call per keypoint set at a time.
#ifndef FINGERPRINT_MATCHER_VERIFY_DESCRIPTORS_H_
#define FINGERPRINT_MATCHER_VERIFY_DESCRIPTORS_H_

#include <cstdint>

#include "fingerprint/matcher/verify/vessa_keypoints.h"

enum : uint32_t { KQ_STAGE_UNALIGNED = 33 };

struct kq_descriptor_methods {
  // Fills this kind's descriptor of every keypoint from the image (rows x columns).
  uint32_t (*compute)(kq_vessa_keypoints* set, const uint8_t* pixels, uint32_t rows,
                      uint32_t columns);
  // Bytes per descriptor: 16.
  uint32_t (*size)(void);
  // Copies this kind's 16 bytes of the record to destination; 0.
  uint32_t (*get)(const kq_vessa_keypoint* keypoint, uint8_t* destination);
  // Copies 16 bytes from source into the record; the second argument is ignored; 0.
  uint32_t (*set)(const uint8_t* source, const void* unused, kq_vessa_keypoint* keypoint);
  // output[k] = Hamming distance of A[i] and B[j + k], k < count, over the descriptor arrays
  // of two packed blocks (kq_descriptor_packed_array); 33 when either is not 16-byte aligned.
  uint32_t (*distance)(uint32_t i, uint32_t j, int32_t count, const uint8_t* a,
                       const uint8_t* b, uint8_t* output);
  // One block of (n + 1) x 16 bytes (kq_malloc; the caller frees it with kq_free) holding this
  // kind's descriptors of the set, in set order, from its first 16-byte-aligned address; 9
  // when out of memory.
  uint32_t (*pack)(const kq_vessa_keypoints* set, uint8_t** out_block);
};

extern const kq_descriptor_methods kq_descriptor_methods_gradient;  // kind 0, mask 0x1
extern const kq_descriptor_methods kq_descriptor_methods_pairs;     // kind 1, mask 0x2
extern const kq_descriptor_methods kq_descriptor_methods_texture;   // kind 2, mask 0x4

// The tables of the kinds in mask, in kind order (higher bits ignored); returns their count.
uint32_t kq_descriptor_select(uint32_t mask, const kq_descriptor_methods* out_tables[3]);

// The first 16-byte-aligned address inside a packed block.
const uint8_t* kq_descriptor_packed_array(const uint8_t* block);

// Direction (integer arctangent of the Sobel gradients, 1/256 turn) and magnitude (integer
// square root of gx^2 + gy^2) maps of rows x columns pixels, each kq_malloc'ed; 9 when out of
// memory (nothing allocated then).
uint32_t kq_desc_gradient_maps(const uint8_t* pixels, uint32_t rows, uint32_t columns,
                               uint8_t** out_direction, uint8_t** out_magnitude);

uint32_t kq_desc_gradient_compute(kq_vessa_keypoints* set, const uint8_t* pixels,
                                  uint32_t rows, uint32_t columns);
uint32_t kq_desc_pairs_compute(kq_vessa_keypoints* set, const uint8_t* pixels, uint32_t rows,
                               uint32_t columns);
uint32_t kq_desc_texture_compute(kq_vessa_keypoints* set, const uint8_t* pixels,
                                 uint32_t rows, uint32_t columns);

#endif  // FINGERPRINT_MATCHER_VERIFY_DESCRIPTORS_H_
