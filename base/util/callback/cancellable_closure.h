// CancellableClosure: a one-shot Closure around another closure that a second party can
// wait for, run early, or learn has finished.
//
// It starts with two references: one for whoever runs it (Run drops it) and one for its
// creator (dropped with Unref). The wrapped closure runs at most once, without the mutex
// held, on whichever thread gets to it first: the scheduler through Run, or a waiter
// through WaitUntil(..., run_if_not_started = true). Thread-safe.
#ifndef BASE_UTIL_CALLBACK_CANCELLABLE_CLOSURE_H_
#define BASE_UTIL_CALLBACK_CANCELLABLE_CLOSURE_H_

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/callback.h"

namespace util {
namespace callback {

class CancellableClosure final : public Closure {
 public:
  // Takes ownership of `closure` and carries its context.
  static CancellableClosure* Create(Closure* closure);

  bool IsRepeatable() const override { return false; }
  void CheckIsRepeatable() const override;

  // Runs the wrapped closure unless it already ran, then drops the runner's reference.
  void Run() override;

  // Runs the wrapped closure here when asked and still pending (true); otherwise waits
  // until it finished or the deadline passed, and answers whether it finished. The
  // caller keeps its reference.
  bool WaitUntil(absl::Time deadline, bool run_if_not_started);

  // Drops one reference; the last one deletes the object.
  void Unref();

 private:
  enum State { kPending = 0, kRunning = 2, kDone = 3 };

  explicit CancellableClosure(Closure* closure);
  ~CancellableClosure() override;

  // Runs the wrapped closure if pending; the mutex is held on entry and exit.
  void RunIfPendingLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  absl::Mutex mutex_;
  int refcount_ ABSL_GUARDED_BY(mutex_) = 2;
  int state_ ABSL_GUARDED_BY(mutex_) = kPending;
  Closure* closure_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace callback
}  // namespace util

#endif  // BASE_UTIL_CALLBACK_CANCELLABLE_CLOSURE_H_
