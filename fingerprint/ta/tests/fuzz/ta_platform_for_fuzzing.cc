// The TA services the database reads, for its fuzz binary only: the heap, the error print
// (silent), a deterministic random source and the adapter's version index. The real ones
// need the TEE stand-in and the matching library, which the fuzzer does not link.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_platform_crypto.h"
#include "fingerprint/ta/libfpalgorithm.h"

void* fp_malloc(size_t size) { return std::malloc(size != 0 ? size : 1); }
void fp_free(void* block) { std::free(block); }
void fp_err(const char* format, ...) { (void)format; }

int fp_secure_random(uint8_t* buffer, size_t length) {
  static uint32_t state = 0x2545F491u;
  for (size_t i = 0; i < length; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    buffer[i] = static_cast<uint8_t>(state);
  }
  return 0;
}

uint32_t getIalgorithmVersion() { return 6; }
