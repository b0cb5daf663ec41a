// The cloud store as the sync engine sees it: the task result record and the throttled
// cloud store's operations that engine tasks call.
//
// CloudResult: the record in which a sync engine task reports its outcome, the status
// plus whatever the task produced. The task runner starts every record at INTERRUPTED,
// the task fills it, and the task manager hands it to the completion callbacks.
//
// Records are moved, never copied. A moved-from record keeps its scalars, has every
// container, the owned response, the shared content context and the byte buffer empty,
// and its cache type back at the default; it can be reused or destroyed.
//
// Member roles, by what the engine reads:
//   changes             the owned objects: a fetch's collected ItemChanges, the returned
//                       items of pessimistic and fetch results;
//   change_count        the int32 value;          further_polls  the message list;
//   largest_change_id   the int64 value (-1);     refetch_item_ids  the text list;
//   follow_up_request   the second int32 value (0 none, 1 push again at once, 2 soon);
//   content_context     the shared result;        push_requested the final flag;
//   ids                 the ordered set of id strings that the fetch task reports.
//
// Plain data; one owner at a time, on the engine thread.
//
// ThrottledCloudStore: the cloud store the sync engine talks to, a throttled and retrying
// wrapper of the REST cloud store. This header holds the operations the engine's tasks
// call, in the wrapper's interface order; the wrapper itself and the rest of the cloud
// store interface come with the cloud store.
//
// Called on the engine thread; completions arrive there, each exactly once.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CLOUD_STORE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CLOUD_STORE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/backfill_query.h"
#include "filesync/sync/client/sync/content_context.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/cached_corpus_type_proto_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

// Moves `from` into `to` and leaves `from` empty, whatever the container's own move
// guarantees. For the records' move operations.
template <typename Container>
void MoveContainerAndClear(Container& to, Container& from) {
  to = std::move(from);
  from.clear();
}

struct CloudResult {
  // Follow-up requests of a push result.
  enum FollowUp : int32_t { kNoFollowUp = 0, kPushNow = 1, kPushSoon = 2 };

  explicit CloudResult(Status status = Status::INTERRUPTED) : status(status) {}
  CloudResult(CloudResult&& other) noexcept;
  CloudResult& operator=(CloudResult&& other) noexcept;
  CloudResult(const CloudResult&) = delete;
  CloudResult& operator=(const CloudResult&) = delete;
  ~CloudResult() = default;

  Status status;
  std::unique_ptr<torvy::ds::MutateItemResponse> mutate_response;
  std::deque<std::unique_ptr<torvy::ds::ItemChange>> changes;
  int32_t change_count = 0;
  std::vector<torvy::ds::PollForChangesOptions> further_polls;
  std::vector<int64_t> first_id_list;
  std::vector<int64_t> second_id_list;
  std::vector<std::string> refetch_item_ids;
  std::deque<BackfillQuery> backfill_queries;
  int64_t largest_change_id = -1;
  std::map<std::string, int64_t> team_torvy_change_ids;
  bool main_corpus_reset = false;
  bool team_torvy_roots_refreshed = false;
  std::unordered_set<std::string> team_torvys_to_reset;
  NullableCachedCorpusType cache_type;
  std::map<std::string, int32_t> backfilled_team_torvys;
  int32_t follow_up_request = kNoFollowUp;
  std::shared_ptr<ContentContextImpl> content_context;
  ByteBuffer content;
  bool push_requested = false;
  std::set<std::string> ids;
};

class PlatformDelegate;

class ThrottledCloudStore {
 public:
  using MutateCallback = std::function<void(torvy::ds::MutateItemResponse)>;
  using WorkspaceCallback = std::function<void(torvy::ds::MutateWorkspaceResponse)>;

  virtual ~ThrottledCloudStore() = default;

  // Takes the engine's options; calls `callback` before it returns.
  virtual void Initialize(const options::InitializeOptions& options,
                          PlatformDelegate* platform,
                          std::function<void(Status)> callback) = 0;
  virtual void Shutdown() = 0;

  // Each sends one mutation and calls `completion` once with the cloud's answer, whose
  // field 1 holds the status.
  virtual void Create(const MutateItemRequest& request, MutateCallback completion) = 0;
  virtual void Copy(const MutateItemRequest& request, MutateCallback completion) = 0;
  virtual void Update(const MutateItemRequest& request, MutateCallback completion) = 0;
  virtual void Delete(const MutateItemRequest& request, MutateCallback completion) = 0;
  virtual void Remove(const MutateItemRequest& request, MutateCallback completion) = 0;

  // Forwarded to the wrapped store.
  virtual void CreateWorkspace(const torvy::ds::CreateWorkspaceRequest& request,
                               WorkspaceCallback callback) = 0;
  virtual void UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest& request,
                               WorkspaceCallback callback) = 0;
  virtual void DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest& request,
                               WorkspaceCallback callback) = 0;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CLOUD_STORE_H_
