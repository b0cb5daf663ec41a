// The payload cipher against OpenSSL's AES-256-CBC with PKCS#7 padding, and its length rules.

#include "app_helpers/zorp/payload_cipher.h"

#include <openssl/evp.h>

#include <random>

#include <gtest/gtest.h>

#include "app_helpers/zorp/aes.h"
#include "app_helpers/zorp/service_table.h"

namespace zorp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes OpenSslEncrypt(const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, PayloadKey(), PayloadIv());
  Bytes out(in.size() + 16);
  int n = 0, tail = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + tail);
  return out;
}

TEST(PayloadCipherTest, MatchesOpenSslAndRoundTrips) {
  for (size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1000}, size_t{4096}}) {
    const Bytes plain = Random(n, static_cast<uint32_t>(n));
    const auto cipher =
        CryptPayload(plain.data(), n, CryptDirection::kEncrypt, PayloadKey(), PayloadIv());
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), (n / 16 + 1) * 16);
    EXPECT_EQ(*cipher, OpenSslEncrypt(plain)) << n;
    const auto back = CryptPayload(cipher->data(), cipher->size(), CryptDirection::kDecrypt,
                                   PayloadKey(), PayloadIv());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, plain);
  }
}

TEST(PayloadCipherTest, LengthLimits) {
  const Bytes big(kMaxPayloadSize + 1, 9);
  EXPECT_FALSE(CryptPayload(big.data(), 0, CryptDirection::kEncrypt, PayloadKey(), PayloadIv()));
  const auto largest = CryptPayload(big.data(), kMaxPayloadSize, CryptDirection::kEncrypt,
                                    PayloadKey(), PayloadIv());
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), 2097152u);
  EXPECT_FALSE(CryptPayload(big.data(), big.size(), CryptDirection::kEncrypt, PayloadKey(),
                            PayloadIv()));
  // The largest encryption decrypts again; one block more does not.
  const auto back = CryptPayload(largest->data(), largest->size(), CryptDirection::kDecrypt,
                                 PayloadKey(), PayloadIv());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Bytes(kMaxPayloadSize, 9));
  const Bytes too_big(kMaxEncryptedSize + 16, 9);
  EXPECT_FALSE(CryptPayload(too_big.data(), too_big.size(), CryptDirection::kDecrypt,
                            PayloadKey(), PayloadIv()));
  // A decryption input that is not whole blocks has no defined plaintext.
  EXPECT_FALSE(CryptPayload(big.data(), 17, CryptDirection::kDecrypt, PayloadKey(), PayloadIv()));
}

TEST(PayloadCipherTest, DecryptStripsOnlyALastByteOfOneToSixteen) {
  uint32_t schedule[AES_KEY_SCHEDULE_WORDS] = {};
  aes_key_setup(PayloadKey(), schedule, 256);
  struct Case {
    uint8_t last;
    size_t kept;
  };
  for (const Case c : {Case{0, 32}, Case{17, 32}, Case{255, 32}, Case{1, 31}, Case{16, 16}}) {
    Bytes plain = Random(32, c.last);
    plain.back() = c.last;
    Bytes cipher(32);
    aes_encrypt_cbc(plain.data(), 32, cipher.data(), schedule, 256, PayloadIv());
    const auto back =
        CryptPayload(cipher.data(), 32, CryptDirection::kDecrypt, PayloadKey(), PayloadIv());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), c.kept) << int{c.last};
    EXPECT_TRUE(std::equal(back->begin(), back->end(), plain.begin()));
  }
}

}  // namespace
}  // namespace zorp
