// ChangePoller: the change poll of a fetch run as the fetch task sees it: what the poll is
// given for one run, what it answers, and the interface that the change poll
// (change_poll.h) implements and tests replace. Engine thread only, inside the fetch task's
// execution context.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CHANGE_POLLER_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CHANGE_POLLER_H_

#include <cstdint>
#include <vector>

#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/task_environment.h"

namespace vasko {

class ExecutionContext;

// What the change poll is given for one run, and what it answers.
struct ChangePollRequest {
  const options::InitializeOptions* options = nullptr;
  const std::vector<torvy::ds::PollForChangesOptions>* poll_requests = nullptr;
  const torvy::ds::DataserviceRequestDescriptor* descriptor = nullptr;
  const TaskEnvironment* environment = nullptr;
  CloudStore* cloud_store = nullptr;
  int64_t my_torvy_change_id = -1;
};
struct ChangePollOutcome {
  Status status = Status::SUCCESS;
  bool backfilled = false;
  std::vector<torvy::ds::PollForChangesOptions> follow_up_polls;
};

// The change poll of a fetch run: decides which corpora to poll, backfills, reads the
// change logs and fills `result`. Runs inside `context`, on the engine thread.
class ChangePoller {
 public:
  virtual ~ChangePoller() = default;
  virtual ChangePollOutcome Poll(const ChangePollRequest& request, CloudResult* result,
                                 ExecutionContext* context) = 0;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CHANGE_POLLER_H_
