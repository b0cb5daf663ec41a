// Small operations on FMR minutiae records (magic "FMR", big-endian fields): telling the
// two supported versions apart, finding the extended data block behind the minutiae and an
// area in it by type, changing its total length, rescaling minutia positions in place, and
// the encoder of the 2- and 3-bit prefix code for small signed values. Record bytes are
// untrusted: every operation that reads them takes the available length and checks each
// offset it derives from header bytes. Stateless; call from the library's command thread.
#ifndef FINGERPRINT_MATCHER_EXTRACT_FMR_RECORD_H_
#define FINGERPRINT_MATCHER_EXTRACT_FMR_RECORD_H_

#include <cstddef>
#include <cstdint>

// 20 (" 20" or "020"), 30 (" 30" or "030") or 0; fewer than 8 bytes give 0.
uint32_t kq_fmr_version(const uint8_t* record, size_t length);
// The 32-bit length at offset 8 of a version 20 or 30 record, else 0.
uint32_t kq_fmr_record_length(const uint8_t* record, size_t length);
// Address of the extended data block (its 2-byte total length): 0, or 4 when the block or
// a header field it depends on lies outside the length.
uint32_t kq_fmr_extended_block(const uint8_t* record, size_t length, const uint8_t** out);
// Adds delta to the block's total length (mod 65536): 0 or 4 as above.
uint32_t kq_fmr_extended_adjust_length(uint8_t* record, size_t length, int32_t delta);
// The first area whose type code matches (its type field), or null; stops at the total
// length and at the end of the bytes.
const uint8_t* kq_fmr_extended_find(const uint8_t* record, size_t length, uint16_t type);

// Shifts by the origins and scales by multiplier / divisor (rounded) the positions of count
// minutiae from first; type-0 minutiae are 4 bytes, the others 4 + extra. A divisor of 0
// changes nothing.
void kq_fmr_minutiae_rescale(uint8_t* first, uint32_t count, uint32_t divisor,
                             uint32_t multiplier, uint32_t extra, uint32_t x_origin,
                             uint32_t y_origin);

// Packs values -2..2 as 00, 01, 11, 101, 100 (most significant bit first); the number of
// padding bits of the last byte, or -1 when not everything fitted.
int32_t kq_small_code_encode(const int8_t* values, int32_t count, int32_t capacity,
                             uint8_t* out, int32_t* out_length);

#endif  // FINGERPRINT_MATCHER_EXTRACT_FMR_RECORD_H_
