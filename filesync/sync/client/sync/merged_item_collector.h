// MergedItemCollector: the listener a merge is given when the engine wants the merged
// items back. From every committed batch of item changes it keeps a copy of each item
// that is not deleted and whose id it was asked for, and passes the batch on to the
// observer when `forward` is set. Every other notification goes to the observer
// unchanged.
//
// Shared by the merge's completion and the merge task's environment; engine thread only.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_MERGED_ITEM_COLLECTOR_H_
#define FILESYNC_SYNC_CLIENT_SYNC_MERGED_ITEM_COLLECTOR_H_

#include <string>
#include <unordered_set>
#include <vector>

#include "filesync/sync/client/sync/sync_engine_delegate.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class MergedItemCollector : public SyncEngineListener {
 public:
  // `observer` may be null.
  MergedItemCollector(SyncEngineListener* observer, bool forward,
                      std::unordered_set<std::string> wanted_ids);

  void NotifyChangeObservers(const torvy::ds::ListChangesResponse& response) override;
  void NotifyActivityObservers(const SyncEngineActivityNotification& notification) override;

  const std::vector<torvy::ds::Item>& items() const { return items_; }

 private:
  SyncEngineListener* const observer_;
  const bool forward_;
  const std::unordered_set<std::string> wanted_ids_;
  std::vector<torvy::ds::Item> items_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_MERGED_ITEM_COLLECTOR_H_
