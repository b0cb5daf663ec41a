// The app's payload cipher: AES-256-CBC with PKCS#7 padding on encryption and a lenient
// strip on decryption (a last byte of 1..16 removes that many bytes, nothing else is
// checked), as the app's server expects. Every call starts from the same key and IV. Pure
// function of its arguments; any thread may call it.
#ifndef APP_HELPERS_ZORP_PAYLOAD_CIPHER_H_
#define APP_HELPERS_ZORP_PAYLOAD_CIPHER_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

namespace zorp {

// Largest payload crypt encrypts, in bytes.
constexpr size_t kMaxPayloadSize = 0x1FFFFF;
// Largest input crypt decrypts: the encryption of the largest payload (padded to whole
// blocks), so that everything crypt encrypts decrypts again.
constexpr size_t kMaxEncryptedSize = (kMaxPayloadSize / 16 + 1) * 16;

enum class CryptDirection { kEncrypt, kDecrypt };

// The largest input accepted in `direction`.
constexpr size_t MaxCryptInput(CryptDirection direction) {
  return direction == CryptDirection::kEncrypt ? kMaxPayloadSize : kMaxEncryptedSize;
}

// The encrypted or decrypted bytes, or nothing when `size` is 0 or above MaxCryptInput, when
// a decryption input is not a whole number of 16-byte blocks, or when memory runs out.
std::optional<std::vector<uint8_t>> CryptPayload(const uint8_t* data, size_t size,
                                                 CryptDirection direction,
                                                 const uint8_t key[32], const uint8_t iv[16]);

}  // namespace zorp

#endif  // APP_HELPERS_ZORP_PAYLOAD_CIPHER_H_
