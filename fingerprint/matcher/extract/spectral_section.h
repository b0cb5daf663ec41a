// The spectral section of a template (format 66, element C1 of a composite template) and
// its expanded working form: a 10-byte header (5B DA 02, cell size, 01 F4, columns, rows,
// two zero bytes), one 2-byte cell per grid cell, and, when the stored section carries one,
// a fine grid of 3 x 3 sub-cells per cell stored as 3R rows of 3C two-byte entries. Also
// the decoder of the prefix-coded small signed values in which the fine grid is
// delta-coded. Stored bytes are untrusted and read only within the length given.
// Stateless; call from the library's command thread.
#ifndef FINGERPRINT_MATCHER_EXTRACT_SPECTRAL_SECTION_H_
#define FINGERPRINT_MATCHER_EXTRACT_SPECTRAL_SECTION_H_

#include <cstddef>
#include <cstdint>

#include "fingerprint/matcher/core/status.h"

// Converts a stored section into the expanded form. Every output is optional. With
// out_buffer null only the header outputs (offsets sign-extended, rows, columns) are
// filled. Otherwise *out_buffer receives a kq_malloc block (released with kq_free) of
// *out_length bytes; skip_fine drops any fine grid; extra4 and extra_byte, when given, are
// appended in that order. Returns 0; 1 when the section is too short or inconsistent (or
// would expand past 65535 bytes), 9 when the buffer cannot be allocated, 4 for a bad
// prefix, 5 when the prefix length passes the input, 6 when the fine-grid trailer passes
// it. No buffer is handed out on failure.
kq_status kq_spectral_section_expand(const uint8_t* bytes, size_t length, uint8_t** out_buffer,
                                     uint16_t* out_length, int32_t* out_row_offset,
                                     int32_t* out_column_offset, uint16_t* out_rows,
                                     uint16_t* out_columns, uint32_t skip_fine,
                                     const uint8_t* extra_byte, const uint8_t* extra4);

// Decodes up to wanted values of the prefix code "00" 0, "01" +1, "11" -1, "101" +2,
// "100" -2 (bits from the most significant of each byte on) into out_values, the count
// into *out_decoded (optional). Returns 0 when the input was used up (fewer than 8 bits
// left), 1 when at least a whole byte was left unread, -1 when fewer than wanted values
// could be decoded. A wanted count below 1 with some input decodes nothing and gives 1.
int32_t kq_small_values_decode(const uint8_t* bytes, size_t byte_count, int32_t wanted,
                               int8_t* out_values, int32_t* out_decoded);

#endif  // FINGERPRINT_MATCHER_EXTRACT_SPECTRAL_SECTION_H_
