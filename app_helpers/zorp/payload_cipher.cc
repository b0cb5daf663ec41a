#include "app_helpers/zorp/payload_cipher.h"

#include <string.h>

#include <new>

#include "app_helpers/zorp/aes.h"

namespace zorp {

std::optional<std::vector<uint8_t>> CryptPayload(const uint8_t* data, size_t size,
                                                 CryptDirection direction,
                                                 const uint8_t key[32], const uint8_t iv[16]) {
  if (size == 0 || size > MaxCryptInput(direction)) return std::nullopt;
  const bool encrypting = direction == CryptDirection::kEncrypt;
  // CBC refuses a partial block; without this check the output would be returned unwritten.
  if (!encrypting && size % AES_BLOCK_SIZE != 0) return std::nullopt;
  const size_t pad = encrypting ? AES_BLOCK_SIZE - size % AES_BLOCK_SIZE : 0;

  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  try {
    input.resize(size + pad);
    output.resize(size + pad);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  memcpy(input.data(), data, size);
  memset(input.data() + size, static_cast<int>(pad), pad);

  uint32_t schedule[AES_KEY_SCHEDULE_WORDS] = {};
  aes_key_setup(key, schedule, 256);
  if (encrypting) {
    aes_encrypt_cbc(input.data(), input.size(), output.data(), schedule, 256, iv);
  } else {
    aes_decrypt_cbc(input.data(), input.size(), output.data(), schedule, 256, iv);
    const uint8_t last = output.back();
    if (last >= 1 && last <= AES_BLOCK_SIZE) output.resize(output.size() - last);
  }
  return output;
}

}  // namespace zorp
