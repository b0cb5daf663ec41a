// thread::AddAfterHelper: gives any executor a delayed AddAfter.
//
// ScheduleAddAfter(ms, closure) times the closure on a timer executor (the default timer
// executor unless one is given) and, when it is due, hands it to the target callback,
// which puts it on the real executor. Shutdown() hands every closure that is not yet due
// to the target at once, on the calling thread, and waits for hand-overs in progress; a
// closure is handed over exactly once. Thread-safe.
#ifndef BASE_THREAD_ADD_AFTER_HELPER_H_
#define BASE_THREAD_ADD_AFTER_HELPER_H_

#include <cstdint>

#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "base/callback.h"
#include "base/thread/executor.h"
#include "base/util/callback/cancellable_closure.h"

namespace thread {

class AddAfterHelper {
 public:
  // `target` must be repeatable (fatal otherwise) and is owned from here on.
  AddAfterHelper(Executor* timer, Callback1<Closure*>* target);
  ~AddAfterHelper();
  AddAfterHelper(const AddAfterHelper&) = delete;
  AddAfterHelper& operator=(const AddAfterHelper&) = delete;

  // Hands `closure` to the target after `milliseconds`. After shutdown a one-shot closure
  // is deleted unrun (a permanent one is left to its owner).
  void ScheduleAddAfter(int64_t milliseconds, Closure* closure);

  void Shutdown();

 private:
  void OnTimer(int64_t sequence, Closure* closure);

  absl::Mutex mutex_;
  Executor* const timer_;
  Callback1<Closure*>* const target_;
  int64_t sequence_ ABSL_GUARDED_BY(mutex_) = 0;
  bool shut_down_ ABSL_GUARDED_BY(mutex_) = false;
  absl::flat_hash_map<int64_t, util::callback::CancellableClosure*> pending_
      ABSL_GUARDED_BY(mutex_);
};

}  // namespace thread

#endif  // BASE_THREAD_ADD_AFTER_HELPER_H_
