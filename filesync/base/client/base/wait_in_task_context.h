// WaitInTaskContext: suspends the running flow for the back-off's current delay. The
// caller computes the delay first (ExponentialBackoff::NextDelay); the wake-up task is
// posted to the back-off's executor under `location`. Returns SUCCESS once the delay
// has passed, INTERRUPTED when the context is interrupted first (or already is).
//
// The wake-up shares the wait's state, not its frame: one that runs after the wait has
// returned (the context interrupted or destroyed) does nothing.
//
// Call from inside `context`, on its executor's thread.
#ifndef FILESYNC_BASE_CLIENT_BASE_WAIT_IN_TASK_CONTEXT_H_
#define FILESYNC_BASE_CLIENT_BASE_WAIT_IN_TASK_CONTEXT_H_

#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/runners.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/proto/enum_names.h"

namespace vasko {

Status WaitInTaskContext(ExponentialBackoff* backoff, const TraceSite& location,
                         ExecutionContext* context);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_WAIT_IN_TASK_CONTEXT_H_
