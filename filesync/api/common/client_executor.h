// ClientExecutor: the threaded client adapter's way back to the client thread.
//
// Every task the adapter and its wrappers must run on the client thread (result
// deliveries, observer notifications, platform-delegate calls, field events) is posted
// here. The executor owns the thread "client_executor", which runs no client code: it
// only hands each task, in posting order, to the given platform delegate's ScheduleWork,
// and the platform runs it later on the client thread. The platform delegate's
// ScheduleWork is therefore only ever called from "client_executor".
//
// Tasks posted through PostToExecutor carry this executor's shut-down flag: a task the
// platform runs after the adapter set the flag does nothing.
//
// Held in shared ownership. Post may be called from any thread; Shutdown from any thread
// but "client_executor" itself. Destruction stops the thread first (if Shutdown did not),
// then releases the delegate.
#ifndef FILESYNC_API_COMMON_CLIENT_EXECUTOR_H_
#define FILESYNC_API_COMMON_CLIENT_EXECUTOR_H_

#include <cstdint>
#include <memory>

#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/thread_executor.h"

namespace vasko {

class ClientExecutor final : public Executor {
 public:
  // Starts "client_executor" at once; `tracer` (may be null) is the tracer of both this
  // executor and its thread.
  ClientExecutor(Tracer* tracer, std::shared_ptr<PlatformDelegate> platform_delegate);
  ~ClientExecutor() override;

  // Hands `task` on to the platform delegate from "client_executor" with `delay_ms`
  // (clamped to the delegate's 0 to UINT32_MAX). The thread does not wait for the delay:
  // the platform decides when the task runs. After Shutdown the
  // task is destroyed without running and without an error.
  void Post(int64_t delay_ms, Task task) override;

  // Hands on every task already posted, then ends "client_executor"; returns after the
  // thread has ended. Later calls do nothing.
  void Shutdown() override;

 private:
  std::unique_ptr<ThreadExecutor> executor_;
  std::shared_ptr<PlatformDelegate> platform_delegate_;
};

}  // namespace vasko

#endif  // FILESYNC_API_COMMON_CLIENT_EXECUTOR_H_
