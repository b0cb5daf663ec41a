// ScrollList: the live, scrollable result list of one item query, made for list views.
//
// The list first loads the light fields of every matching item (enough to order them),
// then fetches full items by stable id in windows around the positions a view asks for,
// pages in further results on request (LoadMore), keeps itself current by applying the
// change notifications of a standing query, and divides its entries into groups
// (scroll_list_grouper.h). It goes through the client API (Vasko) only.
//
// Lax mode: without a sort order, with the relevance order or without an item matcher,
// notifications only update or remove listed entries and the list is one group.
//
// Threads: the operations may be called from any thread; the list's handlers run on the
// thread on which the client API delivers its results. One readers-writer lock guards all
// list state, and no callback and no client API call is made while it is held.
//
// Ownership: always shared. ScrollList::Create hands the list out through the created
// callback; the client API's pending answers hold the list only while it is being made
// (later ones hold it weakly and do nothing once it is gone).
#ifndef FILESYNC_API_LIVELIST_SCROLL_LIST_H_
#define FILESYNC_API_LIVELIST_SCROLL_LIST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesync/api/livelist/scroll_list_grouper.h"
#include "filesync/api/vasko.h"
#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/common/item_comparator.h"
#include "filesync/base/client/common/item_field_selection.h"
#include "filesync/base/client/common/item_matcher.h"
#include "filesync/store/client/common/query_page.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// One list position: the item (light until hydrated) and its fetch state.
struct ScrollListEntry {
  torvy::ds::Item item;
  bool hydrated = false;  // holds the full item, as fetched or as a change delivered it
  bool fetching = false;  // a fetch of the full item is in flight
};

// The operations a list view (and the Java handles) use.
class ScrollListInterface {
 public:
  using ItemCallback = std::function<void(const torvy::ds::Item& item, Status status)>;
  using LoadMoreCallback = std::function<void(Status status, const std::string& message)>;

  virtual ~ScrollListInterface() = default;

  // The groups, built on first use and kept current by later changes. A copy, so the
  // caller may keep it while the list changes.
  virtual std::vector<ScrollListGroupSpan> GetGroups() = 0;
  virtual int32_t GetCount() = 0;
  virtual torvy::ds::QuerySuggestions GetSuggestions() = 0;
  // The item at `position`: at once when hydrated, else after a fetch of a window of
  // positions from it. A position outside the list answers (default item,
  // INVALID_ARGUMENT). The callback is not called when the client API is gone.
  virtual void GetItem(int32_t position, ItemCallback callback) = 0;
  // A copy of the item at `position` now: `*status` SUCCESS when hydrated,
  // UNAVAILABLE_RESOURCE for a light item, INVALID_ARGUMENT (default item) outside the list.
  virtual torvy::ds::Item TryGetItem(int32_t position, Status* status) = 0;
  // Copies of all items in list order, reduced to the light fields of the first query.
  virtual std::vector<torvy::ds::Item> GetAllItems() = 0;
  virtual bool HasMore() = 0;
  // Loads the next page; `callback` gets the page's status. While a load runs, further
  // callbacks wait for the same page. Without more results the change callback reports
  // the error and `callback` is dropped.
  virtual void LoadMore(LoadMoreCallback callback) = 0;
  // The deltas accumulated since the last call (status unset before the first load).
  virtual std::unique_ptr<torvy::ds::ItemQueryDeltaResponse> TakeDeltas() = 0;
  virtual bool IsSearchIncomplete() = 0;
};

