/*
 * Parks a flow in Yield until a completion brings a Status, then returns that status. AwaitStatus
 * and WaitInTaskContext both create a shared WaitState, give a callback that holds it to the
 * starter or the back-off, and end in Suspend. A completion is applied on the spot when
 * DeliversHere allows it; otherwise it is posted to the executor recorded at the start of the
 * wait.
 */
#include "filesync/base/client/base/wait_in_task_context.h"

#include <utility>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/thread_executor.h"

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

// An expired executor counts as here too, which covers a waiting thread that never had one: there
// is no queue to post to.
bool DeliversHere(const WaitState& state) {
  return std::this_thread::get_id() == state.home_thread || state.home_executor.expired();
}

void PostDelivery(const std::shared_ptr<WaitState>& state, std::function<void()> apply) {
  std::shared_ptr<Executor> executor = state->home_executor.lock();
  if (executor == nullptr) {
    // The waiting thread's executor is gone, and with it the wait.
    return;
  }
  executor->Post(0, [state, apply = std::move(apply)] { DeliverHere(*state, apply); });
}

Status Suspend(const std::shared_ptr<WaitState>& state) {
  state->context->Yield(&state->token, nullptr);
  // Cleared as soon as Yield returns, because a pending callback can keep the state alive after
  // the wait.
  state->alive = false;
  return state->status;
}

}  // namespace await_internal

namespace {

// Delivers a completion that carries only a status.
void DeliverStatus(const std::shared_ptr<await_internal::WaitState>& state, Status status) {
  await_internal::WaitState* raw = state.get();
  // The raw pointer stays valid because the callback or the posted task holds a reference while
  // this runs.
  auto apply = [raw, status] { raw->status = status; };
  if (await_internal::DeliversHere(*raw)) {
    await_internal::DeliverHere(*raw, apply);
  } else {
    await_internal::PostDelivery(state, apply);
  }
}

}  // namespace

Status AwaitStatus(ExecutionContext* context,
                   const std::function<void(std::function<void(Status)>)>& start) {
  // Checked before `start` runs, so an interrupted context starts no operation.
  if (context->interrupted()) return Status::INTERRUPTED;
  auto state = std::make_shared<await_internal::WaitState>(context);
  start([state](Status status) { DeliverStatus(state, status); });
  return await_internal::Suspend(state);
}

Status WaitInTaskContext(ExponentialBackoff* backoff, const TraceSite& location,
                         ExecutionContext* context) {
  auto state = std::make_shared<await_internal::WaitState>(context);
  backoff->ScheduleRetry(location, [state] { DeliverStatus(state, Status::SUCCESS); });
  return await_internal::Suspend(state);
}

}  // namespace vasko
