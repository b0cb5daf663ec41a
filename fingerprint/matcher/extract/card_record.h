// Conversions between compact card templates (BER-TLV 7F2E, three bytes per minutia,
// positions in 0.1 mm) and FMR minutiae records at 197 pixels per centimetre, reading a
// composite's minutiae through its card, and the card's per-minutia quality element.
// Cards and records are stored bytes: each is read only within the length given. Buffers
// handed out come from kq_malloc and are released with kq_free. Stateless; call from the
// library's command thread.
#ifndef FINGERPRINT_MATCHER_EXTRACT_CARD_RECORD_H_
#define FINGERPRINT_MATCHER_EXTRACT_CARD_RECORD_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/extract/minutiae_record.h"
#include "fingerprint/matcher/toolbox/tlv.h"

// Most minutiae a card holds.
constexpr uint32_t KQ_CARD_MINUTIAE_LIMIT = 128;
// Largest pixel spread that fits the card's one-byte coordinates.
constexpr uint32_t KQ_CARD_MAX_SPREAD = 492;

// Keeps the minutiae a card takes of record, in their order: the first limit (and at most
// 128), without those whose card coordinate would pass 255 after the shifts (written to
// the optional outputs; a shift brings the largest coordinate to 492 pixels when the
// spread allows it). Positions are not changed.
void kq_card_select_minutiae(kq_minutiae_record* record, uint32_t limit, uint32_t* out_x_shift,
                             uint32_t* out_y_shift);

// Builds a card from an ISO record of either version (20: 2005, 30: 2011) with at most
// limit (and 128) of its minutiae. A minutia whose card coordinate would pass 255 even
// after the shift is left out. Returns 0; 4 for another version or a malformed record (a
// 2005 record must hold one finger view); the record reader's 13 for a resolution other
// than 197; 9 when memory runs out.
kq_status kq_card_from_fmr(const uint8_t* record, uint32_t length, uint32_t limit,
                           uint8_t** out, uint32_t* out_length);
kq_status kq_card_from_iso2005(const uint8_t* record, uint32_t length, uint32_t limit,
                               uint8_t** out, uint32_t* out_length);
kq_status kq_card_from_iso2011(const uint8_t* record, uint32_t length, uint32_t limit,
                               uint8_t** out, uint32_t* out_length);

// Assembles the card of a version 20 (7F2E { A1 { 90, 92, 93, 94 } }) or version 30
// (7F2E { 81, 92, 93, 94 }) record from its card minutiae (minutiae_bytes, a multiple of
// 3): the cores and deltas of the 0x0002 block moved by the shifts and rescaled to 0.1 mm
// (92, 93), and the 0x0003 zonal quality block (94). Returns 0; 4 when the record or one
// of its blocks is malformed; 9 when memory runs out.
kq_status kq_card_build(const uint8_t* record, uint32_t length, const uint8_t* minutiae,
                        uint32_t minutiae_bytes, uint32_t x_shift, uint32_t y_shift,
                        uint8_t** out, uint32_t* out_length);

// Converts a card into an ISO 2005 record at 197 pixels per centimetre with the cores,
// deltas and zonal quality of the card in its extended data. Returns 0; 4 when the card
// has no minutiae element, its minutiae are not whole 3-byte entries or more than 255, or
// its 92, 93 or 94 element is malformed; 9 when memory runs out.
kq_status kq_card_to_iso2005(const uint8_t* card, uint32_t length, uint8_t** out,
                             uint32_t* out_length);
// The same from the card's 7F2E element already located (as kq_composite_split gives it).
kq_status kq_card_element_to_iso2005(const kq_tlv_element* card, uint8_t** out,
                                     uint32_t* out_length);

// Writes the extended data area of the record (its 2-byte total length, a 0x0002 block
// from 92 and 93 and a 0x0003 block from 94, each when present) into out (capacity
// bytes), or with out null only computes its size into *out_size. Returns 0, or 4 for a
// malformed element or an area that does not fit.
kq_status kq_card_extended_data(const kq_tlv_element* card, uint8_t* out, uint32_t capacity,
                                uint32_t* out_size);

// kq_card_to_iso2005 read back with the ISO 2005 reader.
kq_status kq_card_to_record(const uint8_t* card, uint32_t length, kq_minutiae_record* out);
kq_status kq_card_element_to_record(const kq_tlv_element* card, kq_minutiae_record* out);

// Rebuilds *card (length bytes) with element 82 holding the quality mark 98 EC 15 E1 and
// one byte per minutia of record (which must hold the card's minutiae, as
// kq_card_select_minutiae leaves them) (quality x 16 / 100, at most 15, in the high four bits,
// the period code's low four bits below); the card's 81, 90, 91 to 95 elements are kept.
// On success the old card is freed and replaced. Returns 0; 4 when *card is not a 7F2E
// element; 9 when memory runs out (the old card is kept).
kq_status kq_card_add_quality(uint8_t** card, uint32_t length, const kq_minutiae_record* record,
                              uint32_t* out_length);

// Splits a composite and reads its card's minutiae (kq_card_to_record): 0, 5 when the
// bytes are not a composite, else the card conversion's status.
kq_status kq_composite_to_record(const uint8_t* templ, uint32_t length, kq_minutiae_record* out);
// The same operation under the entry point the record readers use.
kq_status kq_composite_to_record_entry(const uint8_t* templ, uint32_t length,
                                       kq_minutiae_record* out);

#endif  // FINGERPRINT_MATCHER_EXTRACT_CARD_RECORD_H_
