/*
 * Maps the client API's parts onto the engine's inputs, and wraps that mapping in a factory that
 * builds a new engine on each call.
 */
#include "filesync/api/sync_engine_factory.h"

#include <memory>

namespace vasko {

SyncEngineImpl::Inputs SyncEngineInputsFrom(const SyncEngineParts& parts) {
  SyncEngineImpl::Inputs inputs;
  inputs.local_store = parts.local_store;
  // Captures the cloud store pointer by value, not `parts`, so the closure stays usable after
  // `parts` is gone.
  inputs.build_cloud_store = [cloud = parts.cloud_store](SyncLocalStore* sync_store,
                                                         ExecutionContextPool* pool,
                                                         MetricsDelegate* metrics) {
    return ThrottledCloudStore::Create(cloud, sync_store, pool, metrics);
  };
  inputs.network = parts.network;
  // Passes no ownership: a shared_ptr held elsewhere must keep the executor alive.
  inputs.executor = parts.executor.get();
  inputs.content_cache = parts.content_cache;
  inputs.thumbnails_cache = parts.thumbnails_cache;
  inputs.metrics = parts.metrics;
  inputs.listener = parts.delegate;
  inputs.platform = parts.disk_io_holder;
  inputs.tracer = parts.tracer;
  return inputs;
}

SyncEngineFactory DefaultSyncEngineFactory() {
  return [](const SyncEngineParts& parts) -> std::unique_ptr<SyncEngine> {
    return std::make_unique<SyncEngineImpl>(SyncEngineInputsFrom(parts));
  };
}

}  // namespace vasko
