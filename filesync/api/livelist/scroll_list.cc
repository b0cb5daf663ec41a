/*
 * Keeps an ordered list of query results in memory and brings it up to date from three sides:
 * change notifications, fetches of single items and further query pages. Create queries a first
 * page, picks a matcher, registers an observer and only then hands the list to its creator. Local
 * first pages carry a few light fields, so reads of single positions fetch full items by stable id
 * for a window around them. Notifications and later pages edit the entries and record the same
 * edits as deltas, which pile up until the view takes them. One shared mutex guards this state,
 * and user callbacks run after it is released, so they may call back into the list.
 */
#include "filesync/api/livelist/scroll_list.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "filesync/api/livelist/list_delta.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/query_support.h"
#include "filesync/base/client/common/query_util.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace {

using torvy::ds::DeltaItem;
using torvy::ds::FindByIdsRequest;
using torvy::ds::Item;
using torvy::ds::ItemChange;
using torvy::ds::ItemQueryRequest;
using torvy::ds::ItemQueryResponse;
using torvy::ds::ListChangesResponse;
using torvy::ds::QueryOptions;
using torvy::ds::SortSpec;

constexpr char kDebugStringUnimplemented[] = "<DebugString unimplemented>";
// Marks an id that a notification may later replace by another one; OnStandingQueryResult then
// rewrites the stored query.
constexpr char kLocalIdPrefix[] = "local-";
constexpr char kNoMoreItems[] = "LoadMore called when livelist has no more items.";
constexpr char kNoRootId[] = "Could not get root ID.";
constexpr int32_t kLoadMorePageSize = 100;
constexpr int32_t kCloudFirstPageSize = 100;
// The largest int32, so a local query without max_results gets its entries in a single page.
constexpr int32_t kWholeListPageSize = 0x7fffffff;
// Requested-field values the light query adds to the sort fields.
constexpr int32_t kExtraLightFields[] = {21, 70, 35};

// Partial results count as good for the first page and for LoadMore, so their items are listed.
bool IsGood(Status status) {
  return status == torvy::ds::SUCCESS || status == torvy::ds::PARTIAL_RESULTS;
}

// Searching backwards from position 0 tests the start of the string only: "local-7" passes,
// "a-local-7" and an empty id do not.
bool HasLocalIdPrefix(const std::string& id) { return id.rfind(kLocalIdPrefix, 0) == 0; }

// The copy is separate from query_, which OnStandingQueryResult edits later, so the comparator's
// pointer to the sort spec is not affected. Null means the query has no order, which puts the list
// in lax mode.
std::unique_ptr<const SortSpec> CopySortSpec(const ItemQueryRequest& query) {
  if (!query.has_sort_spec()) return nullptr;
  return std::make_unique<const SortSpec>(query.sort_spec());
}

// The query asks for the children of the alias "root" (one `parent_specs` entry, not negated).
bool AsksForRootChildren(const ItemQueryRequest& query) {
  return query.parent_specs_size() == 1 && query.parent_specs(0).id() == "root" &&
         !query.parent_specs(0).negate();
}

// The parent that all `items` share: the last parent among items with exactly one parent,
// when every item's parent list holds it. Empty when there is none.
std::string SharedParent(const ItemQueryResponse& response) {
  std::string candidate;
  for (const Item& item : response.item()) {
    // Items with parents [P] and [P, Q] give candidate P, which both hold, so P is returned. Items
    // with [P] and [Q] give candidate Q, which the first lacks, so the result is empty. If no item
    // has exactly one parent there is no candidate at all.
    if (item.parent_size() == 1) candidate = item.parent(0);
  }
  if (candidate.empty()) return candidate;
  for (const Item& item : response.item()) {
    if (std::find(item.parent().begin(), item.parent().end(), candidate) == item.parent().end()) {
      return std::string();
    }
  }
  return candidate;
}

// Returns null if CreateItemMatcher sets no matcher; IsLaxLocked then treats the list as lax, so
// ApplyChange is never reached without a matcher.
std::unique_ptr<ItemMatcher> MakeMatcher(const ItemQueryRequest& query, const std::string* root_id) {
  std::unique_ptr<ItemMatcher> matcher;
  CreateItemMatcher(query, root_id, &matcher);
  return matcher;
}

// A response standing for a missing one.
std::unique_ptr<ItemQueryResponse> MissingResponse() {
  auto response = std::make_unique<ItemQueryResponse>();
  response->set_status(torvy::ds::GENERIC_ERROR);
  response->set_status_message("No response.");
  return response;
}

}  // namespace

// Construction and start are two steps because Initialize calls shared_from_this, which works only
// once a shared_ptr owns the object.
void ScrollList::Create(std::weak_ptr<Vasko> vasko, const ItemQueryRequest& query,
                        int32_t fetch_window, int32_t prefetch_distance, bool query_cloud_now,
                        CreatedCallback created, ChangeCallback change, ResetCallback reset,
                        const Clock* clock) {
  auto list = std::make_shared<ScrollList>(Passkey{}, std::move(vasko), query, fetch_window,
                                           prefetch_distance, std::move(created), std::move(change),
                                           std::move(reset), clock);
  list->Initialize(query_cloud_now);
}