class ScrollList final : public ScrollListInterface,
                         public std::enable_shared_from_this<ScrollList> {
 public:
  // (status, message, the first page's field 6, the list or null on failure).
  using CreatedCallback = std::function<void(Status status, const std::string& message,
                                             bool flag, std::shared_ptr<ScrollList> list)>;
  // Called after notification changes were applied (with the notification's status).
  using ChangeCallback = std::function<void(Status status, const std::string& message)>;
  // Called when a notification asks the list's owner to make the list again.
  using ResetCallback = std::function<void()>;

  // Makes the list for `query` and sends its first query (to the cloud at once when the
  // local store cannot answer it and `query_cloud_now` is set). The result arrives through
  // `created` (at most once). `fetch_window`: positions a GetItem fetch covers (at least
  // one is fetched); `prefetch_distance`: reach of the background prefetch. `clock` is
  // read by date groups and must outlive the list.
  static void Create(std::weak_ptr<Vasko> vasko, const torvy::ds::ItemQueryRequest& query,
                     int32_t fetch_window, int32_t prefetch_distance, bool query_cloud_now,
                     CreatedCallback created, ChangeCallback change, ResetCallback reset,
                     const Clock* clock = Clock::Real());

  // Unregisters the standing query while the client API lives; pending callbacks are
  // destroyed without being called.
  ~ScrollList() override;
  ScrollList(const ScrollList&) = delete;
  ScrollList& operator=(const ScrollList&) = delete;

  std::vector<ScrollListGroupSpan> GetGroups() override;
  int32_t GetCount() override;
  torvy::ds::QuerySuggestions GetSuggestions() override;
  void GetItem(int32_t position, ItemCallback callback) override;
  torvy::ds::Item TryGetItem(int32_t position, Status* status) override;
  std::vector<torvy::ds::Item> GetAllItems() override;
  bool HasMore() override;
  void LoadMore(LoadMoreCallback callback) override;
  std::unique_ptr<torvy::ds::ItemQueryDeltaResponse> TakeDeltas() override;
  bool IsSearchIncomplete() override;

  // The query as the list holds it now (local ids in it are rewritten to cloud ids).
  torvy::ds::ItemQueryRequest GetQuery();
  // True when the list runs in lax mode (see above).
  bool IsLax();

 private:
  struct Passkey {};

 public:
  ScrollList(Passkey, std::weak_ptr<Vasko> vasko, const torvy::ds::ItemQueryRequest& query,
             int32_t fetch_window, int32_t prefetch_distance, CreatedCallback created,
             ChangeCallback change, ResetCallback reset, const Clock* clock);

 private:
  // The client API, or null when it is gone or has shut down.
  std::shared_ptr<Vasko> LockVasko() const;

  void Initialize(bool query_cloud_now);
  void OnFirstPage(std::shared_ptr<QueryPage> page);
  void OnMatcherReady(const std::shared_ptr<QueryPage>& page);
  void FinishCreation(bool flag);
  void FailCreation(Status status, const std::string& message);
  void OnStandingQueryResult(const torvy::ds::ListChangesResponse& notification);
  void StartLoad(const std::shared_ptr<QueryPage>& page);
  void OnLoadMorePage(std::shared_ptr<QueryPage> page);
  // The fetch and prefetch answers (not null), after their handlers logged a failure.
  void OnFetched(const torvy::ds::FindByIdsRequest& request, const ItemCallback& callback,
                 std::unique_ptr<torvy::ds::ItemQueryResponse> response);
  void OnPrefetched(const torvy::ds::FindByIdsRequest& request,
                    std::unique_ptr<torvy::ds::ItemQueryResponse> response);
  void Prefetch(int32_t position);
  void MarkItemFetchDone(int64_t stable_id);
  void HydrateItem(torvy::ds::Item* item);

  // The rest runs with `mutex_` held exclusively (or shared, for the const ones). The
  // steps of applying a change (ApplyChange, ApplyChangeLax, InsertAt, RemoveAt) and
  // FindItemIndex, whose name its log line carries, keep their plain names.
  bool IsLaxLocked() const;
  torvy::ds::FindByIdsRequest MakeFetchRequestLocked() const;
  // Applies one change; returns whether it made a delta (appended to `deltas_`).
  bool ApplyChange(const torvy::ds::ItemChange& change);
  bool ApplyChangeLax(const torvy::ds::ItemChange& change);
  int32_t FindItemIndex(const ScrollListEntry* entry) const;
  // Where `item` goes: after the entries it does not sort before; -1 when that is the end
  // while `stop_at_unloaded_end` and more results are to come.
  int32_t FindInsertPositionLocked(const torvy::ds::Item& item, bool stop_at_unloaded_end) const;
  void InsertAt(int32_t position, const torvy::ds::Item& item);
  void RemoveAt(int32_t index);
  void AppendHydratedLocked(torvy::ds::Item* item);
  bool SortsBefore(const torvy::ds::Item& a, const torvy::ds::Item& b) const;
  std::vector<const torvy::ds::Item*> EntryItemsLocked() const;
  torvy::ds::DeltaItem* AddDeltaLocked(torvy::ds::DeltaItem::Type type, int32_t position);
  // A delta carrying `item` and its stable id.
  torvy::ds::DeltaItem* AddItemDeltaLocked(torvy::ds::DeltaItem::Type type, int32_t position,
                                           const torvy::ds::Item& item);
  // Drops the stable-id mapping of `entry` (when it maps to this very entry).
  void UnmapLocked(const ScrollListEntry* entry);

  const std::weak_ptr<Vasko> vasko_;
  torvy::ds::ItemQueryRequest query_;
  const std::unique_ptr<const torvy::ds::SortSpec> sort_spec_;
  const ItemComparator comparator_;  // over `sort_spec_`, tie-break by id
  // The light fields of the first local query, and every other valid field.
  std::vector<int32_t> light_fields_;
  ItemFieldSet non_light_fields_;
  const int32_t fetch_window_;
  const int32_t prefetch_distance_;
  const ChangeCallback change_callback_;
  const ResetCallback reset_callback_;
  const Clock* const clock_;

  mutable std::shared_mutex mutex_;
  std::unique_ptr<ItemMatcher> matcher_;
  CreatedCallback created_callback_;
  torvy::ds::QuerySuggestions suggestions_;
  std::shared_ptr<QueryPage> page_;
  bool search_incomplete_ = false;
  bool has_more_ = false;
  std::vector<LoadMoreCallback> pending_load_callbacks_;
  int64_t observer_id_ = -1;
  std::vector<std::unique_ptr<ScrollListEntry>> entries_;
  int32_t unfenced_count_ = 0;
  // Stable id to entry; an insert of an id already present keeps the old mapping.
  std::unordered_map<int64_t, ScrollListEntry*> item_ids_;
  torvy::ds::ItemQueryDeltaResponse deltas_;
  std::vector<ScrollListGroupSpan> groups_;  // empty: not built
};

}  // namespace vasko

#endif  // FILESYNC_API_LIVELIST_SCROLL_LIST_H_
