// SyncLocalStore: the write side. Item persistence with the version, folder, local-title
// and pinning rules; the change notifications and folder-map upkeep of every write;
// deletes; local-property merges and content-entry updates.
#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/remove_local_property.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/local_title.h"
#include "filesync/sync/client/sync/mutation_util.h"
#include "filesync/sync/client/sync/pinning_util.h"
#include "filesync/base/client/common/local_property.h"

namespace vasko {
namespace {

constexpr int64_t kItemSnapshotLogLevel = 4;
constexpr size_t kTitlePreloadBatchSize = 1000;
constexpr int32_t kPrimarySyncParentInitializationField = 45;
constexpr int32_t kTeamTorvyListComplete = 1;

// One record per processed item, in input order.
// The items are held by pointer so that records move without copying messages.
struct PersistResult {
  Status result = Status::SUCCESS;
  Status lookup_status = Status::SUCCESS;
  OwnedItem before;
  OwnedItem after;
};

struct PersistInputs {
  bool fs_schema = false;
  PersistItemsOptions options;
  bool preload_inhibited = true;
  const TraceSite* caller = nullptr;
  LocalStore* store = nullptr;
  PlatformDelegate* platform = nullptr;
  StructuredLogger* logger = nullptr;
  MetricsDelegate* metrics = nullptr;
  PinChangeCallback notifier;
};

// The structured log entry of one item's turn, handed to the logger when the turn ends,
// whichever way it ends.
class PersistLogEntry {
 public:
  PersistLogEntry(StructuredLogger* logger, int64_t stable_id, const std::string& location)
      : logger_(logger) {
    if (logger_ == nullptr) return;
    entry_.set_event_type(StructuredLogEntry::ITEM_KIND_CHANGED);
    entry_.set_stable_id(stable_id);
    entry_.set_source_location(location);
  }
  ~PersistLogEntry() {
    if (logger_ != nullptr) logger_->LogLevel(kItemSnapshotLogLevel, entry_);
  }
  void Complete(Status status, const torvy::ds::Item& item) {
    if (logger_ == nullptr) return;
    entry_.set_status(static_cast<int64_t>(status));
    if (status == Status::SUCCESS && logger_->threshold() >= kItemSnapshotLogLevel) {
      *entry_.mutable_item() = item;
    }
  }

