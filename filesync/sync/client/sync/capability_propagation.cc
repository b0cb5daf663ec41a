/*
 * Carries changed TeamTorvy capabilities and restrictions over to the locally stored items. Run
 * notes the new values and reads the stored roots, Compare picks the roots that differ and queries
 * their items, ChangeCapabilitiesForItems edits and persists those, and Finish reports back. The
 * steps are chained through store completions and share maps keyed by the TeamTorvy's stable id.
 * QueryBarrier turns the separate item queries into one call, whatever order they complete in.
 */
#include "filesync/sync/client/sync/capability_propagation.h"

#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_capabilities.h"
#include "filesync/sync/client/sync/status_checks.h"

namespace vasko {
namespace {

using torvy::ds::Item;

constexpr int32_t kUnlimited = 2147483647;

}  // namespace

// The completion holds the barrier through `self`, so nobody else has to keep it alive. Results
// are placed by index, not by arrival: if query 2 of three reports first, the vectors grow to
// three slots and 0 and 1 wait for theirs.
std::function<void(std::shared_ptr<InternalQueryPage>)> QueryBarrier::CompletionFor(
    size_t index, const std::shared_ptr<QueryBarrier>& self) {
  return [self, index](std::shared_ptr<InternalQueryPage> page) {
    if (self->results_.size() <= index) {
      self->results_.resize(index + 1);
      self->reported_.resize(index + 1, false);
    }
    if (self->reported_[index]) return;
    self->reported_[index] = true;
    self->results_[index] = std::move(page);
    ++self->completed_;
    self->MaybeFire();
  };
}

// Works whether the queries have already reported or not, since MaybeFire checks both conditions.
// An expected count of zero fires right here with an empty vector.
void QueryBarrier::SetFinal(Final final_function) {
  if (results_.size() < expected_) {
    results_.resize(expected_);
    reported_.resize(expected_, false);
  }
  final_ = std::move(final_function);
  MaybeFire();
}

void QueryBarrier::MaybeFire() {
  if (!final_ || completed_ != expected_) return;
  // A moved-from std::function has an unspecified state, so final_ is nulled explicitly; that null
  // is what prevents a second firing.
  Final fire = std::move(final_);
  final_ = nullptr;
  Results results = std::move(results_);
  results_.clear();
  fire(std::move(results));
}

std::unique_ptr<CapabilityPropagation> CapabilityPropagation::Create(
    Changes changes, SyncLocalStore* view, DivergentItemFetcher* engine) {
  return std::unique_ptr<CapabilityPropagation>(
      new CapabilityPropagation(std::move(changes), view, engine));
}

CapabilityPropagation::CapabilityPropagation(Changes changes, SyncLocalStore* view,
                                             DivergentItemFetcher* engine)
    : changes_(std::move(changes)), view_(view), engine_(engine) {}

CapabilityPropagation::~CapabilityPropagation() { *alive_ = false; }

void CapabilityPropagation::Run(Done done) {
  done_ = std::move(done);
  StableIdSet to_read;
  for (const auto& change : changes_) {
    // A TeamTorvy change carries its root's stable id in field 10; field 9 stays unset
    // until the merge has stored the root.
    const int64_t stable_id = change->team_torvy_stable_id();
    to_read.insert(stable_id);
    if (change->deleted()) {
      // A deleted TeamTorvy gets no new values; its entry in this set is enough to count as
      // changed in Compare.
      deleted_team_torvys_.insert(stable_id);
      continue;
    }
    new_capabilities_[stable_id] = change->item().capabilities();
    new_restrictions_[stable_id] = change->item().restrictions();
    new_overrides_[stable_id] = change->item().restrictions_override();
  }
  // alive_ holds the only strong reference, so the weak one expires with the propagation and the
  // completion returns before it touches `this`.
  std::weak_ptr<bool> alive = alive_;
  view_->GetItemsByStableId(&to_read, [this, alive](std::vector<Status> statuses,
                                                    std::vector<OwnedItem> items) {
    if (alive.expired()) return;
    Compare(std::move(statuses), std::move(items));
  });
}

void CapabilityPropagation::Compare(std::vector<Status> statuses, std::vector<OwnedItem> items) {
  std::vector<std::string> team_torvy_ids;
  for (size_t i = 0; i < statuses.size() && i < items.size(); ++i) {
    // Without a readable stored root there is nothing to compare, and that TeamTorvy's items are
    // left as they are.
    if (statuses[i] != Status::SUCCESS || items[i] == nullptr) continue;
    const Item& stored = *items[i];
    const int64_t key = stored.team_torvy_stable_id();
    const bool deleted = deleted_team_torvys_.count(key) != 0;
    const bool changed =
        deleted || !CapabilitiesEqual(stored.capabilities(), new_capabilities_[key]) ||
        !RestrictionsEqual(stored.restrictions(), new_restrictions_[key]) ||
        !RestrictionsOverrideEqual(stored.restrictions_override(), new_overrides_[key]);
    if (!changed) continue;
    team_torvy_ids.push_back(stored.team_torvy_id());
    // The difference is kept, not the new set, because it is applied on top of each item's own
    // flags.
    deltas_[key] = CapabilitiesDiff(stored.capabilities(), new_capabilities_[key]);
  }
  if (team_torvy_ids.empty()) {
    Finish(Status::SUCCESS, {}, {});
    return;
  }
  auto barrier = std::make_shared<QueryBarrier>(team_torvy_ids.size());
  LocalStore* local = view_->local_store();
  for (size_t i = 0; i < team_torvy_ids.size(); ++i) {
    auto request = std::make_unique<torvy::ds::ItemQueryRequest>();
    request->add_team_torvy_ids(team_torvy_ids[i]);
    torvy::ds::ItemQueryRequest* raw = request.get();
    // The store is given a raw pointer, so the propagation keeps owning the request while the
    // query runs.
    queries_.push_back(std::move(request));
    local->Query(kUnlimited, raw, barrier->CompletionFor(i, barrier));
  }
  std::weak_ptr<bool> alive = alive_;
  barrier->SetFinal([this, alive](QueryBarrier::Results results) {
    if (alive.expired()) return;
    ChangeCapabilitiesForItems(std::move(results));
  });
}

void CapabilityPropagation::ChangeCapabilitiesForItems(QueryBarrier::Results results) {
  std::vector<std::string> refetch;
  std::set<int64_t> deleted_stable_ids;
  std::vector<OwnedItem> to_persist;
  // Each item's stored version as its query read it: the persist takes it instead of reading
  // the item again while nothing has written the item since (the query ran in the same
  // transaction as the persist, and the page's mark says when). Only the pages read after
  // the last write before the persist can carry theirs: those whose mark is the last page's.
  std::vector<CarriedRead> reads;
  const StoreWriteMark last_mark =
      !results.empty() && results.back() != nullptr ? results.back()->ReadMark() : StoreWriteMark();
  for (const std::shared_ptr<InternalQueryPage>& page : results) {
    // The pages are this propagation's own: their items are taken out of the responses and
    // written as they are, neither copied nor moved.
    const std::unique_ptr<torvy::ds::ItemQueryResponse> response =
        page != nullptr ? page->ReleaseResponsePtr() : nullptr;
    const Status status = response != nullptr ? response->status() : Status::GENERIC_ERROR;
    const bool carry = page != nullptr && page->ReadMark().Matches(last_mark);
    // One failed page ends the run with nothing written, since persisting waits until all pages
    // have been gone through.
    if (!Succeeded(status)) {
      Finish(status, {}, {});
      return;
    }
    const int count = response->item_size();
    if (count == 0) continue;
    // Each query named a single TeamTorvy, so the first item speaks for the whole page.
    const bool deleted =
        deleted_team_torvys_.count(response->item(0).team_torvy_stable_id()) != 0;
    std::vector<Item*> taken(static_cast<size_t>(count));
    // ExtractSubrange passes ownership of the raw pointers to the caller; the loop wraps each in
    // an OwnedItem before any `continue` can drop it.
    response->mutable_item()->ExtractSubrange(0, count, taken.data());
    for (Item* raw : taken) {
      OwnedItem item(raw);
      if (item->has_augmented_permissions()) {
        refetch.push_back(item->id());
        if (deleted) deleted_stable_ids.insert(item->stable_id());
        continue;
      }
      if (deleted) continue;
      // The copy has to precede ApplyCapabilityChange, as it stands for the stored version. A page
      // with an older mark adds a null copy, which keeps reads and to_persist in step.
      reads.push_back({carry ? std::make_unique<Item>(*item) : nullptr, last_mark});
      ApplyCapabilityChange(item.get(), deltas_[item->team_torvy_stable_id()]);
      to_persist.push_back(std::move(item));
    }
  }
  PersistItemsOptions options;
  options.assign_local_titles = true;
  options.notify = true;
  options.return_items = false;  // only the status is read
  std::weak_ptr<bool> alive = alive_;
  // The completion is a const lambda in a copyable std::function; shared pointers let it move the
  // lists out all the same.
  auto ids = std::make_shared<std::vector<std::string>>(std::move(refetch));
  auto stable_ids = std::make_shared<std::set<int64_t>>(std::move(deleted_stable_ids));
  if (last_mark.empty()) reads.clear();
  view_->PersistOwnedItemsCarryingReads(std::move(to_persist), std::move(reads), options,
                           VASKO_TRACE_SITE("ChangeCapabilitiesForItems"),
                           [this, alive, ids, stable_ids](Status status, std::vector<Status>,
                                                          std::vector<OwnedItem>) {
                             if (alive.expired()) return;
                             Finish(status, std::move(*ids), std::move(*stable_ids));
                           });
}

void CapabilityPropagation::Finish(Status status, std::vector<std::string> refetch_ids,
                                   std::set<int64_t> stable_ids) {
  if (!Succeeded(status)) {
    VASKO_LOG_ERROR("Error in propagating changes in capabilities for teamtorvys: %s",
                    vasko::Status_Name(status).c_str());
  }
  // Asked for once the persist has ended, and also when it failed.
  if (!refetch_ids.empty() && engine_ != nullptr) {
    engine_->FetchDivergentItems(std::move(refetch_ids));
  }
  if (!done_) return;
  // The callback runs last and from a local, so no member is used after it starts. Ownership of
  // the changes goes back to the caller with it.
  Done done = std::move(done_);
  done_ = nullptr;
  done(status, std::move(changes_), std::move(stable_ids));
}

}  // namespace vasko
