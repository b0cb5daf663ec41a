// The matcher's one heap pair. Every object and working buffer of the library comes from
// kq_malloc and goes back through kq_free, so that the live and peak heap of any operation
// can be measured (the TEE heap is the binding limit) and tests can make the Nth
// allocation fail. Single-threaded, like the whole library: call it from the TA's command
// thread (or one test thread) only.
#ifndef FINGERPRINT_MATCHER_CORE_ALLOC_H_
#define FINGERPRINT_MATCHER_CORE_ALLOC_H_

#include <cstddef>
#include <cstdint>

// Returns a block of at least size bytes (a distinct pointer also for size 0), or null when
// the heap is exhausted or an injected failure is due.
void* kq_malloc(size_t size);
// kq_malloc followed by zero fill; null on overflow of count * size.
void* kq_calloc(size_t count, size_t size);
// Releases a block of kq_malloc; null is ignored.
void kq_free(void* block);

// A block that a third-party library will release with free() (libsvm's model arrays): taken
// from the C allocator after the same failure injection, and counted like any other block
// until kq_alloc_foreign_released is told its size. Zero-filled.
void* kq_calloc_foreign(size_t count, size_t size);
// Takes a block of kq_calloc_foreign, of the given size in bytes, out of the counts; the
// caller then has the third-party library free it.
void kq_alloc_foreign_released(size_t size);

// Counters of the pair, for tests and benchmarks.
struct kq_alloc_stats {
  size_t live_bytes;     // bytes handed out and not yet freed
  size_t peak_bytes;     // largest live_bytes since the last kq_alloc_reset_peak
  uint64_t live_blocks;  // blocks handed out and not yet freed
  uint64_t allocations;  // successful allocations since start
};
void kq_alloc_get_stats(kq_alloc_stats* out);
// Sets the peak to the current live byte count.
void kq_alloc_reset_peak(void);
// Makes the nth allocation from now (1 = the next one) fail; 0 switches injection off.
// Only that one allocation fails; later ones succeed again.
void kq_alloc_fail_nth(uint64_t n);
// 1 when the injected failure has happened since the last kq_alloc_fail_nth.
int kq_alloc_failure_hit(void);

#endif  // FINGERPRINT_MATCHER_CORE_ALLOC_H_
