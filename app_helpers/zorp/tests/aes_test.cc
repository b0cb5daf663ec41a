// The AES exports against the published FIPS-197, SP 800-38A and SP 800-38C examples and
// against OpenSSL's EVP on random data.

#include "app_helpers/zorp/aes.h"

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

struct Schedule {
  Schedule(const Bytes& key) : bits(static_cast<int>(key.size() * 8)) {
    aes_key_setup(key.data(), words, bits);
  }
  uint32_t words[AES_KEY_SCHEDULE_WORDS] = {};
  int bits;
};

struct BlockVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

TEST(AesBlockTest, Fips197AppendixC) {
  const BlockVector vectors[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& v : vectors) {
    Schedule schedule(FromHex(v.key));
    const Bytes plain = FromHex(v.plain);
    Bytes out(16);
    aes_encrypt(plain.data(), out.data(), schedule.words, schedule.bits);
    EXPECT_EQ(out, FromHex(v.cipher)) << v.key;
    Bytes back(16);
    aes_decrypt(out.data(), back.data(), schedule.words, schedule.bits);
    EXPECT_EQ(back, plain) << v.key;
  }
}

TEST(AesBlockTest, KeyExpansionOfFips197AppendixA) {
  Schedule schedule(FromHex("2b7e151628aed2a6abf7158809cf4f3c"));
  EXPECT_EQ(schedule.words[4], 0xa0fafe17u);
  EXPECT_EQ(schedule.words[43], 0xb6630ca6u);
  Schedule schedule256(
      FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"));
  EXPECT_EQ(schedule256.words[8], 0x9ba35411u);
  EXPECT_EQ(schedule256.words[59], 0x706c631eu);
}

TEST(AesBlockTest, UnknownKeySizeWritesNothing) {
  uint32_t words[AES_KEY_SCHEDULE_WORDS];
  std::fill(std::begin(words), std::end(words), 0xdeadbeefu);
  const Bytes key(32, 1);
  aes_key_setup(key.data(), words, 160);
  for (uint32_t w : words) EXPECT_EQ(w, 0xdeadbeefu);
  Bytes out(16, 0x5a);
  aes_encrypt(key.data(), out.data(), words, 160);
  EXPECT_EQ(out, Bytes(16, 0x5a));
}

TEST(AesBlockTest, StepFunctionsOnRowMajorState) {
  // FIPS-197 Appendix B, round 1: after SubBytes, ShiftRows then MixColumns.
  const Bytes start = FromHex("193de3bea0f4e22b9ac68d2ae9f84808");
  uint8_t state[4][4];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) state[r][c] = start[4 * c + r];
  SubBytes(state);
  EXPECT_EQ(state[0][0], 0xd4);
  EXPECT_EQ(state[0][1], 0xe0);  // column 1 row 0 came from input byte 4
  ShiftRows(state);
  MixColumns(state);
  const Bytes expected = FromHex("046681e5e0cb199a48f8d37a2806264c");
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(state[r][c], expected[4 * c + r]) << r << c;
  InvMixColumns(state);
  InvShiftRows(state);
  InvSubBytes(state);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(state[r][c], start[4 * c + r]);
  EXPECT_EQ(SubWord(0xcf4f3c09u), 0x8a84eb01u);
}

const char* const kSp80038aPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

struct ModeVector {
  const char* key;
  const char* cbc;
  const char* ctr;
};

const ModeVector kSp80038aVectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd",
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

