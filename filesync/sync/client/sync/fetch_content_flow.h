// FetchContentFlow: downloads one revision of one item's content from the cloud store into
// the content cache for one or more waiting fetch contexts (byte ranges, each with a
// completion). It asks for everything from the smallest wanted offset (after what the
// cache already holds) to the end of the revision, writes the received chunks to the cache
// in batches (64 KiB for reads, 4 MiB otherwise), completes each context as soon as the
// cache holds its whole range, and stops the transfer itself once no context needs more and
// a follow-up request is unlikely to join in time (rate × first-byte latency past the
// last wanted byte, latency capped at 15 s). Requests arriving while the flow is queued or
// running are merged into it instead of starting a second download. A download that
// fails keeps the bytes written for the next fetch to resume after, except one the cloud
// store ends with TORVY_CLOUD_STORE_ERROR (an answer it could not use, whose bytes may
// already have come): the entry is cut back to where that download began.
//
// Engine thread only: `Run` suspends its execution context while it waits; the cloud
// store's chunk and completion callbacks, the cache's write completions, the merge offers
// and `Cancel` reach the flow one at a time on the engine thread. Callbacks arriving after
// the flow is gone are dropped.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_FETCH_CONTENT_FLOW_H_
#define FILESYNC_SYNC_CLIENT_SYNC_FETCH_CONTENT_FLOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/base/client/base/clock.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/content_context_impl.h"

namespace vasko {

class CloudStore;
class DiskIoExecutorHolder;
class ExecutionContext;
class Executor;
class MetricsDelegate;
class SyncEngineActivityTracker;
class SyncEngineDelegate;
struct TaskReferences;

// Bytes buffered before a batch goes to the cache, by mode; 0 for an unknown mode.
int64_t FetchFlushThreshold(FetchContentMode mode);

class FetchContentFlow {
 public:
  virtual ~FetchContentFlow() = default;
  virtual void SetDownloadProgressCallback(std::function<void()> callback) = 0;
  // Runs the whole fetch in `context`; every fetch context is completed before it returns,
  // except on INTERRUPTED.
  virtual Status Run(ExecutionContext* context) = 0;
  // Takes over `other`'s request while this flow runs: true when it starts inside the
  // planned range or up to rate × first-byte latency beyond it.
  virtual bool MergeWhenRunning(FetchContentFlow* other) = 0;
  // Takes over `other`'s request while both are queued: true when the ranges overlap or
  // touch.
  virtual bool Merge(FetchContentFlow* other) = 0;
  virtual const std::shared_ptr<ContentContextImpl>& GetContentContext() const = 0;
  // "content cache ID", "offset" and "size" of the first request.
  virtual void GetTraceAttributes(std::vector<std::pair<std::string, std::string>>* out) const = 0;
  virtual void Cancel() = 0;
};

// The services of a flow; all borrowed, `tracker`, `delegate`, `disk_executor` and `hooks`
// may be null. `executor` is the engine executor: chunk callbacks are delivered there and
// the contexts are completed from there.
struct FetchContentServices {
  ContentCache* content_cache = nullptr;
  CloudStore* cloud_store = nullptr;
  SyncEngineActivityTracker* tracker = nullptr;
  SyncEngineDelegate* delegate = nullptr;
  DiskIoExecutorHolder* disk_executor = nullptr;
  MetricsDelegate* hooks = nullptr;
  Executor* executor = nullptr;
  const Clock* clock = Clock::Real();
};

// The flow's services from the engine's task environment.
FetchContentServices FetchServicesOf(const TaskReferences& environment,
                                     const Clock* clock = Clock::Real());

// A flow for [offset, offset + length) of `context`'s revision; `force` downloads even
// over content written locally in this context.
std::unique_ptr<FetchContentFlow> MakeFetchContentFlow(
    std::shared_ptr<ContentContextImpl> context, FetchContentMode mode, int64_t offset,
    int64_t length, bool force, const FetchContentServices& services, int64_t request_id,
    std::function<void(Status)> completion);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_FETCH_CONTENT_FLOW_H_
