/*
 * Forwards each posted task to the delegate's ScheduleWork through a holder locked afresh per
 * call, which keeps the holder alive until ScheduleWork returns.
 */
#include "filesync/api/platform_delegate_executor.h"

#include <utility>

#include "filesync/base/client/base/platform_delegate.h"

namespace vasko {

uint32_t PlatformDelegateExecutor::ClampDelay(int64_t delay_ms) {
  return ClampScheduleDelay(delay_ms);
}

void PlatformDelegateExecutor::Post(int64_t delay_ms, Task task) {
  const std::shared_ptr<DiskIoExecutorHolder> holder = holder_.lock();
  // A live holder without a delegate drops the task too.
  if (holder == nullptr || holder->platform_delegate() == nullptr) return;
  holder->platform_delegate()->ScheduleWork(ClampDelay(delay_ms), std::move(task));
}

}  // namespace vasko