// The comparator points at sort_spec_, so sort_spec_ has to be initialized first, which depends on
// the declaration order in the class. A fetch window of at least 1 guarantees that GetItem's
// request holds the asked entry: with 0 the request would be empty and OnFetched could not read
// its first id.
ScrollList::ScrollList(Passkey, std::weak_ptr<Vasko> vasko, const ItemQueryRequest& query,
                       int32_t fetch_window, int32_t prefetch_distance, CreatedCallback created,
                       ChangeCallback change, ResetCallback reset, const Clock* clock)
    : vasko_(std::move(vasko)),
      query_(query),
      sort_spec_(CopySortSpec(query)),
      comparator_(sort_spec_ != nullptr ? sort_spec_.get() : &SortSpec::default_instance(),
                  /*tie_break_by_id=*/true),
      fetch_window_(std::max<int32_t>(fetch_window, 1)),
      prefetch_distance_(std::max<int32_t>(prefetch_distance, 0)),
      change_callback_(std::move(change)),
      reset_callback_(std::move(reset)),
      clock_(clock),
      created_callback_(std::move(created)) {
  // Light fields are what the list needs without full items: the fields it is sorted by plus a
  // fixed few. Initialize requests them, and GetAllItems cuts its copies down to them.
  for (const int32_t field : GetSortFieldSet(query_.sort_spec())) light_fields_.push_back(field);
  for (const int32_t field : kExtraLightFields) light_fields_.push_back(field);
  const ItemFieldSet light(light_fields_.begin(), light_fields_.end());
  for (int32_t field = torvy::ds::ItemField_MIN; field <= torvy::ds::ItemField_MAX; ++field) {
    // The enum's numbers may have gaps, so values between MIN and MAX that name no field are
    // skipped.
    if (torvy::ds::ItemField_IsValid(field) && light.count(field) == 0) {
      non_light_fields_.insert(field);
    }
  }
}

ScrollList::~ScrollList() {
  // Leaving the observer registered would keep a dead entry in the client API's observer
  // maps (and copy every notification for it) for as long as the client API lives.
  if (observer_id_ < 0) return;
  if (std::shared_ptr<Vasko> vasko = LockVasko()) vasko->UnregisterChangeNotifyObserver(observer_id_);
}

// Null means either that the client API object is gone or that it has shut down; callers treat
// both alike and give up their operation. The returned shared_ptr keeps the object alive while the
// caller uses it.
std::shared_ptr<Vasko> ScrollList::LockVasko() const {
  std::shared_ptr<Vasko> vasko = vasko_.lock();
  if (vasko == nullptr || vasko->HasShutdown()) return nullptr;
  return vasko;
}

// ---- Creation -------------------------------------------------------------------------

void ScrollList::Initialize(bool query_cloud_now) {
  // Support decides where the first page comes from: a supported query runs locally, an
  // unsupported one goes to the cloud if query_cloud_now is set and otherwise starts as an empty
  // list.
  const bool supported = IsQuerySupported(query_);
  if (!query_.has_sort_spec() || !supported) {
    VASKO_LOG_INFO(
        "No sort order or query is not supported locally. ScrollList will operate in lax mode "
        "(a single-group and no inserts/deletes)");
  }
  if (!supported && !query_cloud_now) {
    VASKO_LOG_INFO("The query is unsupported by local store, creating an empty list");
    {
      std::unique_lock<std::shared_mutex> lock(mutex_);
      // With has_more_ set, LoadMore accepts a call on the empty list. No page is stored on this
      // path, so StartLoad then sends the query itself through QueryPaged.
      has_more_ = true;
    }
    FinishCreation(false);
    return;
  }
  const bool cloud = !supported;
  if (cloud) VASKO_LOG_INFO("The query is unsupported by local store, sending query to cloud");

  std::shared_ptr<Vasko> vasko = LockVasko();
  if (vasko == nullptr) return;
  ItemQueryRequest request = query_;
  QueryOptions options;
  if (cloud) {
    options.set_page_size(kCloudFirstPageSize);
    options.set_cloud_only(true);
  } else {
    // The local query asks for the whole result at once but with light fields only, which keeps a
    // long list cheap; full items follow through GetItem and Prefetch. The cloud branch keeps the
    // query's own fields.
    options.set_page_size(query_.has_max_results() ? query_.max_results() : kWholeListPageSize);
    request.clear_requested_fields();
    for (const int32_t field : light_fields_) {
      request.add_requested_fields(static_cast<torvy::ds::ItemField>(field));
    }
  }
  options.set_field_2(false);
  options.set_generate_urls(false);
  options.set_compute_downloadable(false);
  // The callback holds a strong reference because nothing else owns the list until the created
  // callback receives it. A weak one would let the list die before the page arrives.
  vasko->QueryPaged(request, options, [self = shared_from_this()](std::shared_ptr<QueryPage> page) {
    self->OnFirstPage(std::move(page));
  });
}

