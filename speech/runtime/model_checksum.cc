/*
 * Hashes the blob without its tail and turns the digest into text through a local buffer, so out
 * is written only on success.
 */
#include "speech/runtime/model_checksum.h"

#include <cstring>

#include "speech/runtime/md5.h"

namespace voxlet {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

bool Base64UrlEncode(const uint8_t* data, size_t size, char* out, size_t out_capacity) {
  size_t written = 0;
  uint32_t bits = 0;
  int pending = 0;
  for (size_t i = 0; i < size; ++i) {
    // Old bits may fall off the top, since at most 12 are pending at once.
    bits = (bits << 8) | data[i];
    pending += 8;
    while (pending >= 6) {
      pending -= 6;
      if (written + 1 >= out_capacity) return false;
      out[written++] = kAlphabet[(bits >> pending) & 63];
    }
  }
  // A 16-byte digest gives 21 characters and 2 spare bits, which are shifted up by 4 for the 22nd;
  // the NUL makes 23.
  if (pending > 0) {
    if (written + 1 >= out_capacity) return false;
    out[written++] = kAlphabet[(bits << (6 - pending)) & 63];
  }
  if (written >= out_capacity) return false;
  out[written] = '\0';
  return true;
}

int ComputeModelChecksum(const uint8_t* data, size_t size, char out[kModelChecksumSize]) {
  if (size < kModelChecksumSize) return 0;
  uint8_t digest[16];
  Md5Digest(data, size - kModelChecksumSize, digest);
  char text[kModelChecksumSize];
  if (!Base64UrlEncode(digest, sizeof(digest), text, sizeof(text))) return 0;
  std::memcpy(out, text, kModelChecksumSize);
  return 1;
}

}  // namespace voxlet
