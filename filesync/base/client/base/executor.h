// Executor: the interface through which the file-sync core posts work to a thread.
//
// Every executor carries the Tracer its posted tasks report to (may be null) and a shared
// shut-down flag. Tasks wrapped by the common posting helpers (filesync/cloud/
// executor_task.h) hold a share of the flag and do nothing once an owner has set it, so
// an owner that shuts an executor down turns whatever is still queued into no-ops.
//
// Post may be called from any thread. The flag may be set from any thread.
#ifndef FILESYNC_BASE_CLIENT_BASE_EXECUTOR_H_
#define FILESYNC_BASE_CLIENT_BASE_EXECUTOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vasko {

class Tracer;

using Task = std::function<void()>;
using ShutDownFlag = std::shared_ptr<std::atomic<bool>>;

class Executor {
 public:
  explicit Executor(Tracer* tracer)
      : tracer_(tracer), shut_down_(std::make_shared<std::atomic<bool>>(false)) {}
  virtual ~Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs `task` after `delay_ms` milliseconds (0 or negative: as soon as possible).
  // A task posted to an executor that has stopped is destroyed without running.
  virtual void Post(int64_t delay_ms, Task task) = 0;
  // Stops the executor. The default does nothing.
  virtual void Shutdown() {}

  Tracer* tracer() const { return tracer_; }
  const ShutDownFlag& shut_down_flag() const { return shut_down_; }
  void SetShutDown() { shut_down_->store(true); }
  bool IsShutDown() const { return shut_down_->load(); }

 private:
  Tracer* const tracer_;
  const ShutDownFlag shut_down_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_EXECUTOR_H_
