// The MD5 message digest (RFC 1321), our own, so that the runtime needs only libc. Used to
// tie a model's identifier to its bytes, not for security. Pure; callable from any thread.
#ifndef SPEECH_RUNTIME_MD5_H_
#define SPEECH_RUNTIME_MD5_H_

#include <cstddef>
#include <cstdint>

namespace voxlet {

void Md5Digest(const uint8_t* data, size_t size, uint8_t digest[16]);

}  // namespace voxlet

#endif  // SPEECH_RUNTIME_MD5_H_
