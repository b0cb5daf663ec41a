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
#include <utility>

#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/safe_callback_factory.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/store/client/common/local_store.h"

namespace vasko {

// The reply a task hands to the target in place of the caller's callback: each call posts
// one delivery of the results to the owner executor (the ReplyDelivery), which calls
// `callback` there. May be called on any thread, any number of times.
template <typename... Results>
std::function<void(Results...)> ReplyToOwner(const TraceSite& reply_site,
                                             std::shared_ptr<Executor> owner_executor,
                                             std::function<void(Results...)> callback) {
  return BindToClientExecutor<Results...>(reply_site, std::move(owner_executor),
                                          std::move(callback));
}

// `Call` is invoked once as call(LocalStore& target, std::function<void(Results...)>
// reply) and holds the operation's arguments (owned containers moved in, moved on).
template <typename Call, typename... Results>
class StoreCallTask {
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
  // or never).
  void Run() {
    call_(*target_, ReplyToOwner<Results...>(*reply_site_, owner_executor_, callback_));
  }

 private:
  const std::shared_ptr<LocalStore> target_;
  Call call_;
  const TraceSite* const reply_site_;
  const std::shared_ptr<Executor> owner_executor_;
  const std::function<void(Results...)> callback_;
};

// Builds the task and returns the function to post, which runs it.
template <typename... Results, typename Call>
Task MakeStoreCallTask(std::shared_ptr<LocalStore> target, Call call,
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
