#include "filesync/sync/client/sync/pinning_util.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/local_property.h"

namespace vasko {
namespace {

void LogPinFailure(bool pinned, const std::string& item_id, Status status) {
  VASKO_LOG_ERROR("Failed to %s item %s, error: %s", pinned ? "pin" : "unpin", item_id.c_str(),
                  vasko::Status_Name(status).c_str());
}

void LogPinFailure(bool pinned, const torvy::ds::Item& item, Status status) {
  LogPinFailure(pinned, item.id(), status);
}

FolderPinStates MakeFolderPinStates() {
  FolderPinStates states;
  states.max_load_factor(1.0f);
  return states;
}

// What an unpin keeps of an item below the folder until it settles it: little, so that
// a large tree is not held in memory; the item itself is read again when its turn comes.
struct Descendant {
  int64_t stable_id;
  std::string item_id;  // for the failure line when the item can no longer be read
  std::vector<int64_t> parents;
};

// The items below `folder`, each once, ordered so that every item comes after those of
// its parents that are below the folder too. An unpin reads the parents' settled state:
// in the walk's own order an item reached first through one parent, while another parent
// below the folder was still unsettled, would keep its pin, and so would its subtree.
std::vector<Descendant> DescendantsParentsFirst(const torvy::ds::Item& folder,
                                                const DescendantWalker& walker) {
  std::vector<Descendant> found;
  std::unordered_map<int64_t, size_t> position;
  walker(folder, [&](const torvy::ds::Item& item) {
    if (!position.emplace(item.stable_id(), found.size()).second) return;
    found.push_back({item.stable_id(), item.id(),
                     std::vector<int64_t>(item.parent_stable_id().begin(),
                                          item.parent_stable_id().end())});
  });
  std::vector<size_t> unsettled_parents(found.size(), 0);
  std::vector<std::vector<size_t>> children(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    std::vector<size_t> linked;
    for (int64_t parent : found[i].parents) {
      auto at = position.find(parent);
      if (at == position.end() || at->second == i) continue;
      bool repeated = false;
      for (size_t seen : linked) repeated = repeated || seen == at->second;
      if (repeated) continue;
      linked.push_back(at->second);
      children[at->second].push_back(i);
      ++unsettled_parents[i];
    }
  }
  std::vector<size_t> order;
  order.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    if (unsettled_parents[i] == 0) order.push_back(i);
  }
  for (size_t next = 0; next < order.size(); ++next) {
    for (size_t child : children[order[next]]) {
      if (--unsettled_parents[child] == 0) order.push_back(child);
    }
  }
  // Items on a cycle of parents below the folder have no such order: they follow the
  // rest in the walk's order.
  for (size_t i = 0; i < found.size(); ++i) {
    if (unsettled_parents[i] > 0) order.push_back(i);
  }
  std::vector<Descendant> ordered;
  ordered.reserve(found.size());
  for (size_t i : order) ordered.push_back(std::move(found[i]));
  return ordered;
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
  const auto settle = [&](torvy::ds::Item descendant) {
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
  };
  if (pinned) {
    // Every descendant becomes pinned whatever its parents are: the walk's order serves.
    walker(*item, [&](const torvy::ds::Item& found) { settle(found); });
    return;
  }
  for (const Descendant& descendant : DescendantsParentsFirst(*item, walker)) {
    torvy::ds::Item current;
    const Status read_status = store->GetItemByStableId(descendant.stable_id, &current);
    if (read_status != Status::SUCCESS) {
      LogPinFailure(false, descendant.item_id, read_status);
      continue;
    }
    settle(std::move(current));
  }
}

void MaybeInheritPinnedState(LocalStore* store, torvy::ds::Item* item,
                             const DescendantWalker& walker, const PinChangeCallback& callback) {
  FolderPinStates states = MakeFolderPinStates();
  MaybeInheritPinnedState(store, item, walker, callback, &states);
}

void MaybeInheritPinnedState(LocalStore* store, torvy::ds::Item* item,
                             const DescendantWalker& walker, const PinChangeCallback& callback,
                             FolderPinStates* known) {
  if (IsPinned(*item)) return;
  bool inherited = false;
  const Status status = ComputeInheritedPin(*item, store, known, &inherited);
  if (status != Status::SUCCESS) {
    // The item keeps its stored state; the failure is not the persist's to answer.
    LogPinFailure(true, *item, status);
    return;
  }
  if (!inherited) return;
  SetItemPinned(true, store, item, walker, callback);
  // The pin went to the items below `item` too, folders among them.
  known->clear();
}

}  // namespace vasko
