// Format 79, the keypoint template: the writer (version 4) and the reader (versions 1 to 4)
// between a kq_vessa_keypoints set and bytes. Version 4 is big-endian: a 26-byte header
// (version, descriptor kind mask, columns, rows, the counts of classes 1 to 3, a 12-byte
// projection histogram) and the keypoints class by class, each x, y, orientation, strength
// (one byte each) and 16 bytes per descriptor kind of the mask. Coordinates must lie below
// 256. Statuses are internal stage codes (3 bad bytes, 9 no memory, 13 unsupported, 14 no
// bytes). Stateless; any thread.
#ifndef FINGERPRINT_MATCHER_VERIFY_VESSA_TEMPLATE_H_
#define FINGERPRINT_MATCHER_VERIFY_VESSA_TEMPLATE_H_

#include <cstdint>

#include "fingerprint/matcher/verify/vessa_keypoints.h"

enum : uint32_t { KQ_TEMPLATE_FORMAT_VESSA = 79 };

// Frees the set's records and clears it.
void kq_vessa_keypoints_clear(kq_vessa_keypoints* set);

// Writes the records of classes 1 to 3 (kq_malloc'ed bytes, the caller frees them with
// kq_free). 13 when the mask selects no descriptor kind, when a class holds more than 65535
// records or a written record lies at a coordinate of 256 or more; 9 when out of memory.
uint32_t kq_vessa_write(const kq_vessa_keypoints* set, uint8_t** out_bytes,
                        uint32_t* out_length);

// Reads bytes into set (cleared first; its records are kq_malloc'ed). With drop_class_1 the
// class-1 records are skipped; with 0 < maximum_count < total only the maximum_count
// strongest are kept, ordered by class.
uint32_t kq_vessa_read(const uint8_t* bytes, uint32_t length, kq_vessa_keypoints* set,
                       uint32_t drop_class_1, uint32_t maximum_count);

#endif  // FINGERPRINT_MATCHER_VERIFY_VESSA_TEMPLATE_H_
