// Small runtime helpers the TEE's C library offers and the host's does not.
#ifndef FINGERPRINT_MATCHER_CORE_RUNTIME_H_
#define FINGERPRINT_MATCHER_CORE_RUNTIME_H_

#include <cstddef>

// Bounded string copy: copies src up to and including its terminating zero into dst of
// capacity bytes, stopping at the zero without padding; when src does not fit it is cut
// and dst is still terminated (capacity > 0). Returns strlen(src).
size_t kq_strlcpy(char* dst, const char* src, size_t capacity);

#endif  // FINGERPRINT_MATCHER_CORE_RUNTIME_H_