 private:
  StructuredLogger* const logger_;
  StructuredLogEntry entry_;
};

bool LocalPropertiesEqual(const torvy::ds::Item& a, const torvy::ds::Item& b) {
  if (a.property_size() != b.property_size()) return false;
  for (int i = 0; i < a.property_size(); ++i) {
    const torvy::ds::LocalOnlyProperty& x = a.property(i);
    const torvy::ds::LocalOnlyProperty& y = b.property(i);
    if (x.key() != y.key() || x.bool_value() != y.bool_value() ||
        x.int_value() != y.int_value() || x.string_value() != y.string_value() ||
        x.bytes_value() != y.bytes_value()) {
      return false;
    }
  }
  return true;
}

bool SameParentSet(const torvy::ds::Item& a, const torvy::ds::Item& b) {
  return std::set<std::string>(a.parent().begin(), a.parent().end()) ==
         std::set<std::string>(b.parent().begin(), b.parent().end());
}

// Raises the item's "version-counter" by one. The counter wraps at the int64 limit
// instead of overflowing, so that every write still changes it.
void AdvanceVersionCounter(torvy::ds::Item* item) {
  const torvy::ds::LocalOnlyProperty* counter = FindLocalProperty(kVersionCounterProperty, *item);
  const int64_t current = counter != nullptr && counter->has_int_value() ? counter->int_value() : 0;
  const int64_t next = static_cast<int64_t>(static_cast<uint64_t>(current) + 1u);
  SetInt64LocalProperty(kVersionCounterProperty, next, item);
}

void MaybeUpdatePrimarySyncParent(LocalStore* store, torvy::ds::Item* item) {
  if (store->GetInitializationSet().count(kPrimarySyncParentInitializationField) == 0 ||
      item->has_primary_sync_parent()) {
    return;
  }
  std::string root_id;
  const Status root_status = store->GetRootIdSync(&root_id);
  if (item->parent_size() == 0) {
    item->clear_primary_sync_parent();
    return;
  }
  for (const std::string& parent : item->parent()) {
    if (parent == kRootSpecialName || (!root_id.empty() && parent == root_id)) {
      if (root_id.empty()) {
        VASKO_LOG_ERROR("Error getting root id: %s", vasko::Status_Name(root_status).c_str());
        return;
      }
      item->set_primary_sync_parent(root_id);
      return;
    }
    torvy::ds::Item parent_item;
    const Status status = store->GetItem(parent, &parent_item);
    if (status != Status::SUCCESS) {
      VASKO_LOG_INFO("Parent lookup error: %s; id = %s", vasko::Status_Name(status).c_str(),
                     parent.c_str());
      continue;
    }
    if (parent_item.has_primary_sync_parent()) {
      item->set_primary_sync_parent(parent_item.primary_sync_parent());
      return;
    }
  }
  item->clear_primary_sync_parent();
}

// The check of a local title the item already carries (nothing is assigned).
Status EnforceFileNameUniqueness(const PersistInputs& in, LocalTitleContext* titles,
                                 const torvy::ds::Item& item) {
  const std::string title = GetLocalTitle(item);
  if (!in.platform->IsValidLocalTitle(title)) {
    VASKO_LOG_INFO("Item has invalid local title '%s'", title.c_str());
    return Status::INVALID_LOCAL_TITLE;
  }
  if (in.options.allow_duplicate_titles || in.options.skip_folder_parent_map) {
    return Status::SUCCESS;
  }
  bool exists = false;
  const Status status = CheckItemLocalTitle(titles, item, title, &exists);
  if (status != Status::SUCCESS) return status;
  if (exists) {
    VASKO_LOG_INFO("File name already exists");
    return Status::FILE_EXISTS;
  }
  return Status::SUCCESS;
}

// The local-title step of one item in the FS schema group: SUCCESS to go on writing it,
// INVALID_LOCAL_TITLE or FILE_EXISTS to record it unwritten, anything else ends the batch.
Status ApplyLocalTitleRules(const PersistInputs& in, LocalTitleContext* titles,
                            const torvy::ds::Item& before, Status lookup_status,
                            torvy::ds::Item* item) {
  MetricsDelegate* metrics = in.metrics;
  if (lookup_status == Status::SUCCESS) {
    if (before.title().empty()) STORE_REPORT_ASSERTION(metrics, "!current_item->title().empty()");
    if (GetLocalTitle(before).empty()) {
      STORE_REPORT_ASSERTION(metrics, "!GetLocalTitle(*current_item).empty()");
    }
  }
  if (item->title().empty()) STORE_REPORT_ASSERTION(metrics, "!item->title().empty()");

  if (in.options.assign_local_titles) {
    if (IsTeamTorvyRoot(*item)) {
      const int64_t root = item->stable_id();
      return AssignLocalTitle(titles, item, [titles, root](const std::string& title, bool* exists) {
        return CheckTeamTorvyRootLocalTitle(titles, root, title, exists);
      });
    }
    const bool keep = !GetLocalTitle(*item).empty() && item->trashed() == before.trashed() &&
                      item->title() == before.title() && SameParentSet(*item, before) &&
                      item->is_tombstone() == before.is_tombstone();
    if (keep) return Status::SUCCESS;
    const torvy::ds::Item* subject = item;
    const Status status =
        AssignLocalTitle(titles, item, [titles, subject](const std::string& title, bool* exists) {
          return CheckItemLocalTitle(titles, *subject, title, exists);
        });
    if (status == Status::SUCCESS) RememberLocalTitle(titles, *item, GetLocalTitle(*item));
    return status;
  }

  return EnforceFileNameUniqueness(in, titles, *item);
}

// The stored versions that a batch takes from a local query of its transaction instead of
// reading them again. One is taken while the store's mark shows that nothing has written its
// item since the query read it: the query's mark equals the batch's first one, and every
// change the store counted since was an item's own write earlier in this batch (a write of
// an item other than a team torvy root changes only that item's rows: `items` is keyed by
// the stable id and the item id, and the item id's holder is checked first). A write that
// the batch cannot place (a pin walk, a team torvy root, anything before a write) ends the
// carrying for the rest of the batch; an item written earlier in the batch is read again.
// The same accounting carries the batch's first answer that `deleted_items` is empty: such a
// write only ever deletes its own item's record there.
class CarriedReads {
 public:
  CarriedReads(std::vector<CarriedRead>* reads, LocalStore* store)
      : reads_(reads), store_(store) {
    if (reads_ == nullptr || reads_->empty()) return;
    first_ = store_->CurrentWriteMark();
    accounted_ = first_;
    open_ = !first_.empty();
    bool any = true;
    no_deleted_records_ = open_ && store_->HasDeletedItemRecords(&any) == Status::SUCCESS && !any;
  }

