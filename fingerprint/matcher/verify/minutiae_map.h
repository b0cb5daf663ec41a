// The minutiae-map matcher of the spectral verifier: compares the compact card minutiae of
// two templates through local neighbourhoods. The first template becomes a minutiae map
// (its working minutiae and, per minutia, up to 24 neighbours by relative angle and
// index); every minutia of the second template is tested against the map minutiae with
// its own neighbour list, pairs whose neighbourhoods agree get neighbour links, strong
// pairs pass hints on, the best pair seeds a growth through consistent links, and the
// score rewards matched minutiae and links and punishes geometric errors. Also yields the
// rotation and translation of the first template onto the second and a block of match
// statistics. Card bytes are untrusted. Fixed buffers; single-threaded.
#ifndef FINGERPRINT_MATCHER_VERIFY_MINUTIAE_MAP_H_
#define FINGERPRINT_MATCHER_VERIFY_MINUTIAE_MAP_H_

#include <cstddef>
#include <cstdint>

#include "fingerprint/matcher/core/status.h"

constexpr uint32_t KQ_MINUTIAE_MAP_BYTES = 2370;
constexpr uint32_t KQ_MINUTIAE_MAP_HEAD_BYTES = 258;
constexpr uint32_t KQ_MINUTIAE_MAP_RECORD_BYTES = 33;
constexpr uint32_t KQ_MINUTIAE_MAP_MAX_MINUTIAE = 64;
constexpr uint32_t KQ_MINUTIAE_MAP_MAX_NEIGHBOURS = 24;
constexpr uint32_t KQ_MINUTIAE_MAP_MAX_LINKS = 614;
// The work area the matcher reserves; the map build needs at least 1026 bytes of it.
constexpr uint32_t KQ_MINUTIAE_MAP_WORK_BYTES = 2064;
constexpr uint32_t KQ_MINUTIAE_MAP_BUILD_WORK_BYTES = 1026;

// The result block: score, capacity (the caller presets 10), status (1 while being
// filled, 9 once filled) and eight statistics.
constexpr uint32_t KQ_MINUTIAE_MAP_RESULT_VALUES = 11;

struct kq_minutiae_alignment {
  uint8_t angle;  // 256ths of a turn
  int16_t x;      // card units
  int16_t y;
};

// Mode bits of kq_minutiae_map_match and kq_minutiae_map_compare.
enum : uint8_t {
  KQ_MINUTIAE_MAP_ALL_ROTATIONS = 1,  // initial rotation tolerance 128 instead of 32
  KQ_MINUTIAE_MAP_FILL_RESULT = 2,
};

// Writes length bytes at buffer + offset unless that passes 2370 bytes: 0, or 1 without
// copying.
uint32_t kq_buffer_put_bounded(uint8_t* buffer, uint32_t offset, const uint8_t* source,
                               uint32_t length);
typedef uint32_t (*kq_buffer_writer)(uint8_t* buffer, uint32_t offset, const uint8_t* source,
                                     uint32_t length);

// Builds the map of a card into out (capacity bytes) through writer. Returns 0 with
// *out_length = 258 + 33 n; 26 (and *out_length 2370) when capacity is below 2370; 25 when
// the work area is below 1026 bytes; the card reader's status; 27 when the writer fails.
uint32_t kq_minutiae_map_build(uint8_t* work, uint32_t work_size, const uint8_t* card,
                               uint32_t card_size, uint8_t* out, uint16_t capacity,
                               uint16_t* out_length, kq_buffer_writer writer);

// Compares a map with a second card. result (11 values) and alignment are optional; with a
// decision pointer the security level (1..12) decides. Returns 0; 14 for a level outside
// 1..12 with a decision wanted; 25 when the work area is below 2048 bytes; 28 for an
// inconsistent map; the card reader's status for the second card.
uint32_t kq_minutiae_map_compare(uint8_t* work, uint32_t work_size, const uint8_t* map,
                                 const uint8_t* second, uint32_t second_size, uint16_t* result,
                                 uint8_t level, uint8_t* decision,
                                 kq_minutiae_alignment* alignment, uint8_t mode);

// Reserves the work area and the map, builds the map of first and compares it with second.
// Returns the first non-zero status of the two steps, or 9 when the buffers cannot be had.
uint32_t kq_minutiae_map_match(const uint8_t* first, uint32_t first_size, const uint8_t* second,
                               uint32_t second_size, uint16_t* result, uint8_t level,
                               uint8_t* decision, kq_minutiae_alignment* alignment,
                               uint8_t mode);

// The decision threshold of security level 1..12 (0 for others).
uint16_t kq_minutiae_map_threshold(uint32_t level);

// Cost of a neighbour correspondence from its distance, relative-angle and angle-difference
// errors (the angles as signed bytes): 4 d^2 + 2 rho^2 + beta^2.
uint32_t kq_minutiae_neighbour_cost(int32_t d, int32_t rho, int32_t beta);

// When the larger magnitude M of (a, b) exceeds 255, scales both by 255 / M (rounded).
void kq_vector_clamp255(int32_t* a, int32_t* b);

#endif  // FINGERPRINT_MATCHER_VERIFY_MINUTIAE_MAP_H_