// The response is only looked at here and stays in the page; OnMatcherReady takes it out.
// SharedParent must therefore run before that step.
void ScrollList::OnFirstPage(std::shared_ptr<QueryPage> page) {
  const ItemQueryResponse* response = page != nullptr ? page->QueryResponse() : nullptr;
  if (response == nullptr) {
    FailCreation(torvy::ds::GENERIC_ERROR, "No query page.");
    return;
  }
  if (!IsGood(response->status())) {
    FailCreation(response->status(), response->status_message());
    return;
  }
  std::string root_id;
  // When the query asks for the children of "root", the items themselves can reveal the real root
  // id, which saves the GetRootId request below. An empty result, as for an empty page, falls
  // through to that request.
  if (AsksForRootChildren(query_)) root_id = SharedParent(*response);
  // The matcher can be built at once if the root id is known or the query does not refer to the
  // root at all.
  if (!root_id.empty() || !QueryReferencesRoot(query_)) {
    std::unique_ptr<ItemMatcher> matcher =
        MakeMatcher(query_, root_id.empty() ? nullptr : &root_id);
    {
      std::unique_lock<std::shared_mutex> lock(mutex_);
      matcher_ = std::move(matcher);
    }
    OnMatcherReady(page);
    return;
  }
  std::shared_ptr<Vasko> vasko = LockVasko();
  if (vasko == nullptr) return;
  // The page is captured so that its response survives until the root id arrives.
  vasko->GetRootId([self = shared_from_this(), page](const std::string& answered_root_id) {
    if (answered_root_id.empty()) {
      VASKO_LOG_ERROR("%s", kNoRootId);
      self->FailCreation(torvy::ds::UNAVAILABLE_RESOURCE, kNoRootId);
      return;
    }
    std::unique_ptr<ItemMatcher> matcher = MakeMatcher(self->query_, &answered_root_id);
    {
      std::unique_lock<std::shared_mutex> lock(self->mutex_);
      self->matcher_ = std::move(matcher);
    }
    self->OnMatcherReady(page);
  });
}

// Runs once the matcher is stored, with the page whose response OnFirstPage has checked. It moves
// the items into entries_ and then finishes creation.
void ScrollList::OnMatcherReady(const std::shared_ptr<QueryPage>& page) {
  std::unique_ptr<ItemQueryResponse> response = page->ReleaseResponsePtr();
  if (response == nullptr) response = MissingResponse();
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    page_ = page;
    has_more_ = response->has_more();
    suggestions_ = response->query_suggestions();
    search_incomplete_ = response->incomplete_search();
  }
  // The status was good in OnFirstPage, but a response that could not be released has been
  // replaced by MissingResponse, whose GENERIC_ERROR ends creation here.
  if (!IsGood(response->status())) {
    FailCreation(response->status(), response->status_message());
    return;
  }
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    entries_.reserve(entries_.size() + static_cast<size_t>(response->item_size()));
    for (Item& item : *response->mutable_item()) {
      auto entry = std::make_unique<ScrollListEntry>();
      // Unlike AppendHydratedLocked, this does not set the hydrated flag, since a local first page
      // holds light fields only.
      entry->item.Swap(&item);
      // The map points at the heap object, not at a slot of entries_, so it stays valid when the
      // vector grows or shifts. emplace keeps an existing mapping, so the first of two entries
      // with the same stable id is the one that is found.
      item_ids_.emplace(entry->item.stable_id(), entry.get());
      entries_.push_back(std::move(entry));
    }
    // The number of entries at the end of the list that the next good page will replace rather
    // than follow.
    unfenced_count_ = response->unfenced_count();
  }
  FinishCreation(response->field_6());
}

void ScrollList::FinishCreation(bool flag) {
  std::shared_ptr<Vasko> vasko = LockVasko();
  if (vasko == nullptr) return;
  std::weak_ptr<ScrollList> weak_self = weak_from_this();
  const int64_t observer_id =
      vasko->RegisterChangeNotifyObserver([weak_self](const ListChangesResponse& notification) {
        if (std::shared_ptr<ScrollList> self = weak_self.lock()) {
          self->OnStandingQueryResult(notification);
        }
      });
  CreatedCallback created;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    observer_id_ = observer_id;
    // Swapping the callback out under the lock lets it run at most once and frees whatever it
    // captured when this method returns.
    created.swap(created_callback_);
  }
  if (created) created(torvy::ds::SUCCESS, std::string(), flag, shared_from_this());
}

void ScrollList::FailCreation(Status status, const std::string& message) {
  CreatedCallback created;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    created.swap(created_callback_);
  }
  if (created) created(status, message, false, nullptr);
}

// ---- Change notifications -------------------------------------------------------------

