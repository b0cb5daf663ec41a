/*
 * Selects the executor for blocking work, starting and owning a dedicated thread when the options
 * ask for one. The platform delegate is initialized last, once that choice is in place.
 */
#include "filesync/base/client/base/disk_io_executor_holder.h"

#include <utility>

namespace vasko {

void DiskIoExecutorHolder::Initialize(const options::InitializeOptions& options,
                                      std::shared_ptr<Executor> engine_executor) {
  if (options.use_blocking_disk_io_thread()) {
    if (owned_executor_ != nullptr) owned_executor_->Shutdown();
    owned_executor_ = MakeThreadExecutor("Blocking Disk IO", tracer_);
    blocking_work_executor_ = owned_executor_->GetSharedExecutor();
  } else {
    blocking_work_executor_ = std::move(engine_executor);
  }
  if (platform_delegate_ != nullptr) platform_delegate_->Initialize(options);
}

void DiskIoExecutorHolder::Reset() {
  // Lets the destructor call this again after an explicit Reset.
  if (owned_executor_ == nullptr) return;
  owned_executor_->Shutdown();
  owned_executor_.reset();
}

}  // namespace vasko
