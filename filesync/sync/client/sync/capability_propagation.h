// CapabilityPropagation: brings the items of TeamTorvys whose capabilities, restrictions
// or restrictions override changed up to date in the local store, without asking the
// service. It compares each TeamTorvy change with the stored root, queries the local items
// of every changed TeamTorvy, applies the change in the TeamTorvy's capability flags to
// items that take their permissions from it, and asks the engine to fetch again the items
// whose permissions are their own. It reports the stable ids of such items of deleted
// TeamTorvys.
//
// The merge task creates one per batch of TeamTorvy changes and keeps it alive until done
// has run. Started on the engine thread; every step continues in a local-store completion.
// It runs while the caller holds the view's write transaction (the merge task's): the item
// writes and their change notices join that transaction and its change batch, and the
// caller's commit makes them durable in one go. Outside a transaction every item write
// would be a commit of its own.
//
// QueryBarrier joins the parallel local queries: results are kept by query index and the
// final function fires once, when all have reported and it has been set.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CAPABILITY_PROPAGATION_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CAPABILITY_PROPAGATION_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesync/sync/client/sync/engine_task_factory.h"
#include "filesync/sync/client/sync/local_store.h"

namespace vasko {

class QueryBarrier {
 public:
  using Results = std::vector<std::shared_ptr<InternalQueryPage>>;
  using Final = std::function<void(Results)>;

  explicit QueryBarrier(size_t expected) : expected_(expected) {}
  // The completion of query `index`; a second report of one index is dropped.
  std::function<void(std::shared_ptr<InternalQueryPage>)> CompletionFor(
      size_t index, const std::shared_ptr<QueryBarrier>& self);
  void SetFinal(Final final_function);

 private:
  void MaybeFire();

  const size_t expected_;
  size_t completed_ = 0;
  Results results_;
  std::vector<bool> reported_;
  Final final_;
};

class CapabilityPropagation {
 public:
  using Changes = std::vector<std::unique_ptr<torvy::ds::ItemChange>>;
  using Done = std::function<void(Status, Changes, std::set<int64_t>)>;

  // `view` and `engine` must outlive the run.
  static std::unique_ptr<CapabilityPropagation> Create(Changes changes, SyncLocalStore* view,
                                                       DivergentItemFetcher* engine);

  ~CapabilityPropagation();

  // Starts the run; `done` is called once, from the run's last completion.
  void Run(Done done);

 private:
  CapabilityPropagation(Changes changes, SyncLocalStore* view, DivergentItemFetcher* engine);

  void Compare(std::vector<Status> statuses, std::vector<OwnedItem> items);
  void ChangeCapabilitiesForItems(QueryBarrier::Results results);
  void Finish(Status status, std::vector<std::string> refetch_ids,
              std::set<int64_t> stable_ids);

  Changes changes_;
  std::set<int64_t> deleted_team_torvys_;
  SyncLocalStore* const view_;
  DivergentItemFetcher* const engine_;
  Done done_;
  std::map<int64_t, torvy::ds::Capabilities> new_capabilities_;
  std::map<int64_t, torvy::ds::Restrictions> new_restrictions_;
  std::map<int64_t, torvy::ds::RestrictionsOverride> new_overrides_;
  std::map<int64_t, torvy::ds::Capabilities> deltas_;
  std::vector<std::unique_ptr<torvy::ds::ItemQueryRequest>> queries_;
  // Watched by the completions: a destroyed propagation is never called into.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CAPABILITY_PROPAGATION_H_
