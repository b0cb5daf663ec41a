// ItemChangeBatch: the collector of the item changes of one local-store transaction.
//
// The flow that opens a transaction makes a batch, sets its origin, listener and
// suppression, and hands it to `SyncLocalStore::BeginTransaction`; the store adds one
// `ItemChange` for every item the transaction writes or deletes, and calls `Flush` after a
// successful commit. `Flush` orders the changes, folds several changes of one item into
// one and delivers them in one `ListChangesResponse` to the engine's delegate. A failed
// commit or a rollback never flushes: the changes stay for a later commit of a transaction
// carrying the same batch, or die with it.
//
// Used on the engine thread only; no lock.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_ITEM_CHANGE_BATCH_H_
#define FILESYNC_SYNC_CLIENT_SYNC_ITEM_CHANGE_BATCH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesync/sync/client/sync/sync_engine_delegate.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class ItemChangeBatch {
 public:
  // `listener` (not owned) receives the flushed changes; it may be null, then a flush
  // only empties the batch. `reset` marks the transaction of a merge that resets the
  // local store (the reset-cache merge's second transaction).
  ItemChangeBatch(uint8_t origin, SyncEngineListener* listener, bool suppressed,
                  bool reset = false)
      : origin_(origin), listener_(listener), suppressed_(suppressed), reset_(reset) {}
  ItemChangeBatch(const ItemChangeBatch&) = delete;
  ItemChangeBatch& operator=(const ItemChangeBatch&) = delete;

  // Marks the change tracked (field 11) when the origin is zero, or when its stable id is
  // one of `local_stable_ids()`; then appends it.
  void AddChange(std::unique_ptr<torvy::ds::ItemChange> change);

  // Delivers the collected changes (see the file comment) and empties the batch; nothing
  // when it is empty or suppressed.
  void Flush();

  uint8_t origin() const { return origin_; }
  bool suppressed() const { return suppressed_; }
  bool reset() const { return reset_; }
  // Wanted delivery position by item id; items not listed go last.
  std::unordered_map<std::string, uint32_t>* mutable_order() { return &order_; }
  std::unordered_set<int64_t>* mutable_local_stable_ids() { return &local_stable_ids_; }
  const std::vector<std::unique_ptr<torvy::ds::ItemChange>>& changes() const {
    return changes_;
  }

 private:
  const uint8_t origin_;
  SyncEngineListener* const listener_;
  const bool suppressed_;
  const bool reset_;
  std::vector<std::unique_ptr<torvy::ds::ItemChange>> changes_;
  std::unordered_map<std::string, uint32_t> order_;
  std::unordered_set<int64_t> local_stable_ids_;
};

// Moves each change of `changes`, in order, into `batch` through AddChange; the vector
// keeps empty places (the caller discards it). Empty places already in it are skipped.
void MoveAllInto(ItemChangeBatch* batch,
                 std::vector<std::unique_ptr<torvy::ds::ItemChange>>* changes);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_ITEM_CHANGE_BATCH_H_