  // The stored version of `stable_id` carried for position `index`, or null.
  OwnedItem Take(size_t index, int64_t stable_id) {
    if (!open_ || index >= reads_->size()) return nullptr;
    if (!store_->CurrentWriteMark().Matches(accounted_)) {
      open_ = false;
      return nullptr;
    }
    CarriedRead& read = (*reads_)[index];
    if (read.stored == nullptr || read.stored->stable_id() != stable_id ||
        !read.mark.Matches(first_) || written_.count(stable_id) != 0) {
      return nullptr;
    }
    OwnedItem stored = std::move(read.stored);
    store_->ApplyStableIdReadRules(stored.get());
    return stored;
  }
  // Before the store writes an item: whatever was written since the last accounted write
  // ends the carrying. True while `deleted_items` is known to be empty.
  bool BeforeWrite() {
    if (open_ && !store_->CurrentWriteMark().Matches(accounted_)) open_ = false;
    return open_ && no_deleted_records_;
  }
  // After the store wrote `item` (whatever the outcome).
  void AfterWrite(const torvy::ds::Item& item) {
    if (!open_) return;
    if (IsTeamTorvyRoot(item)) {
      open_ = false;
      return;
    }
    accounted_ = store_->CurrentWriteMark();
    written_.insert(item.stable_id());
  }

