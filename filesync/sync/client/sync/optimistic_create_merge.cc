/*
 * Works through the store in a fixed order: read the children by stable id, rewrite their parent
 * ids in memory, persist them as one batch, then clear the local mark. Each wait must succeed
 * before the next step starts, so an earlier failure leaves the mark as it was. `changes` is only
 * appended to, and only after the batch as a whole succeeded.
 */
#include "filesync/sync/client/sync/optimistic_create_merge.h"

#include <utility>

#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {

Status UpdateChildren(int64_t stable_id, const std::string& old_id, const std::string& new_id,
                      std::vector<std::unique_ptr<torvy::ds::ItemChange>>* changes,
                      SyncLocalStore* store, ExecutionContext* context) {
  static const TraceSite& kLocation = VASKO_TRACE_SITE("UpdateChildren");
  MetricsDelegate* metrics = store->metrics_delegate();

  // The answers land in records the completions share, never in this frame: a late
  // answer after an interrupt must not write into a finished call.
  auto children = std::make_shared<std::vector<OwnedItem>>();
  Status status = Await(context, [store, stable_id, children](std::function<void(Status)> done) {
    store->GetChildren(stable_id, [children, done](Status result, std::vector<OwnedItem> items) {
      *children = std::move(items);
      done(result);
    });
  });
  if (status != Status::SUCCESS) return status;

  std::vector<torvy::ds::Item> items;
  items.reserve(children->size());
  for (OwnedItem& child : *children) {
    if (child == nullptr) continue;
    // Only entries equal to `old_id` change: parents [old_id, x] become [new_id, x]. A child
    // without that entry is still persisted again.
    for (std::string& parent : *child->mutable_parent()) {
      if (parent == old_id) parent = new_id;
    }
    items.push_back(std::move(*child));
  }
  // The changes are built from the children as sent, by their position in the answer.
  const std::vector<torvy::ds::Item> sent = items;
  metrics->RecordLocation(kLocation);

  struct Persisted {
    std::vector<Status> statuses;
    std::vector<OwnedItem> items;
  };
  auto persisted = std::make_shared<Persisted>();
  PersistItemsOptions options;
  options.assign_local_titles = true;  // the first of the five flags
  status = Await(context, [store, &items, options, persisted](std::function<void(Status)> done) {
    store->PersistItems(std::move(items), options, kLocation,
                        [persisted, done](Status result, std::vector<Status> statuses,
                                          std::vector<OwnedItem> stored) {
                          persisted->statuses = std::move(statuses);
                          persisted->items = std::move(stored);
                          done(result);
                        });
  });
  // Checked first because after an interrupt the answer may not have arrived, and `persisted`
  // would then hold nothing to judge.
  if (status == Status::INTERRUPTED) return status;
  if (status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR) {
    STORE_REPORT_ASSERTION(metrics, "status != ITEM_WITHOUT_LOCAL_TITLE_ERROR");
  }
  for (Status item_status : persisted->statuses) {
    if (item_status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR) {
      STORE_REPORT_ASSERTION(metrics, "item_status != ITEM_WITHOUT_LOCAL_TITLE_ERROR");
    }
  }
  if (status != Status::SUCCESS) return status;
  // Both lists are matched by index, up to the shorter length. Statuses SUCCESS, error, SUCCESS
  // for three children yield changes for the first and third.
  for (size_t i = 0; i < persisted->statuses.size() && i < sent.size(); ++i) {
    if (persisted->statuses[i] != Status::SUCCESS) continue;
    changes->push_back(std::make_unique<torvy::ds::ItemChange>(ItemChangeFromItemCopy(sent[i])));
  }

  // Changes appended above stay in `changes` even when this last wait fails and its status is
  // returned.
  LocalStore* local = store->local_store();
  return Await(context, [local, stable_id](std::function<void(Status)> done) {
    local->MarkStableIdAsLocal(stable_id, false, [done](Status result) { done(result); });
  });
}

}  // namespace vasko
