// Bit counting shared by the echo canceller's sizes and its block floating point. Pure
// functions; callable from any thread.
#ifndef SPEECH_ECHO_CANCELLER_BIT_LENGTH_H_
#define SPEECH_ECHO_CANCELLER_BIT_LENGTH_H_

#include <cstdint>

namespace voxlet {

// The number of bits up to the highest one set (0 for 0).
inline int BitLength(uint64_t value) {
  int bits = 0;
  while (value != 0) {
    ++bits;
    value >>= 1;
  }
  return bits;
}

}  // namespace voxlet

#endif  // SPEECH_ECHO_CANCELLER_BIT_LENGTH_H_
