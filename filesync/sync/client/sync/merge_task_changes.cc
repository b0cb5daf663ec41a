// The merge task's application of the cloud changes: the stored local-only properties
// join every incoming item, the TeamTorvy roots are merged, and each change is written,
// through the merge flow when it needs rebasing and in bulk through the local item map
// otherwise, in feed order.
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/sync/client/sync/capability_propagation.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/merge_flow.h"
#include "filesync/sync/client/sync/merge_task.h"
#include "filesync/base/client/common/local_property.h"

namespace vasko {
namespace {

bool IsTeamTorvyChange(const torvy::ds::ItemChange& change) {
  return !change.team_torvy_id().empty() && change.item_id().empty();
}

// The store calls of the change application, in the forms the awaits take.
struct ChangeStoreCalls {
  SyncLocalStore* store;
  DivergentItemFetcher* engine;
  std::unique_ptr<CapabilityPropagation> propagation;

  void MergeProperties(std::vector<OwnedItem> items,
                       std::function<void(Status, std::vector<OwnedItem>)> done) {
    store->MergeLocalProperties(std::move(items), std::move(done));
  }
  void Propagate(CapabilityPropagation::Changes changes,
                 std::function<void(Status, CapabilityPropagation::Changes, std::set<int64_t>)>
                     done) {
    propagation = CapabilityPropagation::Create(std::move(changes), store, engine);
    propagation->Run(std::move(done));
  }
  void Delete(std::vector<std::unique_ptr<MutateItemRequest>> requests,
              std::function<void(Status)> done) {
    store->DeleteItems(std::move(requests), /*notify=*/true, std::move(done));
  }
  void ResetTeamTorvys(StableIdSet team_torvys, bool collect_deleted, StableIdSet preserved,
                       std::function<void(Status)> done) {
    store->ResetTeamTorvys(team_torvys, collect_deleted, preserved, std::move(done));
  }
  // Looks the id up on the store's own thread.
  void LookUpStableId(std::string item_id, std::function<void(Status, int64_t)> done) {
    LocalStore* local = store->local_store();
    local->ScheduleWork("GetStableId", VASKO_TRACE_SITE("ProcessTeamTorvys"),
                        [local, item_id, done] {
                          int64_t stable_id = 0;
                          const Status status = local->GetStableId(item_id, &stable_id);
                          done(status, stable_id);
                        });
  }
};

std::unique_ptr<MutateItemRequest> TeamTorvyDeletion(int64_t stable_id) {
  auto request = std::make_unique<MutateItemRequest>();
  request->set_type(MutateItemRequest::DELETE);
  request->set_stable_id(stable_id);
  request->set_is_team_torvy(true);
  return request;
}

}  // namespace

// --- Local-only properties ---------------------------------------------------------------

Status MergeTaskImpl::MergeLocalOnlyPropertiesIntoCloudItems(ExecutionContext* context) {
  // Only changes that carry an item take part; the store answers in the same order.
  std::vector<torvy::ds::ItemChange*> carriers;
  std::vector<OwnedItem> items;
  for (std::unique_ptr<torvy::ds::ItemChange>& change : changes_) {
    if (change->deleted() || !change->has_item()) continue;
    carriers.push_back(change.get());
    // Handed over and back by pointer: the items are neither copied nor moved.
    items.emplace_back(change->release_item());
  }
  if (items.empty()) return Status::SUCCESS;
  ChangeStoreCalls calls{environment_.sync_store, engine_, nullptr};
  std::vector<OwnedItem> merged;
  const Status status = AwaitOnExecutionContext(&calls, &ChangeStoreCalls::MergeProperties,
                                                context, &merged, std::move(items));
  if (status != Status::SUCCESS) return status;
  const TraceSite& site = VASKO_TRACE_SITE("MergeLocalOnlyPropertiesIntoCloudItems");
  for (size_t i = 0; i < carriers.size() && i < merged.size(); ++i) {
    if (carriers[i]->has_item()) ReportAssertion(site, "!change->has_item()");
    if (merged[i] != nullptr) carriers[i]->set_allocated_item(merged[i].release());
  }
  return Status::SUCCESS;
}

// --- Change application ------------------------------------------------------------------

Status MergeTaskImpl::FlushLocalItemMap(LocalItemMap* map, ExecutionContext* context) {
  if (map->empty()) return Status::SUCCESS;
  const Status status = ProcessLocalItemMap(map, environment_.sync_store, environment_.metrics,
                                            context, &skipped_item_ids_);
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to process local item map: %s", vasko::Status_Name(status).c_str());
  }
  return status;
}

