// Operations on the minutiae of compact card templates (BER-TLV, biometric data template
// 7F2E): reading and selecting them as working minutiae, the neighbourhood measure that
// flags close opposite or parallel pairs, and the recognition of the built-in test
// template. Template bytes are untrusted: every lookup is bounded by the given length.
// Stateless; call from the library's single command thread.
#ifndef FINGERPRINT_MATCHER_IMAGE_CARD_MINUTIAE_H_
#define FINGERPRINT_MATCHER_IMAGE_CARD_MINUTIAE_H_

#include <cstddef>
#include <cstdint>

// Working minutia: two coordinates, the angle in 256ths of a turn, the quality (240 when
// the template carries none).
struct kq_card_minutia {
  uint8_t c0;
  uint8_t c1;
  uint8_t angle;
  uint8_t quality;
};

constexpr uint32_t KQ_CARD_MAX_MINUTIAE = 128;
constexpr uint32_t KQ_CARD_SCRATCH_BYTES = 768;

// Reads up to 128 minutiae; when there are more than limit, duplicates, minutiae outside
// the central window and those with the closest partners are dropped until limit remain.
// out must hold min(limit, 128) records. 0, or 4 without a minutiae object or with an
// inconsistent quality object (outputs untouched).
uint32_t kq_card_read_minutiae(const uint8_t* bytes, size_t length, uint32_t limit,
                               uint8_t* scratch, kq_card_minutia* out, uint8_t* out_count,
                               uint8_t* out_has_quality);

// One byte per minutia: 255 without a close partner, else the smallest distance to a facing
// opposite one, or 20 more than that to a near parallel one.
void kq_minutiae_pair_distances(const kq_card_minutia* minutiae, uint32_t n, uint8_t* out);

// 1 when the template holds exactly the built-in test template's 32 minutiae.
uint32_t kq_card_is_test_template(const uint8_t* bytes, size_t length);

#endif  // FINGERPRINT_MATCHER_IMAGE_CARD_MINUTIAE_H_
