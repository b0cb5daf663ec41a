// The FMR minutiae record formats: writers of the ISO/IEC 19794-2:2005 and :2011 records,
// the ANSI INCITS 378-2004 record and the version "030" record in the ANSI layout; the
// matching readers; and the extended-data blocks appended to ISO records (core and delta
// points, zonal quality, the library's two map blocks). Records are big-endian, at 197
// pixels per centimetre, one finger view, 6-byte minutiae when written. Writers allocate
// the record (kq_malloc; the caller frees it with kq_free). Readers take the available
// length: stored bytes are untrusted. Statuses: 0, 4 (malformed or wrong version),
// 5 (resolution not 197 when writing), 9 (out of memory), 13 (resolution not 197 when
// reading), 14 (block parameters out of range). Single-threaded.
#ifndef FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_FORMATS_H_
#define FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_FORMATS_H_

#include <cstddef>
#include <cstdint>

#include "fingerprint/matcher/extract/minutiae_record.h"
#include "fingerprint/matcher/extract/minutiae_set.h"

// The library maker's registered vendor identifier, written as quality algorithm vendor.
constexpr uint16_t KQ_FMR_QUALITY_VENDOR = 0x0B1A;
// The vendor identifier that the ISO 2005 reader puts into the product identifier.
constexpr uint16_t KQ_FMR_ISO2005_PRODUCT_VENDOR = 0x0B1B;

enum : uint16_t {
  KQ_FMR_BLOCK_CORE_DELTA = 0x0002,
  KQ_FMR_BLOCK_ZONAL_QUALITY = 0x0003,
  KQ_FMR_BLOCK_MAP_A = 0xED0F,
  KQ_FMR_BLOCK_MAP_B = 0xEDFF,
};

uint32_t kq_fmr_write_iso2005(const kq_minutiae_record* record, uint8_t** out);
uint32_t kq_fmr_write_iso2011(const kq_minutiae_record* record, uint8_t** out);
uint32_t kq_fmr_write_iso2011_guarded(const kq_minutiae_record* record, uint8_t** out);
uint32_t kq_fmr_write_ansi2004(const kq_minutiae_record* record, uint8_t** out,
                               uint32_t* out_length);
uint32_t kq_fmr_write_ansi030(const kq_minutiae_record* record, uint8_t** out,
                              uint32_t* out_length);

uint32_t kq_fmr_read_iso(const uint8_t* bytes, size_t length, kq_minutiae_record* out);
uint32_t kq_fmr_read_iso2005(const uint8_t* bytes, size_t length, kq_minutiae_record* out);
uint32_t kq_fmr_read_iso2011(const uint8_t* bytes, size_t length, kq_minutiae_record* out);
uint32_t kq_fmr_read_ansi(const uint8_t* bytes, size_t length, kq_minutiae_record* out);
uint32_t kq_fmr_read_ansi2004(const uint8_t* bytes, size_t length, kq_minutiae_record* out);
uint32_t kq_fmr_read_ansi030(const uint8_t* bytes, size_t length, kq_minutiae_record* out);

// Block writers on a record written by the ISO writers (*record is replaced by the longer
// record; on failure the old one stays). A block whose data or the new extended total
// would pass 65535 bytes gives 14.
uint32_t kq_fmr_add_core_delta(uint8_t** record, const kq_point_list* cores,
                               const kq_point_list* deltas);
uint32_t kq_fmr_add_zonal_quality(uint8_t** record, const kq_sample_grid* cells, uint32_t bits);
uint32_t kq_fmr_add_map_a(uint8_t** record, const kq_block_map* map);
uint32_t kq_fmr_add_map_b(uint8_t** record, const kq_block_map* map);

#endif  // FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_FORMATS_H_
