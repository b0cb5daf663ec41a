// Encodes one code point as UTF-8. For the table generator and tests, which build
// texts from code points; the caller passes a valid scalar value.
#ifndef ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_ENCODE_CODE_POINT_H_
#define ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_ENCODE_CODE_POINT_H_

#include <stdint.h>

#include <string>

namespace utf8 {

inline std::string EncodeCodePoint(uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace utf8

#endif  // ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_ENCODE_CODE_POINT_H_
