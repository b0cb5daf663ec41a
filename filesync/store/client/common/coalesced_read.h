// CoalescedRead: one call of a store read for identical reads that the store adapter queues
// one right after another on its store executor.
//
// The store executor runs its tasks one at a time, in the order they were posted. A read
// that is asked for while the executor has accepted no task at all since the last read
// was posted, and while that read has not started, joins it: the two are answered by one
// call of the read. This is exact, not an answer kept across time:
//   - no task of the store thread (a write among them) can run between them, since none
//     was queued between them, so they read the same state of the store's connection;
//   - the read starts after every caller it answers asked for it, so whatever another
//     connection or process had committed by then is in the answer, as it would be in a
//     read of each caller's own.
// Any task posted to the executor in between, through whatever route or thread, ends the
// batch: the next read is posted on its own.
//
// Every caller still gets its own callback, at most once, on the owner thread, with the
// same status and value, in the order of the calls. A failed read fails every caller it
// answers with the same status. The callers' callbacks are held by one one-shot
// registration of the owner's callback factory per read, so they are called only while
// the factory is alive, and destroyed on the owner thread like any registered callback; a
// target that replies twice reaches them once.
//
// Threads: built, and Add and Reset called, on the owner thread only (the factory's
// thread; a call from another thread is logged, as the factory logs it, and goes on). The
// read runs on the store thread and releases its target there; its reply may be called on
// any thread.
#ifndef FILESYNC_STORE_CLIENT_COMMON_COALESCED_READ_H_
#define FILESYNC_STORE_CLIENT_COMMON_COALESCED_READ_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/safe_callback_factory.h"
#include "filesync/base/client/base/thread_checker.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/store/client/common/local_store.h"

namespace vasko {

template <typename Value>
class CoalescedRead {
 public:
  using Callback = std::function<void(Status, const Value&)>;
  // The read: an asynchronous operation of LocalStore without arguments.
  using Read = void (LocalStore::*)(Callback);

  explicit CoalescedRead(Read read) : read_(read) {}

  // Joins `callback` to the read posted last when `executor` has accepted nothing since
  // and that read has not started; otherwise registers a new read with `factory` and
  // posts it to `executor`, to read `target` there and deliver the answer to
  // `owner_executor`. `site` serves the registration, the posting and the delivery. A
  // read refused by a stopped executor is dropped with its callbacks.
  void Add(const TraceSite& site, SafeCallbackFactory* factory, ThreadExecutor* executor,
           const std::shared_ptr<LocalStore>& target,
           const std::shared_ptr<Executor>& owner_executor, Callback callback) {
    if (open_ != nullptr && open_executor_ == executor &&
        executor->tasks_posted() == open_mark_ && open_->Join(&callback)) {
      // Checked as the registration checks a call that registers.
      thread_checker_.AssertCalledOnConstructionThread(site);
      return;
    }
    // The registration owns the callers: only the owner thread reaches them, through the
    // registered callback, through Join, or when the factory destroys them.
    auto callers = std::make_shared<Callers>();
    callers->reserve(kFirstCapacity);
    callers->push_back(std::move(callback));
    uint64_t id = 0;
    Callback answer_all = [callers](Status status, const Value& value) {
      Callers called = std::move(*callers);
      for (const Callback& caller : called) caller(status, value);
    };
    Callback answer = factory->MakeSafeCallback<Status, const Value&>(
        site, std::move(answer_all), SafeCallbackFactory::kOnce, &id);
    auto batch = std::make_shared<Batch>(target, &site, owner_executor, std::move(answer),
                                         callers);
    const Read read = read_;
    open_mark_ = executor->PostTaskCounted(site, [batch, read] { batch->Run(read); });
    if (open_mark_ == 0) {
      Reset();
      return;
    }
    open_ = std::move(batch);
    open_executor_ = executor;
  }

  // Forgets the read posted last, so that the next Add posts its own (for an executor
  // replaced or stopped).
  void Reset() {
    open_.reset();
    open_executor_ = nullptr;
    open_mark_ = 0;
  }

 private:
  using Callers = std::vector<Callback>;
  static constexpr size_t kFirstCapacity = 16;

  class Batch {
   public:
    Batch(std::shared_ptr<LocalStore> target, const TraceSite* site,
          std::shared_ptr<Executor> owner_executor, Callback answer,
          const std::shared_ptr<Callers>& callers)
        : target_(std::move(target)),
          site_(site),
          owner_executor_(std::move(owner_executor)),
          answer_(std::move(answer)),
          callers_(callers) {}

    // Owner thread: adds `*callback` (moved) unless the read has started or its
    // registration is gone.
    bool Join(Callback* callback) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (started_) return false;
      std::shared_ptr<Callers> callers = callers_.lock();
      if (callers == nullptr) return false;
      callers->push_back(std::move(*callback));
      return true;
    }

    // Store thread: closes the batch, then reads once for every caller.
    void Run(Read read) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
      }
      std::shared_ptr<LocalStore> target = std::move(target_);
      ((*target).*read)([answer = answer_, owner = owner_executor_, site = site_](
                            Status status, const Value& value) {
        PostToExecutor(owner.get(), *site, [answer, status, value] { answer(status, value); });
      });
    }

   private:
    std::shared_ptr<LocalStore> target_;
    const TraceSite* const site_;
    const std::shared_ptr<Executor> owner_executor_;
    const Callback answer_;                 // the safe callback of the registration
    const std::weak_ptr<Callers> callers_;  // owned by the registration
    std::mutex mutex_;
    bool started_ = false;  // guarded by mutex_
  };

  const Read read_;
  const ThreadChecker thread_checker_;
  // The read posted last (owner thread), its executor and the count of tasks that
  // executor had accepted with it.
  std::shared_ptr<Batch> open_;
  ThreadExecutor* open_executor_ = nullptr;
  uint64_t open_mark_ = 0;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_COALESCED_READ_H_