TEST(AesModesTest, Sp80038aCbcAndCtr) {
  const Bytes plain = FromHex(kSp80038aPlain);
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes counter = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  for (const auto& v : kSp80038aVectors) {
    Schedule schedule(FromHex(v.key));
    Bytes out(plain.size());
    ASSERT_EQ(aes_encrypt_cbc(plain.data(), plain.size(), out.data(), schedule.words,
                              schedule.bits, iv.data()),
              1);
    EXPECT_EQ(out, FromHex(v.cbc)) << v.key;
    Bytes back(plain.size());
    ASSERT_EQ(aes_decrypt_cbc(out.data(), out.size(), back.data(), schedule.words,
                              schedule.bits, iv.data()),
              1);
    EXPECT_EQ(back, plain);

    Bytes mac(16);
    ASSERT_EQ(aes_encrypt_cbc_mac(plain.data(), plain.size(), mac.data(), schedule.words,
                                  schedule.bits, iv.data()),
              1);
    EXPECT_EQ(mac, Bytes(out.end() - 16, out.end()));

    Bytes ctr_out(plain.size());
    aes_encrypt_ctr(plain.data(), plain.size(), ctr_out.data(), schedule.words, schedule.bits,
                    counter.data());
    EXPECT_EQ(ctr_out, FromHex(v.ctr)) << v.key;
    aes_decrypt_ctr(ctr_out.data(), ctr_out.size(), ctr_out.data(), schedule.words,
                    schedule.bits, counter.data());  // in place
    EXPECT_EQ(ctr_out, plain);
  }
}

TEST(AesModesTest, CbcRefusesPartialBlocksAndAcceptsEmpty) {
  Schedule schedule(Bytes(16, 7));
  const Bytes iv(16, 0);
  const Bytes in(17, 1);
  Bytes out(17, 0xee);
  EXPECT_EQ(aes_encrypt_cbc(in.data(), 17, out.data(), schedule.words, 128, iv.data()), 0);
  EXPECT_EQ(aes_decrypt_cbc(in.data(), 17, out.data(), schedule.words, 128, iv.data()), 0);
  EXPECT_EQ(aes_encrypt_cbc_mac(in.data(), 17, out.data(), schedule.words, 128, iv.data()), 0);
  EXPECT_EQ(out, Bytes(17, 0xee));
  EXPECT_EQ(aes_encrypt_cbc(in.data(), 0, out.data(), schedule.words, 128, iv.data()), 1);
  EXPECT_EQ(out, Bytes(17, 0xee));
}

TEST(AesModesTest, CtrPartialBlockAndCounterWrap) {
  Schedule schedule(Bytes(16, 3));
  const Bytes counter(16, 0xff);
  const Bytes in = RandomBytes(21, 1);
  Bytes out(21);
  aes_encrypt_ctr(in.data(), 5, out.data(), schedule.words, 128, counter.data());
  Bytes keystream(16);
  aes_encrypt(counter.data(), keystream.data(), schedule.words, 128);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], in[i] ^ keystream[i]);

  aes_encrypt_ctr(in.data(), 21, out.data(), schedule.words, 128, counter.data());
  const Bytes zero(16, 0);
  aes_encrypt(zero.data(), keystream.data(), schedule.words, 128);  // the wrapped counter
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[16 + i], in[16 + i] ^ keystream[i]);
  EXPECT_EQ(counter, Bytes(16, 0xff));
}

TEST(AesModesTest, IncrementIvCarriesWithinCounterSize) {
  Bytes iv(16, 0);
  iv[13] = 0x01;
  iv[14] = 0xff;
  iv[15] = 0xff;
  increment_iv(iv.data(), 2);
  EXPECT_EQ(iv[13], 0x01);  // the carry stops at the counter's first byte
  EXPECT_EQ(iv[14], 0x00);
  EXPECT_EQ(iv[15], 0x00);
  iv[14] = 0xff;
  iv[15] = 0xff;
  increment_iv(iv.data(), 3);
  EXPECT_EQ(iv[13], 0x02);
}

struct CcmVector {
  const char* nonce;
  const char* assoc;
  const char* payload;
  const char* expected;
  uint32_t mac_len;
};

