#include "filesync/base/client/common/network_change_notifier.h"

#include <memory>
#include <utility>

#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/executor_task.h"

namespace vasko {

void NetworkChangeNotifier::SetOnline(bool online) {
  state_ = online ? kOnline : kOffline;
  if (!online) return;
  // The list is taken out first: closures may add to it, or clear it, while they run.
  std::vector<std::function<void()>> ready = std::move(pending_);
  pending_.clear();
  const uint64_t clears_before = clear_count_;
  for (size_t i = 0; i < ready.size(); ++i) {
    std::function<void()> closure = std::move(ready[i]);
    closure();
    if (clear_count_ != clears_before) return;  // the rest was cleared with the list
    if (state_ != kOnline) {
      // Offline again: what has not run waits for the next report, ahead of anything
      // added meanwhile.
      pending_.insert(pending_.begin(), std::make_move_iterator(ready.begin() + i + 1),
                      std::make_move_iterator(ready.end()));
      return;
    }
  }
}

void NetworkChangeNotifier::RunWhenOnline(std::function<void()> closure) {
  if (state_ == kOffline) {
    pending_.push_back(std::move(closure));
    return;
  }
  closure();
}

void NetworkChangeNotifier::RunClosureWhenOnlineWithTimeout(
    Executor* executor, int64_t timeout_ms, std::function<void(Status)> callback) {
  auto ran = std::make_shared<bool>(false);
  RunWhenOnline([ran, callback] {
    if (*ran) return;
    *ran = true;
    callback(SUCCESS);
  });
  executor->Post(timeout_ms,
                 MakeExecutorTask(executor->shut_down_flag(),
                                  VASKO_TRACE_SITE("RunClosureWhenOnlineWithTimeout"),
                                  [ran, callback = std::move(callback)] {
                                    if (*ran) return;
                                    *ran = true;
                                    // The device did not come online: the waiter goes on,
                                    // but is not told that what it waited for happened.
                                    callback(TIMEOUT_EXCEEDED);
                                  },
                                  executor->tracer()));
}

void NetworkChangeNotifier::Clear() {
  pending_.clear();
  ++clear_count_;
}

}  // namespace vasko
