#include "filesync/sync/client/sync/pinning_util.h"

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/sync/local_property.h"

namespace vasko {
namespace {

void LogPinFailure(bool pinned, const torvy::ds::Item& item, Status status) {
  VASKO_LOG_ERROR("Failed to %s item %s, error: %s", pinned ? "pin" : "unpin",
                  item.id().c_str(), vasko::Status_Name(status).c_str());
}

FolderPinStates MakeFolderPinStates() {
  FolderPinStates states;
  states.max_load_factor(1.0f);
  return states;
}

}  // namespace

Status PersistPinnedState(bool pinned, bool* changed, torvy::ds::Item* item, LocalStore* store) {
  *changed = false;
  if (pinned && item->trashed()) return Status::SUCCESS;
  SetBoolLocalProperty(kPinnedProperty, pinned, item);
  if (!IsFolder(*item)) SetInt64LocalProperty(kOfflineStatusProperty, 1, item);
  PersistItemOptions options;
  options.local_properties_changed = true;
  const Status status = store->PersistItem(item, options);
  if (status != Status::SUCCESS) return status;
  *changed = true;
  return Status::SUCCESS;
}

Status ComputeInheritedPin(const torvy::ds::Item& item, LocalStore* store,
                           FolderPinStates* states, bool* inherited) {
  for (int64_t parent : item.parent_stable_id()) {
    auto known = states->find(parent);
    if (known != states->end()) {
      if (known->second) {
        *inherited = true;
        return Status::SUCCESS;
      }
      continue;
    }
    torvy::ds::LocalOnlyProperty property;
    const Status status = store->GetLocalProperty(parent, kPinnedProperty, &property);
    bool parent_pinned = false;
    if (status == Status::SUCCESS) {
      parent_pinned = property.has_bool_value() && property.bool_value();
    } else if (status != Status::UNAVAILABLE_RESOURCE) {
      return status;
    }
    (*states)[parent] = parent_pinned;
    if (parent_pinned) {
      *inherited = true;
      return Status::SUCCESS;
    }
  }
  *inherited = false;
  return Status::SUCCESS;
}

void SetItemPinned(bool pinned, LocalStore* store, torvy::ds::Item* item,
                   const DescendantWalker& walker, const PinChangeCallback& callback) {
  bool changed = false;
  Status status = PersistPinnedState(pinned, &changed, item, store);
  if (status != Status::SUCCESS) {
    LogPinFailure(pinned, *item, status);
    return;
  }
  if (!changed) return;
  if (callback) callback(*item, pinned);
  if (!IsFolder(*item) || !walker) return;

  FolderPinStates states = MakeFolderPinStates();
  walker(*item, [&](const torvy::ds::Item& found) {
    torvy::ds::Item descendant = found;
    bool target = true;
    if (!pinned) {
      bool inherited = false;
      const Status inherit_status = ComputeInheritedPin(descendant, store, &states, &inherited);
      if (inherit_status != Status::SUCCESS) {
        LogPinFailure(false, descendant, inherit_status);
        return;
      }
      target = inherited;
    }
    bool descendant_changed = false;
    const Status persist_status =
        PersistPinnedState(target, &descendant_changed, &descendant, store);
    if (persist_status != Status::SUCCESS) {
      LogPinFailure(target, descendant, persist_status);
      return;
    }
    if (!descendant_changed) return;
    if (IsFolder(descendant)) states[descendant.stable_id()] = target;
    if (callback) callback(descendant, target);
  });
}

void MaybeInheritPinnedState(LocalStore* store, torvy::ds::Item* item,
                             const DescendantWalker& walker, const PinChangeCallback& callback) {
  if (IsPinned(*item)) return;
  FolderPinStates states = MakeFolderPinStates();
  bool inherited = false;
  if (ComputeInheritedPin(*item, store, &states, &inherited) == Status::SUCCESS && inherited) {
    SetItemPinned(true, store, item, walker, callback);
  }
}

}  // namespace vasko
