// The TA's crypto helpers: secure random bytes from the platform's random service and
// HMAC-SHA256. Single-threaded.
#ifndef FINGERPRINT_TA_FP_PLATFORM_CRYPTO_H_
#define FINGERPRINT_TA_FP_PLATFORM_CRYPTO_H_

#include <cstddef>
#include <cstdint>

constexpr size_t kHmacBytes = 32;

// 0 or the random service's (non-zero) error.
int fp_secure_random(uint8_t* buffer, size_t length);
// 0 with 32 bytes in `out`; non-zero when no 32-byte HMAC was produced.
int fp_hmac_sha256(const uint8_t* data, size_t length, const uint8_t* key, size_t key_length,
                   uint8_t* out);

#endif  // FINGERPRINT_TA_FP_PLATFORM_CRYPTO_H_
