// PessimisticTask: a mutation sent to the cloud first and applied locally only from the
// cloud's answer. Run calls the cloud store operation of the request's kind and reports
// the cloud's status, a copy of its response and the resulting item change (none when the
// answer is a failure or cannot be turned into a change).
//
// Engine thread only. The cloud store's answer holds a weak handle: an answer that arrives
// after the task was destroyed (engine shutdown) does nothing.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_PESSIMISTIC_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_PESSIMISTIC_TASK_H_

#include <memory>

#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class PessimisticTask : public SyncEngineTask {
 public:
  static std::unique_ptr<PessimisticTask> Create(ThrottledCloudStore* cloud_store,
                                                 const TaskKey& key,
                                                 const MutateItemRequest& request);
  PessimisticTask(ThrottledCloudStore* cloud_store, const TaskKey& key,
                  const MutateItemRequest& request);

  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }

 private:
  void ProcessCloudResponse(const torvy::ds::MutateItemResponse& response);

  const MutateItemRequest request_;
  ThrottledCloudStore* const cloud_store_;
  const TaskKey key_;
  TaskCompletion done_;
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_PESSIMISTIC_TASK_H_
