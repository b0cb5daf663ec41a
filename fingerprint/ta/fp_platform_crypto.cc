#include "fingerprint/ta/fp_platform_crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "fingerprint/ta/fp_internal_api.h"
#include "platform/trusty/include/trusty/rng.h"

int fp_secure_random(uint8_t* buffer, size_t length) {
  int rc = trusty::trusty_rng_secure_rand(buffer, length);
  if (rc != 0) fp_err("[fpKelnTA][ERR]%s, error:%x\n\n", "fp_secure_random", static_cast<unsigned>(rc));
  return rc;
}

int fp_hmac_sha256(const uint8_t* data, size_t length, const uint8_t* key, size_t key_length,
                   uint8_t* out) {
  unsigned int out_length = 0;
  const unsigned char* mac = nullptr;
  if (out != nullptr && key != nullptr && (data != nullptr || length == 0)) {
    mac = HMAC(EVP_sha256(), key, static_cast<int>(key_length), data, length, out, &out_length);
  }
  if (mac == nullptr || out_length != kHmacBytes) {
    fp_err("[fpKelnTA][ERR]fp_platform_crypto %s, hmac size is not 32: %d\n\n", "fp_hmac_sha256",
           static_cast<int>(out_length));
    return 1;
  }
  return 0;
}
