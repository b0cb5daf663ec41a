/*
 * Checks the model checksum from the digest upwards: MD5 against its well-known reference strings,
 * then the length limits and the text encoding, then whole blobs against the openssl command line.
 * The checksum leaves the last kModelChecksumSize bytes of a blob out of the hash and comes back
 * as 22 base64url characters plus a terminating zero. Hex turns raw digests into text, so a failed
 * comparison prints readable values.
 */
#include "speech/runtime/model_checksum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "speech/runtime/md5.h"

namespace voxlet {
namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

TEST(Md5Test, ReferenceVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, hex] : cases) {
    uint8_t digest[16];
    Md5Digest(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    EXPECT_EQ(Hex(digest, 16), hex) << text;
  }
}

// The last 23 bytes of a blob stay out of the hash, so 22 bytes are too few and give 0, while 23
// leave 23 - 23 = 0 bytes to hash and still succeed.
TEST(ModelChecksumTest, ShortBlobFailsAndTwentyThreeBytesHashNothing) {
  std::vector<uint8_t> blob(22, 7);
  char out[kModelChecksumSize];
  EXPECT_EQ(ComputeModelChecksum(blob.data(), blob.size(), out), 0);
  blob.push_back(7);
  ASSERT_EQ(ComputeModelChecksum(blob.data(), blob.size(), out), 1);
  EXPECT_EQ(std::string(out), "1B2M2Y8AsgTpgAmY7PhCfg");  // MD5 of no bytes
  EXPECT_EQ(out[22], '\0');
}

// Sixteen bytes encode to 22 characters without fill, which leaves no room in 22 bytes for the
// terminating zero.
TEST(ModelChecksumTest, EncoderRefusesASmallOutput) {
  const uint8_t bytes[16] = {};
  char out[22];
  EXPECT_FALSE(Base64UrlEncode(bytes, sizeof(bytes), out, sizeof(out)));
}

// The checksum of blobs of many sizes (block boundaries included) against the command line:
// openssl dgst -md5 -binary | basenc --base64url, without the fill characters.
TEST(ModelChecksumTest, AgreesWithOpenssl) {
  if (std::system("command -v openssl >/dev/null && command -v basenc >/dev/null") != 0) {
    FAIL() << "openssl (Debian package openssl) or basenc (coreutils) is not on PATH; "
                 "scripts/install-deps installs them";
  }
  const std::string path =
      ::testing::TempDir() + "voxlet_checksum_" + std::to_string(getpid()) + ".bin";
  std::mt19937 random(1234);
  // Less the trailing 23 bytes, these hash 0, 1, 55, 56, 63, 64, 127, 977 and 4110 bytes. MD5
  // appends at least 9 bytes, so 55 still fit one 64-byte block and 56 need a second.
  for (size_t size : {23u, 24u, 78u, 79u, 86u, 87u, 150u, 1000u, 4133u}) {
    std::vector<uint8_t> blob(size);
    for (auto& b : blob) b = static_cast<uint8_t>(random());
    {
      // The inner scope closes the file, and so flushes it, before openssl reads it.
      std::ofstream file(path, std::ios::binary);
      file.write(reinterpret_cast<const char*>(blob.data()),
                 static_cast<std::streamsize>(size - kModelChecksumSize));
    }
    const std::string command =
        "openssl dgst -md5 -binary '" + path + "' | basenc --base64url | tr -d '=\\n'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char expected[64] = {};
    const size_t got = fread(expected, 1, sizeof(expected) - 1, pipe);
    ASSERT_EQ(pclose(pipe), 0);
    char out[kModelChecksumSize];
    ASSERT_EQ(ComputeModelChecksum(blob.data(), size, out), 1);
    EXPECT_EQ(std::string(out), std::string(expected, got)) << size;
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace voxlet