 private:
  std::vector<CarriedRead>* const reads_;
  LocalStore* const store_;
  StoreWriteMark first_;
  StoreWriteMark accounted_;
  bool open_ = false;
  bool no_deleted_records_ = false;
  std::unordered_set<int64_t> written_;
};

Status PersistItemsInternal(std::vector<OwnedItem>* batch, const PersistInputs& in,
                            std::vector<CarriedRead>* reads, std::vector<PersistResult>* results) {
  LocalStore* store = in.store;
  LocalTitleContext titles(store, in.platform, in.metrics);
  if (in.fs_schema && batch->size() >= kTitlePreloadBatchSize && !in.preload_inhibited) {
    titles.Preload();
  }
  const DescendantWalker walker = [store](const torvy::ds::Item& folder,
                                          const std::function<void(const torvy::ds::Item&)>& visit) {
    return ForEachDescendantItem(store, folder, visit);
  };
  const std::string location = CallSiteText(*in.caller);
  results->reserve(batch->size());
  // The pinned states of the parents that the batch's inheritance checks have read. The batch
  // runs as one task of the store's thread, so only its own writes change them: an item's
  // entry goes when the item is written, and every entry when a pin walk writes the items
  // below a folder or a team torvy root is written.
  FolderPinStates parent_pins;

  CarriedReads carried(reads, store);

  for (size_t index = 0; index < batch->size(); ++index) {
    OwnedItem& owned = (*batch)[index];
    if (owned == nullptr) return Status::INVALID_ARGUMENT;
    torvy::ds::Item* item = owned.get();
    PersistLogEntry log_entry(in.logger, item->stable_id(), location);

    OwnedItem stored_version = carried.Take(index, item->stable_id());
    Status lookup_status = Status::SUCCESS;
    if (stored_version == nullptr) {
      stored_version = std::make_unique<torvy::ds::Item>();
      lookup_status = store->GetItemByStableId(item->stable_id(), stored_version.get());
    }
    torvy::ds::Item& before = *stored_version;
    if (lookup_status != Status::SUCCESS && lookup_status != Status::UNAVAILABLE_RESOURCE) {
      return lookup_status;
    }
    const bool stored = lookup_status == Status::SUCCESS;
    if (stored && IsFolder(before) != IsFolder(*item)) {
      VASKO_LOG_ERROR("Item %s changed from folder to file (or the other way around)",
                      item->id().c_str());
      STORE_REPORT_ASSERTION(in.metrics, "false");
      return Status::SYNC_LOCAL_STORE_ERROR;
    }
    if (before.has_version() && item->has_version() &&
        static_cast<uint64_t>(item->version()) < static_cast<uint64_t>(before.version())) {
      VASKO_LOG_INFO("Keeping existing version of item %s", item->id().c_str());
      results->push_back({Status::SUCCESS, lookup_status, std::make_unique<torvy::ds::Item>(before),
                          std::move(stored_version)});
      continue;
    }

    if (in.fs_schema) {
      const Status outcome = ApplyLocalTitleRules(in, &titles, before, lookup_status, item);
      if (outcome == Status::INVALID_LOCAL_TITLE || outcome == Status::FILE_EXISTS) {
        results->push_back({outcome, lookup_status, std::make_unique<torvy::ds::Item>(before),
                            std::move(stored_version)});
        continue;
      }
      if (outcome != Status::SUCCESS) return outcome;
    }

    AdvanceVersionCounter(item);

    PersistItemOptions write;
    write.local_properties_changed = !LocalPropertiesEqual(before, *item);
    if (write.local_properties_changed && IsPinned(before) != IsPinned(*item)) {
      if (IsPinned(*item) && item->trashed()) {
        // A trashed item is never pinned: a pin asked of one leaves it (and the items
        // below it) as stored, rather than writing a pin its descendants never took.
        RemoveLocalProperty(kPinnedProperty, item);
      } else {
        SetItemPinned(IsPinned(*item), store, item, walker, in.notifier);
        parent_pins.clear();
      }
    }
    write.parents_changed = !SyncLocalStore::RepeatedStringFieldsEqual(before.parent(),
                                                                      item->parent());
    if (write.parents_changed) MaybeUpdatePrimarySyncParent(store, item);
    // A restored item is back under its parents, whose pin passed it by while it was
    // trashed: it inherits as an item moved there does.
    if (write.parents_changed || (before.trashed() && !item->trashed())) {
      MaybeInheritPinnedState(store, item, walker, in.notifier, &parent_pins);
    }
    write.local_title_changed = in.fs_schema && GetLocalTitle(before) != GetLocalTitle(*item);
    write.no_stored_row = !stored;

    write.no_deleted_record = carried.BeforeWrite();
    const Status status = store->PersistItem(item, write);
    carried.AfterWrite(*item);
    if (IsTeamTorvyRoot(*item)) {
      parent_pins.clear();
    } else {
      parent_pins.erase(item->stable_id());
    }
    log_entry.Complete(status, *item);
    results->push_back({status, lookup_status, std::move(stored_version), std::move(owned)});
    if (status != Status::SUCCESS && status != Status::DELETED_RESOURCE &&
        status != Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR) {
      return status;
    }
  }

  if (in.options.team_torvy_list_complete) {
    const Status status = store->SetTeamTorvysCacheState(kTeamTorvyListComplete);
    if (status != Status::SUCCESS && status != Status::PARTIAL_RESULTS) {
      VASKO_LOG_ERROR("Failed to record cache state of team torvys list withstatus %s",
                      vasko::Status_Name(status).c_str());
      return status;
    }
  }
  return Status::SUCCESS;
}

// One deleted item, tied to the position of the request that deleted it.
struct DeletedItemRecord {
  std::string item_id;
  int64_t stable_id = 0;
  bool team_torvy = false;
  size_t request_position = 0;
};

}  // namespace

struct SyncLocalStore::PersistOutcome {
  Status status = Status::SUCCESS;
  std::vector<PersistResult> results;
  PersistItemsOptions options;
  const TraceSite* caller = nullptr;
  PersistItemsCallback callback;
};

struct SyncLocalStore::DeleteOutcome {
  Status status = Status::SUCCESS;
  std::vector<DeletedItemRecord> records;
  std::unordered_set<size_t> tombstone_positions;
  bool notify = false;
  StatusCallback callback;
};

// ---------------------------------------------------------------------------------------
// Persisting items

void SyncLocalStore::PersistItems(std::vector<torvy::ds::Item> items, PersistItemsOptions options,
                                  const TraceSite& caller, PersistItemsCallback callback) {
  std::vector<OwnedItem> owned;
  owned.reserve(items.size());
  for (torvy::ds::Item& item : items) {
    owned.push_back(std::make_unique<torvy::ds::Item>(std::move(item)));
  }
  PersistOwnedItems(std::move(owned), options, caller, std::move(callback));
}

void SyncLocalStore::PersistOwnedItems(std::vector<OwnedItem> items, PersistItemsOptions options,
                                       const TraceSite& caller, PersistItemsCallback callback) {
  PersistOwnedItemsCarryingReads(std::move(items), {}, options, caller, std::move(callback));
}

void SyncLocalStore::PersistOwnedItemsCarryingReads(std::vector<OwnedItem> items,
                                                    std::vector<CarriedRead> reads,
                                                    PersistItemsOptions options,
                                                    const TraceSite& caller,
                                                    PersistItemsCallback callback) {
  auto batch = std::make_shared<std::vector<OwnedItem>>(std::move(items));
  auto carried = std::make_shared<std::vector<CarriedRead>>(std::move(reads));

  PersistInputs inputs;
  inputs.fs_schema = options_.schema_group() == options::SchemaGroup::FS;
  inputs.options = options;
  // Read here, on the engine thread: the merge task flips the flag while the work runs.
  inputs.preload_inhibited = preload_inhibited_;
  inputs.caller = &caller;
  inputs.store = store_;
  inputs.platform = title_platform_;
  inputs.logger = structured_logger_;
  inputs.metrics = metrics();
  if (items_changed_) {
    Executor* executor = executor_;
    ItemsChangedCallback items_changed = items_changed_;
    inputs.notifier = [executor, items_changed](const torvy::ds::Item& item, bool pinned) {
      PostToExecutor(executor, VASKO_TRACE_SITE("ItemsChanged"),
                     [items_changed, item, pinned] { items_changed(item, pinned); });
    };
  }

  auto outcome = std::make_shared<PersistOutcome>();
  outcome->options = options;
  outcome->caller = &caller;
  outcome->callback = std::move(callback);
  Executor* executor = executor_;
  std::weak_ptr<const bool> alive = alive_;
  store_->ScheduleWork("PersistItems", caller,
                       [this, executor, alive, batch, carried, inputs, outcome] {
    outcome->status = PersistItemsInternal(batch.get(), inputs, carried.get(), &outcome->results);
    PostToExecutor(executor, VASKO_TRACE_SITE("PersistItems"), [this, alive, outcome] {
      if (!alive.expired()) CompletePersistItems(outcome.get());
    });
  });
}

void SyncLocalStore::CompletePersistItems(PersistOutcome* outcome) {
  // The folder map first: a notification may take the written item.
  if (folder_parent_map_ != nullptr && !outcome->options.skip_folder_parent_map) {
    for (const PersistResult& record : outcome->results) {
      if (record.result != Status::SUCCESS || !IsFolder(*record.after)) continue;
      (*folder_parent_map_)[record.after->stable_id()] = std::vector<int64_t>(
          record.after->parent_stable_id().begin(), record.after->parent_stable_id().end());
    }
  }
  const bool return_items = outcome->options.return_items;
  if (outcome->options.notify) {
    if (notification_helper_ == nullptr) {
      STORE_REPORT_ASSERTION(metrics(), "notification_helper_");
    } else {
      const std::string location = CallSiteText(*outcome->caller);
      std::vector<std::unique_ptr<torvy::ds::ItemChange>> changes;
      changes.reserve(outcome->results.size());
      for (PersistResult& record : outcome->results) {
        if (record.result != Status::SUCCESS || record.after->is_tombstone()) continue;
        std::unique_ptr<torvy::ds::ItemChange> change;
        if (return_items) {
          change = std::make_unique<torvy::ds::ItemChange>(ItemChangeFromItemCopy(*record.after));
        } else {
          // The written item itself becomes the change's: neither copied nor swapped.
          change = std::make_unique<torvy::ds::ItemChange>(MakeItemChangeIds(*record.after));
          change->set_allocated_item(record.after.release());
        }
        if (record.lookup_status == Status::SUCCESS) {
          change->set_allocated_previous_item(record.before.release());
        }
        change->set_source_location(location);
        changes.push_back(std::move(change));
      }
      MoveAllInto(notification_helper_, &changes);
    }
  }
  std::vector<Status> statuses;
  std::vector<OwnedItem> items;
  statuses.reserve(outcome->results.size());
  items.reserve(outcome->results.size());
  for (PersistResult& record : outcome->results) {
    statuses.push_back(record.result);
    items.push_back(return_items ? std::move(record.after) : nullptr);
  }
  if (outcome->callback) outcome->callback(outcome->status, std::move(statuses), std::move(items));
}

void SyncLocalStore::PersistItem(const torvy::ds::Item& item, PersistItemsOptions options,
                                 const TraceSite& caller, PersistItemCallback callback) {
  MetricsDelegate* metrics = this->metrics();
  PersistItems({item}, options, caller,
               [metrics, callback](Status status, std::vector<Status> statuses,
                                   std::vector<OwnedItem> items) {
                 if (status != Status::SUCCESS) {
                   callback(status, nullptr);
                   return;
                 }
                 if (items.size() != 1) {
                   STORE_REPORT_ASSERTION(metrics, "persisted_items.size() == 1");
                   if (items.empty()) {
                     callback(status, nullptr);
                     return;
                   }
                 }
                 callback(statuses.front(), std::move(items.front()));
               });
}

// ---------------------------------------------------------------------------------------
// Deleting items

void SyncLocalStore::DeleteItems(const std::vector<MutateItemRequest>& requests, bool notify,
                                 StatusCallback callback) {
  std::vector<std::unique_ptr<MutateItemRequest>> copies;
  copies.reserve(requests.size());
  for (const MutateItemRequest& request : requests) {
    copies.push_back(std::make_unique<MutateItemRequest>(request));
  }
  DeleteItems(std::move(copies), notify, std::move(callback));
}

void SyncLocalStore::DeleteItems(std::vector<std::unique_ptr<MutateItemRequest>> requests,
                                 bool notify, StatusCallback callback) {
  auto outcome = std::make_shared<DeleteOutcome>();
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i] != nullptr && requests[i]->is_tombstone()) {
      outcome->tombstone_positions.insert(i);
    }
  }
  outcome->notify = notify;
  outcome->callback = std::move(callback);
  auto list = std::make_shared<std::vector<std::unique_ptr<MutateItemRequest>>>(std::move(requests));
  LocalStore* store = store_;
  Executor* executor = executor_;
  std::weak_ptr<const bool> alive = alive_;
  const TraceSite& site = VASKO_TRACE_SITE("DeleteItems");
  store_->ScheduleWork("DeleteItems", site, [this, store, executor, alive, &site, list, outcome] {
    for (size_t i = 0; i < list->size(); ++i) {
      const MutateItemRequest* request = (*list)[i].get();
      if (request == nullptr) {
        outcome->status = Status::INVALID_ARGUMENT;
        break;
      }
      const torvy::ds::MutateItemResponse response = store->DeleteItem(*request);
      if (response.status() != Status::SUCCESS) {
        outcome->status = response.status();
        break;
      }
      if (!response.item_id().empty()) {
        outcome->records.push_back(
            {response.item_id(), response.stable_id(), response.is_team_torvy(), i});
      }
    }
    if (outcome->status != Status::SUCCESS) outcome->records.clear();
    PostToExecutor(executor, site, [this, alive, outcome] {
      if (!alive.expired()) CompleteDeleteItems(outcome.get());
    });
  });
}