void ScrollList::OnStandingQueryResult(const ListChangesResponse& notification) {
  // A failed status is logged but does not stop the work: changes that came with it are still
  // applied, and the status reaches the change callback.
  if (notification.status() != torvy::ds::SUCCESS) {
    VASKO_LOG_ERROR("ListChanges failed with status %s.",
                    vasko::Status_Name(notification.status()).c_str());
  }
  bool reset = false;
  bool changed = false;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    for (const ItemChange& change : notification.changes()) {
      // Looks for items whose provisional id has been replaced by a final one: the change names
      // the old id and its item carries the new one. This pass runs before the changes are
      // applied, so that they are matched against a query with the new ids.
      if (!HasLocalIdPrefix(change.item_id()) || !change.has_item() ||
          HasLocalIdPrefix(change.item().id())) {
        continue;
      }
      ReplaceIdInQuery(change.item_id(), change.item().id(), &query_);
      if (matcher_ != nullptr) {
        // The matcher was built from the query's old ids and must be rebuilt. The root id it
        // already knew is passed on, so no new GetRootId request is needed.
        const std::string* old_root = matcher_->root_id();
        const std::string root_id = old_root != nullptr ? *old_root : std::string();
        matcher_ = MakeMatcher(query_, old_root != nullptr ? &root_id : nullptr);
      }
    }
    switch (notification.notification_kind()) {
      case ListChangesResponse::RESET:
        // A reset leaves the entries and deltas as they are and only tells the owner through its
        // callback.
        reset = true;
        break;
      case ListChangesResponse::CHANGES:
        for (const ItemChange& change : notification.changes()) {
          const bool made = IsLaxLocked() ? ApplyChangeLax(change) : ApplyChange(change);
          changed = changed || made;
        }
        break;
    }
  }
  if (reset) {
    if (reset_callback_) reset_callback_();
    return;
  }
  // The callback runs once per notification, however many changes were applied, and without the
  // mutex, so it can call TakeDeltas at once.
  if (changed && change_callback_) change_callback_(notification.status(), std::string());
}

// Without a usable order or matcher nobody can tell whether a new item belongs in the list or
// where, so unlisted items are ignored and listed ones are only updated in place or removed.
bool ScrollList::ApplyChangeLax(const ItemChange& change) {
  const auto listed = item_ids_.find(change.stable_id());
  if (listed == item_ids_.end()) return false;
  // A change that neither deletes nor carries an item says nothing about the entry.
  if (!change.deleted() && !change.has_item()) return false;
  const int32_t index = FindItemIndex(listed->second);
  if (index < 0) return false;
  if (change.deleted()) {
    AddDeltaLocked(DeltaItem::REMOVE, index)->set_item_id(change.item_id());
    RemoveAt(index);
    return true;
  }
  ScrollListEntry* entry = entries_[static_cast<size_t>(index)].get();
  entry->item = change.item();
  entry->hydrated = true;
  AddItemDeltaLocked(DeltaItem::UPDATE, index, change.item());
  return true;
}

// Brings one entry in line with a change in strict mode. Whether the item matches the query and
// whether it is listed choose between nothing, REMOVE, INSERT, UPDATE and MOVE. The caller must
// have checked IsLaxLocked, because matcher_ is used without a null test.
bool ScrollList::ApplyChange(const ItemChange& change) {
  const auto found = item_ids_.find(change.stable_id());
  const bool listed = found != item_ids_.end();
  const bool matches = change.has_item() && !change.deleted() && matcher_->Matches(change.item());
  // Covers a deletion, a change without an item and an item that no longer matches the query; for
  // the list they all mean that the entry goes.
  if (!matches) {
    if (!listed) return false;
    const int32_t index = FindItemIndex(found->second);
    if (index < 0) return false;
    AddDeltaLocked(DeltaItem::REMOVE, index)->set_item_id(change.item_id());
    RemoveAt(index);
    return true;
  }
  const Item& item = change.item();
  if (!listed) {
    // A new item that sorts behind the last loaded entry while more pages remain gets -1 and is
    // left out: its place among the unloaded items is unknown, and a later page can bring it.
    const int32_t position = FindInsertPositionLocked(item, /*stop_at_unloaded_end=*/true);
    if (position < 0) return false;
    AddItemDeltaLocked(DeltaItem::INSERT, position, item);
    InsertAt(position, item);
    return true;
  }
  const int32_t index = FindItemIndex(found->second);
  if (index < 0) return false;
  const size_t i = static_cast<size_t>(index);
  // Only the two neighbours need checking, because the rest of the list is already in order. If
  // the new content still sorts strictly between them, the entry is updated where it is.
  const bool fits = (i == 0 || SortsBefore(entries_[i - 1]->item, item)) &&
                    (i + 1 == entries_.size() || SortsBefore(item, entries_[i + 1]->item));
  if (fits) {
    entries_[i]->item = item;
    entries_[i]->hydrated = true;
    AddItemDeltaLocked(DeltaItem::UPDATE, index, item);
    return true;
  }
  // The entry is removed before the new place is searched, so that the search sees a sorted list
  // and the position is counted without the entry, as MOVE requires. If the first of [A, B, C] now
  // sorts last, the rest is [B, C], the position is 2 and the delta is MOVE from 0 to 2.
  RemoveAt(index);
  // The unloaded end does not stop this search: the entry is already out and has to go back in
  // somewhere, at the end if need be.
  const int32_t position = FindInsertPositionLocked(item, /*stop_at_unloaded_end=*/false);
  AddItemDeltaLocked(DeltaItem::MOVE, position, item)->set_old_position(index);
  InsertAt(position, item);
  return true;
}

