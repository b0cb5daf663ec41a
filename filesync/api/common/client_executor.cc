#include "filesync/api/common/client_executor.h"

#include <cstdint>
#include <utility>

#include "filesync/base/client/base/trace_site.h"

namespace vasko {

ClientExecutor::ClientExecutor(Tracer* tracer,
                               std::shared_ptr<PlatformDelegate> platform_delegate)
    : Executor(tracer),
      executor_(MakeThreadExecutor("client_executor", tracer)),
      platform_delegate_(std::move(platform_delegate)) {}

ClientExecutor::~ClientExecutor() {
  // Stop the thread before the delegate goes, so no hand-off meets a released delegate.
  executor_->Shutdown();
  platform_delegate_.reset();
  executor_.reset();
}

void ClientExecutor::Post(int64_t delay_ms, Task task) {
  // The delegate takes an unsigned 32-bit delay: a negative one means at once, a longer
  // one is the longest the delegate can express.
  const uint32_t delay = delay_ms <= 0 ? 0u
                         : delay_ms > static_cast<int64_t>(UINT32_MAX)
                             ? UINT32_MAX
                             : static_cast<uint32_t>(delay_ms);
  // The hand-off holds its own share of the delegate rather than a pointer to this
  // object: a task the platform runs inline on "client_executor" may release the last
  // share of this executor, and the hand-offs still queued behind it must stay valid.
  executor_->PostTask(VASKO_TRACE_SITE("ScheduleWork"),
                      [delegate = platform_delegate_, delay, task = std::move(task)]() mutable {
                        delegate->ScheduleWork(delay, std::move(task));
                      });
}

void ClientExecutor::Shutdown() { executor_->Shutdown(); }

}  // namespace vasko
