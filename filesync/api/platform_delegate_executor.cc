#include "filesync/api/platform_delegate_executor.h"

#include <limits>
#include <utility>

#include "filesync/api/platform_delegate.h"

namespace vasko {

uint32_t PlatformDelegateExecutor::ClampDelay(int64_t delay_ms) {
  if (delay_ms <= 0) return 0;
  constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(delay_ms < kMax ? delay_ms : kMax);
}

void PlatformDelegateExecutor::Post(int64_t delay_ms, Task task) {
  const std::shared_ptr<DiskIoExecutorHolder> holder = holder_.lock();
  if (holder == nullptr || holder->platform_delegate() == nullptr) return;
  holder->platform_delegate()->ScheduleWork(ClampDelay(delay_ms), std::move(task));
}

}  // namespace vasko