// A linear scan, since the map gives entries and not positions, which shift with each insert and
// remove.
int32_t ScrollList::FindItemIndex(const ScrollListEntry* entry) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].get() == entry) return static_cast<int32_t>(i);
  }
  VASKO_LOG_ERROR("Item not found but present in item_ids_!");
  return -1;
}

int32_t ScrollList::FindInsertPositionLocked(const Item& item, bool stop_at_unloaded_end) const {
  // The first entry the new item sorts before, by binary search over the whole list (it is
  // in list order). Starting at a group's first entry instead is not safe: a group keeps
  // its item when its first entry is removed or updated in place, so that item can sort
  // before entries of the group ahead of it.
  const auto next = std::upper_bound(
      entries_.begin(), entries_.end(), item,
      [this](const Item& a, const std::unique_ptr<ScrollListEntry>& b) {
        return SortsBefore(a, b->item);
      });
  // Reaching the end means that no loaded entry sorts after the item. That is a definite place
  // only when nothing is left to load.
  if (next == entries_.end() && stop_at_unloaded_end && has_more_) return -1;
  return static_cast<int32_t>(next - entries_.begin());
}

// The position must come from FindInsertPositionLocked or otherwise keep the list sorted, because
// later binary searches rely on the order.
void ScrollList::InsertAt(int32_t position, const Item& item) {
  auto entry = std::make_unique<ScrollListEntry>();
  entry->item = item;
  entry->hydrated = true;
  item_ids_.emplace(entry->item.stable_id(), entry.get());
  entries_.insert(entries_.begin() + position, std::move(entry));
  // Empty groups have not been built yet; GetGroups will build them from the entries when asked.
  // Otherwise the grouper sees the items with the new one included.
  if (groups_.empty()) return;
  const std::vector<const Item*> items = EntryItemsLocked();
  std::unique_ptr<ScrollListGrouper> grouper = MakeGrouper(query_, items, clock_);
  UpdateGroupsAfterInsert(item, comparator_, grouper.get(), &groups_);
}

void ScrollList::RemoveAt(int32_t index) {
  const auto at = entries_.begin() + index;
  // Unmapping comes first because it reads the stable id from the entry, which erase destroys.
  UnmapLocked(at->get());
  entries_.erase(at);
  UpdateGroupsAfterRemove(index, &groups_);
}

// Takes the content out of `item` by swapping, so callers must read the new entry afterwards, not
// `item`.
void ScrollList::AppendHydratedLocked(Item* item) {
  auto entry = std::make_unique<ScrollListEntry>();
  entry->item.Swap(item);
  entry->hydrated = true;
  item_ids_.emplace(entry->item.stable_id(), entry.get());
  entries_.push_back(std::move(entry));
}

bool ScrollList::SortsBefore(const Item& a, const Item& b) const { return comparator_.cmp(a, b) < 0; }

std::vector<const Item*> ScrollList::EntryItemsLocked() const {
  std::vector<const Item*> items;
  items.reserve(entries_.size());
  for (const auto& entry : entries_) items.push_back(&entry->item);
  return items;
}

DeltaItem* ScrollList::AddDeltaLocked(DeltaItem::Type type, int32_t position) {
  DeltaItem* delta = deltas_.add_delta_item();
  delta->set_type(type);
  delta->set_position(position);
  return delta;
}

DeltaItem* ScrollList::AddItemDeltaLocked(DeltaItem::Type type, int32_t position, const Item& item) {
  DeltaItem* delta = AddDeltaLocked(type, position);
  delta->set_stable_id(item.stable_id());
  *delta->mutable_item() = item;
  return delta;
}

void ScrollList::UnmapLocked(const ScrollListEntry* entry) {
  const auto mapped = item_ids_.find(entry->item.stable_id());
  // Only the mapping to this very entry goes (a duplicate id keeps the first entry's).
  if (mapped != item_ids_.end() && mapped->second == entry) item_ids_.erase(mapped);
}

// In lax mode membership or order cannot be decided locally: there is no sort spec, the order is
// by relevance, or there is no matcher.
bool ScrollList::IsLaxLocked() const {
  return sort_spec_ == nullptr || sort_spec_->sort_order() == SortSpec::RELEVANCE ||
         matcher_ == nullptr;
}

// ---- Item access ----------------------------------------------------------------------

FindByIdsRequest ScrollList::MakeFetchRequestLocked() const {
  FindByIdsRequest request;
  *request.mutable_requested_fields() = query_.requested_fields();
  if (query_.has_request_descriptor()) {
    *request.mutable_request_descriptor() = query_.request_descriptor();
  }
  return request;
}

