/*
 * Folds a transaction's changes so that repeated ordinary changes of one stable id reach the
 * listener as one entry, with the newest data at the first one's place. AddChange marks and
 * appends; Flush sorts, folds, then releases the survivors into one response. The sort has to come
 * first, because the fold works with indexes into the sorted vector.
 */
#include "filesync/sync/client/sync/item_change_batch.h"

#include <algorithm>
#include <utility>

#include "filesync/base/client/common/item_util.h"

namespace vasko {
namespace {

// The largest uint32_t, so unlisted items sort behind every smaller listed position.
constexpr uint32_t kUnorderedPosition = 4294967295u;

using OwnedChange = std::unique_ptr<torvy::ds::ItemChange>;

// Changes that stand on their own and are never folded: content swaps (fields 14 and 15)
// and changes carrying local-only property updates (field 8).
bool IsStandalone(const torvy::ds::ItemChange& change) {
  return change.has_swap_stable_id() || change.has_swap_partner_stable_id() ||
         change.local_property_size() > 0;
}

}  // namespace

void ItemChangeBatch::AddChange(OwnedChange change) {
  if (change == nullptr) return;
  if (origin_ == 0 || local_stable_ids_.count(change->stable_id()) > 0) {
    change->set_tracked(true);
  }
  changes_.push_back(std::move(change));
}

void ItemChangeBatch::Flush() {
  if (changes_.empty() || suppressed_) return;
  torvy::ds::ListChangesResponse response;
  response.set_status(torvy::ds::SUCCESS);
  response.set_from_local_operations(origin_ == 0);

  if (!order_.empty()) {
    std::vector<std::pair<uint32_t, OwnedChange>> positioned;
    positioned.reserve(changes_.size());
    for (OwnedChange& change : changes_) {
      auto found = order_.find(change->item_id());
      positioned.emplace_back(found == order_.end() ? kUnorderedPosition : found->second,
                              std::move(change));
    }
    // A stable sort keeps changes of equal position in arrival order, which the fold needs to take
    // the last one as the newest.
    std::stable_sort(positioned.begin(), positioned.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < positioned.size(); ++i) changes_[i] = std::move(positioned[i].second);
  }

  // Later indexes overwrite earlier ones, so each stable id ends up with its last place.
  std::unordered_map<int64_t, size_t> last_index;
  last_index.reserve(changes_.size());
  for (size_t i = 0; i < changes_.size(); ++i) last_index[changes_[i]->stable_id()] = i;

  std::unordered_set<int64_t> seen;
  seen.reserve(changes_.size());
  for (size_t i = 0; i < changes_.size(); ++i) {
    if (changes_[i] == nullptr) continue;  // moved forward into an earlier place
    const torvy::ds::ItemChange& current = *changes_[i];
    if (IsStandalone(current)) continue;
    const int64_t stable_id = current.stable_id();
    if (!seen.insert(stable_id).second) {
      changes_[i].reset();
      continue;
    }
    const size_t last = last_index[stable_id];
    if (last == i) continue;
    // Changes A1, B1, A2 become A2, B1, null: the newest moves forward and leaves an empty place
    // that later loops skip.
    OwnedChange latest = std::move(changes_[last]);
    // If the first change named the item by a local id, the delivered one keeps that id.
    if (IsLocalId(current.item_id())) latest->set_item_id(current.item_id());
    if (IsLocalId(current.team_torvy_id())) latest->set_team_torvy_id(current.team_torvy_id());
    changes_[i] = std::move(latest);
  }

  for (OwnedChange& change : changes_) {
    if (change != nullptr) response.mutable_changes()->AddAllocated(change.release());
  }
  // Emptied before the listener runs, so a call back into the batch finds no delivered changes.
  changes_.clear();
  if (listener_ != nullptr) listener_->NotifyChangeObservers(response);
}

void MoveAllInto(ItemChangeBatch* batch, std::vector<OwnedChange>* changes) {
  for (OwnedChange& change : *changes) {
    if (change != nullptr) batch->AddChange(std::move(change));
  }
}

}  // namespace vasko
