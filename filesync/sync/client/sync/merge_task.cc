#include "filesync/sync/client/sync/merge_task.h"

#include <string>
#include <utility>
#include <vector>

#include "filesync/api/metrics_delegate.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/sync/client/sync/await_on_execution_context.h"
#include "filesync/sync/client/sync/local_store.h"

namespace vasko {
namespace {

// The store calls of the step, in the forms the awaits take.
struct LocalItemMapWrites {
  SyncLocalStore* store;
  void MergeProperties(std::vector<OwnedItem> items,
                       std::function<void(Status, std::vector<OwnedItem>)> done) {
    store->MergeLocalProperties(std::move(items), std::move(done));
  }
  void Persist(std::vector<torvy::ds::Item> items,
               std::function<void(Status, std::vector<Status>, std::vector<OwnedItem>)> done) {
    PersistItemsOptions options;
    options.assign_local_titles = true;
    options.notify = true;
    store->PersistItems(std::move(items), options, VASKO_TRACE_SITE("ProcessLocalItemMap"),
                        std::move(done));
  }
  void Delete(std::vector<std::unique_ptr<MutateItemRequest>> requests,
              std::function<void(Status)> done) {
    store->DeleteItems(std::move(requests), /*notify=*/true, std::move(done));
  }
};

}  // namespace

bool IsPerItemMergeRefusal(Status status) {
  return status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR || status == Status::FILE_EXISTS ||
         status == Status::INVALID_LOCAL_TITLE;
}

Status ProcessLocalItemMap(LocalItemMap* map, SyncLocalStore* store, MetricsDelegate* hooks,
                           ExecutionContext* context) {
  const TraceSite& site = VASKO_TRACE_SITE("ProcessLocalItemMap");
  std::vector<int64_t> to_delete;
  std::vector<OwnedItem> to_store;
  for (auto& [stable_id, item] : *map) {
    if (item == nullptr) {
      to_delete.push_back(stable_id);
    } else if (!IsTeamTorvyRoot(*item)) {
      to_store.push_back(std::move(item));
    }
  }

  LocalItemMapWrites writes{store};
  std::vector<OwnedItem> merged;
  Status status = AwaitOnExecutionContext(&writes, &LocalItemMapWrites::MergeProperties, context,
                                          &merged, std::move(to_store));
  if (status != Status::SUCCESS) return status;

  std::vector<torvy::ds::Item> items;
  items.reserve(merged.size());
  for (OwnedItem& item : merged) {
    if (item != nullptr) items.push_back(std::move(*item));
  }
  std::vector<int64_t> stable_ids;
  for (const torvy::ds::Item& item : items) stable_ids.push_back(item.stable_id());
  if (hooks != nullptr) hooks->ReportEvent(site);
  std::pair<std::vector<Status>, std::vector<OwnedItem>> persisted;
  status = AwaitOnExecutionContext(&writes, &LocalItemMapWrites::Persist, context, &persisted,
                                   std::move(items));
  if (status == Status::INTERRUPTED) return status;
  if (status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR && hooks != nullptr) {
    hooks->ReportAssertionFailure(site);
  }
  // One refused item of a single-item list answers as the whole call did.
  if (status == Status::PARTIAL_RESULTS || IsPerItemMergeRefusal(status)) {
    for (size_t i = 0; i < persisted.first.size(); ++i) {
      const Status refused = persisted.first[i];
      if (refused == Status::SUCCESS) continue;
      if (refused == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR && status == Status::PARTIAL_RESULTS &&
          hooks != nullptr) {
        hooks->ReportAssertionFailure(site);
      }
      if (!IsPerItemMergeRefusal(refused)) return status;
      VASKO_LOG_ERROR("Skipping local item %lld that the store refused: %s",
                      static_cast<long long>(i < stable_ids.size() ? stable_ids[i] : 0),
                      vasko::Status_Name(refused).c_str());
    }
    status = Status::SUCCESS;
  }
  if (status != Status::SUCCESS) return status;

  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  for (int64_t stable_id : to_delete) {
    auto request = std::make_unique<MutateItemRequest>();
    request->set_type(MutateItemRequest::DELETE);
    request->set_stable_id(stable_id);
    requests.push_back(std::move(request));
  }
  return AwaitOnExecutionContext(&writes, &LocalItemMapWrites::Delete, context, kNoOutSlot,
                                 std::move(requests));
}

}  // namespace vasko
