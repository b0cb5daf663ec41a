// Minutiae records come back from storage: each of the six readers must stay inside the
// bytes it is given, and whatever a reader accepts must write back through the matching
// writer and read again to the same minutiae.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/fmr_record.h"
#include "fingerprint/matcher/extract/minutiae_formats.h"

namespace {

typedef uint32_t (*Reader)(const uint8_t*, size_t, kq_minutiae_record*);

void Check(const kq_minutiae_record& a, const kq_minutiae_record& b, bool ansi) {
  if (a.count != b.count) std::abort();
  for (uint32_t i = 0; i < a.count; ++i) {
    if (a.minutiae[i].x != b.minutiae[i].x || a.minutiae[i].y != b.minutiae[i].y ||
        a.minutiae[i].type != b.minutiae[i].type) {
      std::abort();
    }
    if (!ansi && a.minutiae[i].angle != b.minutiae[i].angle) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  // A private copy of exactly size bytes, so any read past the end is caught.
  auto* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(bytes, data, size);
  const Reader readers[] = {kq_fmr_read_iso, kq_fmr_read_iso2005, kq_fmr_read_iso2011,
                            kq_fmr_read_ansi, kq_fmr_read_ansi2004, kq_fmr_read_ansi030};
  for (int k = 0; k < 6; ++k) {
    kq_minutiae_record record{};
    if (readers[k](bytes, size, &record) != 0) continue;
    const bool ansi = k >= 3;
    const uint32_t version = kq_fmr_version(bytes, size);
    uint8_t* written = nullptr;
    uint32_t length = 0;
    uint32_t status;
    if (!ansi) {
      status = version == 20 ? kq_fmr_write_iso2005(&record, &written)
                             : kq_fmr_write_iso2011(&record, &written);
      if (status == 0) length = kq_fmr_record_length(written, 12);
    } else {
      status = version == 20 ? kq_fmr_write_ansi2004(&record, &written, &length)
                             : kq_fmr_write_ansi030(&record, &written, &length);
    }
    if (status != 0) std::abort();
    kq_minutiae_record again{};
    if (readers[k](written, length, &again) != 0) std::abort();
    Check(record, again, ansi);
    kq_free(written);
  }
  const uint8_t* block = nullptr;
  if (kq_fmr_extended_block(bytes, size, &block) == 0) {
    kq_fmr_extended_find(bytes, size, 0x0002);
    kq_fmr_extended_find(bytes, size, 0xEDFF);
  }
  std::free(bytes);
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  if (stats.live_blocks != 0) std::abort();
  return 0;
}