TEST(AesCcmTest, Sp80038cExamples) {
  const Bytes key = FromHex("404142434445464748494a4b4c4d4e4f");
  const CcmVector vectors[] = {
      {"10111213141516", "0001020304050607", "20212223", "7162015b4dac255d", 4},
      {"1011121314151617", "000102030405060708090a0b0c0d0e0f",
       "202122232425262728292a2b2c2d2e2f", "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd", 6},
      {"101112131415161718191a1b", "000102030405060708090a0b0c0d0e0f10111213",
       "202122232425262728292a2b2c2d2e2f3031323334353637",
       "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951", 8},
  };
  for (const auto& v : vectors) {
    const Bytes nonce = FromHex(v.nonce), assoc = FromHex(v.assoc), payload = FromHex(v.payload);
    Bytes out(payload.size() + 16);
    uint32_t out_len = 0;
    ASSERT_EQ(aes_encrypt_ccm(payload.data(), payload.size(), assoc.data(), assoc.size(),
                              nonce.data(), nonce.size(), out.data(), &out_len, v.mac_len,
                              key.data(), 128),
              1);
    out.resize(out_len);
    EXPECT_EQ(out, FromHex(v.expected)) << v.nonce;

    Bytes plain(out.size());
    uint32_t plain_len = 0;
    int verdict = -1;
    ASSERT_EQ(aes_decrypt_ccm(out.data(), out.size(), assoc.data(), assoc.size(), nonce.data(),
                              nonce.size(), plain.data(), &plain_len, v.mac_len, &verdict,
                              key.data(), 128),
              1);
    EXPECT_EQ(verdict, 1);
    plain.resize(plain_len);
    EXPECT_EQ(plain, payload);
  }
}

TEST(AesCcmTest, TamperedCiphertextFailsAndZeroesPlaintext) {
  const Bytes key = RandomBytes(32, 2), nonce = RandomBytes(12, 3), assoc = RandomBytes(30, 4);
  const Bytes payload = RandomBytes(100, 5);
  for (size_t flip : {size_t{0}, size_t{99}, size_t{100}, size_t{115}}) {
    Bytes out(payload.size() + 16);
    uint32_t out_len = 0;
    ASSERT_EQ(aes_encrypt_ccm(payload.data(), payload.size(), assoc.data(), assoc.size(),
                              nonce.data(), nonce.size(), out.data(), &out_len, 16, key.data(),
                              256),
              1);
    out[flip] ^= 0x01;
    Bytes plain(payload.size(), 0x77);
    uint32_t plain_len = 0;
    int verdict = -1;
    ASSERT_EQ(aes_decrypt_ccm(out.data(), out_len, assoc.data(), assoc.size(), nonce.data(),
                              nonce.size(), plain.data(), &plain_len, 16, &verdict, key.data(),
                              256),
              1);
    EXPECT_EQ(verdict, 0) << flip;
    EXPECT_EQ(plain, Bytes(payload.size(), 0)) << flip;
  }
}

TEST(AesCcmTest, LimitsAreRefusedOnBothSides) {
  const Bytes key(16, 1), nonce(14, 2), assoc(32769, 3), payload(70000, 4);
  Bytes out(70000 + 16);
  uint32_t len = 0;
  int verdict = 0;
  struct Case {
    uint32_t payload_len;
    size_t assoc_len;
    size_t nonce_len;
    uint32_t mac_len;
  };
  const Case refused[] = {
      {16, 0, 12, 5},  {16, 0, 12, 18}, {16, 0, 12, 2}, {16, 0, 6, 8},
      {16, 0, 14, 8},  {16, 32769, 12, 8}, {65536, 0, 12, 8},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(aes_encrypt_ccm(payload.data(), c.payload_len, assoc.data(),
                              static_cast<unsigned short>(c.assoc_len), nonce.data(),
                              static_cast<unsigned short>(c.nonce_len), out.data(), &len,
                              c.mac_len, key.data(), 128),
              0)
        << c.payload_len << " " << c.assoc_len << " " << c.nonce_len << " " << c.mac_len;
    EXPECT_EQ(aes_decrypt_ccm(payload.data(), c.payload_len + c.mac_len, assoc.data(),
                              static_cast<unsigned short>(c.assoc_len), nonce.data(),
                              static_cast<unsigned short>(c.nonce_len), out.data(), &len,
                              c.mac_len, &verdict, key.data(), 128),
              0);
  }
  // 32768 bytes of associated data are still accepted.
  EXPECT_EQ(aes_encrypt_ccm(payload.data(), 16, assoc.data(), 32768, nonce.data(), 12,
                            out.data(), &len, 8, key.data(), 128),
            1);
  // A ciphertext no longer than its MAC is refused.
  EXPECT_EQ(aes_decrypt_ccm(payload.data(), 8, nullptr, 0, nonce.data(), 12, out.data(), &len,
                            8, &verdict, key.data(), 128),
            0);
}

