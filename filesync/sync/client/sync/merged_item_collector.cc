/*
 * Filters committed change batches down to the wanted items on their way to the observer,
 * appending copies to `items_` across calls, in arrival order.
 */
#include "filesync/sync/client/sync/merged_item_collector.h"

#include <utility>

namespace vasko {

MergedItemCollector::MergedItemCollector(SyncEngineListener* observer, bool forward,
                                         std::unordered_set<std::string> wanted_ids)
    : observer_(observer), forward_(forward), wanted_ids_(std::move(wanted_ids)) {}

void MergedItemCollector::NotifyChangeObservers(const torvy::ds::ListChangesResponse& response) {
  for (const torvy::ds::ItemChange& change : response.changes()) {
    if (change.deleted()) continue;
    // An item changed in two batches is kept twice, oldest first, since nothing here removes
    // duplicates.
    if (wanted_ids_.count(change.item().id()) == 0) continue;
    items_.push_back(change.item());
  }
  if (forward_ && observer_ != nullptr) observer_->NotifyChangeObservers(response);
}

void MergedItemCollector::NotifyActivityObservers(
    const SyncEngineActivityNotification& notification) {
  if (observer_ != nullptr) observer_->NotifyActivityObservers(notification);
}

}  // namespace vasko