void SyncLocalStore::CompleteDeleteItems(DeleteOutcome* outcome) {
  if (outcome->status == Status::SUCCESS && outcome->notify) {
    if (notification_helper_ == nullptr) {
      STORE_REPORT_ASSERTION(metrics(), "notification_helper_");
    } else {
      std::vector<std::unique_ptr<torvy::ds::ItemChange>> changes;
      for (const DeletedItemRecord& record : outcome->records) {
        auto change = std::make_unique<torvy::ds::ItemChange>();
        change->set_item_id(record.item_id);
        change->set_stable_id(record.stable_id);
        change->set_deleted(true);
        if (record.team_torvy) {
          change->set_team_torvy_id(record.item_id);
          change->set_team_torvy_stable_id(record.stable_id);
        }
        changes.push_back(std::move(change));
      }
      MoveAllInto(notification_helper_, &changes);
    }
  }
  if (outcome->status == Status::SUCCESS && folder_parent_map_ != nullptr) {
    for (const DeletedItemRecord& record : outcome->records) {
      // The tombstone test is made on the request that produced this record.
      if (outcome->tombstone_positions.count(record.request_position) > 0) continue;
      folder_parent_map_->erase(record.stable_id);
      for (auto& [folder, parents] : *folder_parent_map_) {
        parents.erase(std::remove(parents.begin(), parents.end(), record.stable_id),
                      parents.end());
      }
    }
  }
  if (outcome->callback) outcome->callback(outcome->status);
}