// Answers from memory when the entry is hydrated; otherwise fetches the missing entries from
// `position` on and answers when they arrive. An invalid position is answered at once with
// INVALID_ARGUMENT.
void ScrollList::GetItem(int32_t position, ItemCallback callback) {
  std::shared_ptr<Vasko> vasko = LockVasko();
  if (vasko == nullptr) return;
  bool in_range = false;
  bool hydrated = false;
  Item copy;
  FindByIdsRequest request;
  {
    // One exclusive section: the entry's state and the ids to fetch must agree, or a
    // change in between could make another entry the first requested one.
    std::unique_lock<std::shared_mutex> lock(mutex_);
    in_range = position >= 0 && static_cast<size_t>(position) < entries_.size();
    if (in_range) {
      const ScrollListEntry& entry = *entries_[static_cast<size_t>(position)];
      hydrated = entry.hydrated;
      if (hydrated) {
        copy = entry.item;
      } else {
        request = MakeFetchRequestLocked();
        // The window is cut at the end of the list: position 10 with a window of 5 in a list of 12
        // covers 10 and 11.
        const size_t end = std::min(entries_.size(), static_cast<size_t>(position) +
                                                         static_cast<size_t>(fetch_window_));
        for (size_t p = static_cast<size_t>(position); p < end; ++p) {
          ScrollListEntry& candidate = *entries_[p];
          // Entries with a fetch already running are requested again, unlike in Prefetch. This
          // keeps the asked entry first in the request, and OnFetched relies on that to know which
          // item to answer with.
          if (candidate.hydrated) continue;
          request.add_stable_id(candidate.item.stable_id());
          candidate.fetching = true;
        }
      }
    }
  }
  if (!in_range) {
    callback(Item(), torvy::ds::INVALID_ARGUMENT);
    return;
  }
  if (hydrated) {
    callback(copy, torvy::ds::SUCCESS);
    Prefetch(position);
    return;
  }
  VASKO_LOG_INFO("Fetching %i items at position %zu", request.stable_id_size(),
                 static_cast<size_t>(position));
  std::weak_ptr<ScrollList> weak_self = weak_from_this();
  vasko->QueryByIds(request, [weak_self, request, callback = std::move(callback)](
                                 std::unique_ptr<ItemQueryResponse> response) {
    std::shared_ptr<ScrollList> self = weak_self.lock();
    if (self == nullptr) return;
    if (response == nullptr) response = MissingResponse();
    if (response->status() != torvy::ds::SUCCESS ||
        response->item_size() != request.stable_id_size()) {
      VASKO_LOG_ERROR("Could not retrieve items %s: %s", kDebugStringUnimplemented,
                      kDebugStringUnimplemented);
    }
    // A missing response has become one with an error status and no items, so OnFetched passes
    // that status to the callback.
    self->OnFetched(request, callback, std::move(response));
  });
  // The entries just requested are marked as fetching, so this prefetch asks only for others
  // nearby.
  Prefetch(position);
}

void ScrollList::OnFetched(const FindByIdsRequest& request, const ItemCallback& callback,
                           std::unique_ptr<ItemQueryResponse> response) {
  const int64_t first_id = request.stable_id(0);
  bool answered = false;
  for (Item& item : *response->mutable_item()) {
    // At most one answer, even when the first id comes back twice.
    if (!answered && item.stable_id() == first_id) {
      // The callback must run before HydrateItem, which swaps the item's content away and leaves
      // the entry's old content in its place.
      callback(item, torvy::ds::SUCCESS);
      answered = true;
    }
    MarkItemFetchDone(item.stable_id());
    HydrateItem(&item);
  }
  if (!answered) callback(Item(), response->status());
}

// Never waits: an entry that is not hydrated is returned with the content it has and
// UNAVAILABLE_RESOURCE, while the prefetch started below gets the rest for a later call.
Item ScrollList::TryGetItem(int32_t position, Status* status) {
  Status result = torvy::ds::INVALID_ARGUMENT;
  Item copy;
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (position >= 0 && static_cast<size_t>(position) < entries_.size()) {
      const ScrollListEntry& entry = *entries_[static_cast<size_t>(position)];
      result = entry.hydrated ? torvy::ds::SUCCESS : torvy::ds::UNAVAILABLE_RESOURCE;
      copy = entry.item;
    }
  }
  if (status != nullptr) *status = result;
  // A position outside the list names no entry to read around, so it starts no prefetch.
  if (result != torvy::ds::INVALID_ARGUMENT) Prefetch(position);
  return copy;
}