Status MergeTaskImpl::MergeOneChange(std::unique_ptr<torvy::ds::ItemChange> change,
                                     ItemChangeBatch* transaction, ExecutionContext* context) {
  auto corrected = corrected_team_torvy_ids_.find(change->team_torvy_id());
  if (corrected != corrected_team_torvy_ids_.end()) change->set_team_torvy_id(corrected->second);
  if (change->has_item()) {
    std::vector<OwnedItem> items;
    items.push_back(std::make_unique<torvy::ds::Item>(std::move(*change->mutable_item())));
    change->clear_item();
    ChangeStoreCalls calls{environment_.sync_store, engine_, nullptr};
    std::vector<OwnedItem> merged;
    const Status status = AwaitOnExecutionContext(&calls, &ChangeStoreCalls::MergeProperties,
                                                  context, &merged, std::move(items));
    if (status != Status::SUCCESS) return status;
    if (merged.size() != 1) {
      ReportAssertion(VASKO_TRACE_SITE("ProcessCloudChanges"), "items.size() == 1");
    }
    if (!merged.empty() && merged[0] != nullptr) *change->mutable_item() = std::move(*merged[0]);
  }
  const int64_t stable_id = change->stable_id();
  const std::string item_id = change->item_id();
  const Status status = RunMergeFlow(std::move(change), queue_.get(), transaction,
                                     environment_.sync_store, environment_.metrics, context);
  if (status == Status::SUCCESS) return status;
  // One item the store refuses (its title is taken or unusable here) is skipped and the
  // rest of the merge goes on. Failing the merge instead would roll the whole batch back
  // and fetch the same change again at the next poll, where the store refuses it again:
  // one item would hold every later change of every item back for good. The skipped item
  // keeps its stored copy and its queued local changes until the fetch by id that follows
  // the commit brings the change again.
  if (IsPerItemMergeRefusal(status)) {
    VASKO_LOG_ERROR("Skipping cloud change of item %lld that the store refused: %s",
                    static_cast<long long>(stable_id), vasko::Status_Name(status).c_str());
    if (!item_id.empty() && !IsLocalId(item_id)) skipped_item_ids_.push_back(item_id);
    return Status::SUCCESS;
  }
  VASKO_LOG_ERROR("Merge flow failed with status: %s", vasko::Status_Name(status).c_str());
  if (environment_.metrics != nullptr) environment_.metrics->OnMergeFlowFailed(status);
  return status;
}

Status MergeTaskImpl::ProcessCloudChanges(ItemChangeBatch* transaction,
                                          ExecutionContext* context) {
  const TraceSite& site = VASKO_TRACE_SITE("ProcessCloudChanges");
  LocalStore* local = environment_.sync_store->local_store();
  bool indexes_dropped = false;
  if (!changes_.empty() && (reset_cache_ || local_change_id_ == 0)) {
    const Status dropped =
        AwaitOnExecutionContext(local, &LocalStore::DropIndexes, context, kNoOutSlot);
    if (dropped == Status::INTERRUPTED) {
      VASKO_LOG_ERROR("Dropping indexes was interrupted.");
      return dropped;
    }
    indexes_dropped = true;
  }

  LocalItemMap map;
  while (!changes_.empty()) {
    std::unique_ptr<torvy::ds::ItemChange> change = std::move(changes_.front());
    changes_.pop_front();
    const bool corrected = corrected_team_torvy_ids_.count(change->team_torvy_id()) > 0;
    if (IsOptimisticCreateChange(*change) || corrected ||
        queue_->ContainsStableId(change->stable_id())) {
      Status status = FlushLocalItemMap(&map, context);
      if (status != Status::SUCCESS) return status;
      status = MergeOneChange(std::move(change), transaction, context);
      if (status != Status::SUCCESS) return status;
      continue;
    }
    if (!change->has_item_id() && !change->has_team_torvy_id()) {
      ReportAssertion(site, "change->has_item_id() || change->has_team_torvy_id()");
    }
    if (!change->has_stable_id()) ReportAssertion(site, "change->has_stable_id()");
    const int64_t stable_id = change->stable_id();
    if (!change->deleted()) {
      if (!change->has_item()) ReportAssertion(site, "change->has_item()");
      // Taken by pointer, uncopied. A change without an item (reported above) enters the
      // map as an empty item, never as a deletion.
      map[stable_id] = change->has_item() ? OwnedItem(change->release_item())
                                          : std::make_unique<torvy::ds::Item>();
      continue;
    }
    auto existing = map.find(stable_id);
    if (existing != map.end() && existing->second != nullptr &&
        existing->second->team_torvy_id() != change->team_torvy_id()) {
      continue;  // an earlier change moved the item into another TeamTorvy
    }
    map[stable_id] = nullptr;
  }
  Status status = FlushLocalItemMap(&map, context);
  if (status != Status::SUCCESS) return status;

  if (indexes_dropped) {
    status = AwaitOnExecutionContext(local, &LocalStore::CreateIndexes, context, kNoOutSlot);
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Failed to recreate indexes: %s", vasko::Status_Name(status).c_str());
      return status;
    }
  }
  return Status::SUCCESS;
}

