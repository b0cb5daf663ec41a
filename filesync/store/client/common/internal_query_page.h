// `InternalQueryPage`: the page interface of the stores' queries (the SQLite store's local
// pages, the cloud store's pages and the threaded adapter's wrapper). A page produces its
// next page on request and keeps the current response until it is handed over.
//
// A page is used by one thread at a time.

#ifndef FILESYNC_STORE_CLIENT_COMMON_INTERNAL_QUERY_PAGE_H_
#define FILESYNC_STORE_CLIENT_COMMON_INTERNAL_QUERY_PAGE_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "filesync/store/client/common/store_write_mark.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// What a page reports about its last page: whether the query is to be persisted with the
// results and whether the items are to be stored locally. Local pages report both false.
struct CachingInfo {
  bool persist_query = false;
  bool persist_items = false;
};

class InternalQueryPage {
 public:
  using PageCallback = std::function<void(std::shared_ptr<InternalQueryPage>)>;
  using CachingInfoCallback = std::function<void(CachingInfo)>;

  virtual ~InternalQueryPage() = default;

  // Produces the next page and calls back once with the page itself (never null).
  virtual void GetNextInternalQueryPage(PageCallback callback) = 0;
  // Hands over the current response; the page then has none until the next page.
  virtual std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() = 0;
  // The current response, borrowed; null when there is none.
  virtual const torvy::ds::ItemQueryResponse* QueryResponse() const = 0;
  virtual const torvy::ds::ItemQueryRequest& Query() const = 0;
  virtual void GetCachingInfo(CachingInfoCallback callback) = 0;
  // Replaces the page size for later pages.
  virtual void SetPageSize(int32_t page_size) = 0;
  // The local store's write mark (LocalStore::CurrentWriteMark) taken as the current
  // response's items were read; empty for pages that keep none.
  virtual StoreWriteMark ReadMark() const { return StoreWriteMark(); }
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_INTERNAL_QUERY_PAGE_H_
