// Tokens built and checked independently of the TA, with libsodium's HMAC-SHA256.
#ifndef FINGERPRINT_TA_TESTS_TOKEN_HELPERS_H_
#define FINGERPRINT_TA_TESTS_TOKEN_HELPERS_H_

#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fpta {

inline std::vector<uint8_t> SodiumHmac(const std::string& key, const uint8_t* data, size_t len) {
  std::vector<uint8_t> mac(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, data, len);
  crypto_auth_hmacsha256_final(&state, mac.data());
  return mac;
}

// A 69-byte enrolment token over `challenge`, signed with `key`.
inline std::vector<uint8_t> MakeToken(const std::string& key, uint64_t challenge,
                                      uint64_t secure_user_id) {
  std::vector<uint8_t> token(69, 0);
  for (int i = 0; i < 8; ++i) {
    token[1 + i] = static_cast<uint8_t>(challenge >> (8 * i));
    token[9 + i] = static_cast<uint8_t>(secure_user_id >> (8 * i));
    token[17 + i] = static_cast<uint8_t>(0x55 + i);
  }
  token[28] = 2;
  std::vector<uint8_t> mac = SodiumHmac(key, token.data(), 37);
  std::copy(mac.begin(), mac.end(), token.begin() + 37);
  return token;
}

inline uint64_t Little64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline uint64_t Big64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace fpta

#endif  // FINGERPRINT_TA_TESTS_TOKEN_HELPERS_H_