TEST(AesCcmTest, EveryAssocLengthRoundTripsWithExactScratch) {
  // The associated-data padding is largest when length + 2 is a multiple of 16; the sanitizer
  // build catches a scratch buffer that is one byte short.
  const Bytes key = RandomBytes(24, 6), nonce = RandomBytes(7, 7);
  for (unsigned short assoc_len : {0, 1, 13, 14, 15, 30, 46}) {
    for (uint32_t payload_len : {1u, 15u, 16u, 17u, 31u}) {
      const Bytes assoc = RandomBytes(assoc_len + 1, assoc_len), payload = RandomBytes(payload_len, payload_len);
      Bytes out(payload_len + 10);
      uint32_t out_len = 0;
      ASSERT_EQ(aes_encrypt_ccm(payload.data(), payload_len, assoc.data(), assoc_len,
                                nonce.data(), 7, out.data(), &out_len, 10, key.data(), 192),
                1);
      ASSERT_EQ(out_len, payload_len + 10);
      Bytes plain(payload_len);
      uint32_t plain_len = 0;
      int verdict = -1;
      ASSERT_EQ(aes_decrypt_ccm(out.data(), out_len, assoc.data(), assoc_len, nonce.data(), 7,
                                plain.data(), &plain_len, 10, &verdict, key.data(), 192),
                1);
      EXPECT_EQ(verdict, 1);
      EXPECT_EQ(plain, payload);
    }
  }
}

// OpenSSL's cipher over `in`; `mode` is an EVP cipher, padding off.
Bytes EvpCrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in,
               bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                    encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size() + 16);
  int n = 0, tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + tail);
  return out;
}

TEST(AesOpenSslTest, EcbCbcCtrAgreeOnRandomData) {
  struct Size {
    int bits;
    const EVP_CIPHER* ecb;
    const EVP_CIPHER* cbc;
    const EVP_CIPHER* ctr;
  };
  const Size sizes[] = {{128, EVP_aes_128_ecb(), EVP_aes_128_cbc(), EVP_aes_128_ctr()},
                        {192, EVP_aes_192_ecb(), EVP_aes_192_cbc(), EVP_aes_192_ctr()},
                        {256, EVP_aes_256_ecb(), EVP_aes_256_cbc(), EVP_aes_256_ctr()}};
  uint32_t seed = 100;
  for (const auto& size : sizes) {
    for (int round = 0; round < 8; ++round) {
      const Bytes key = RandomBytes(size.bits / 8, ++seed), iv = RandomBytes(16, ++seed);
      const Bytes data = RandomBytes(16 * (1 + round * 7), ++seed);
      Schedule schedule(key);
      Bytes out(data.size());
      aes_encrypt(data.data(), out.data(), schedule.words, size.bits);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 16),
                EvpCrypt(size.ecb, key, {}, Bytes(data.begin(), data.begin() + 16), true));
      aes_encrypt_cbc(data.data(), data.size(), out.data(), schedule.words, size.bits,
                      iv.data());
      EXPECT_EQ(out, EvpCrypt(size.cbc, key, iv, data, true));
      Bytes back(data.size());
      aes_decrypt_cbc(out.data(), out.size(), back.data(), schedule.words, size.bits, iv.data());
      EXPECT_EQ(back, data);
      const Bytes odd(data.begin(), data.end() - 5);
      Bytes ctr(odd.size());
      aes_encrypt_ctr(odd.data(), odd.size(), ctr.data(), schedule.words, size.bits,
                      iv.data());
      EXPECT_EQ(ctr, EvpCrypt(size.ctr, key, iv, odd, true));
    }
  }
}

