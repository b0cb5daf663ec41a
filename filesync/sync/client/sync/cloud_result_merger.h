// CloudResultMerger: the engine's face for merging a fetch result into the local store.
// The retryable completion merges a task's returned items through it before deciding on
// a retry. Called on the engine thread; `done` runs there once with the merge status.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CLOUD_RESULT_MERGER_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CLOUD_RESULT_MERGER_H_

#include <functional>

#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/cloud_fetch_result.h"

namespace vasko {

class CloudResultMerger {
 public:
  virtual ~CloudResultMerger() = default;
  virtual void MergeCloudFetchResult(CloudFetchResult result,
                                     std::function<void(Status)> done) = 0;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CLOUD_RESULT_MERGER_H_
