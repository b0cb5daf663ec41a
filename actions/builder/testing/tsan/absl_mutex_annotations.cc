// Tells ThreadSanitizer what an absl::Mutex orders, for the ThreadSanitizer run of
// run_tsan.sh (preloaded there; no other build compiles this file).
//
// The system's abseil is not instrumented: its Mutex locks and unlocks with atomics and
// futex calls that ThreadSanitizer never sees, so every access guarded by one would be
// reported as a race. This library defines the Mutex entry points the builder calls, which
// take precedence over the library's when preloaded. Each one forwards to the library's own
// and brackets the call with ThreadSanitizer's mutex annotations: exclusive or shared, tried
// or not, and the destruction. A Mutex waited on through Await, LockWhen or a CondVar is not
// covered (the builder uses none): the wait's inner release and reacquire stay unseen, which
// can only add reports, never hide one.
//
// Thread-safe: each forwarding pointer is resolved once, in a function-local static.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "absl/synchronization/mutex.h"

namespace {

#define OFFACT_TSAN_STRINGIFY_INNER(x) #x
#define OFFACT_TSAN_STRINGIFY(x) OFFACT_TSAN_STRINGIFY_INNER(x)

// The mangled name of absl::Mutex's member `member_and_signature` ("4LockEv" for Lock()),
// with the inline namespace this abseil was built with.
std::string MutexSymbol(const char* member_and_signature) {
  std::string symbol = "_ZN4absl";
#if ABSL_OPTION_USE_INLINE_NAMESPACE
  const char* inline_namespace = OFFACT_TSAN_STRINGIFY(ABSL_OPTION_INLINE_NAMESPACE_NAME);
  symbol += std::to_string(std::strlen(inline_namespace));
  symbol += inline_namespace;
#endif
  symbol += "5Mutex";
  symbol += member_and_signature;
  return symbol;
}

// The library's own definition of the member, found past this library; the run stops when
// it is missing, since an unforwarded lock would deadlock or race for real.
template <typename Function>
Function Next(const char* member_and_signature) {
  const std::string symbol = MutexSymbol(member_and_signature);
  void* next = dlsym(RTLD_NEXT, symbol.c_str());
  if (next == nullptr) {
    fprintf(stderr, "absl_mutex_annotations: %s not found\n", symbol.c_str());
    abort();
  }
  return reinterpret_cast<Function>(next);
}

using MutexCall = void (*)(absl::Mutex*);
using MutexTry = bool (*)(absl::Mutex*);

}  // namespace

namespace absl {
ABSL_NAMESPACE_BEGIN

void Mutex::Lock() {
  static const MutexCall next = Next<MutexCall>("4LockEv");
  __tsan_mutex_pre_lock(this, 0);
  next(this);
  __tsan_mutex_post_lock(this, 0, 0);
}

void Mutex::ReaderLock() {
  static const MutexCall next = Next<MutexCall>("10ReaderLockEv");
  __tsan_mutex_pre_lock(this, __tsan_mutex_read_lock);
  next(this);
  __tsan_mutex_post_lock(this, __tsan_mutex_read_lock, 0);
}

bool Mutex::TryLock() {
  static const MutexTry next = Next<MutexTry>("7TryLockEv");
  __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
  const bool locked = next(this);
  __tsan_mutex_post_lock(this, __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed),
                         0);
  return locked;
}

bool Mutex::ReaderTryLock() {
  static const MutexTry next = Next<MutexTry>("13ReaderTryLockEv");
  __tsan_mutex_pre_lock(this, __tsan_mutex_try_read_lock);
  const bool locked = next(this);
  __tsan_mutex_post_lock(
      this, locked ? __tsan_mutex_try_read_lock : __tsan_mutex_try_read_lock_failed, 0);
  return locked;
}

void Mutex::Unlock() {
  static const MutexCall next = Next<MutexCall>("6UnlockEv");
  __tsan_mutex_pre_unlock(this, 0);
  next(this);
  __tsan_mutex_post_unlock(this, 0);
}

void Mutex::ReaderUnlock() {
  static const MutexCall next = Next<MutexCall>("12ReaderUnlockEv");
  __tsan_mutex_pre_unlock(this, __tsan_mutex_read_lock);
  next(this);
  __tsan_mutex_post_unlock(this, __tsan_mutex_read_lock);
}

Mutex::~Mutex() {
  static const MutexCall next = Next<MutexCall>("D1Ev");
  __tsan_mutex_destroy(this, 0);
  next(this);
}

ABSL_NAMESPACE_END
}  // namespace absl
