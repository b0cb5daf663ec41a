// The production builder of the client API's sync engine: the real SyncEngineImpl over
// the parts VaskoImpl hands it, with the engine's own task factory and activity tracker
// and a throttled cloud store around the client's cloud store. VaskoImpl uses it when its
// factory options name no engine factory.
//
// Called by VaskoImpl::Initialize on the API thread; the parts must outlive the engine.
#ifndef FILESYNC_API_SYNC_ENGINE_FACTORY_H_
#define FILESYNC_API_SYNC_ENGINE_FACTORY_H_

#include "filesync/api/sync_engine_parts.h"
#include "filesync/sync/client/sync/sync_engine_impl.h"

namespace vasko {

// The engine's inputs made from `parts`, leaving the task factory and the activity
// tracker to the engine.
SyncEngineImpl::Inputs SyncEngineInputsFrom(const SyncEngineParts& parts);

// Builds a SyncEngineImpl from SyncEngineInputsFrom(parts).
SyncEngineFactory DefaultSyncEngineFactory();

}  // namespace vasko

#endif  // FILESYNC_API_SYNC_ENGINE_FACTORY_H_
