/*
 * Copies a string into a bounded buffer; a result of capacity or more means it was cut.
 */
#include "fingerprint/matcher/core/runtime.h"

#include <cstring>

size_t kq_strlcpy(char* dst, const char* src, size_t capacity) {
  size_t length = std::strlen(src);
  if (capacity == 0) return length;
  size_t n = length < capacity - 1 ? length : capacity - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return length;
}
