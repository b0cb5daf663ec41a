#include "filesync/sync/client/sync/wait_in_task_context.h"

#include <utility>

#include "filesync/base/client/base/thread_executor.h"
#include "filesync/sync/client/sync/await_on_execution_context.h"

namespace vasko {
namespace await_internal {
namespace {

std::weak_ptr<Executor> ExecutorOfThisThread() {
  ThreadExecutor* executor = CurrentExecutor();
  if (executor == nullptr) return {};
  return executor->GetSharedExecutor();
}

}  // namespace

WaitState::WaitState(ExecutionContext* waiting_context)
    : context(waiting_context),
      handle(waiting_context, &token),
      home_thread(std::this_thread::get_id()),
      home_executor(ExecutorOfThisThread()) {}

void Deliver(const std::shared_ptr<WaitState>& state, std::function<void()> apply) {
  auto run = [state, apply = std::move(apply)] {
    // A wait that has returned no longer owns its slots, and a second invocation of
    // the same completion has nothing left to deliver.
    if (!state->alive || state->delivered) return;
    state->delivered = true;
    apply();
    state->handle.Resume();
  };
  if (std::this_thread::get_id() != state->home_thread) {
    if (std::shared_ptr<Executor> executor = state->home_executor.lock()) {
      executor->Post(0, std::move(run));
      return;
    }
  }
  run();
}

Status Suspend(const std::shared_ptr<WaitState>& state) {
  state->context->Yield(&state->token, nullptr);
  state->alive = false;
  return state->status;
}

}  // namespace await_internal

Status AwaitStatus(ExecutionContext* context,
                   const std::function<void(std::function<void(Status)>)>& start) {
  if (context->interrupted()) return Status::INTERRUPTED;
  auto state = std::make_shared<await_internal::WaitState>(context);
  await_internal::WaitState* raw = state.get();
  start([state, raw](Status status) {
    await_internal::Deliver(state, [raw, status] { raw->status = status; });
  });
  return await_internal::Suspend(state);
}

Status WaitInTaskContext(ExponentialBackoff* backoff, const TraceSite& location,
                         ExecutionContext* context) {
  auto state = std::make_shared<await_internal::WaitState>(context);
  await_internal::WaitState* raw = state.get();
  backoff->ScheduleRetry(location, [state, raw] {
    await_internal::Deliver(state, [raw] { raw->status = Status::SUCCESS; });
  });
  return await_internal::Suspend(state);
}

}  // namespace vasko
