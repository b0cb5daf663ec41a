/*
 * Runs the retry loop for a wrapped task on a pooled execution context. Run shares the state
 * record with that context, and RunLoop starts the inner task, suspends until it answers, then
 * either stops or installs a fresh clone and waits before the next round. The result collects in
 * the shared record and is handed over after the loop has ended. The forwarding methods at the end
 * address whichever inner task is current, so their answers can change from one attempt to the
 * next.
 */
#include "filesync/sync/client/sync/retrying_task.h"

#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/runners.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/wait_in_task_context.h"

namespace vasko {

// Also consulted by RetryableCompletion, so a status added here is retried on both paths.
bool IsRetryableStatus(Status status) {
  return status == Status::UNAVAILABLE_WHILE_OFFLINE ||
         status == Status::TEMPORARILY_UNAVAILABLE || status == Status::DOWNLOAD_PAUSED;
}

// Shared by the task object and its running context.
struct RetryingTask::RunState {
  Options options;
  NetworkChangeNotifier* network;
  Executor* executor;
  ExecutionContextPool* context_pool;
  const Clock* clock;
  std::unique_ptr<SyncEngineTask> inner;
  std::function<void()> unblock;
  // The loop's result; the inner run of `attempt_serial` moves its result here.
  CloudResult result;
  // Raised before each inner run, so that a callback can tell whether its run is still the current
  // one.
  uint64_t attempt_serial = 0;
};

RetryingTask::Options RetryingTask::MakeOptions(
    int32_t max_retries, bool wait_for_network,
    const options::ExponentialBackoffOptions& backoff) {
  Options options;
  options.max_retries = max_retries;
  options.wait_for_network = wait_for_network;
  options.backoff_multiplier = backoff.multiplier();
  options.backoff_initial_ms = backoff.initial_delay_ms();
  options.backoff_max_ms = backoff.max_delay_ms();
  return options;
}

// The record is filled by position: after the inner task come the empty unblock callback, the
// initial result and serial 0. Reordering the fields of RunState requires the same change here.
RetryingTask::RetryingTask(const Options& options, NetworkChangeNotifier* network,
                           Executor* executor, ExecutionContextPool* context_pool,
                           std::unique_ptr<SyncEngineTask> inner, const Clock* clock)
    : state_(std::make_shared<RunState>(RunState{options, network, executor, context_pool,
                                                 clock, std::move(inner), nullptr,
                                                 CloudResult(Status::INTERRUPTED), 0})) {}

RetryingTask::~RetryingTask() = default;

void RetryingTask::Run(TaskCompletion done) {
  std::shared_ptr<RunState> state = state_;
  state->context_pool->Run([state, done = std::move(done)](ExecutionContext* context) {
    state->result = CloudResult(Status::INTERRUPTED);
    RunLoop(state, context);
    // Hand the result over once the context is back outside: the completion may destroy
    // this task.
    context->SetOnFinished([state, done] { done(std::move(state->result)); });
  });
}

void RetryingTask::RunLoop(const std::shared_ptr<RunState>& state, ExecutionContext* context) {
  static const TraceSite& kLocation = VASKO_TRACE_SITE("RunInternal");
  const Options& options = state->options;
  ExponentialBackoff backoff(options.backoff_initial_ms, options.backoff_max_ms,
                             options.backoff_multiplier, state->executor, state->clock);
  // Cloned before the first run, so each retry starts from a task that has not run. It is null
  // when the inner task cannot be cloned, and then the first answer is final.
  const std::unique_ptr<SyncEngineTask> pristine =
      state->inner != nullptr ? state->inner->Clone() : nullptr;
  Status status = Status::INTERRUPTED;
  int32_t attempts = 0;
  while (true) {
    SyncEngineTask* inner = state->inner.get();
    if (inner == nullptr) {
      VASKO_LOG_ERROR("Assertion failed: (%s)", "inner");
      status = Status::SYNC_ENGINE_ERROR;
      break;
    }
    const uint64_t serial = ++state->attempt_serial;
    // The inner task belongs to the record, so a strong reference in its callback could form a
    // cycle and keep both alive.
    std::weak_ptr<RunState> weak = state;
    status = Await(context, [inner, weak, serial](std::function<void(Status)> resume) {
      inner->Run([weak, serial, resume](CloudResult result) {
        std::shared_ptr<RunState> live = weak.lock();
        // A late or repeated answer from an earlier run must neither overwrite the newer result
        // nor resume a wait that is already over.
        if (live == nullptr || live->attempt_serial != serial) return;
        const Status run_status = result.status;
        live->result = std::move(result);
        resume(run_status);
      });
    });
    // With max_retries 2, the checks see attempts 0, 1 and 2: the first two retry and the third
    // stops, giving three runs. A max_retries of 0 means a single run.
    if (!IsRetryableStatus(status) || attempts >= options.max_retries) break;
    if (pristine == nullptr) break;  // the inner task cannot be run again
    std::unique_ptr<SyncEngineTask> next = pristine->Clone();
    if (next == nullptr) break;
    // A fresh copy has no unblock callback yet: without it a retry could never free the
    // tasks that wait on it.
    if (state->unblock) next->SetUnblockCallback(state->unblock);
    // Destroys the task that just ran. Pointers and references into it end here, which is why the
    // name is read from the new task and the loop head fetches the inner pointer again.
    state->inner = std::move(next);
    const std::string& name = state->inner->GetTaskKey().name();
    if (options.wait_for_network && status == Status::UNAVAILABLE_WHILE_OFFLINE &&
        state->network->state() == NetworkChangeNotifier::kOffline) {
      VASKO_LOG_INFO("Retrying %s when online", name.c_str());
      attempts = 0;
      NetworkChangeNotifier* network = state->network;
      const Status wait = Await(context, [network](std::function<void(Status)> resume) {
        network->RunWhenOnline([resume] { resume(Status::SUCCESS); });
      });
      // A wait that fails ends the loop, and its status replaces the retryable one that led to it.
      if (wait != Status::SUCCESS) {
        status = wait;
        break;
      }
      // Coming back online takes the place of the back-off delay, so the next run starts at once.
      continue;
    }
    backoff.NextDelay();
    VASKO_LOG_INFO("Retrying %s in %lld ms", name.c_str(),
                   static_cast<long long>(backoff.current_delay_ms()));
    ++attempts;
    const Status wait = WaitInTaskContext(&backoff, kLocation, context);
    if (wait != Status::SUCCESS) {
      status = wait;
      break;
    }
  }
  // After a failed wait the record still holds the last run's result; only its status is replaced,
  // and the other fields stay as that run left them.
  state->result.status = status;
}

void RetryingTask::SetUnblockCallback(std::function<void()> unblock) {
  // A copy is kept for the clones made by later retries, and the current inner task receives the
  // callback itself.
  state_->unblock = unblock;
  if (state_->inner != nullptr) state_->inner->SetUnblockCallback(std::move(unblock));
}

// The reference comes from the current inner task, so it should not be kept across a retry, which
// replaces that task.
const TaskKey& RetryingTask::GetTaskKey() const { return state_->inner->GetTaskKey(); }

SyncEngineTask* RetryingTask::inner() const { return state_->inner.get(); }

bool RetryingTask::MergeFrom(SyncEngineTask* other) {
  // Unwraps the other task so that the inner tasks meet directly; an inner task would otherwise be
  // handed a wrapper instead of a task of its own kind.
  if (other != nullptr && other->IsRetryingTask()) {
    other = static_cast<RetryingTask*>(other)->inner();
  }
  return state_->inner->MergeFrom(other);
}

bool RetryingTask::Covers(const SyncEngineTask& other) const {
  return state_->inner->Covers(other);
}

bool RetryingTask::CanRunAlongside(const SyncEngineTask& other) const {
  return state_->inner->CanRunAlongside(other);
}

std::shared_ptr<ContentContextImpl> RetryingTask::GetContentContext() const {
  return state_->inner->GetContentContext();
}

bool RetryingTask::SharesStatusWithAbsorbed() const {
  return state_->inner->SharesStatusWithAbsorbed();
}

// Answered by the latest copy, so what an earlier attempt's batch held does not carry over to this
// flag or the next.
bool RetryingTask::FirstPushFlag() const { return state_->inner->FirstPushFlag(); }

bool RetryingTask::SecondPushFlag() const { return state_->inner->SecondPushFlag(); }

void RetryingTask::AddTraceAttributes(TaskAttributes* attributes) const {
  state_->inner->AddTraceAttributes(attributes);
}

}  // namespace vasko
