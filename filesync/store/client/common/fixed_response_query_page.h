// `FixedResponseQueryPage`: a query page whose every page is one fixed response (a status,
// a more-results flag and a message, no items). Refusals and failures of a local query
// arrive through it, so callers see one path for every answer. It is a page of both
// kinds: a store page (`InternalQueryPage`) for the stores, and a client API page
// (`QueryPage`, under the client API's name `FailedQueryPage`) for queries that the
// client API refuses before any store sees them.
//
// Each `GetNext...` call puts a fresh copy of the fixed response in place and calls back
// at once with the page itself; `ReleaseResponsePtr` hands the current copy over and
// leaves none until the next call. Page size, fields and `Cleanup` change nothing; the
// source is `kNone` and the caching info says neither persist the query nor the items.
//
// Always owned through shared pointers. Used by one thread at a time, like every page.

#ifndef FILESYNC_STORE_CLIENT_COMMON_FIXED_RESPONSE_QUERY_PAGE_H_
#define FILESYNC_STORE_CLIENT_COMMON_FIXED_RESPONSE_QUERY_PAGE_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/store/client/common/internal_query_page.h"
#include "filesync/store/client/common/query_page.h"
#include "filesync/store/client/common/store_types.h"

namespace vasko {

class FixedResponseQueryPage : public InternalQueryPage,
                               public QueryPage,
                               public std::enable_shared_from_this<FixedResponseQueryPage> {
 public:
  FixedResponseQueryPage(Status status, bool has_more, std::string message) {
    fixed_.set_status(status);
    fixed_.set_has_more(has_more);
    if (!message.empty()) fixed_.set_status_message(std::move(message));
    response_ = std::make_unique<torvy::ds::ItemQueryResponse>(fixed_);
  }

  // Makes the page and delivers its first page to `callback` (a store's page callback).
  static void Deliver(Status status, bool has_more, std::string message,
                      const InternalQueryPage::PageCallback& callback) {
    std::make_shared<FixedResponseQueryPage>(status, has_more, std::move(message))
        ->GetNextInternalQueryPage(callback);
  }
  // Makes the page and delivers its first page to `callback` (a client API page callback).
  static void DeliverQueryPage(Status status, bool has_more, std::string message,
                               const QueryPage::PageCallback& callback) {
    std::make_shared<FixedResponseQueryPage>(status, has_more, std::move(message))
        ->GetNextQueryPage(callback);
  }

  // Both faces.
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override {
    return std::move(response_);
  }
  const torvy::ds::ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  void SetPageSize(int32_t) override {}

  // The store page's face.
  void GetNextInternalQueryPage(InternalQueryPage::PageCallback callback) override {
    Refill();
    callback(shared_from_this());
  }
  const torvy::ds::ItemQueryRequest& Query() const override { return request_; }
  void GetCachingInfo(CachingInfoCallback callback) override { callback(CachingInfo()); }

  // The client API page's face.
  void GetNextQueryPage(QueryPage::PageCallback callback) override {
    Refill();
    callback(shared_from_this());
  }
  void SetFields(const std::vector<int32_t>&) override {}
  QuerySource GetQuerySource() const override { return QuerySource::kNone; }
  void Cleanup() override {}

 private:
  void Refill() { response_ = std::make_unique<torvy::ds::ItemQueryResponse>(fixed_); }

  torvy::ds::ItemQueryResponse fixed_;
  std::unique_ptr<torvy::ds::ItemQueryResponse> response_;
  torvy::ds::ItemQueryRequest request_;
};

// The client API's name for the fixed-response page.
using FailedQueryPage = FixedResponseQueryPage;

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_FIXED_RESPONSE_QUERY_PAGE_H_
