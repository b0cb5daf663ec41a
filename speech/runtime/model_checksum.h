// The checksum that ties a model's identifier to its bytes: the base64url text (no fill
// characters) of the MD5 digest of a blob less its last 23 bytes, NUL-terminated, 23 bytes
// in all. Model loaders compare it with the identifier that ends the blob. Pure; callable
// from any thread.
#ifndef SPEECH_RUNTIME_MODEL_CHECKSUM_H_
#define SPEECH_RUNTIME_MODEL_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace voxlet {

inline constexpr size_t kModelChecksumSize = 23;

// 1 and 23 bytes in `out`; 0 when `size` is below 23.
int ComputeModelChecksum(const uint8_t* data, size_t size, char out[kModelChecksumSize]);

// Base64url without fill characters; false when `out_capacity` cannot hold the text and
// its NUL.
bool Base64UrlEncode(const uint8_t* data, size_t size, char* out, size_t out_capacity);

}  // namespace voxlet

#endif  // SPEECH_RUNTIME_MODEL_CHECKSUM_H_
