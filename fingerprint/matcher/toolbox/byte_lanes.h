// Internal to the matcher: eight bytes widened to the eight 16-bit lanes of the compiler's
// generic vectors, for the image kernels that take eight pixels at a time. The bytes are
// loaded as the low half of a 16-byte vector and interleaved with zero (or sign) bytes: one
// load and one unpack where the target has 16-byte registers (converting an 8-byte vector
// with __builtin_convertvector compiles to several shuffles on the x86-64 baseline). Any
// target builds them. Pure functions; any thread.
#ifndef FINGERPRINT_MATCHER_TOOLBOX_BYTE_LANES_H_
#define FINGERPRINT_MATCHER_TOOLBOX_BYTE_LANES_H_

#include <cstdint>
#include <cstring>

namespace kq_internal {

typedef int16_t WordLanes __attribute__((vector_size(16)));

namespace byte_lanes_detail {

typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef int8_t SignedBytes16 __attribute__((vector_size(16)));
typedef uint64_t Halves __attribute__((vector_size(16)));

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "byte 2k of a 16-byte vector is the low byte of its 16-bit lane k");

// Byte k of low, then byte k of high, for k = 0 .. 7.
inline Bytes16 InterleaveLow(Bytes16 low, Bytes16 high) {
  return __builtin_shufflevector(low, high, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7,
                                 23);
}

// The eight bytes at p in the low half of a vector whose high half is zero.
inline Bytes16 LowHalf(const void* p) {
  uint64_t bytes;
  std::memcpy(&bytes, p, sizeof(bytes));
  const Halves halves = {bytes, 0};
  Bytes16 v;
  std::memcpy(&v, &halves, sizeof(v));
  return v;
}

inline WordLanes AsWords(Bytes16 v) {
  WordLanes w;
  std::memcpy(&w, &v, sizeof(w));
  return w;
}

}  // namespace byte_lanes_detail

// The unsigned bytes p[0] .. p[7] as lanes 0 .. 7.
inline WordLanes WidenBytes(const uint8_t* p) {
  using namespace byte_lanes_detail;
  return AsWords(InterleaveLow(LowHalf(p), Bytes16{}));
}

// The signed bytes p[0] .. p[7] as lanes 0 .. 7: each byte's high byte is its sign (the
// comparison gives -1, all bits, for a negative byte).
inline WordLanes WidenSignedBytes(const int8_t* p) {
  using namespace byte_lanes_detail;
  SignedBytes16 v;
  const Bytes16 low = LowHalf(p);
  std::memcpy(&v, &low, sizeof(v));
  const SignedBytes16 sign = v < 0;
  Bytes16 high;
  std::memcpy(&high, &sign, sizeof(high));
  return AsWords(InterleaveLow(low, high));
}

}  // namespace kq_internal

#endif  // FINGERPRINT_MATCHER_TOOLBOX_BYTE_LANES_H_