TEST(AesOpenSslTest, CcmFormatsAssociatedDataItsOwnWay) {
  // The formatted buffer built here by hand: B0, then the associated-data blocks also when
  // there is no associated data, padded with 16 - ((length + 2) mod 16) zero bytes (a whole
  // block when length + 2 fills blocks exactly), then the zero-padded payload. Its CBC-MAC and
  // the counter blocks come from OpenSSL.
  const Bytes key = RandomBytes(16, 21), nonce = RandomBytes(11, 22);
  const uint32_t mac_len = 8;
  const size_t q = 15 - nonce.size();
  for (size_t assoc_len : {0, 14, 20}) {
    for (size_t payload_len : {1, 16, 33}) {
      const Bytes assoc = RandomBytes(assoc_len, 23), payload = RandomBytes(payload_len, 24);
      Bytes formatted(16, 0);
      formatted[0] = static_cast<uint8_t>((assoc_len > 0 ? 0x40 : 0) | ((mac_len - 2) / 2) << 3 |
                                          (q - 1));
      std::copy(nonce.begin(), nonce.end(), formatted.begin() + 1);
      formatted[14] = static_cast<uint8_t>(payload_len >> 8);
      formatted[15] = static_cast<uint8_t>(payload_len);
      formatted.push_back(static_cast<uint8_t>(assoc_len >> 8));
      formatted.push_back(static_cast<uint8_t>(assoc_len));
      formatted.insert(formatted.end(), assoc.begin(), assoc.end());
      formatted.insert(formatted.end(), 16 - (assoc_len + 2) % 16, 0);
      formatted.insert(formatted.end(), payload.begin(), payload.end());
      formatted.resize((formatted.size() + 15) / 16 * 16, 0);
      const Bytes chain = EvpCrypt(EVP_aes_128_cbc(), key, Bytes(16, 0), formatted, true);
      const Bytes mac(chain.end() - 16, chain.end());

      Bytes counter(16, 0);
      counter[0] = static_cast<uint8_t>(q - 1);
      std::copy(nonce.begin(), nonce.end(), counter.begin() + 1);
      const Bytes mac_pad = EvpCrypt(EVP_aes_128_ecb(), key, {}, counter, true);
      counter[15] = 1;
      Bytes expected = EvpCrypt(EVP_aes_128_ctr(), key, counter, payload, true);
      for (uint32_t i = 0; i < mac_len; ++i) expected.push_back(mac[i] ^ mac_pad[i]);

      Bytes out(payload_len + mac_len);
      uint32_t out_len = 0;
      ASSERT_EQ(aes_encrypt_ccm(payload.data(), payload_len, assoc.data(),
                                static_cast<unsigned short>(assoc_len), nonce.data(),
                                static_cast<unsigned short>(nonce.size()), out.data(), &out_len,
                                mac_len, key.data(), 128),
                1);
      EXPECT_EQ(out, expected) << "associated data " << assoc_len << ", payload " << payload_len;
    }
  }
}

TEST(AesOpenSslTest, CcmAgreesWhereTheFormattingsCoincide) {
  // With associated data whose length + 2 is not a multiple of 16 the library's formatting
  // equals SP 800-38C, so OpenSSL must produce the same bytes.
  const Bytes key = RandomBytes(32, 9), nonce = RandomBytes(13, 10);
  const Bytes assoc = RandomBytes(20, 11), payload = RandomBytes(333, 12);
  Bytes ours(payload.size() + 12);
  uint32_t ours_len = 0;
  ASSERT_EQ(aes_encrypt_ccm(payload.data(), payload.size(), assoc.data(), assoc.size(),
                            nonce.data(), nonce.size(), ours.data(), &ours_len, 12, key.data(),
                            256),
            1);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ccm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 12, nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data());
  int n = 0;
  EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(payload.size()));
  EVP_EncryptUpdate(ctx, nullptr, &n, assoc.data(), static_cast<int>(assoc.size()));
  Bytes theirs(payload.size() + 12);
  EVP_EncryptUpdate(ctx, theirs.data(), &n, payload.data(), static_cast<int>(payload.size()));
  EVP_EncryptFinal_ex(ctx, theirs.data() + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 12, theirs.data() + payload.size());
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