// ---------------------------------------------------------------------------------------
// Local properties and content updates

void SyncLocalStore::MergeLocalProperties(std::vector<OwnedItem> items, ItemsCallback callback) {
  const TraceSite& site = VASKO_TRACE_SITE("MergeLocalProperties");
  auto done = WrapForEngine(site, std::move(callback));
  auto list = std::make_shared<std::vector<OwnedItem>>(std::move(items));
  LocalStore* store = store_;
  store_->ScheduleWork("MergeLocalProperties", site, [store, list, done] {
    Status status = Status::SUCCESS;
    for (OwnedItem& item : *list) {
      status = item != nullptr ? store->MergeLocalProperties(item.get()) : Status::INVALID_ARGUMENT;
      if (status != Status::SUCCESS) break;
    }
    done(status, std::move(*list));
  });
}

Status SyncLocalStore::UpdateContentEntry(const TraceSite& caller, const MutateItemRequest& request,
                                          bool notify, ExecutionContext* context) {
  if (context->interrupted()) return Status::INTERRUPTED;
  // The work owns what it reads and writes: a context that is interrupted leaves this
  // frame, and nothing may be written into it afterwards except through a current handle.
  struct Work {
    torvy::ds::Item before;
    torvy::ds::Item after;
  };
  auto work = std::make_shared<Work>();
  Status result = Status::INTERRUPTED;
  ResumeToken token;
  const ResumeHandle handle(context, &token);
  std::function<void(Status)> resume = ResumeTaskWithStatus(handle, &result);
  LocalStore* store = store_;
  const MutateItemRequest request_copy = request;
  std::weak_ptr<const bool> alive = alive_;
  store_->ScheduleWork(caller.function, caller, [store, request_copy, work, resume] {
    Status status = store->GetItemByStableId(request_copy.stable_id(), &work->before);
    if (status == Status::SUCCESS) {
      work->after = work->before;
      ApplyLocalPropertiesFromRequest(request_copy, &work->after);
      // The keys the request removes (the last close's "dirty-handle") leave the item.
      for (const std::string& key : request_copy.deleted_local_property_keys()) {
        auto* properties = work->after.mutable_property();
        for (int i = properties->size() - 1; i >= 0; --i) {
          if (properties->Get(i).key() == key) properties->DeleteSubrange(i, 1);
        }
      }
      AdvanceVersionCounter(&work->after);
      PersistItemOptions options;
      options.local_properties_changed = true;
      options.local_title_changed = true;
      status = store->PersistItem(&work->after, options);
    }
    resume(status);
  });
  context->Yield(&token, nullptr);
  if (result == Status::INTERRUPTED || alive.expired()) return Status::INTERRUPTED;
  if (result == Status::DELETED_RESOURCE) result = Status::UNAVAILABLE_RESOURCE;
  if (result != Status::SUCCESS) return result;

  if (structured_logger_ != nullptr && structured_logger_->threshold() >= kItemSnapshotLogLevel) {
    StructuredLogEntry entry;
    entry.set_event_type(StructuredLogEntry::CONTENT_ENTRY_UPDATED);
    entry.set_stable_id(work->after.stable_id());
    entry.set_source_location(CallSiteText(caller));
    structured_logger_->LogLevel(kItemSnapshotLogLevel, entry);
  }
  if (notify) {
    if (notification_helper_ == nullptr) {
      STORE_REPORT_ASSERTION(metrics(), "notification_helper_");
    } else {
      auto change = std::make_unique<torvy::ds::ItemChange>(ItemChangeFromItem(&work->after));
      *change->mutable_previous_item() = std::move(work->before);
      change->set_source_location(CallSiteText(caller));
      notification_helper_->AddChange(std::move(change));
    }
  }
  return Status::SUCCESS;
}

}  // namespace vasko
