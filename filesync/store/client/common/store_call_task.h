// StoreCallTask: one asynchronous store operation on its way from the store adapter's
// owner thread to a store thread and back.
//
// The task is made once, in shared ownership, on the owner thread; the function posted
// to the store (or query) executor only refers to it, so an executor may copy or move it
// freely and arguments are never copied twice. When it runs, the task calls its operation
// on the target store with a reply that posts the results to the owner executor (copies
// of results taken by reference, moved values otherwise), where the callback runs. A
// task refused by a stopped executor is destroyed unrun; its callback is never called.
#ifndef FILESYNC_STORE_CLIENT_COMMON_STORE_CALL_TASK_H_
#define FILESYNC_STORE_CLIENT_COMMON_STORE_CALL_TASK_H_

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/store/client/common/local_store.h"

namespace vasko {

// `Call` is invoked once as call(LocalStore& target, std::function<void(Results...)>
// reply) and holds the operation's arguments (owned containers moved in, moved on).
//
// The reply handed to the target in place of the caller's callback (its ReplyToOwner)
// may be called on any thread, any number of times: each call takes the results over
// (copies of results taken by reference, moved values otherwise) into one delivery
// (its ReplyDelivery) posted to the owner executor, which calls the task's callback there
// with them. The reply and the deliveries share the task for its callback, record and
// owner executor, so neither copies the callback.
template <typename Call, typename... Results>
class StoreCallTask : public std::enable_shared_from_this<StoreCallTask<Call, Results...>> {
 public:
  StoreCallTask(std::shared_ptr<LocalStore> target, Call call, const TraceSite& reply_site,
                std::shared_ptr<Executor> owner_executor,
                std::function<void(Results...)> callback)
      : target_(std::move(target)),
        call_(std::move(call)),
        reply_site_(&reply_site),
        owner_executor_(std::move(owner_executor)),
        callback_(std::move(callback)) {}

  // Runs on the store thread; replying is the target's business (at once, later, twice
  // or never). The target is released here, on the thread that used it, although
  // deliveries may hold the task a little longer.
  void Run() {
    std::shared_ptr<LocalStore> target = std::move(target_);
    call_(*target, Reply());
  }

 private:
  struct Delivery {
    std::shared_ptr<StoreCallTask> task;
    std::tuple<std::decay_t<Results>...> values;

    void Run() {
      std::apply(
          [this](std::decay_t<Results>&... stored) {
            task->callback_(std::forward<Results>(stored)...);
          },
          values);
    }
  };

  std::function<void(Results...)> Reply() {
    return [self = this->shared_from_this()](Results... results) {
      auto delivery = std::make_shared<Delivery>(
          Delivery{self, std::tuple<std::decay_t<Results>...>(std::forward<Results>(results)...)});
      PostToExecutor(self->owner_executor_.get(), *self->reply_site_,
                     [delivery] { delivery->Run(); });
    };
  }

  std::shared_ptr<LocalStore> target_;
  Call call_;
  const TraceSite* const reply_site_;
  const std::shared_ptr<Executor> owner_executor_;
  const std::function<void(Results...)> callback_;
};

// Builds the task and returns the function to post, which runs it (a lambda, so that the
// posting helpers wrap it without a Task of its own).
template <typename... Results, typename Call>
auto MakeStoreCallTask(std::shared_ptr<LocalStore> target, Call call,
                       const TraceSite& reply_site, std::shared_ptr<Executor> owner_executor,
                       std::function<void(Results...)> callback) {
  auto task = std::make_shared<StoreCallTask<Call, Results...>>(
      std::move(target), std::move(call), reply_site, std::move(owner_executor),
      std::move(callback));
  return [task]() { task->Run(); };
}

// The shutdown task of the adapter's Shutdown: calls the target's Shutdown, without
// arguments and without a reply.
inline Task MakeStoreShutdownTask(std::shared_ptr<LocalStore> target) {
  return [target = std::move(target)]() { target->Shutdown(); };
}

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_STORE_CALL_TASK_H_
