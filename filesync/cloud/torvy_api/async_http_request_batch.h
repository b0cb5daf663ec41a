// AsyncHttpRequestBatch: several API requests sent to the storage service in one HTTP
// exchange, each request one part of a multipart body, the answer one HTTP response per
// part. BatchPartRequest is one such part: a request that is never sent by itself.
//
// Two flavours: a mixed batch ("multipart/mixed" of "application/http" parts, posted to
// the API host's "/batch") and an upload batch (PUT to the service root's
// "/upload/torvy" under the upload protocol "batch"; each part's body is a
// "multipart/related" document of its JSON metadata and its media). The batch authorizes
// the parts, writes them into one body, sends one request, splits the answer into the
// parts' responses, refreshes a credential once when a part was answered 401, fires
// every part's completion callback in part order and then the batch's own.
//
// The outer boundary and the upload parts' inner boundaries are fixed texts followed by
// 128 random bits (multipart_boundary.h), so that no content can end a part early.
//
// A batch is always owned through a shared pointer (Create): each pending completion
// holds a share, so a batch lives until its completion has run even when its owner has
// dropped it. Each completion also holds a share of the cloud store's stop flag and does
// nothing once it is set: no part callback and no batch callback fires.
//
// Built, filled and executed on the cloud store's thread. The answer is handled on the
// thread that delivers the batch request's completion or the credential's refresh
// completion; the batch takes no lock and relies on that single completion chain.
#ifndef FILESYNC_CLOUD_TORVY_API_ASYNC_HTTP_REQUEST_BATCH_H_
#define FILESYNC_CLOUD_TORVY_API_ASYNC_HTTP_REQUEST_BATCH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/util/status.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/service/client_service.h"
#include "filesync/cloud/service/multipart_boundary.h"
#include "filesync/cloud/transport/http_request.h"

namespace vasko {
namespace cloud {

// The fixed text of every batch body's outer boundary.
extern const char kBatchBoundary[];
// The fixed text of the inner boundaries of an upload batch's parts.
extern const char kUploadPartBoundary[];

class BatchPartRequest : public HttpRequest {
 public:
  BatchPartRequest(const std::string& method, HttpTransport* transport);

  // A part is never sent by itself: stores INTERNAL "Elements in batch requests should
  // not be executed individually" as the transport status.
  void DoExecute(HttpResponse* response) override;

  // Applies the final transition for the response the batch wrote: fires the completion
  // callback when the part has a response or a failed transport status.
  void ApplyFinalTransition() { FinalTransition(); }
};

class AsyncHttpRequestBatch : public std::enable_shared_from_this<AsyncHttpRequestBatch> {
 public:
  enum Mode : int32_t { kMixedBatch = 0, kUploadBatch = 1 };
  using Callback = std::function<void(HttpRequest*)>;

  // `service` must outlive the batch's construction and gives its root and transport;
  // `platform_delegate` (may be null) is told about invalid credentials; `stop_flag` may
  // be null (never stopped). `boundary_suffix` defaults to RandomBoundarySuffix.
  static std::shared_ptr<AsyncHttpRequestBatch> Create(
      Mode mode, const ClientService* service, PlatformDelegate* platform_delegate,
      StopFlag stop_flag, BoundarySuffixSource boundary_suffix = BoundarySuffixSource());
  ~AsyncHttpRequestBatch();
  AsyncHttpRequestBatch(const AsyncHttpRequestBatch&) = delete;
  AsyncHttpRequestBatch& operator=(const AsyncHttpRequestBatch&) = delete;

  // Turns the method object into a new part (it is prepared and deleted); a method
  // object without a request adds nothing. `callback` may be empty.
  void AddFromClientServiceRequest(std::unique_ptr<ClientServiceRequest> method,
                                   Callback callback);
  // Moves the request's contents into a new part and deletes it.
  void AddHttpRequest(std::unique_ptr<HttpRequest> request, Callback callback);
  // Replaces the batch request's URL.
  void set_url(const std::string& url);
  // When set, a batch the service answers with an HTTP error (4xx, 5xx) gives that answer
  // (code, headers, body) to every part, so each is classified as the service's answer;
  // otherwise every part is cleared ("Cleared request"), as for any failed batch.
  void set_refusal_reaches_parts(bool reaches) { refusal_reaches_parts_ = reaches; }
  // Writes the body and sends the batch request; `callback` (may be empty) receives the
  // batch request once every part's callback has fired. Called once.
  void ExecuteAsync(Callback callback);

  Mode mode() const { return mode_; }
  const std::string& url_root() const { return url_root_; }
  const std::string& https_root() const { return https_root_; }
  const std::string& boundary() const { return boundary_; }
  // The inner boundary of upload part `index`.
  std::string UploadPartBoundary(size_t index) const;
  HttpRequest* batch_request() const { return batch_request_.get(); }
  size_t part_count() const { return parts_.size(); }
  BatchPartRequest* part(size_t index) const { return parts_[index].get(); }

 private:
  AsyncHttpRequestBatch(Mode mode, const ClientService* service,
                        PlatformDelegate* platform_delegate, StopFlag stop_flag,
                        const BoundarySuffixSource& boundary_suffix);

  BatchPartRequest* NewPart(const std::string& method);
  bool Stopped() const { return stop_flag_ && stop_flag_->load(); }

  // The body writers of the two flavours.
  void PrepareRequest();
  void PrepareFinalContentHttpRequest();
  // The steps of the answer.
  void ProcessHttpResponse(const Callback& callback);
  void ResolveResponses(const std::string& response_boundary);
  void HandleAuthError(const Callback& callback);
  void OnCredentialRefreshed(const Callback& callback, const util::Status& status);
  // Clears every part (each fires "Cleared request"), then calls the batch callback.
  void FinishWithFailure(const Callback& callback);
  // The batch was answered with an HTTP error: gives every part that answer (code,
  // headers, body), then finishes normally.
  void FinishWithBatchAnswer(const Callback& callback);
  // Fires the answered parts in order, clears every part, then calls the batch callback.
  void FinishNormally(const Callback& callback);

  const Mode mode_;
  std::string url_root_;
  std::string https_root_;
  std::unique_ptr<HttpRequest> batch_request_;
  std::string boundary_;
  std::string part_boundary_;
  std::vector<std::unique_ptr<BatchPartRequest>> parts_;
  PlatformDelegate* const platform_delegate_;
  const StopFlag stop_flag_;
  bool refusal_reaches_parts_ = false;
  bool executed_ = false;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_ASYNC_HTTP_REQUEST_BATCH_H_
