#include "testing/allocation_observer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

// clang links a sanitizer's runtime, which defines the global allocation functions, into the
// program itself, so a definition here would be a second one; GCC's runtimes are shared
// libraries, which the program's own definitions override.
#if defined(__clang__)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define ALLOCATION_OBSERVER_SANITIZER_HOOK 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

std::atomic<base_testing::AllocationObserver> observer{nullptr};

void Report(size_t size) {
  const base_testing::AllocationObserver current = observer.load(std::memory_order_acquire);
  if (current != nullptr) current(size);
}

#if defined(ALLOCATION_OBSERVER_SANITIZER_HOOK)
void OnMalloc(const volatile void*, size_t size) { Report(size); }
// The runtime takes a hook pair only: one without a free hook is refused.
void OnFree(const volatile void*) {}
#endif

}  // namespace

#if !defined(ALLOCATION_OBSERVER_SANITIZER_HOOK)
// The replacements pair malloc with free; the compiler cannot see that they belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  Report(size);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace base_testing {

void ObserveAllocations(AllocationObserver new_observer) {
#if defined(ALLOCATION_OBSERVER_SANITIZER_HOOK)
  // The runtime keeps a few hooks and calls each for every allocation: install ours once.
  // Without it every count would be zero, and a test expecting none would pass unseen.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  if (!installed) {
    std::fprintf(stderr, "allocation_observer: the sanitizer refused the allocation hook\n");
    std::abort();
  }
#endif
  observer.store(new_observer, std::memory_order_release);
}

}  // namespace base_testing
