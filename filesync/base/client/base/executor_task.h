// The common wrapping of every task the file-sync core posts to an executor.
//
// A wrapped task holds a share of its executor's shut-down flag: once an owner has set
// the flag, running the task does nothing. Otherwise it runs the function inside a trace
// span named "RunTask" for the posting location (no span without a tracer).
//
// Any thread may build and post wrapped tasks; the task runs on the executor's thread.
// They live here, below the cloud client, because the engine and the adapters post
// through them too, and a layer includes only the layers beneath it.
#ifndef FILESYNC_BASE_CLIENT_BASE_EXECUTOR_TASK_H_
#define FILESYNC_BASE_CLIENT_BASE_EXECUTOR_TASK_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/trace_site.h"

namespace vasko {

class TraceSpan;
class Tracer;

using TraceArguments = std::vector<std::pair<std::string, std::string>>;

// Opens a span through Tracer::StartSpan; a null tracer gives a null span and does
// nothing else.
std::shared_ptr<TraceSpan> StartTraceEvent(Tracer* tracer, const TraceSite& location,
                                           std::string name, TraceArguments arguments);

// Ends a span that StartTraceEvent opened (a null span does nothing).
void EndTraceEvent(std::shared_ptr<TraceSpan>& span);

// The wrapped form of `function` (see above). `tracer` may be null.
Task MakeExecutorTask(ShutDownFlag shut_down, const TraceSite& location, Task function,
                      Tracer* tracer);

// The same for any copyable callable, held in the wrapper itself rather than in a Task of
// its own: one allocation instead of two for each posted lambda.
template <typename Function>
Task MakeExecutorTask(ShutDownFlag shut_down, const TraceSite& location, Function function,
                      Tracer* tracer) {
  const TraceSite* where = &location;  // locations are static: they outlive the task
  return [shut_down = std::move(shut_down), where, function = std::move(function),
          tracer]() mutable {
    if (shut_down->load()) return;
    std::shared_ptr<TraceSpan> span = StartTraceEvent(tracer, *where, "RunTask", {});
    function();
    EndTraceEvent(span);
  };
}

// Wraps `function` with `executor`'s flag and tracer and posts it with delay 0.
void PostToExecutor(Executor* executor, const TraceSite& location, Task function);

template <typename Function>
void PostToExecutor(Executor* executor, const TraceSite& location, Function function) {
  executor->Post(0, MakeExecutorTask(executor->shut_down_flag(), location, std::move(function),
                                     executor->tracer()));
}

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_EXECUTOR_TASK_H_
