// Test helpers for writing serialized messages by hand: wire bytes are spelled as hex
// pairs ("0a 01 61"), so a golden value reads like a protocol dump.
//
// Header-only and free of any protobuf runtime, so that tests of lite messages and tests
// of full-runtime messages can both include it. Test code only; any thread.

#ifndef TESTING_WIRE_BYTES_H_
#define TESTING_WIRE_BYTES_H_

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace proto_testing {

// Decodes hex pairs separated by optional spaces; throws on anything else.
inline std::string Bytes(const std::string& hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      throw std::invalid_argument("not a hex digit in \"" + hex + "\"");
    }
    int digit = std::isdigit(static_cast<unsigned char>(c))
                    ? c - '0'
                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in \"" + hex + "\"");
  return out;
}

// The inverse of Bytes, for readable failure messages.
inline std::string Hex(const std::string& bytes) {
  std::string out;
  char pair[4];
  for (unsigned char b : bytes) {
    std::snprintf(pair, sizeof(pair), out.empty() ? "%02x" : " %02x", b);
    out += pair;
  }
  return out;
}

// The base-128 varint of `value`; negative 32- and 64-bit values take ten bytes.
inline std::string Varint(int64_t value) {
  uint64_t rest = static_cast<uint64_t>(value);
  std::string out;
  while (rest >= 0x80) {
    out.push_back(static_cast<char>((rest & 0x7f) | 0x80));
    rest >>= 7;
  }
  out.push_back(static_cast<char>(rest));
  return out;
}

}  // namespace proto_testing

#endif  // TESTING_WIRE_BYTES_H_
