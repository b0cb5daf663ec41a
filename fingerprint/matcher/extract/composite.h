// Compact card and composite templates (BER-TLV, outer element 7F2E, or E1 in the older
// layout). Declared here so far: taking a composite apart (which the tagged container's
// format conversions need) and reading its image size record C3. Stored bytes are
// untrusted and read only within the length given. Stateless; call from the library's
// command thread.
#ifndef FINGERPRINT_MATCHER_EXTRACT_COMPOSITE_H_
#define FINGERPRINT_MATCHER_EXTRACT_COMPOSITE_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"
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

#endif  // FINGERPRINT_MATCHER_EXTRACT_COMPOSITE_H_
