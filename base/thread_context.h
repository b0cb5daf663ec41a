// ThreadContext: a small per-thread record that travels with queued work.
//
// A closure copies the creating thread's context when it is made and installs it on the
// thread that runs it for the length of the run (ScopedThreadContext), so what a context
// carries (a status label for stack dumps, a deadline, shared objects) follows the work
// across queues, pools and timers. Current() belongs to the calling thread; a context
// object itself is not thread-safe.
#ifndef BASE_THREAD_CONTEXT_H_
#define BASE_THREAD_CONTEXT_H_

#include <cstdint>
#include <memory>

#include "absl/time/time.h"

namespace base_internal {

// What a context may share with its copies; deleted through its virtual destructor when
// the last context holding it goes.
class ThreadContextObject {
 public:
  virtual ~ThreadContextObject() = default;
};

class ThreadContext {
 public:
  // The block that is copied and swapped as a whole.
  struct ValueBlock {
    static constexpr int kLabelWord = 6;
    uintptr_t words[8] = {};
    std::shared_ptr<const ThreadContextObject> counted;
    uint64_t wide = 0;
  };

  // inherit: copy the calling thread's context; otherwise an empty one (zero block, no
  // shared object, infinite deadline).
  explicit ThreadContext(bool inherit);
  ThreadContext(const ThreadContext& other) = default;
  ThreadContext& operator=(const ThreadContext& other) = default;

  // The calling thread's context, created empty on first use and deleted when the thread
  // ends.
  static ThreadContext* Current();
  // The calling thread's context if it has one, else null; creates nothing, so it may be
  // called from a signal handler.
  static const ThreadContext* CurrentIfPresent();

  // Exchanges every field with the calling thread's context.
  void SwapWithCurrent();

  // The text label shown by thread stack dumps (the seventh word), or null.
  const char* label() const {
    return reinterpret_cast<const char*>(values_.words[ValueBlock::kLabelWord]);
  }
  void set_label(const char* label) {
    values_.words[ValueBlock::kLabelWord] = reinterpret_cast<uintptr_t>(label);
  }

  absl::Time deadline() const { return deadline_; }
  void set_deadline(absl::Time deadline) { deadline_ = deadline; }

  const std::shared_ptr<ThreadContextObject>& shared_object() const { return shared_; }
  void set_shared_object(std::shared_ptr<ThreadContextObject> object) {
    shared_ = std::move(object);
  }

  ValueBlock& values() { return values_; }

 private:
  void Swap(ThreadContext* other);

  ValueBlock values_;
  std::shared_ptr<ThreadContextObject> shared_;
  absl::Time deadline_ = absl::InfiniteFuture();
};

// Installs a copy of `context` as the calling thread's context until the scope ends, then
// puts the thread's own context back.
class ScopedThreadContext {
 public:
  explicit ScopedThreadContext(const ThreadContext& context) : saved_(context) {
    saved_.SwapWithCurrent();
  }
  ~ScopedThreadContext() { saved_.SwapWithCurrent(); }
  ScopedThreadContext(const ScopedThreadContext&) = delete;
  ScopedThreadContext& operator=(const ScopedThreadContext&) = delete;

 private:
  ThreadContext saved_;
};

}  // namespace base_internal

#endif  // BASE_THREAD_CONTEXT_H_
