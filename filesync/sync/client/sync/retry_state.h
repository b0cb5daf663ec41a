// RetryState: how far a task retried by re-adding has got: its attempts, whether it waits
// for the network while offline, whether its returned items are merged before the retry
// decision, and its back-off. Moved from one attempt's task to the next; engine thread.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_RETRY_STATE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_RETRY_STATE_H_

#include <cstdint>
#include <memory>

#include "filesync/base/client/base/runners.h"

namespace vasko {

struct RetryState {
  int64_t max_attempts = 0;
  int64_t attempt_count = 0;
  bool wait_for_network = false;
  bool merge_results_first = false;
  // Shared so that the back-off outlives the scheduling of a retry whose closure took the
  // state. A state without one gets the default back-off on its first retry.
  std::shared_ptr<ExponentialBackoff> backoff;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_RETRY_STATE_H_
