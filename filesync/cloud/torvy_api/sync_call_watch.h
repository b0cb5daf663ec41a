// SyncCallWatch: what the cross-thread decorator tells the code that runs on its transport
// executor's thread about the synchronous calls waiting for that thread. A download's
// body writer that would wait for the engine to take bytes asks it first: while the
// engine waits in such a call, the writer's thread is the one the engine waits for, and
// the wait would last until the request's time-out. Callers that wait may register a wake
// that runs whenever a synchronous call starts.
//
// Shared by a decorator and the body writers of its requests (which may outlive it);
// every method may be called from any thread.
#ifndef FILESYNC_CLOUD_TORVY_API_SYNC_CALL_WATCH_H_
#define FILESYNC_CLOUD_TORVY_API_SYNC_CALL_WATCH_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vasko {
namespace cloud {

class SyncCallWatch {
 public:
  // Run by the decorator's tasks on the transport executor: that executor's thread is the
  // calling one.
  void NoteTransportThread();
  // A synchronous call starts waiting for the transport executor: runs every registered
  // wake (outside the watch's lock). CallEnded undoes one CallStarted.
  void CallStarted();
  void CallEnded();

  // Whether the calling thread is the transport executor's and a synchronous call waits
  // for it.
  bool CallerWaitsOnThisThread() const;

  // Registers `wake` until Unwatch with the answered id. `wake` must not call the watch.
  int64_t Watch(std::function<void()> wake);
  void Unwatch(int64_t id);

 private:
  mutable std::mutex mutex_;
  std::thread::id transport_thread_;           // under `mutex_`
  int waiting_calls_ = 0;                      // under `mutex_`
  int64_t next_id_ = 0;                        // under `mutex_`
  std::map<int64_t, std::function<void()>> wakes_;  // under `mutex_`
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_SYNC_CALL_WATCH_H_
