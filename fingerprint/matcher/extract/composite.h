// Compact card and composite templates (BER-TLV, outer element 7F2E, or E1 in the older
// layout). Declared here so far: taking a composite apart, which the tagged container's
// format conversions need.
#ifndef FINGERPRINT_MATCHER_EXTRACT_COMPOSITE_H_
#define FINGERPRINT_MATCHER_EXTRACT_COMPOSITE_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/toolbox/tlv.h"

// Splits a composite template (current 7F2E or older E1 layout) into its card (the whole
// 7F2E element), its spectral section C1, image record C2 and image size record C3; parts
// that are absent come back with length 0. Returns 0, or 5 when the bytes are not a
// composite.
kq_status kq_composite_split(const uint8_t* bytes, uint32_t length, kq_tlv_element* out_card,
                             kq_tlv_element* out_c1, kq_tlv_element* out_c2,
                             kq_tlv_element* out_c3);

#endif  // FINGERPRINT_MATCHER_EXTRACT_COMPOSITE_H_
