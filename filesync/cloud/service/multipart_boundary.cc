#include "filesync/cloud/service/multipart_boundary.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace vasko {
namespace cloud {

std::string RandomBoundarySuffix() {
  uint8_t bits[16];
  size_t filled = 0;
  while (filled < sizeof(bits)) {
    const ssize_t n = getrandom(bits + filled, sizeof(bits) - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled < sizeof(bits)) {
    // No kernel source (very old kernels): the C++ library's device still differs per body.
    std::random_device device;
    for (size_t i = filled; i < sizeof(bits); ++i) bits[i] = static_cast<uint8_t>(device());
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t byte : bits) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  return out;
}

std::string NoBoundarySuffix() { return std::string(); }

std::string MakeBoundary(const std::string& fixed, const BoundarySuffixSource& source) {
  return fixed + (source ? source() : RandomBoundarySuffix());
}

}  // namespace cloud
}  // namespace vasko
