// QueryPageImpl: the query page the threaded client adapter hands to its clients in
// place of the client API's own page. The inner page lives on "vasko_thread" and is only
// called there, through posted tasks; each new page comes back through the adapter's
// ClientExecutor, and the current page's response and source are copied into the
// wrapper so the client reads them without a thread hop. One wrapper serves every page
// of a query: GetNextQueryPage calls back with the very wrapper it was called on.
//
// Made by the adapter (MakeFirstPageCallback) on the client thread and used there; it
// has no lock. Always owned through shared pointers; a request in flight keeps its
// wrapper alive. Destruction posts the inner page's Cleanup (and its release) to
// "vasko_thread" and the shutdown of the wrapper's callbacks to the client side.
#ifndef FILESYNC_API_COMMON_QUERY_PAGE_IMPL_H_
#define FILESYNC_API_COMMON_QUERY_PAGE_IMPL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/safe_callback_factory.h"
#include "filesync/store/client/common/query_page.h"

namespace vasko {

class QueryPageImpl final : public QueryPage, public std::enable_shared_from_this<QueryPageImpl> {
 public:
  // `executor` is "vasko_thread"'s, `client_executor` the adapter's; the factory of the
  // wrapper's callbacks belongs to the calling thread.
  QueryPageImpl(std::shared_ptr<Executor> executor, std::shared_ptr<Executor> client_executor,
                std::shared_ptr<QueryPage> page,
                std::unique_ptr<torvy::ds::ItemQueryResponse> response, QuerySource source);
  ~QueryPageImpl() override;

  void GetNextQueryPage(PageCallback callback) override;
  // Null after ReleaseResponsePtr.
  const torvy::ds::ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override {
    return std::move(response_);
  }
  void SetPageSize(int32_t page_size) override;
  void SetFields(const std::vector<int32_t>& fields) override;
  QuerySource GetQuerySource() const override { return source_; }
  void Cleanup() override;

 private:
  void Complete(std::shared_ptr<QueryPage> page,
                std::unique_ptr<torvy::ds::ItemQueryResponse> response, QuerySource source);

  const std::shared_ptr<Executor> executor_;
  const std::shared_ptr<Executor> client_executor_;
  std::shared_ptr<QueryPage> page_;
  std::unique_ptr<torvy::ds::ItemQueryResponse> response_;
  QuerySource source_;
  const std::shared_ptr<SafeCallbackFactory> callback_factory_;
};

// The callback the adapter's QueryPaged hands the client API: called on "vasko_thread"
// with the first page, it takes the page's response and source there and posts the
// making of a QueryPageImpl to `client_executor`. On the client side nothing happens
// (the page and response are released, `client_callback` is not called) when `owner`
// has expired; otherwise `client_callback` receives the new wrapper.
QueryPage::PageCallback MakeFirstPageCallback(std::weak_ptr<const void> owner,
                                              std::shared_ptr<Executor> executor,
                                              std::shared_ptr<Executor> client_executor,
                                              QueryPage::PageCallback client_callback);

}  // namespace vasko

#endif  // FILESYNC_API_COMMON_QUERY_PAGE_IMPL_H_
