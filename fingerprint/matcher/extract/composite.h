// Compact card and composite templates (BER-TLV, outer element 7F2E, or E1 in the older
// layout): building a composite from a card, the two block maps of the extraction, the
// image and its size; taking a composite apart (which the tagged container's format
// conversions need); reading its image size record C3, building its image record C2,
// looking elements up in a card and adding an element under a card's A2. The card <->
// record conversions, reading a composite's minutiae back among them, are in
// card_record.h. Stored bytes are untrusted and read only within the length given.
// Stateless; call from the library's command thread.
#ifndef FINGERPRINT_MATCHER_EXTRACT_COMPOSITE_H_
#define FINGERPRINT_MATCHER_EXTRACT_COMPOSITE_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/extract/minutiae_record.h"
#include "fingerprint/matcher/extract/minutiae_set.h"
#include "fingerprint/matcher/toolbox/tlv.h"

// Splits a composite template (current 7F2E or older E1 layout) into its card (the whole
// 7F2E element), its spectral section C1, image record C2 and image size record C3; parts
// that are absent come back with length 0. In the current layout C1, C2 and C3 are taken
// from under the card's A2 element, in the older one (E1 { 7F2E, C1, C2, C3 }) from
// directly under E1. The outputs point into bytes. Returns 0, or 5 when the bytes are not
// a composite: the outer element must be 7F2E or E1 and fill the bytes exactly.
kq_status kq_composite_split(const uint8_t* bytes, uint32_t length, kq_tlv_element* out_card,
                             kq_tlv_element* out_c1, kq_tlv_element* out_c2,
                             kq_tlv_element* out_c3);

// Reads an image size record (1, rows and columns as little-endian u16, an optional extra
// byte; a 5-byte record has extra 0). Each output is optional. Returns 0, or 5 when the
// record is shorter than 5 bytes or does not start with 1.
kq_status kq_image_size_read(const uint8_t* value, uint32_t length, uint16_t* out_rows,
                             uint16_t* out_columns, uint8_t* out_extra);

// Builds the image record of C2 in a new kq_malloc buffer: "KQIT", 0, 1, rows and columns
// (big-endian u16), the resolution 500 twice, the impression type, then rows x columns
// pixels row by row. Returns 0; 2 when pixels are missing; 9 when memory runs out.
kq_status kq_image_record_build(const uint8_t* pixels, uint16_t rows, uint16_t columns,
                                uint8_t impression_type, uint8_t** out, uint32_t* out_length);

// 1 when bytes (at least 2 of them) start with the card tag 7F2E.
uint32_t kq_card_is_tlv(const uint8_t* bytes, uint32_t length);

// Looks tag up in the card (a whole 7F2E element within length): directly under 7F2E first
// when tag is 0x82 or under_a1 is set, then (or else) under A1 when under_a1 is set, under
// A2 when it is clear. Returns 0 with *out pointing into card, or 4 (not found, or not a
// card).
kq_status kq_card_find(const uint8_t* card, uint32_t length, uint32_t under_a1, uint32_t tag,
                       kq_tlv_element* out);
// kq_card_find on a card element already parsed (tag 7F2E and its value).
kq_status kq_card_find_in(const kq_tlv_element* card, uint32_t under_a1, uint32_t tag,
                          kq_tlv_element* out);
// Follows depth tags from under the card's 7F2E: 0 with *out, or 4.
kq_status kq_card_find_path(const uint8_t* card, uint32_t length, const uint16_t* tags,
                            uint32_t depth, kq_tlv_element* out);

// Serialises templ with a primitive element (tag, value_length bytes of value) appended
// under its A2 element into a new kq_malloc buffer (*out, *out_length). Returns 0; 14 when
// the outer element has no A2 child; 2 for a constructed tag; 5 when templ does not parse;
// 9 when memory runs out. *out is left null on failure.
kq_status kq_card_add_element(const uint8_t* templ, uint32_t length, uint32_t tag,
                              uint32_t value_length, const uint8_t* value, uint8_t** out,
                              uint32_t* out_length);

// Builds a composite in the current layout into a new kq_malloc buffer: 7F2E { A1 { the
// card's 81, 90, 92, 93, 94 }, A2 { the card's 82, C1 spectral section, C2 image record,
// C3 image size record } }. C1 is written when map2 is given, map1 has cells and both
// maps have the same rows and columns (with the delta-coded fine grid when both carry
// fine maps); C2 when pixels are given and rows x columns is not 0; C3 whenever rows x
// columns is not 0. Returns 0; 5 when the card is not a 7F2E element; 9 when memory runs
// out (nothing handed out).
kq_status kq_composite_build(const uint8_t* card, uint32_t card_length,
                             const kq_block_map* map1, const kq_block_map* map2,
                             const uint8_t* pixels, uint16_t rows, uint16_t columns,
                             uint8_t impression_type, uint8_t extra, uint8_t** out,
                             uint32_t* out_length);
// Builds the older layout E1 { the card's 7F2E, C1 }. Returns 0; 5 when the card is not a
// 7F2E element; 3 when map1 has no cells, map2 is missing or differs in rows or columns,
// or memory runs out.
kq_status kq_composite_build_e1(const uint8_t* card, uint32_t card_length,
                                const kq_block_map* map1, const kq_block_map* map2,
                                uint8_t** out, uint32_t* out_length);
// The stored spectral section (C1, format 66) of the two maps, in a new kq_malloc buffer:
// header, two bytes per cell and, when both maps carry fine maps, the 4-byte prefix and
// the kind-2 trailer of the two delta streams. Returns 0; 3 when the maps do not pair up
// as kq_composite_build requires; 9 when memory runs out.
kq_status kq_spectral_section_build(const kq_block_map* map1, const kq_block_map* map2,
                                    uint8_t** out, uint32_t* out_length);

#endif  // FINGERPRINT_MATCHER_EXTRACT_COMPOSITE_H_
