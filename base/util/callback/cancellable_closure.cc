#include "base/util/callback/cancellable_closure.h"

#include "base/logging.h"

namespace util {
namespace callback {

CancellableClosure* CancellableClosure::Create(Closure* closure) {
  // The new object inherits the wrapped closure's context.
  base_internal::ScopedThreadContext scoped(closure->context());
  return new CancellableClosure(closure);
}

CancellableClosure::CancellableClosure(Closure* closure) : Closure(true), closure_(closure) {}

CancellableClosure::~CancellableClosure() {
  // A wrapped closure that never ran is owned still, and dropped without running.
  delete closure_;
}

void CancellableClosure::CheckIsRepeatable() const { LOG(FATAL); }

void CancellableClosure::RunIfPendingLocked() {
  // Done already, or running on another thread, which marks it done when the run ends;
  // marking it done here would wake waiters before the run finished.
  if (state_ != kPending) return;
  state_ = kRunning;
  Closure* closure = closure_;
  closure_ = nullptr;
  mutex_.Unlock();
  closure->Run();
  mutex_.Lock();
  state_ = kDone;
}

void CancellableClosure::Run() {
  {
    absl::MutexLock lock(&mutex_);
    RunIfPendingLocked();
  }
  Unref();
}

bool CancellableClosure::WaitUntil(absl::Time deadline, bool run_if_not_started) {
  absl::MutexLock lock(&mutex_);
  CHECK(this->refcount_ > 0) << "Call to CancellableClosure::WaitUntil with reference count==0";
  if (run_if_not_started && state_ == kPending) {
    RunIfPendingLocked();
    return true;
  }
  auto done = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return state_ == kDone; };
  const absl::Condition condition(&done);
  if (deadline == absl::InfiniteFuture()) {
    mutex_.Await(condition);
    return true;
  }
  return mutex_.AwaitWithDeadline(condition, deadline);
}

void CancellableClosure::Unref() {
  bool last;
  {
    absl::MutexLock lock(&mutex_);
    --refcount_;
    CHECK(this->refcount_ >= 0);
    last = refcount_ == 0;
  }
  // Deleted only after the mutex is released: deleting under it destroys a held mutex.
  if (last) delete this;
}

}  // namespace callback
}  // namespace util
