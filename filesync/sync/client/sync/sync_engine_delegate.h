// SyncEngineDelegate: the receiver of the sync engine's notifications, implemented by the
// client API object, which hands each one to its registered observers. Item changes
// arrive after the local-store transaction that made them has committed.
//
// Called on the engine's thread ("vasko_thread").
#ifndef FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_DELEGATE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_DELEGATE_H_

#include <cstdint>

#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"

namespace vasko {

class ContentContextImpl;

class SyncEngineDelegate {
 public:
  virtual ~SyncEngineDelegate() = default;

  // Committed item changes (or a corpus reset notice).
  virtual void NotifyChangeObservers(const torvy::ds::ListChangesResponse& response) = 0;
  virtual void NotifyActivityObservers(
      const SyncEngineActivityNotification& notification) = 0;
  // The least number of bytes a content download of `context` should fetch from `offset`
  // when `length` bytes are wanted: the client API passes the arguments to its platform
  // delegate (PlatformDelegate::GetMinimumDownloadLength) and returns its answer; 0 here.
  virtual int64_t ForwardToPlatformDelegate(const ContentContextImpl& /*context*/,
                                            int64_t /*length*/, int64_t /*offset*/) {
    return 0;
  }
};

// The engine's name for the same receiver: the listener that its change batches, merges
// and collectors hand notifications to.
using SyncEngineListener = SyncEngineDelegate;

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_DELEGATE_H_
