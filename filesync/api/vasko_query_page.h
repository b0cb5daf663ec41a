// `VaskoQueryPage`: the client API's query page. One object pages through the results of
// one item query: it asks the local store first and the cloud store second, within one
// sequence of pages whose source only moves forward (none, local, cloud; or none, cloud
// for cloud-only queries). It translates local stable ids into cloud item ids before it
// asks the cloud, removes items that an earlier page of the sequence already delivered,
// completes each delivered item (generated URLs, the downloadable flag, the requested
// field mask), hands cloud results to its `QueryPageDelegate` to be stored, stores the
// root folder's id when the query named the alias "root", and calls the caller back.
//
// `VaskoImpl::QueryPaged` creates it on the API thread ("vasko_thread") and asks for the
// first page at once. Every operation, and every completion of the stores and the
// delegate, runs on that thread; the page takes no lock. Completions hold the page
// strongly, the stores and the delegate are held weakly: once one of them is gone, the
// request that needed it ends without a callback and the page stays waiting.
//
// `QueryPageDelegate` is the receiver of cloud results (implemented by `VaskoImpl`, which
// hands them to the sync engine's `StoreQueryResults`).

#ifndef FILESYNC_API_VASKO_QUERY_PAGE_H_
#define FILESYNC_API_VASKO_QUERY_PAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "filesync/base/client/common/url_util.h"
#include "filesync/store/client/common/internal_query_page.h"
#include "filesync/store/client/common/local_store.h"
#include "filesync/store/client/common/query_page.h"
#include "filesync/store/client/common/store_types.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/torvy_api/options_portable.pb.h"

namespace vasko {

class CloudStore;

class QueryPageDelegate {
 public:
  // Receives the storing status and the stored versions of the items, in order.
  using NotifyCallback = std::function<void(Status, OwnedItemList)>;

  virtual ~QueryPageDelegate() = default;

  // Stores one page of cloud results. `query` is the query to persist with the results
  // (null when it is not to be persisted); `items_seen` counts the items the sequence has
  // delivered so far (0 on the last page). May return without calling `callback` (while
  // the client API object shuts down).
  virtual void NotifyQueriedItems(std::unique_ptr<torvy::ds::ItemQueryRequest> query,
                                  bool is_last_page, int32_t items_seen, OwnedItemList items,
                                  NotifyCallback callback) = 0;
};

// Records in `seen` the ids (Item field 1) of the first `counted` items of `response`
// (clamped to the item count) and removes from the response every one of them whose id
// was already there, keeping the order of the rest. Items past `counted` are neither
// recorded nor removed. The repeats are noted as runs of consecutive indexes; one pass
// then closes every gap and destroys the removed items, which leaves exactly what removing
// the runs one by one, last first, would leave, without moving the tail once per run.
void RemoveRepeatedItems(int32_t counted, std::unordered_set<std::string>* seen,
                         torvy::ds::ItemQueryResponse* response);

class VaskoQueryPage : public QueryPage, public std::enable_shared_from_this<VaskoQueryPage> {
 public:
  // A run of empty cloud pages that all promise more results is skipped up to this many
  // pages in a row; the page after them is delivered as it is, so that a cloud that
  // claims more results for ever cannot keep one request going without end.
  static constexpr int kMaxSkippedEmptyPages = 100;

  // Copies every argument. `endpoints` are the hosts the generated URLs point to.
  static std::shared_ptr<VaskoQueryPage> Create(
      const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions& options,
      const torvy_api::TorvyOptions& torvy_options, std::weak_ptr<QueryPageDelegate> delegate,
      std::weak_ptr<LocalStore> local_store, std::weak_ptr<CloudStore> cloud_store,
      const ServiceEndpoints& endpoints = ServiceEndpoints::Placeholders());

  // Use Create.
  VaskoQueryPage(const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions& options,
                 const torvy_api::TorvyOptions& torvy_options,
                 std::weak_ptr<QueryPageDelegate> delegate, std::weak_ptr<LocalStore> local_store,
                 std::weak_ptr<CloudStore> cloud_store, const ServiceEndpoints& endpoints);

  // QueryPage. `QueryResponse` is never null.
  void GetNextQueryPage(PageCallback callback) override;
  const torvy::ds::ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override;
  void SetPageSize(int32_t page_size) override;
  // Codes that are not item-field codes are left out (a log line names each).
  void SetFields(const std::vector<int32_t>& fields) override;
  QuerySource GetQuerySource() const override { return source_; }
  void Cleanup() override { inner_page_.reset(); }

 private:
  using StoreCompletion = std::function<void(std::shared_ptr<InternalQueryPage>)>;

  bool AtEnd() const;
  void StartCloudQuery(StoreCompletion completion);
  void OnItemIdsFetched(const StoreCompletion& completion, Status status,
                        const StableIdToItemIdMap& item_ids);
  void QueryCloud(StoreCompletion completion);
  void OnDataStoreQueryComplete(const PageCallback& callback,
                                std::shared_ptr<InternalQueryPage> page);
  void SwitchToCloud(PageCallback callback);
  void StartFullTextFallback(const PageCallback& callback);
  void RemoveDuplicateItems();
  void OnCachingInfo(const PageCallback& callback, CachingInfo info);
  void OnQueriedItemsNotified(bool persist_items, const PageCallback& callback, Status status,
                              OwnedItemList items);
  void OnRootIdStored(const PageCallback& callback, Status status);
  void FinishError(Status status, const char* message, const PageCallback& callback);
  void DeliverPage(const PageCallback& callback);

  int32_t page_size_;
  torvy::ds::ItemQueryRequest query_;
  torvy::ds::QueryOptions options_;
  torvy_api::TorvyOptions torvy_options_;
  std::weak_ptr<QueryPageDelegate> delegate_;
  std::weak_ptr<LocalStore> local_store_;
  std::weak_ptr<CloudStore> cloud_store_;
  ServiceEndpoints endpoints_;
  std::unordered_set<std::string> seen_item_ids_;
  std::shared_ptr<InternalQueryPage> inner_page_;
  std::unique_ptr<torvy::ds::ItemQueryResponse> response_;
  QuerySource source_ = QuerySource::kNone;
  QuerySource next_source_ = QuerySource::LOCAL;
  bool in_progress_ = false;
  bool finished_ = false;
  Status last_status_ = Status::QUERY_PAGE_ERROR;
  bool source_exhausted_ = false;
  // Empty cloud pages skipped in a row within the current request.
  int skipped_empty_pages_ = 0;
};

}  // namespace vasko

#endif  // FILESYNC_API_VASKO_QUERY_PAGE_H_
