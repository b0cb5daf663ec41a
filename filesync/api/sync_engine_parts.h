// SyncEngineParts and SyncEngineFactory: what the client API builds its sync engine from,
// and the builder it calls. VaskoImpl fills the parts and calls the factory named in its
// options (or the production one, DefaultSyncEngineFactory in sync_engine_factory.h);
// tests name factories of their own.
//
// Plain data, filled and used on the API thread.
#ifndef FILESYNC_API_SYNC_ENGINE_PARTS_H_
#define FILESYNC_API_SYNC_ENGINE_PARTS_H_

#include <functional>
#include <memory>

#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/common/network_change_notifier.h"
#include "filesync/cloud/torvy_api/cloud_store.h"
#include "filesync/store/client/common/local_store.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/sync_engine.h"
#include "filesync/sync/client/sync/sync_engine_delegate.h"

namespace vasko {

class Tracer;

// What the sync engine is made from, in the engine's input order. None of it is owned by
// the engine; VaskoImpl keeps each of them alive as long as the engine.
struct SyncEngineParts {
  LocalStore* local_store = nullptr;
  CloudStore* cloud_store = nullptr;
  NetworkChangeNotifier* network = nullptr;
  std::shared_ptr<Executor> executor;
  ContentCache* content_cache = nullptr;
  ContentCache* thumbnails_cache = nullptr;
  MetricsDelegate* metrics = nullptr;
  SyncEngineDelegate* delegate = nullptr;
  DiskIoExecutorHolder* disk_io_holder = nullptr;
  void* engine_hook = nullptr;
  Tracer* tracer = nullptr;
};

using SyncEngineFactory = std::function<std::unique_ptr<SyncEngine>(const SyncEngineParts& parts)>;

}  // namespace vasko

#endif  // FILESYNC_API_SYNC_ENGINE_PARTS_H_