// --- TeamTorvy roots ---------------------------------------------------------------------

Status MergeTaskImpl::ProcessTeamTorvys(ExecutionContext* context) {
  const TraceSite& site = VASKO_TRACE_SITE("ProcessTeamTorvys");
  CapabilityPropagation::Changes team_torvy_changes;
  CloudChanges rest;
  for (std::unique_ptr<torvy::ds::ItemChange>& change : changes_) {
    if (IsTeamTorvyChange(*change)) {
      team_torvy_changes.push_back(std::move(change));
    } else {
      rest.push_back(std::move(change));
    }
  }
  changes_ = std::move(rest);

  ChangeStoreCalls calls{environment_.sync_store, engine_, nullptr};
  std::set<int64_t> propagated_stable_ids;
  if (!team_torvy_changes.empty()) {
    std::pair<CapabilityPropagation::Changes, std::set<int64_t>> propagated;
    const Status status = AwaitOnExecutionContext(&calls, &ChangeStoreCalls::Propagate, context,
                                                  &propagated, std::move(team_torvy_changes));
    if (status == Status::INTERRUPTED) return status;
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Error in propagating capabilities for team torvys");
    }
    team_torvy_changes = std::move(propagated.first);
    propagated_stable_ids = std::move(propagated.second);
  }

  std::unordered_map<int64_t, int64_t> versions;
  std::vector<torvy::ds::Item> roots;
  std::vector<int64_t> deleted_team_torvys;
  for (std::unique_ptr<torvy::ds::ItemChange>& change : team_torvy_changes) {
    if (change == nullptr) continue;
    if (!change->deleted()) {
      versions[change->team_torvy_stable_id()] = change->item().version();
      roots.push_back(std::move(*change->mutable_item()));
      change->clear_item();
    } else {
      deleted_team_torvys.push_back(change->team_torvy_stable_id());
    }
  }

  if (replace_team_torvys_) {
    std::vector<OwnedItem> local_roots;
    Status status = AwaitOnExecutionContext(environment_.sync_store,
                                            &SyncLocalStore::GetAllTeamTorvys, context,
                                            &local_roots);
    if (status != Status::SUCCESS) return status;
    std::vector<std::unique_ptr<MutateItemRequest>> requests;
    for (const OwnedItem& root : local_roots) {
      if (root == nullptr) continue;
      auto fetched = versions.find(root->team_torvy_stable_id());
      if (fetched != versions.end() && root->version() >= fetched->second) continue;
      requests.push_back(TeamTorvyDeletion(root->team_torvy_stable_id()));
    }
    if (!requests.empty()) {
      status = AwaitOnExecutionContext(&calls, &ChangeStoreCalls::Delete, context, kNoOutSlot,
                                       std::move(requests));
      if (status != Status::SUCCESS && status != Status::PARTIAL_RESULTS) {
        VASKO_LOG_ERROR(
            "Error deleting all team torvys when replacing teamtorvy roots with status %s",
            vasko::Status_Name(status).c_str());
        if (status == Status::INTERRUPTED) return status;
      }
    }
  }

  std::map<std::string, torvy::ds::Item> stored_roots;
  if (!roots.empty()) {
    for (const torvy::ds::Item& root : roots) stored_roots[root.team_torvy_id()] = root;
    const Status status = PersistMergedItems(std::move(roots), site, replace_team_torvys_, context);
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Failed to save TTs with status %s", vasko::Status_Name(status).c_str());
      return status;
    }
  }

  if (!replace_team_torvys_ && !deleted_team_torvys.empty()) {
    std::vector<std::unique_ptr<MutateItemRequest>> requests;
    for (int64_t stable_id : deleted_team_torvys) requests.push_back(TeamTorvyDeletion(stable_id));
    const Status status = AwaitOnExecutionContext(&calls, &ChangeStoreCalls::Delete, context,
                                                  kNoOutSlot, std::move(requests));
    if (status != Status::SUCCESS && status != Status::PARTIAL_RESULTS) {
      VASKO_LOG_ERROR("Failed to delete TTs with status %s", vasko::Status_Name(status).c_str());
      return status;
    }
  }

  StableIdSet reset_deleted;
  std::unordered_set<std::string> returned;
  for (std::unique_ptr<torvy::ds::ItemChange>& change : team_torvy_changes) {
    if (change == nullptr) continue;
    if (change->deleted()) {
      reset_deleted.insert(change->team_torvy_stable_id());
      continue;
    }
    auto root = stored_roots.find(change->team_torvy_id());
    // A change that names its TeamTorvy by another id than its root (an optimistic
    // TeamTorvy create) finds no stored root and goes back as it is.
    if (root != stored_roots.end()) *change->mutable_item() = root->second;
    if (replace_team_torvys_ || !returned.insert(change->team_torvy_id()).second) continue;
    if (root != stored_roots.end()) change->set_stable_id(root->second.stable_id());
    changes_.push_back(std::move(change));
  }
  if (!reset_deleted.empty()) {
    const StableIdSet preserved(propagated_stable_ids.begin(), propagated_stable_ids.end());
    const Status status = AwaitOnExecutionContext(&calls, &ChangeStoreCalls::ResetTeamTorvys,
                                                  context, kNoOutSlot, std::move(reset_deleted),
                                                  true, preserved);
    if (status != Status::SUCCESS) return status;
  }

  if (!team_torvys_to_reset_.empty()) {
    StableIdSet to_reset;
    for (const std::string& id : team_torvys_to_reset_) {
      int64_t stable_id = 0;
      const Status status = AwaitOnExecutionContext(&calls, &ChangeStoreCalls::LookUpStableId,
                                                    context, &stable_id, id);
      if (status != Status::SUCCESS) return status;
      if (stable_id <= 0) ReportAssertion(site, "team_torvy_stable_id > 0");
      to_reset.insert(stable_id);
    }
    StableIdSet keep;
    Status status = CollectKeepSet(&keep, context);
    if (status != Status::SUCCESS) return status;
    status = AwaitOnExecutionContext(&calls, &ChangeStoreCalls::ResetTeamTorvys, context,
                                     kNoOutSlot, std::move(to_reset), false, std::move(keep));
    if (status != Status::SUCCESS) return status;
  }
  return UpdateTeamTorvyRootProperties(context);
}

