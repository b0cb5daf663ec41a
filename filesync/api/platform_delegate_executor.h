// PlatformDelegateExecutor: the client API's executor. It hands every posted task to the
// platform delegate's ScheduleWork, so result deliveries and periodic refreshes run where
// the platform runs its work (with the threaded adapter: back on the API thread).
//
// It holds the DiskIoExecutorHolder, which holds the delegate, weakly: once the holder is
// gone a posted task is dropped unrun. Delays are clamped to the delegate's unsigned
// 32-bit milliseconds (negative gives 0, beyond 2^32 - 1 gives 2^32 - 1); they never wrap.
// Shutdown does nothing: the owner sets the shut-down flag, after which tasks posted
// through PostToExecutor are dropped when they come to run.
//
// Post may be called from any thread that the delegate's ScheduleWork allows.
#ifndef FILESYNC_API_PLATFORM_DELEGATE_EXECUTOR_H_
#define FILESYNC_API_PLATFORM_DELEGATE_EXECUTOR_H_

#include <cstdint>
#include <memory>

#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/executor.h"

namespace vasko {

class PlatformDelegateExecutor : public Executor {
 public:
  // `tracer` may be null.
  PlatformDelegateExecutor(Tracer* tracer, std::weak_ptr<DiskIoExecutorHolder> holder)
      : Executor(tracer), holder_(std::move(holder)) {}

  void Post(int64_t delay_ms, Task task) override;

  // The delay handed to the delegate for `delay_ms`.
  static uint32_t ClampDelay(int64_t delay_ms);

 private:
  const std::weak_ptr<DiskIoExecutorHolder> holder_;
};

}  // namespace vasko

#endif  // FILESYNC_API_PLATFORM_DELEGATE_EXECUTOR_H_
