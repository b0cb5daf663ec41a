// TaskEnvironment: the references that the sync engine hands to every engine task, in the
// engine's order: the listener, the local store view, the throttled cloud store, the
// execution-context pool, the tracer, the activity tracker, the metrics delegate, the
// content and thumbnails caches, the executor, the pinned-content downloader, the
// content-context cache and the platform holder, and the write generations of the content
// entries; then a copy of the engine's start-up options, filled when the engine
// initializes.
//
// The engine owns or borrows every object named here and outlives its tasks; tasks copy
// the record and never delete through it. `tracer` may be null; so may
// `content_generations` (in tests of a single task), and then no upload checks whether its
// entry changed under it. Engine thread only.
// `TaskReferences` is the record without the options, for a task that reads none of them
// and runs too often to copy them each time.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_TASK_ENVIRONMENT_H_
#define FILESYNC_SYNC_CLIENT_SYNC_TASK_ENVIRONMENT_H_

#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

class ContentCache;
class ContentContextCache;
class ContentWriteGenerations;
class DiskIoExecutorHolder;
class ExecutionContextPool;
class Executor;
class MetricsDelegate;
class PinnedContentDownloader;
class SyncEngineActivityTracker;
class SyncEngineDelegate;
class SyncLocalStore;
class ThrottledCloudStore;
class Tracer;

struct TaskReferences {
  SyncEngineDelegate* listener = nullptr;
  SyncLocalStore* sync_store = nullptr;
  ThrottledCloudStore* cloud_store = nullptr;
  ExecutionContextPool* context_pool = nullptr;
  Tracer* tracer = nullptr;
  SyncEngineActivityTracker* activity_tracker = nullptr;
  MetricsDelegate* metrics = nullptr;
  ContentCache* content_cache = nullptr;
  ContentCache* thumbnails_cache = nullptr;
  Executor* executor = nullptr;
  PinnedContentDownloader* pinned_content_downloader = nullptr;
  ContentContextCache* content_contexts = nullptr;
  DiskIoExecutorHolder* platform = nullptr;
  ContentWriteGenerations* content_generations = nullptr;
};

struct TaskEnvironment : TaskReferences {
  options::InitializeOptions options;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_TASK_ENVIRONMENT_H_
