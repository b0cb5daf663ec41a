// RetryingTask: runs an inner task inside one execution context and runs fresh copies of
// it again, in the same context, while it answers a retryable status
// (UNAVAILABLE_WHILE_OFFLINE, TEMPORARILY_UNAVAILABLE, DOWNLOAD_PAUSED): after a back-off,
// or, when `wait_for_network` is set and the device is offline, once the network is back
// (which restarts the attempt count). The task stays running throughout, so the tasks
// that wait for it keep waiting. The final result is the last run's, or the status of a
// failed wait.
//
// Every other operation passes through to the inner task, except that the wrapper cannot
// be cloned. The retry state lives in a record the running context shares, so a task
// destroyed while its context waits leaves that context safe to finish; its completion
// is then still called, and the task manager ignores it. A context destroyed by the
// pool's Clear (engine shutdown) finishes its loop with INTERRUPTED and answers nothing.
//
// Engine thread only; the network notifier, executor and pool must outlive every run.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_RETRYING_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_RETRYING_TASK_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/common/network_change_notifier.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

// True for the statuses after which a task is tried again: 2, 10 and 67.
bool IsRetryableStatus(Status status);

class RetryingTask : public SyncEngineTask {
 public:
  struct Options {
    bool wait_for_network = false;
    int32_t max_retries = 0;
    int32_t backoff_multiplier = 2;
    int64_t backoff_initial_ms = 200;
    int64_t backoff_max_ms = 3600000;
  };

  // Options with the back-off of `backoff` (its defaults where a field is absent).
  static Options MakeOptions(int32_t max_retries, bool wait_for_network,
                             const options::ExponentialBackoffOptions& backoff);

  RetryingTask(const Options& options, NetworkChangeNotifier* network, Executor* executor,
               ExecutionContextPool* context_pool, std::unique_ptr<SyncEngineTask> inner,
               const Clock* clock = Clock::Real());
  ~RetryingTask() override;

  std::unique_ptr<SyncEngineTask> Clone() const override { return nullptr; }
  bool IsRetryingTask() const override { return true; }
  void SetUnblockCallback(std::function<void()> unblock) override;
  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override;
  bool MergeFrom(SyncEngineTask* other) override;
  bool Covers(const SyncEngineTask& other) const override;
  bool CanRunAlongside(const SyncEngineTask& other) const override;
  std::shared_ptr<ContentContextImpl> GetContentContext() const override;
  bool SharesStatusWithAbsorbed() const override;
  bool FirstPushFlag() const override;
  bool SecondPushFlag() const override;
  void AddTraceAttributes(TaskAttributes* attributes) const override;

  // The task currently being run (or to be run).
  SyncEngineTask* inner() const;

 private:
  struct RunState;

  static void RunLoop(const std::shared_ptr<RunState>& state, ExecutionContext* context);

  const std::shared_ptr<RunState> state_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_RETRYING_TASK_H_
