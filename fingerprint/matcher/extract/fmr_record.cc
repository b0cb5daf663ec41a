#include "fingerprint/matcher/extract/fmr_record.h"

#include <cstring>

namespace {

constexpr uint32_t kMalformed = 4;

uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }

// Offset of the extended data block, or 0 when a field it needs lies outside the length.
size_t ExtendedOffset(const uint8_t* r, size_t length) {
  const uint32_t version = kq_fmr_version(r, length);
  if (version == 20) {
    if (length < 28) return 0;
    return 28 + size_t{6} * r[27];
  }
  if (version != 30 || length < 35) return 0;
  const size_t q = r[33];
  size_t b = 1 + 5 * q;
  if (r[14] != 0) {
    const size_t count_at = 34 + 5 * q;
    if (count_at >= length) return 0;
    b += 1 + 3 * size_t{r[count_at]};
  }
  if (b + 45 >= length) return 0;
  return b + 46 + size_t{static_cast<uint8_t>(r[b + 44] >> 4)} * r[b + 45];
}

}  // namespace

uint32_t kq_fmr_version(const uint8_t* r, size_t length) {
  if (r == nullptr || length < 8) return 0;
  if (r[0] != 'F' || r[1] != 'M' || r[2] != 'R' || r[3] != 0) return 0;
  if ((r[4] | 0x10) != '0' || r[7] != 0) return 0;
  if (r[5] == '2' && r[6] == '0') return 20;
  if (r[5] == '3' && r[6] == '0') return 30;
  return 0;
}

uint32_t kq_fmr_record_length(const uint8_t* r, size_t length) {
  if (kq_fmr_version(r, length) == 0 || length < 12) return 0;
  return Be32(r + 8);
}

uint32_t kq_fmr_extended_block(const uint8_t* r, size_t length, const uint8_t** out) {
  const size_t offset = ExtendedOffset(r, length);
  if (offset == 0 || offset + 2 > length) return kMalformed;
  *out = r + offset;
  return 0;
}

uint32_t kq_fmr_extended_adjust_length(uint8_t* r, size_t length, int32_t delta) {
  const uint8_t* block = nullptr;
  if (kq_fmr_extended_block(r, length, &block) != 0) return kMalformed;
  uint8_t* p = r + (block - r);
  const uint32_t total = (Be16(p) + static_cast<uint32_t>(delta)) & 0xFFFF;
  p[0] = static_cast<uint8_t>(total >> 8);
  p[1] = static_cast<uint8_t>(total);
  return 0;
}

const uint8_t* kq_fmr_extended_find(const uint8_t* r, size_t length, uint16_t type) {
  const uint8_t* block = nullptr;
  if (kq_fmr_extended_block(r, length, &block) != 0) return nullptr;
  const uint8_t* end = r + length;
  const uint32_t total = Be16(block);
  uint32_t running = 0;
  const uint8_t* area = block + 2;
  while (running < total) {
    if (end - area < 4) return nullptr;
    const uint32_t area_type = Be16(area);
    const uint32_t data_length = Be16(area + 2);
    running = (running + data_length + 4) & 0xFFFF;
    if (area_type == type) return area;
    area += data_length + 4;
    if (area > end) return nullptr;
  }
  return nullptr;
}

void kq_fmr_minutiae_rescale(uint8_t* m, uint32_t count, uint32_t divisor, uint32_t multiplier,
                             uint32_t extra, uint32_t x_origin, uint32_t y_origin) {
  if (divisor == 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = m[0] & 0xC0;
    const uint32_t x = (Be16(m) & 0x3FFF) - x_origin;
    const uint32_t y = (Be16(m + 2) & 0x3FFF) - y_origin;
    const uint32_t nx = ((8 * multiplier * x) / divisor + 4) >> 3;
    const uint32_t ny = ((8 * multiplier * y) / divisor + 4) >> 3;
    m[0] = static_cast<uint8_t>(type | ((nx >> 8) & 0x3F));
    m[1] = static_cast<uint8_t>(nx);
    m[2] = static_cast<uint8_t>((ny >> 8) & 0x3F);
    m[3] = static_cast<uint8_t>(ny);
    m += type == 0 ? 4 : 4 + extra;
  }
}

int32_t kq_small_code_encode(const int8_t* values, int32_t count, int32_t capacity,
                             uint8_t* out, int32_t* out_length) {
  *out_length = 0;
  if (count <= 0) return 0;
  if (capacity <= 0) return -1;
  uint32_t pending = 0, bits = 0;
  int32_t written = 0, consumed = 0;
  while (consumed < count && written < capacity) {
    uint32_t code, size;
    switch (values[consumed]) {
      case 0: code = 0b00; size = 2; break;
      case 1: code = 0b01; size = 2; break;
      case -1: code = 0b11; size = 2; break;
      case 2: code = 0b101; size = 3; break;
      default: code = 0b100; size = 3; break;  // -2; nothing else has a code
    }
    pending = (pending << size) | code;
    bits += size;
    ++consumed;
    while (bits >= 8 && written < capacity) {
      out[written++] = static_cast<uint8_t>(pending >> (bits - 8));
      bits -= 8;
      pending &= (1u << bits) - 1;
    }
  }
  int32_t padding = 0;
  bool lost = bits >= 8;
  if (bits > 0 && bits < 8) {
    if (written < capacity) {
      padding = static_cast<int32_t>(8 - bits);
      out[written++] = static_cast<uint8_t>(pending << padding);
    } else {
      lost = true;
    }
  }
  *out_length = written;
  if (consumed < count || lost) return -1;
  return padding;
}
