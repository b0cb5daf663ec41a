#include "filesync/cloud/torvy_api/batch_request_builder.h"

#include <utility>

namespace vasko {
namespace cloud {

BatchRequestBuilder::Entry::~Entry() {
  // An entry never executed is deleted outright (the unique pointers); one whose object
  // is still in flight is handed to its execution instead.
  if (request && request->busy()) request.release()->DestroyWhenDone();
  if (method && method->http_request() && method->http_request()->busy()) {
    method.release()->DestroyWhenDone();
  }
}

bool BatchRequestBuilder::Entry::HasAsyncContentSource() const {
  const HttpRequest* held = request ? request.get() : method ? method->http_request() : nullptr;
  return held != nullptr && held->async_content_source() != nullptr;
}

BatchRequestBuilder::BatchRequestBuilder(const torvy_api::TorvyOptions& options,
                                         const ClientService* service,
                                         PlatformDelegate* platform_delegate, StopFlag stop_flag,
                                         const ServiceEndpoints& endpoints,
                                         BoundarySuffixSource boundary_suffix)
    : options_(options),
      endpoints_(endpoints),
      service_(service),
      platform_delegate_(platform_delegate),
      stop_flag_(std::move(stop_flag)),
      boundary_suffix_(std::move(boundary_suffix)) {}

BatchRequestBuilder::~BatchRequestBuilder() = default;

void BatchRequestBuilder::AddRequest(std::unique_ptr<ClientServiceRequest> method,
                                     Callback callback) {
  Entry entry;
  entry.method = std::move(method);
  entry.callback = std::move(callback);
  pending_.push_back(std::move(entry));
}

void BatchRequestBuilder::AddHttpRequest(std::unique_ptr<HttpRequest> request, Callback callback) {
  Entry entry;
  entry.request = std::move(request);
  entry.callback = std::move(callback);
  pending_.push_back(std::move(entry));
}

void BatchRequestBuilder::Execute(Callback callback) {
  AsyncHttpRequestBatch::Mode mode = AsyncHttpRequestBatch::kMixedBatch;
  for (const Entry& entry : pending_) {
    if (entry.HasAsyncContentSource()) mode = AsyncHttpRequestBatch::kUploadBatch;
  }
  std::vector<Entry> entries = std::move(pending_);
  pending_.clear();
  // A batch still in flight keeps itself alive through its completion.
  batch_ = AsyncHttpRequestBatch::Create(mode, service_, platform_delegate_, stop_flag_,
                                         boundary_suffix_);
  batch_->set_refusal_reaches_parts(refusal_reaches_parts_);
  for (Entry& entry : entries) {
    if (entry.method) {
      batch_->AddFromClientServiceRequest(std::move(entry.method), std::move(entry.callback));
    } else {
      batch_->AddHttpRequest(std::move(entry.request), std::move(entry.callback));
    }
  }
  if (mode == AsyncHttpRequestBatch::kMixedBatch) {
    batch_->set_url(GetItemUrl(UrlContext{options_, endpoints_}, nullptr, kBatchUrl));
  }
  // The builder's share may go while the batch runs (a callback that executes again).
  std::shared_ptr<AsyncHttpRequestBatch> batch = batch_;
  batch->ExecuteAsync(std::move(callback));
}

}  // namespace cloud
}  // namespace vasko