// Uses two ranges so that scrolling by one row does not send one small request each time. A gap
// within half the distance triggers a fetch, which then covers the full distance. With a distance
// of 20 at position 50, entries 40 to 60 are checked and 30 to 70 requested.
void ScrollList::Prefetch(int32_t position) {
  std::shared_ptr<Vasko> vasko = LockVasko();
  if (vasko == nullptr) return;
  const int64_t reach = prefetch_distance_;
  const int64_t half = reach / 2;
  FindByIdsRequest request;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    const int64_t count = static_cast<int64_t>(entries_.size());
    bool missing = false;
    for (int64_t p = std::max<int64_t>(position - half, 0);
         p < std::min<int64_t>(count, position + 1 + half) && !missing; ++p) {
      const ScrollListEntry& entry = *entries_[static_cast<size_t>(p)];
      // An entry being fetched does not count as missing, so repeated reads of the same area do
      // not send the same request again.
      missing = !entry.hydrated && !entry.fetching;
    }
    if (!missing) return;
    request = MakeFetchRequestLocked();
    for (int64_t p = std::max<int64_t>(position - reach, 0);
         p < std::min<int64_t>(count, position + 1 + reach); ++p) {
      ScrollListEntry& entry = *entries_[static_cast<size_t>(p)];
      if (entry.hydrated || entry.fetching) continue;
      request.add_stable_id(entry.item.stable_id());
      // Set in the same locked section that builds the request, so a concurrent Prefetch cannot
      // choose the same entries.
      entry.fetching = true;
    }
  }
  std::weak_ptr<ScrollList> weak_self = weak_from_this();
  vasko->QueryByIds(request,
                    [weak_self, request](std::unique_ptr<ItemQueryResponse> response) {
                      std::shared_ptr<ScrollList> self = weak_self.lock();
                      if (self == nullptr) return;
                      if (response == nullptr) response = MissingResponse();
                      if (response->status() != torvy::ds::SUCCESS) {
                        VASKO_LOG_ERROR("Failed to fetch %i items: %s", request.stable_id_size(),
                                        kDebugStringUnimplemented);
                      }
                      self->OnPrefetched(request, std::move(response));
                    });
}

void ScrollList::OnPrefetched(const FindByIdsRequest& request,
                              std::unique_ptr<ItemQueryResponse> response) {
  if (response->item_size() != request.stable_id_size()) {
    std::unordered_set<int64_t> returned;
    for (const Item& item : response->item()) returned.insert(item.stable_id());
    for (const int64_t stable_id : request.stable_id()) {
      // Ids that did not come back lose their fetching mark, otherwise Prefetch would pass over
      // them from then on. Returned items need no such step, since a hydrated entry is skipped
      // whatever its mark says.
      if (returned.count(stable_id) == 0) MarkItemFetchDone(stable_id);
    }
  }
  for (Item& item : *response->mutable_item()) HydrateItem(&item);
}

void ScrollList::MarkItemFetchDone(int64_t stable_id) {
  bool found = false;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // Looked up by stable id because positions may have shifted while the fetch ran. The entry may
    // also have been removed meanwhile, which is only logged.
    const auto entry = item_ids_.find(stable_id);
    found = entry != item_ids_.end();
    if (found) entry->second->fetching = false;
  }
  if (!found) VASKO_LOG_ERROR("Failed to find item to mark done.");
}

void ScrollList::HydrateItem(Item* item) {
  bool found = false;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    const auto entry = item_ids_.find(item->stable_id());
    found = entry != item_ids_.end();
    if (found) {
      // Replaces the content in place and records no delta; the entry keeps its position.
      entry->second->item.Swap(item);
      entry->second->hydrated = true;
    }
  }
  if (!found) VASKO_LOG_ERROR("Failed to find item to hydrate.");
}

// ---- Paging ---------------------------------------------------------------------------

void ScrollList::LoadMore(LoadMoreCallback callback) {
  bool queued = false;
  bool start = false;
  std::shared_ptr<QueryPage> page;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (has_more_) {
      queued = true;
      pending_load_callbacks_.push_back(std::move(callback));
      start = pending_load_callbacks_.size() == 1;  // else a load is running already
      page = page_;
    }
  }
  if (!queued) {
    VASKO_LOG_ERROR("%s", kNoMoreItems);
    if (change_callback_) change_callback_(torvy::ds::GENERIC_ERROR, kNoMoreItems);
    return;
  }
  // Called without the mutex, since StartLoad locks it again itself.
  if (start) StartLoad(page);
}

void ScrollList::StartLoad(const std::shared_ptr<QueryPage>& page) {
  std::weak_ptr<ScrollList> weak_self = weak_from_this();
  auto on_page = [weak_self](std::shared_ptr<QueryPage> next) {
    if (std::shared_ptr<ScrollList> self = weak_self.lock()) self->OnLoadMorePage(std::move(next));
  };
  if (page != nullptr) {
    page->SetPageSize(kLoadMorePageSize);
    // The first local page was queried with light fields. Later pages must bring the fields the
    // query asks for, because OnLoadMorePage marks their entries as hydrated.
    if (page->GetQuerySource() != QuerySource::CLOUD) {
      std::vector<int32_t> fields;
      {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        fields.assign(query_.requested_fields().begin(), query_.requested_fields().end());
      }
      page->SetFields(fields);
    }
    page->GetNextQueryPage(std::move(on_page));
    return;
  }
  std::shared_ptr<Vasko> vasko = LockVasko();
  if (vasko == nullptr) return;
  ItemQueryRequest query;
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    // Copied under the lock because a notification may be rewriting ids in query_ at the same
    // time.
    query = query_;
  }
  QueryOptions options;
  options.set_page_size(kLoadMorePageSize);
  options.set_field_2(false);
  options.set_generate_urls(false);
  options.set_compute_downloadable(false);
  vasko->QueryPaged(query, options, std::move(on_page));
}

