// The hardware random service. The stand-in's mode comes from $FPTA_ROOT/rng (read at first
// use and at trusty_testing::Reset): "seed <n>" (default 1) gives a seeded deterministic
// stream, "zeros <n>" makes the first n draws all-zero, "error <code>" fails every draw.
// Single-threaded.
#ifndef PLATFORM_TRUSTY_RNG_H_
#define PLATFORM_TRUSTY_RNG_H_

#include <cstddef>
#include <cstdint>

namespace trusty {

// Fills len bytes; 0 or a negative error.
int trusty_rng_secure_rand(uint8_t* data, size_t len);

}  // namespace trusty

#endif  // PLATFORM_TRUSTY_RNG_H_
