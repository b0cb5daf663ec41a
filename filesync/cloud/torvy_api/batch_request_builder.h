// BatchRequestBuilder: collects the cloud store's requests (method objects or plain
// HTTP requests, each with its completion callback) and executes them as one multipart
// batch (async_http_request_batch.h). Execute picks the flavour: an upload batch as soon
// as one request carries an asynchronous content source, else a mixed batch posted to
// the configured environment's API host.
//
// The builder keeps the batch of its last Execute. A batch still in flight when the
// builder executes again or is destroyed lives on until its completion has run.
//
// Used from the cloud store's thread only.
#ifndef FILESYNC_CLOUD_TORVY_API_BATCH_REQUEST_BUILDER_H_
#define FILESYNC_CLOUD_TORVY_API_BATCH_REQUEST_BUILDER_H_

#include <memory>
#include <vector>

#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/common/url_util.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/service/client_service.h"
#include "filesync/cloud/service/multipart_boundary.h"
#include "filesync/cloud/torvy_api/async_http_request_batch.h"
#include "vasko/client/torvy_api/options_portable.pb.h"

namespace vasko {
namespace cloud {

class BatchRequestBuilder {
 public:
  using Callback = AsyncHttpRequestBatch::Callback;

  // Copies `options` and `endpoints`; `service` must outlive every Execute call;
  // `platform_delegate` may be null; `stop_flag` may be null (never stopped).
  // `boundary_suffix` defaults to RandomBoundarySuffix.
  BatchRequestBuilder(const torvy_api::TorvyOptions& options, const ClientService* service,
                      PlatformDelegate* platform_delegate, StopFlag stop_flag,
                      const ServiceEndpoints& endpoints = ServiceEndpoints::Placeholders(),
                      BoundarySuffixSource boundary_suffix = BoundarySuffixSource());
  ~BatchRequestBuilder();
  BatchRequestBuilder(const BatchRequestBuilder&) = delete;
  BatchRequestBuilder& operator=(const BatchRequestBuilder&) = delete;

  // Appends a method object, or a request, with its callback (which may be empty).
  void AddRequest(std::unique_ptr<ClientServiceRequest> method, Callback callback);
  void AddHttpRequest(std::unique_ptr<HttpRequest> request, Callback callback);

  // Moves every pending entry into a new batch and runs it; `callback` receives the
  // batch request after every part's callback has fired. The builder is empty after.
  void Execute(Callback callback);

  size_t pending_count() const { return pending_.size(); }
  // Applied to the batches Execute makes (see AsyncHttpRequestBatch).
  void set_refusal_reaches_parts(bool reaches) { refusal_reaches_parts_ = reaches; }
  // The batch of the last Execute, or null.
  AsyncHttpRequestBatch* batch() const { return batch_.get(); }

 private:
  // Holds exactly one of a method object and a request.
  struct Entry {
    Entry() = default;
    Entry(Entry&&) = default;
    Entry& operator=(Entry&&) = default;
    ~Entry();
    bool HasAsyncContentSource() const;

    std::unique_ptr<ClientServiceRequest> method;
    std::unique_ptr<HttpRequest> request;
    Callback callback;
  };

  bool refusal_reaches_parts_ = false;
  const torvy_api::TorvyOptions options_;
  const ServiceEndpoints endpoints_;
  const ClientService* const service_;
  PlatformDelegate* const platform_delegate_;
  const StopFlag stop_flag_;
  const BoundarySuffixSource boundary_suffix_;
  std::vector<Entry> pending_;
  std::shared_ptr<AsyncHttpRequestBatch> batch_;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_BATCH_REQUEST_BUILDER_H_
