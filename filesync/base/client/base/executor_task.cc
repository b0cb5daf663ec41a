/*
 * Builds the tasks that executors run and posts them with no delay. The wrapper reads the
 * shut-down flag when the task runs, not when it is posted, so setting the flag also reaches tasks
 * already queued. It keeps the tracer as a raw pointer, so a non-null tracer must outlive the
 * queued tasks.
 */
#include "filesync/base/client/base/executor_task.h"

#include "filesync/base/client/base/tracing.h"

namespace vasko {

std::shared_ptr<TraceSpan> StartTraceEvent(Tracer* tracer, const TraceSite& location,
                                           std::string name, TraceArguments arguments) {
  if (tracer == nullptr) return nullptr;
  return tracer->StartSpan(location, std::move(name), std::move(arguments));
}

void EndTraceEvent(std::shared_ptr<TraceSpan>& span) { TraceSpan::End(span); }

Task MakeExecutorTask(ShutDownFlag shut_down, const TraceSite& location, Task function,
                      Tracer* tracer) {
  const TraceSite* where = &location;  // locations are static: they outlive the task
  return [shut_down = std::move(shut_down), where, function = std::move(function), tracer] {
    // Checked before the span opens, so a skipped task leaves no trace.
    if (shut_down->load()) return;
    std::shared_ptr<TraceSpan> span = StartTraceEvent(tracer, *where, "RunTask", {});
    function();
    TraceSpan::End(span);
  };
}

void PostToExecutor(Executor* executor, const TraceSite& location, Task function) {
  executor->Post(0, MakeExecutorTask(executor->shut_down_flag(), location, std::move(function),
                                     executor->tracer()));
}

}  // namespace vasko
