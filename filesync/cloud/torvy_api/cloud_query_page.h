// CloudQueryPage: one item query answered by the storage service's files list method, a
// page at a time. It turns the query into a FilesListMethod (query text, spaces, corpora
// or TeamTorvy scope, sort order, partial-response fields, page size), runs it through
// the cloud store's request rate limiter, converts each page into an ItemQueryResponse,
// fetches a too-large page again with a smaller size and hands each page to the caller.
//
// Always owned through a shared pointer (Create). Built and started on the cloud store's
// thread; pages complete on the thread that delivers the method's completion. One fetch
// runs at a time: the next starts from the consumer after a delivery.
#ifndef FILESYNC_CLOUD_TORVY_API_CLOUD_QUERY_PAGE_H_
#define FILESYNC_CLOUD_TORVY_API_CLOUD_QUERY_PAGE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/base/client/common/cloud_item_query_request.h"
#include "filesync/base/client/common/item_field_selection.h"
#include "filesync/base/client/common/token_bucket.h"
#include "filesync/cloud/service/torvy_service.h"
#include "filesync/store/client/common/internal_query_page.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {
namespace cloud {

class AuthCredential;

class CloudQueryPage : public InternalQueryPage,
                       public std::enable_shared_from_this<CloudQueryPage> {
 public:
  // The longest page size that a "responseTooLarge" answer is retried from, and the
  // least size a retry asks for.
  static constexpr int32_t kSmallestRetriedPageSize = 1000;

  // Takes `request` over (its contents are swapped out). `service`, `credential`,
  // `bucket`, `tracer` (may be null) and `metrics` must outlive the page.
  static std::shared_ptr<CloudQueryPage> Create(
      int32_t max_page_size, int32_t requested_page_size, TokenBucket* bucket,
      CloudItemQueryRequest* request, const ItemFieldSet& requested_fields,
      std::shared_ptr<torvy_rest::TorvyService> service, std::shared_ptr<AuthCredential> credential,
      std::shared_ptr<const std::atomic<bool>> stop_flag, Tracer* tracer, MetricsDelegate* metrics,
      const options::InitializeOptions& options);
  ~CloudQueryPage() override;

  // Fills the method in from the request and fetches the first page.
  void StartQuery(PageCallback callback);

  void GetNextInternalQueryPage(PageCallback callback) override;
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override;
  const torvy::ds::ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  const torvy::ds::ItemQueryRequest& Query() const override { return request_.request(); }
  void GetCachingInfo(CachingInfoCallback callback) override;
  void SetPageSize(int32_t page_size) override;

  int32_t page_size() const { return page_size_; }
  bool finished() const { return finished_; }
  // The list call, for inspection of what the page sends.
  torvy_rest::FilesListMethod* method() const { return method_.get(); }

 private:
  CloudQueryPage(int32_t max_page_size, int32_t requested_page_size, TokenBucket* bucket,
                 CloudItemQueryRequest* request, const ItemFieldSet& requested_fields,
                 std::shared_ptr<torvy_rest::TorvyService> service,
                 std::shared_ptr<AuthCredential> credential,
                 std::shared_ptr<const std::atomic<bool>> stop_flag, Tracer* tracer,
                 MetricsDelegate* metrics, const options::InitializeOptions& options);

  void FetchPage(PageCallback callback);
  // Runs the list call once the rate limiter grants a token, unless the stop flag is set
  // (then "Shutdown called, skipping cloud query." and no callback). The token's
  // continuation holds the page weakly: a page gone by then sends nothing. The
  // completion holds it strongly, and is dropped when the stop flag is set by then.
  void ExecuteMethodWithToken(std::shared_ptr<TraceSpan> span, PageCallback callback);
  void HandleNextPage(HttpRequest* request, std::shared_ptr<TraceSpan> span,
                      PageCallback callback);
  // Converts a successfully answered page into response_.
  void FillPage(const Json::Value& page);
  void FailBeforeSending(const util::Status& status, const PageCallback& callback);
  void Deliver(const PageCallback& callback);

  const int32_t max_page_size_;
  int32_t page_size_;
  std::unique_ptr<torvy_rest::FilesListMethod> method_;
  TokenBucket* const token_bucket_;
  CloudItemQueryRequest request_;
  std::shared_ptr<torvy_rest::TorvyService> service_;
  std::shared_ptr<AuthCredential> credential_;
  std::unique_ptr<torvy::ds::ItemQueryResponse> response_;
  bool finished_ = false;
  const std::shared_ptr<const std::atomic<bool>> stop_flag_;
  Tracer* const tracer_;
  MetricsDelegate* const metrics_delegate_;
  const options::InitializeOptions options_;
};

// The "spaces" value of a request's space specs ("torvy,glimra"); empty when none.
std::string GenerateSpacesStringFromEnum(const torvy::ds::ItemQueryRequest& request);
// The "orderBy" value of a sort spec ("folder,starred desc"); empty for RELEVANCE.
std::string GenerateOrderBy(const torvy::ds::SortSpec& sort_spec);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_CLOUD_QUERY_PAGE_H_
