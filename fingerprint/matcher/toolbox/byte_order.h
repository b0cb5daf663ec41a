// Big-endian reads and writes of stored formats (the "KRVT" record, the tagged container).
#ifndef FINGERPRINT_MATCHER_TOOLBOX_BYTE_ORDER_H_
#define FINGERPRINT_MATCHER_TOOLBOX_BYTE_ORDER_H_

#include <cstdint>

inline uint32_t kq_read_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline void kq_write_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

#endif  // FINGERPRINT_MATCHER_TOOLBOX_BYTE_ORDER_H_
