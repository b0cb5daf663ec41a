/*
 * Tracks each delayed closure in pending_ under a sequence number, so that either the timer or an
 * early Shutdown can hand it over. Both ways run OnTimer through the cancellable closure, and
 * whichever takes the entry out of the map drops the helper's reference. Targets run with mutex_
 * released.
 */
#include "base/thread/add_after_helper.h"

#include <utility>

#include "base/logging.h"
#include "base/thread/timedcall.h"

namespace thread {

AddAfterHelper::AddAfterHelper(Executor* timer, Callback1<Closure*>* target)
    : timer_(timer != nullptr ? timer : DefaultTimerExecutor()), target_(target) {
  target_->CheckIsRepeatable();
}

AddAfterHelper::~AddAfterHelper() {
  Shutdown();
  bool leftovers;
  {
    absl::MutexLock lock(&mutex_);
    leftovers = !pending_.empty();
  }
  if (leftovers) {
    LOG(ERROR) << "Something got through" << " AddAfterHelper::ScheduleAddAfter()"
               << " after executor shut down.";
  }
  delete target_;
}

void AddAfterHelper::ScheduleAddAfter(int64_t milliseconds, Closure* closure) {
  util::callback::CancellableClosure* cancellable;
  {
    absl::MutexLock lock(&mutex_);
    if (shut_down_) {
      if (closure != nullptr && !closure->IsRepeatable()) delete closure;
      return;
    }
    const int64_t sequence = ++sequence_;
    // Registered under the same lock as the shut_down_ check, so Shutdown either finds this entry
    // or makes the call drop its closure.
    cancellable = util::callback::CancellableClosure::Create(
        NewCallback(this, &AddAfterHelper::OnTimer, sequence, closure));
    if (!pending_.emplace(sequence, cancellable).second) {
      LOG(ERROR) << "Sequence number re-used. AddAfterHelper may"
                 << " crash if it's deleted too soon after this.";
    }
  }
  timer_->AddAfter(milliseconds, cancellable);
}

void AddAfterHelper::OnTimer(int64_t sequence, Closure* closure) {
  // Runs before the entry is erased, so a concurrent Shutdown still finds it and waits before
  // target_ is deleted.
  target_->Run(closure);
  util::callback::CancellableClosure* cancellable = nullptr;
  {
    absl::MutexLock lock(&mutex_);
    auto it = pending_.find(sequence);
    if (it != pending_.end()) {
      cancellable = it->second;
      pending_.erase(it);
    }
  }
  // The creator's reference; dropped outside the mutex.
  if (cancellable != nullptr) cancellable->Unref();
}

void AddAfterHelper::Shutdown() {
  absl::flat_hash_map<int64_t, util::callback::CancellableClosure*> pending;
  {
    absl::MutexLock lock(&mutex_);
    shut_down_ = true;
    pending = std::move(pending_);
    pending_.clear();
  }
  for (auto& entry : pending) {
    // Called without mutex_, since it may run OnTimer on this thread, and that locks mutex_.
    entry.second->WaitUntil(absl::InfiniteFuture(), true);
    entry.second->Unref();
  }
}

}  // namespace thread
