/*
 * Keeps one lazily created context per thread, in a thread_local pointer or a PerThread slot
 * depending on the build, and has it deleted through a PerThread callback. Installing a context
 * swaps its fields with the thread's own, so the pointer from Current() stays the same while the
 * contents change.
 */
#include "base/thread_context.h"

#include <utility>

#include "base/per_thread.h"

namespace base_internal {
namespace {

#if defined(BASE_FILESYNC_BUILD)
thread_local ThreadContext* current_context = nullptr;

void DeleteCurrentContext(void* /*argument*/) {
  delete current_context;
  current_context = nullptr;
}
#else
PerThreadKey context_key{0};

void DeleteContext(void* value, bool /*earlier_ran*/) {
  delete static_cast<ThreadContext*>(value);
}
#endif

}  // namespace

ThreadContext::ThreadContext(bool inherit) {
  if (inherit) *this = *Current();
}

ThreadContext* ThreadContext::Current() {
#if defined(BASE_FILESYNC_BUILD)
  if (current_context == nullptr) {
    current_context = new ThreadContext(false);
    PerThread::AddExitCallback(&DeleteCurrentContext, nullptr);
  }
  return current_context;
#else
  PerThread::AllocateKey(&context_key, &DeleteContext);
  void** slot = PerThread::GetAddress(&context_key);
  // Must pass false: inheriting would call Current() again while the slot is still null, without
  // end.
  if (*slot == nullptr) *slot = new ThreadContext(false);
  return static_cast<ThreadContext*>(*slot);
#endif
}

const ThreadContext* ThreadContext::CurrentIfPresent() {
#if defined(BASE_FILESYNC_BUILD)
  return current_context;
#else
  // A zero key means that no thread has allocated it yet, so no context can exist.
  if (context_key.load(std::memory_order_acquire) == 0) return nullptr;
  return static_cast<const ThreadContext*>(PerThread::Get(&context_key));
#endif
}

void ThreadContext::Swap(ThreadContext* other) {
  std::swap(values_, other->values_);
  std::swap(shared_, other->shared_);
  std::swap(deadline_, other->deadline_);
}

void ThreadContext::SwapWithCurrent() { Swap(Current()); }

}  // namespace base_internal
