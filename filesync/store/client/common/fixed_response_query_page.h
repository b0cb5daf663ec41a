// `FixedResponseQueryPage`: a query page whose every page is one fixed response (a status,
// a more-results flag and a message, no items). Refusals and failures of a local query
// arrive through it, so callers see one path for every answer.
//
// Used by one thread at a time, like every page.

#ifndef FILESYNC_STORE_CLIENT_COMMON_FIXED_RESPONSE_QUERY_PAGE_H_
#define FILESYNC_STORE_CLIENT_COMMON_FIXED_RESPONSE_QUERY_PAGE_H_

#include <memory>
#include <string>
#include <utility>

#include "filesync/store/client/common/internal_query_page.h"
#include "filesync/store/client/common/store_types.h"

namespace vasko {

class FixedResponseQueryPage : public InternalQueryPage,
                               public std::enable_shared_from_this<FixedResponseQueryPage> {
 public:
  FixedResponseQueryPage(Status status, bool has_more, std::string message) {
    fixed_.set_status(status);
    fixed_.set_has_more(has_more);
    if (!message.empty()) fixed_.set_status_message(std::move(message));
  }

  // Makes the page and delivers its first page to `callback`.
  static void Deliver(Status status, bool has_more, std::string message,
                      const PageCallback& callback) {
    std::make_shared<FixedResponseQueryPage>(status, has_more, std::move(message))
        ->GetNextInternalQueryPage(callback);
  }

  void GetNextInternalQueryPage(PageCallback callback) override {
    response_ = std::make_unique<torvy::ds::ItemQueryResponse>(fixed_);
    callback(shared_from_this());
  }
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override {
    return std::move(response_);
  }
  const torvy::ds::ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  const torvy::ds::ItemQueryRequest& Query() const override { return request_; }
  void GetCachingInfo(CachingInfoCallback callback) override { callback(CachingInfo()); }
  void SetPageSize(int32_t) override {}

 private:
  torvy::ds::ItemQueryResponse fixed_;
  std::unique_ptr<torvy::ds::ItemQueryResponse> response_;
  torvy::ds::ItemQueryRequest request_;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_FIXED_RESPONSE_QUERY_PAGE_H_
