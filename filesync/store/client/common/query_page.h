// `QueryPage`: the page-by-page answer of one item query, as the client API hands it to
// its callers (`Vasko::QueryPaged`). The first page is loaded when the caller receives
// the page; `GetNextQueryPage` loads the next one and calls back with the same page.
//
// Implemented by the client API's own page (`VaskoQueryPage`), by the fixed-response page
// that answers refused queries (`FailedQueryPage`) and by the threaded adapter's wrapper.
// A page is always owned through shared pointers and used by one thread at a time: the
// client API's pages on the API thread, the wrapper on the caller's thread.

#ifndef FILESYNC_STORE_CLIENT_COMMON_QUERY_PAGE_H_
#define FILESYNC_STORE_CLIENT_COMMON_QUERY_PAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// Where the current page of a query came from. The values are fixed (callers serialize
// them); `QuerySourceName` gives the names log lines print.
enum class QuerySource : int32_t {
  kNone = 0,
  LOCAL = 1,
  CLOUD = 2,
};

// "kNone", "LOCAL" or "CLOUD"; "kNone" for a value outside the enumeration.
inline const char* QuerySourceName(QuerySource source) {
  switch (source) {
    case QuerySource::LOCAL:
      return "LOCAL";
    case QuerySource::CLOUD:
      return "CLOUD";
    case QuerySource::kNone:
      break;
  }
  return "kNone";
}

class QueryPage {
 public:
  // Receives the page itself once the requested page is loaded.
  using PageCallback = std::function<void(std::shared_ptr<QueryPage>)>;

  virtual ~QueryPage() = default;

  // 1. Loads the next page and calls `callback` with this page (at most once).
  virtual void GetNextQueryPage(PageCallback callback) = 0;
  // 2. The current page's response, owned by the page; null only where the implementing
  // class says so.
  virtual const torvy::ds::ItemQueryResponse* QueryResponse() const = 0;
  // 3. Hands the current response over to the caller.
  virtual std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() = 0;
  // 4. The page size of the pages still to come.
  virtual void SetPageSize(int32_t page_size) = 0;
  // 5. The requested item fields (item-field codes) of the pages still to come.
  virtual void SetFields(const std::vector<int32_t>& fields) = 0;
  // 6. The source of the current page.
  virtual QuerySource GetQuerySource() const = 0;
  // 7. Releases the page's hold on the underlying store query.
  virtual void Cleanup() = 0;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_QUERY_PAGE_H_
