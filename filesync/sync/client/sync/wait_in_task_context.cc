#include "filesync/sync/client/sync/wait_in_task_context.h"

#include <functional>

namespace vasko {

Status WaitInTaskContext(ExponentialBackoff* backoff, const TraceSite& location,
                         ExecutionContext* context) {
  return Await(context, [backoff, &location](std::function<void(Status)> done) {
    backoff->ScheduleRetry(location, [done] { done(Status::SUCCESS); });
  });
}

}  // namespace vasko
