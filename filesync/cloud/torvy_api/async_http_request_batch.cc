#include "filesync/cloud/torvy_api/async_http_request_batch.h"

#include <map>
#include <utility>

#include "base/logging.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/cloud/auth/auth_credential.h"
#include "filesync/cloud/data/composite_data_reader.h"
#include "filesync/cloud/data/data_writer.h"
#include "filesync/cloud/torvy_api/batch_response.h"
#include "filesync/cloud/transport/http_transport.h"

namespace vasko {
namespace cloud {

const char kBatchBoundary[] = "===============u93dnx15ro1p==";
const char kUploadPartBoundary[] = "lj12zto05kr2";

namespace {

constexpr char kCrlf[] = "\r\n";
constexpr char kHttpsPrefix[] = "https://";
constexpr size_t kHttpsPrefixLength = sizeof(kHttpsPrefix) - 1;

}  // namespace

// ---------------------------------------------------------------------------------------
// BatchPartRequest

BatchPartRequest::BatchPartRequest(const std::string& method, HttpTransport* transport)
    : HttpRequest(method, transport) {}

void BatchPartRequest::DoExecute(HttpResponse* response) {
  response->state()->set_transport_status(
      util::InternalError("Elements in batch requests should not be executed individually"));
}

// ---------------------------------------------------------------------------------------
// AsyncHttpRequestBatch

std::shared_ptr<AsyncHttpRequestBatch> AsyncHttpRequestBatch::Create(
    Mode mode, const ClientService* service, PlatformDelegate* platform_delegate,
    StopFlag stop_flag, BoundarySuffixSource boundary_suffix) {
  // The constructor is private so that every batch is shared-owned.
  return std::shared_ptr<AsyncHttpRequestBatch>(new AsyncHttpRequestBatch(
      mode, service, platform_delegate, std::move(stop_flag), boundary_suffix));
}

AsyncHttpRequestBatch::AsyncHttpRequestBatch(Mode mode, const ClientService* service,
                                             PlatformDelegate* platform_delegate,
                                             StopFlag stop_flag,
                                             const BoundarySuffixSource& boundary_suffix)
    : mode_(mode), platform_delegate_(platform_delegate), stop_flag_(std::move(stop_flag)) {
  CHECK(service != nullptr);
  url_root_ = std::string(service->service_root());
  if (!url_root_.empty() && url_root_.back() == '/') url_root_.pop_back();
  // The batch always goes over HTTPS: a plain-HTTP root has its scheme replaced, a root
  // without one gets it.
  static constexpr char kHttpPrefix[] = "http://";
  https_root_ = url_root_;
  if (https_root_.compare(0, sizeof(kHttpPrefix) - 1, kHttpPrefix) == 0) {
    https_root_ = kHttpsPrefix + https_root_.substr(sizeof(kHttpPrefix) - 1);
  } else if (https_root_.compare(0, kHttpsPrefixLength, kHttpsPrefix) != 0) {
    https_root_ = kHttpsPrefix + https_root_;
  }
  batch_request_ = service->transport()->NewHttpRequest(mode == kUploadBatch ? kHttpPut : kHttpPost);
  batch_request_->set_url(https_root_ + "/upload/torvy");
  boundary_ = MakeBoundary(kBatchBoundary, boundary_suffix);
  part_boundary_ = MakeBoundary(kUploadPartBoundary, boundary_suffix);
}

AsyncHttpRequestBatch::~AsyncHttpRequestBatch() {
  // A finished batch request may still be returning from the completion that dropped
  // the last share of this batch: it then deletes itself once that returns.
  if (batch_request_->mutable_state()->done()) batch_request_.release()->DestroyWhenDone();
}

std::string AsyncHttpRequestBatch::UploadPartBoundary(size_t index) const {
  return part_boundary_ + "_" + std::to_string(index);
}

BatchPartRequest* AsyncHttpRequestBatch::NewPart(const std::string& method) {
  parts_.push_back(std::make_unique<BatchPartRequest>(method, batch_request_->transport()));
  return parts_.back().get();
}

void AsyncHttpRequestBatch::AddFromClientServiceRequest(
    std::unique_ptr<ClientServiceRequest> method, Callback callback) {
  if (!method) return;
  const std::string remembered_url = method->http_request() ? method->http_request()->url() : "";
  // DetachPreparedRequest deletes the method object.
  std::unique_ptr<HttpRequest> prepared = method.release()->DetachPreparedRequest();
  if (!prepared) return;
  BatchPartRequest* part = NewPart(prepared->method());
  prepared.release()->MoveIntoRequestAndDelete(part);
  if (callback) part->mutable_state()->set_notify_callback(part, std::move(callback));
  if (!remembered_url.empty()) part->set_url(remembered_url);
}

void AsyncHttpRequestBatch::AddHttpRequest(std::unique_ptr<HttpRequest> request,
                                           Callback callback) {
  if (!request) return;
  BatchPartRequest* part = NewPart(request->method());
  request.release()->MoveIntoRequestAndDelete(part);
  if (callback) part->mutable_state()->set_notify_callback(part, std::move(callback));
}

void AsyncHttpRequestBatch::set_url(const std::string& url) { batch_request_->set_url(url); }

void AsyncHttpRequestBatch::ExecuteAsync(Callback callback) {
  CHECK(!executed_) << "A batch is executed once";
  executed_ = true;
  if (mode_ == kMixedBatch) {
    PrepareRequest();
  } else {
    PrepareFinalContentHttpRequest();
  }
  std::shared_ptr<AsyncHttpRequestBatch> self = shared_from_this();
  HttpRequest::DoneCallback completion = [self, callback](HttpRequest*) {
    if (self->Stopped()) return;
    self->ProcessHttpResponse(callback);
  };
  const util::Status prepared = batch_request_->mutable_state()->transport_status();
  if (!prepared.ok()) {
    // Nothing is sent without the body and authorization it was meant to carry; the
    // completion takes the transport-failure path.
    batch_request_->mutable_state()->set_notify_callback(batch_request_.get(),
                                                         std::move(completion));
    batch_request_->MarkNotSent(prepared);
    return;
  }
  batch_request_->ExecuteAsync(std::move(completion));
}

void AsyncHttpRequestBatch::PrepareRequest() {
  // The composite owns the texts made here (and the list); the parts keep their readers.
  auto* owned = new std::vector<DataReader*>;
  std::vector<DataReader*> readers;
  auto add_text = [owned, &readers](std::string text) {
    DataReader* reader = MakeOwnedStringReader(std::move(text)).release();
    owned->push_back(reader);
    readers.push_back(reader);
  };
  const std::string separator = "--" + boundary_ + kCrlf + "Content-Type: application/http" +
                                kCrlf + "Content-Transfer-Encoding: binary" + kCrlf + kCrlf;
  for (const std::unique_ptr<BatchPartRequest>& part : parts_) {
    // A part that cannot be written keeps an empty place, so the answers of the parts
    // after it still line up with their positions.
    add_text(separator);
    if (AuthCredential* credential = part->credential()) {
      const util::Status status = credential->AuthorizeRequest(part.get());
      if (!status.ok()) {
        VASKO_LOG_ERROR("Failed to authorize batched request: %s", status.error_message().c_str());
        part->mutable_state()->set_transport_status(status);
        continue;
      }
    }
    std::string head;
    const util::Status written = WriteRequestHead(*part, MakeStringWriter(&head).get());
    if (!written.ok()) {
      VASKO_LOG_ERROR("Failed to write batched request: %s", written.error_message().c_str());
      part->mutable_state()->set_transport_status(written);
      continue;
    }
    add_text(std::move(head));
    if (DataReader* content = part->content_reader()) readers.push_back(content);
    // The CRLF before the next boundary belongs to the delimiter (RFC 2046): without it
    // a body's last line would run into the boundary and the part would not end there.
    add_text(kCrlf);
  }
  add_text("--" + boundary_ + "--" + kCrlf);
  batch_request_->AddHeader(kContentTypeHeader,
                            std::string(kContentTypeMultipartMixed) + "; boundary=\"" + boundary_ + "\"");
  batch_request_->set_content_reader(MakeCompositeReader(readers, DeleteReadersCallback(owned)));
}

void AsyncHttpRequestBatch::PrepareFinalContentHttpRequest() {
  if (!parts_.empty()) {
    BatchPartRequest* first = parts_.front().get();
    if (AuthCredential* credential = first->credential()) {
      const util::Status status = credential->AuthorizeRequest(first);
      if (!status.ok()) {
        VASKO_LOG_ERROR("Failed to authorize batched request: %s", status.error_message().c_str());
        batch_request_->mutable_state()->set_transport_status(status);
        return;
      }
      if (const std::string* authorization = first->FindHeader(kAuthorizationHeader)) {
        batch_request_->AddHeader(kAuthorizationHeader, *authorization);
      }
    }
  }
  batch_request_->AddHeader(kContentTypeHeader,
                            std::string(kContentTypeMultipartMixed) + "; boundary=\"" + boundary_ + "\"");
  batch_request_->AddHeader("x-zarn-authuser", "0");
  batch_request_->AddHeader("x-zarn-upload-protocol", "batch");

  // Consecutive texts are joined into one piece; the parts' readers and sources are
  // referenced, each content reader through an adapter the composite owns.
  std::vector<AsyncDataReader*> pieces;
  std::vector<std::unique_ptr<AsyncDataReader>> owned;
  std::string text;
  auto add_owned = [&pieces, &owned](std::unique_ptr<AsyncDataReader> piece) {
    pieces.push_back(piece.get());
    owned.push_back(std::move(piece));
  };
  auto flush_text = [&text, &add_owned]() {
    if (text.empty()) return;
    add_owned(std::make_unique<DataReaderAdapter>(MakeOwnedStringReader(std::move(text))));
    text.clear();
  };
  const std::string host = https_root_.compare(0, kHttpsPrefixLength, kHttpsPrefix) == 0
                               ? https_root_.substr(kHttpsPrefixLength)
                               : https_root_;
  for (size_t index = 0; index < parts_.size(); ++index) {
    BatchPartRequest* part = parts_[index].get();
    const std::string inner = UploadPartBoundary(index);
    text += std::string(kCrlf) + "--" + boundary_ + kCrlf + "content-type: application/http" +
            kCrlf + kCrlf;
    if (part->url().compare(0, url_root_.size(), url_root_) == 0) {
      part->set_url(part->url().substr(url_root_.size()));
    }
    const util::Status valid = CheckRequestUrl(part->url());
    if (!valid.ok()) {
      // Written by hand, so checked here: a line break would start a header of its own.
      VASKO_LOG_ERROR("Failed to write batched request: %s", valid.error_message().c_str());
      part->mutable_state()->set_transport_status(valid);
      continue;
    }
    text += part->method() + " " + part->url() + " HTTP/1.1" + kCrlf +
            "content-type: multipart/related; boundary=" + inner + kCrlf + "host: " + host +
            kCrlf + kCrlf;
    text += "--" + inner + kCrlf + "content-type: application/json; charset=UTF-8" + kCrlf + kCrlf;
    if (DataReader* metadata = part->content_reader()) {
      if (metadata->total_length() != 0) {
        flush_text();
        add_owned(std::make_unique<DataReaderAdapter>(metadata));
      } else {
        text += "{}";
      }
    }
    text += std::string(kCrlf) + "--" + inner + kCrlf + "content-transfer-encoding: binary" +
            kCrlf + kCrlf;
    if (AsyncDataReader* media = part->async_content_source()) {
      flush_text();
      pieces.push_back(media);
    }
    text += std::string(kCrlf) + "--" + inner + "--" + kCrlf;
  }
  text += "--" + boundary_ + "--" + kCrlf;
  flush_text();
  batch_request_->set_content_reader(nullptr);
  batch_request_->set_async_content_source(
      std::make_unique<CompositeAsyncDataReader>(std::move(pieces), std::move(owned), stop_flag_));
}

void AsyncHttpRequestBatch::ProcessHttpResponse(const Callback& callback) {
  const util::Status transport = batch_request_->mutable_state()->transport_status();
  if (!transport.ok()) {
    VASKO_LOG_ERROR(
        "Batch request failed due to response transport failure,error code: %d, error message: %s",
        transport.error_code(), transport.error_message().c_str());
    FinishWithFailure(callback);
    return;
  }
  const int batch_code = batch_request_->response()->http_code();
  if (refusal_reaches_parts_ && batch_code >= 400) {
    // The service refused the batch as a whole (a 503, say): every part gets that answer,
    // so that each is classified as the service's failure, not as a lost connection.
    FinishWithBatchAnswer(callback);
    return;
  }
  const std::string* content_type = batch_request_->response()->LookupHeader(kContentTypeHeader);
  if (content_type == nullptr) {
    VASKO_LOG_ERROR("Expected multipart response content type.");
    FinishWithFailure(callback);
    return;
  }
  std::string response_boundary;
  if (!ResponseBoundaryFromContentType(*content_type, &response_boundary)) {
    VASKO_LOG_ERROR("Expected multipart response boundary marker.");
    FinishWithFailure(callback);
    return;
  }
  ResolveResponses(response_boundary);
  HandleAuthError(callback);
}

void AsyncHttpRequestBatch::ResolveResponses(const std::string& response_boundary) {
  std::string body;
  // Read whole under the client's cap on bodies kept in memory.
  const util::Status read = batch_request_->response()->BodyToString(&body);
  if (!read.ok()) {
    VASKO_LOG_ERROR("Responses from server were not as expected: %s", read.error_message().c_str());
    return;
  }
  std::vector<HttpResponse*> responses;
  responses.reserve(parts_.size());
  for (const std::unique_ptr<BatchPartRequest>& part : parts_) responses.push_back(part->response());
  // The batch status is only logged (there); parts without an answer fire "Cleared
  // request" when the batch finishes.
  ::vasko::cloud::ResolveResponses(response_boundary, body, responses);
}

void AsyncHttpRequestBatch::HandleAuthError(const Callback& callback) {
  BatchPartRequest* unauthorized = nullptr;
  for (const std::unique_ptr<BatchPartRequest>& part : parts_) {
    if (part->response()->http_code() == 401) {
      unauthorized = part.get();
      break;
    }
  }
  if (unauthorized == nullptr) {
    FinishNormally(callback);
    return;
  }
  AuthCredential* credential = unauthorized->credential();
  if (credential == nullptr) {
    VASKO_LOG_ERROR("Missing credential on individual request.");
    FinishNormally(callback);
    return;
  }
  // One refresh for the whole batch, however many parts were answered 401.
  std::shared_ptr<AsyncHttpRequestBatch> self = shared_from_this();
  credential->RefreshAsync([self, callback](const util::Status& status) {
    if (self->Stopped()) return;
    self->OnCredentialRefreshed(callback, status);
  });
}

void AsyncHttpRequestBatch::OnCredentialRefreshed(const Callback& callback,
                                                  const util::Status& status) {
  if (!status.ok()) {
    VASKO_LOG_ERROR("Failed to refresh credential, error code: %d, error message: %s",
                    status.error_code(), status.error_message().c_str());
  }
  const int32_t code = status.error_code();
  if (code != util::error::PERMISSION_DENIED && code != util::error::INVALID_ARGUMENT) {
    // The caller retries these parts as server failures; the notice lets the app
    // replace its token.
    for (const std::unique_ptr<BatchPartRequest>& part : parts_) {
      if (part->response()->http_code() == 401) part->mutable_state()->set_http_code(500);
    }
    std::map<std::string, std::string> headers;
    for (const auto& header : batch_request_->response()->headers()) headers.insert(header);
    VASKO_LOG_INFO("Notifying client of invalid credentials in batch response.");
    if (platform_delegate_ != nullptr) {
      platform_delegate_->NotifyInvalidCredentialInBatchResponse(headers);
    }
  }
  FinishNormally(callback);
}

void AsyncHttpRequestBatch::FinishWithBatchAnswer(const Callback& callback) {
  HttpResponse* batch = batch_request_->response();
  std::string body;
  if (!batch->BodyToString(&body).ok()) body.clear();
  for (const std::unique_ptr<BatchPartRequest>& part : parts_) {
    HttpResponse* response = part->response();
    if (!response->transport_status().ok()) continue;  // never written into the batch
    for (const auto& [name, value] : batch->headers()) response->AddHeader(name, value);
    response->set_body_writer(MakeStringWriter());
    response->body_writer()->WriteString(body);
    response->set_body_reader(response->body_writer()->ToReader());
    response->state()->set_http_code(batch->http_code());
  }
  FinishNormally(callback);
}

void AsyncHttpRequestBatch::FinishWithFailure(const Callback& callback) {
  for (const std::unique_ptr<BatchPartRequest>& part : parts_) part->Clear();
  if (callback) callback(batch_request_.get());
}

void AsyncHttpRequestBatch::FinishNormally(const Callback& callback) {
  for (const std::unique_ptr<BatchPartRequest>& part : parts_) part->ApplyFinalTransition();
  // A part that fired is only reset; one that never got an answer fires now.
  for (const std::unique_ptr<BatchPartRequest>& part : parts_) part->Clear();
  if (callback) callback(batch_request_.get());
}

}  // namespace cloud
}  // namespace vasko