void ScrollList::OnLoadMorePage(std::shared_ptr<QueryPage> page) {
  std::unique_ptr<ItemQueryResponse> response =
      page != nullptr ? page->ReleaseResponsePtr() : nullptr;
  if (response == nullptr) response = MissingResponse();
  const bool good = IsGood(response->status());
  std::vector<LoadMoreCallback> callbacks;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (page != nullptr) page_ = page;
    // A failed page also clears has_more_, so HasMore turns false and the entries stay as they
    // were.
    has_more_ = good && response->has_more();
    search_incomplete_ = response->incomplete_search();
    suggestions_ = response->query_suggestions();
    deltas_.set_status(response->status());
    if (good && unfenced_count_ == 0) {
      for (Item& item : *response->mutable_item()) {
        const int32_t position = static_cast<int32_t>(entries_.size());
        AppendHydratedLocked(&item);
        // The delta is filled from the new entry because `item` was emptied by the swap.
        AddItemDeltaLocked(DeltaItem::INSERT, position, entries_.back()->item);
      }
    } else if (good) {
      // The page replaces the unfenced tail: describe the whole change as deltas.
      const size_t count = entries_.size();
      // Changes may have shortened the list since the first page, so the count is capped at its
      // size. With 10 entries, 3 unfenced and a page of 5 items, 7 entries stay and the list grows
      // to 12.
      const size_t replaced = std::min(static_cast<size_t>(unfenced_count_), count);
      const std::vector<const Item*> old_items = EntryItemsLocked();
      // old_items points into these entries, so they have to live until ComputeListDelta has
      // compared the two lists.
      std::vector<std::unique_ptr<ScrollListEntry>> old_tail;
      for (size_t i = count - replaced; i < count; ++i) {
        // The old mappings must go before the page is added: emplace does not overwrite, so an id
        // found in both tails would stay mapped to an entry that is about to be destroyed.
        UnmapLocked(entries_[i].get());
        old_tail.push_back(std::move(entries_[i]));
      }
      entries_.resize(count - replaced);
      // The tail is replaced only once; pages after this one are simply appended.
      unfenced_count_ = 0;
      for (Item& item : *response->mutable_item()) AppendHydratedLocked(&item);
      google::protobuf::RepeatedPtrField<DeltaItem> deltas =
          ComputeListDelta(old_items, EntryItemsLocked());
      for (DeltaItem& delta : deltas) deltas_.add_delta_item()->Swap(&delta);
    }
    // Cached groups describe the list before this page, so they are dropped and GetGroups builds
    // them anew.
    if (good) groups_.clear();
    // Emptying the queue before the callbacks run lets one of them call LoadMore again and start
    // the next load.
    callbacks.swap(pending_load_callbacks_);
  }
  const std::string message = good ? std::string() : response->status_message();
  for (const LoadMoreCallback& callback : callbacks) {
    if (callback) callback(response->status(), message);
  }
}

// ---- Reading --------------------------------------------------------------------------

std::vector<ScrollListGroupSpan> ScrollList::GetGroups() {
  // Built and stored in one exclusive section, so a change cannot slip in between.
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // Groups are built on first use and kept up to date by InsertAt and RemoveAt. An empty list has
  // none to keep, so it goes through this step on each call.
  if (groups_.empty()) {
    const std::vector<const Item*> items = EntryItemsLocked();
    std::unique_ptr<ScrollListGrouper> grouper = MakeGrouper(query_, items, clock_);
    groups_ = BuildGroups(items, comparator_, IsLaxLocked(), grouper.get());
  }
  return groups_;
}

int32_t ScrollList::GetCount() {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return static_cast<int32_t>(entries_.size());
}

torvy::ds::QuerySuggestions ScrollList::GetSuggestions() {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return suggestions_;
}

std::vector<Item> ScrollList::GetAllItems() {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  std::vector<Item> items;
  items.reserve(entries_.size());
  for (const auto& entry : entries_) {
    items.push_back(entry->item);
    // Hydrated entries hold more than the others, so the copies are reduced to the light fields to
    // make them alike; the entries themselves keep their content.
    ClearItemFields(non_light_fields_, &items.back());
  }
  return items;
}

bool ScrollList::HasMore() {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return has_more_;
}

std::unique_ptr<torvy::ds::ItemQueryDeltaResponse> ScrollList::TakeDeltas() {
  auto taken = std::make_unique<torvy::ds::ItemQueryDeltaResponse>();
  taken->set_status(torvy::ds::SUCCESS);
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // The swap hands over the deltas so far and leaves an empty set with status SUCCESS. A second
  // call with nothing in between therefore returns no deltas, and positions in later ones count
  // from the state after those taken here.
  taken->Swap(&deltas_);
  return taken;
}

bool ScrollList::IsSearchIncomplete() {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return search_incomplete_;
}

ItemQueryRequest ScrollList::GetQuery() {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  // This is the query as it stands now, with provisional ids already replaced, so it can differ
  // from the one passed to Create.
  return query_;
}

bool ScrollList::IsLax() {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return IsLaxLocked();
}

}  // namespace vasko
