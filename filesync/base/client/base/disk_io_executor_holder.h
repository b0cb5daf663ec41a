// DiskIoExecutorHolder: decides at engine start-up whether blocking disk work gets a
// thread of its own ("Blocking Disk IO") or runs on the engine's executor, and gives the
// client API and the sync engine the platform delegate and the file calls that the
// blocking file work makes (the system's, unless a test passes its own).
//
// Used on the engine's thread.
#ifndef FILESYNC_BASE_CLIENT_BASE_DISK_IO_EXECUTOR_HOLDER_H_
#define FILESYNC_BASE_CLIENT_BASE_DISK_IO_EXECUTOR_HOLDER_H_

#include <memory>

#include "filesync/base/client/base/file_calls.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/thread_executor.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

class DiskIoExecutorHolder {
 public:
  // `tracer` may be null.
  DiskIoExecutorHolder(std::shared_ptr<PlatformDelegate> platform_delegate, Tracer* tracer,
                       FileCalls* file_calls = FileCalls::System())
      : platform_delegate_(std::move(platform_delegate)),
        tracer_(tracer),
        file_calls_(file_calls) {}
  ~DiskIoExecutorHolder() { Reset(); }
  DiskIoExecutorHolder(const DiskIoExecutorHolder&) = delete;
  DiskIoExecutorHolder& operator=(const DiskIoExecutorHolder&) = delete;

  // With `use_blocking_disk_io_thread`, starts "Blocking Disk IO" (replacing one started
  // before) and uses it for blocking work; otherwise uses `engine_executor`. Then calls
  // the platform delegate's Initialize with the options.
  void Initialize(const options::InitializeOptions& options,
                  std::shared_ptr<Executor> engine_executor);

  // Shuts down and destroys the owned executor (engine shutdown).
  void Reset();

  const std::shared_ptr<Executor>& blocking_work_executor() const {
    return blocking_work_executor_;
  }
  const std::shared_ptr<PlatformDelegate>& platform_delegate() const {
    return platform_delegate_;
  }
  FileCalls* file_calls() const { return file_calls_; }

 private:
  const std::shared_ptr<PlatformDelegate> platform_delegate_;
  Tracer* const tracer_;
  FileCalls* const file_calls_;
  std::shared_ptr<Executor> blocking_work_executor_;
  std::unique_ptr<ThreadExecutor> owned_executor_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_DISK_IO_EXECUTOR_HOLDER_H_
