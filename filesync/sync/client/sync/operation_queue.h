// OperationQueue: the sync engine's in-memory queue of local operations waiting to reach
// the cloud. It is movable and owned through a std::unique_ptr; the engine takes it from
// the local store view (`SyncLocalStore::LoadOperationQueue`), works on it inside one task
// and hands it back (`SetOperationQueue`); a queue that no longer matches the database
// is destroyed, which frees its contents.
//
// `OperationQueueMutation` is one change of the persisted queue: the rows the queue's
// persistence step asks the store to write or delete (`ApplyOperationQueueMutations`).
//
// Used on the engine thread only; a mutation list moves whole into the store's work.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_OPERATION_QUEUE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_OPERATION_QUEUE_H_

#include <cstdint>
#include <memory>

#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class OperationQueue {
 public:
  OperationQueue() = default;
  OperationQueue(OperationQueue&&) = default;
  OperationQueue& operator=(OperationQueue&&) = default;
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;
  ~OperationQueue() = default;
};

struct OperationQueueMutation {
  enum Kind : int32_t {
    kPersist = 0,  // write `operation` (its field 1 names the row)
    kDelete = 1,   // delete the row `id`
  };

  int32_t kind = kPersist;
  int64_t id = 0;
  std::unique_ptr<Operation> operation;  // for kPersist; none for kDelete
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_OPERATION_QUEUE_H_
