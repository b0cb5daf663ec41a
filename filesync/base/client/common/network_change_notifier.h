// NetworkChangeNotifier: whether the device is online, and work that waits for it.
//
// The client API reports the connectivity it learns from the platform (SetOnline);
// engine code asks for a closure to run once the device is online, either without limit
// or with a timeout after which the callback runs anyway. A timed callback runs exactly
// once: with SUCCESS when the device is (or comes) online, with TIMEOUT_EXCEEDED when the
// timeout expires first.
//
// Threads: no lock. Use it on the engine's thread only; the timeout tasks must run on
// that same thread's executor.
#ifndef FILESYNC_BASE_CLIENT_COMMON_NETWORK_CHANGE_NOTIFIER_H_
#define FILESYNC_BASE_CLIENT_COMMON_NETWORK_CHANGE_NOTIFIER_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "filesync/base/client/base/executor.h"
#include "filesync/proto/enum_names.h"

namespace vasko {

class NetworkChangeNotifier {
 public:
  enum State : int32_t { kUnknown = 0, kOffline = 1, kOnline = 2 };

  NetworkChangeNotifier() = default;
  ~NetworkChangeNotifier() = default;  // pending closures are dropped unrun
  NetworkChangeNotifier(const NetworkChangeNotifier&) = delete;
  NetworkChangeNotifier& operator=(const NetworkChangeNotifier&) = delete;

  // Records the state; when online, runs the pending closures in the order added and
  // drops them. A closure run here may add work, report a change or Clear: if the device
  // goes offline meanwhile the closures not yet run stay pending; after a Clear they are
  // dropped.
  void SetOnline(bool online);

  // Runs `closure` at once unless the device is offline; then keeps it for later.
  void RunWhenOnline(std::function<void()> closure);

  // Runs `callback` once: with SUCCESS at once or when the device comes online, or with
  // TIMEOUT_EXCEEDED from a task posted to `executor` after `timeout_ms`.
  void RunClosureWhenOnlineWithTimeout(Executor* executor, int64_t timeout_ms,
                                       std::function<void(Status)> callback);

  // Drops every pending closure without running it.
  void Clear();

  State state() const { return state_; }
  size_t pending_count() const { return pending_.size(); }

 private:
  State state_ = kUnknown;
  std::vector<std::function<void()>> pending_;
  uint64_t clear_count_ = 0;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_NETWORK_CHANGE_NOTIFIER_H_