Status MergeTaskImpl::UpdateTeamTorvyRootProperties(ExecutionContext* context) {
  const TraceSite& site = VASKO_TRACE_SITE("UpdateTeamTorvyRootProperties");
  std::unordered_set<std::string> ids;
  for (const auto& entry : team_torvy_change_ids_) ids.insert(entry.first);
  for (const auto& entry : team_torvy_cache_types_) ids.insert(entry.first);
  std::vector<torvy::ds::Item> changed;
  for (const std::string& id : ids) {
    OwnedItem root;
    const Status status =
        AwaitOnExecutionContext(environment_.sync_store, &SyncLocalStore::GetItem, context, &root,
                                id);
    if (status == Status::UNAVAILABLE_RESOURCE) continue;
    if (status != Status::SUCCESS) return status;
    if (root == nullptr) continue;
    auto change_id = team_torvy_change_ids_.find(id);
    auto cache_type = team_torvy_cache_types_.find(id);
    const bool have_change_id = change_id != team_torvy_change_ids_.end();
    const bool have_cache_type = cache_type != team_torvy_cache_types_.end();
    if (!have_change_id && !have_cache_type) {
      ReportAssertion(site, "have_change_id || have_cache_type");
    }
    bool root_changed = false;
    if (have_cache_type) {
      root_changed |= SetInt64LocalProperty(kTeamTorvyCacheTypeProperty, cache_type->second,
                                            root.get());
      root_changed |= SetBoolLocalProperty(kTeamTorvyActiveProperty, true, root.get());
    }
    if (have_change_id) {
      const int64_t new_id = change_id->second;
      const torvy::ds::LocalOnlyProperty* old_property =
          FindLocalProperty(kTeamTorvyChangeIdProperty, *root);
      const int64_t old_id =
          old_property != nullptr && old_property->has_int_value() ? old_property->int_value() : 0;
      if (new_id < old_id) {
        VASKO_LOG_ERROR("New team torvy change id %lld is less than old team torvy change id %lld",
                        static_cast<long long>(new_id), static_cast<long long>(old_id));
        ReportAssertion(site, "false");
        if (new_id == kChangeIdNeverSynced) {
          ReportAssertion(site, "new_change_id != kChangeIdNeverSynced");
        } else if (new_id == kChangeIdUnspecified) {
          ReportAssertion(site, "new_change_id != kChangeIdUnspecified");
        } else if (new_id == kChangeIdForceReset) {
          ReportAssertion(site, "new_change_id != kChangeIdForceReset");
        }
        if (new_id <= 0) ReportAssertion(site, "new_change_id > 0");
      }
      VASKO_LOG_DEBUG("Setting Largest change id for TeamTorvy %s to %lld", id.c_str(),
                      static_cast<long long>(new_id));
      root_changed |= SetInt64LocalProperty(kTeamTorvyChangeIdProperty, new_id, root.get());
    }
    if (root_changed) changed.push_back(std::move(*root));
  }
  if (changed.empty()) return Status::SUCCESS;
  return PersistMergedItems(std::move(changed), site, false, context);
}

}  // namespace vasko
