// The REST store's content uploads: the upload URL and request, the resumable session
// (open, ask its status, send from an offset) and the plain authorized request.
//
// The credential goes only to the configured service: a session URL (from "Location", or
// handed back later by the engine) and the URL of an authorized request must have the
// service's scheme, host and port, else nothing is sent. Lengths are checked before any
// header carries them: an unlimited length is sized through the content source first.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/string_util.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/util/parsed_url.h"
#include "filesync/base/util/url_escape.h"
#include "filesync/cloud/data/data_reader.h"
#include "filesync/cloud/data/staged_body.h"
#include "filesync/cloud/torvy_api/async_data_reader_from_input_stream.h"
#include "filesync/cloud/torvy_api/execute_with_token.h"
#include "filesync/cloud/torvy_api/store_assertion.h"
#include "filesync/cloud/torvy_api/torvy_store_internal.h"
#include "filesync/cloud/torvy_api/torvy_util.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"

namespace vasko {
namespace cloud {

using torvy::ds::ExtendedStatus;
using torvy::ds::MutateItemResponse;

namespace {

// Opens, queries and feeds resumable upload sessions, and sends single authorized requests.
// GetResumableUploadUrl obtains a session URL, which the caller passes to ResumableUpload or,
// after an interruption, to GetResumableUploadStatus to learn where to go on. ResumableUpload
// checks its arguments and fills a PiecedUpload; SendUploadPiece then sends one piece, and its
// completion starts the next at the offset the service confirms. Session calls wait for a token
// from write_bucket_ in ExecuteRequestWithToken, while ExecuteAuthorizedRequest sends at once.
// shutdown_flag_ is tested again when a token arrives, so a waiting request can still be dropped
// unsent.
constexpr char kShutdownText[] = "Shutdown called, cloud operation.";

// std::tolower is undefined for negative values other than EOF, so each byte is passed as an
// unsigned char.
std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "scheme://host:port" of `url`, lower-cased, with the scheme's default port made
// explicit; empty for URLs without a scheme or host, or with user information.
std::string Origin(const std::string& url) {
  const util::ParsedUrl parsed(url);
  const std::string scheme = Lowercase(parsed.scheme());
  std::string authority = Lowercase(parsed.authority());
  // In an authority such as "name@host" the host is the part after the '@', so the text before it
  // could pass for the host at a glance. Such URLs get no origin at all and match nothing.
  if (scheme.empty() || authority.empty() || authority.find('@') != std::string::npos) {
    return std::string();
  }
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  // A colon marks a port only when it stands after the closing bracket of an IPv6 literal. In
  // "[::1]" the last colon lies before ']' and there is no port; in "[::1]:8443" there is one.
  const bool has_port =
      colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  // Lets an https URL on "host" equal one on "host:443". For schemes other than http and https no
  // default is known here, and a bare ":" is added.
  if (!has_port) authority += scheme == "https" ? ":443" : scheme == "http" ? ":80" : ":";
  return scheme + "://" + authority;
}

// The decimal digits after the first '-' of a "Range" value ("bytes=0-99"), as the last
// byte's offset; false for a missing dash, nothing after it, a sign or a blank, trailing
// text, overflow or the largest int64.
bool ParseRangeEnd(const std::string& range, int64_t* last) {
  // For "bytes=0-99" the dash is at index 7 and digits becomes "99". The text before the dash is
  // not looked at.
  const size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  const std::string digits = range.substr(dash + 1);
  // std::from_chars would accept a minus sign, so "bytes=0--5" has to be stopped here. The empty
  // test is needed because std::all_of is true for an empty range.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return false;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  // Both callers add 1 to get the next offset, which would overflow for this value.
  if (value == std::numeric_limits<int64_t>::max()) return false;
  *last = value;
  return true;
}

}  // namespace

// ---- Shared pieces ------------------------------------------------------------------------

std::string TorvyV2CloudStore::UploadUrl(const std::string& item_id, bool resumable) const {
  std::string url;
  if (service_ != nullptr) {
    url = std::string(service_->service_root()) + "upload/" + std::string(service_->service_path());
  }
  url += "files";
  // The id is escaped as one path component, so a '/' inside it adds no path level. An empty id
  // leaves the collection's own URL, the form GetResumableUploadUrl uses for an item that is still
  // to be created.
  if (!item_id.empty()) url += "/" + util::EscapeUrlComponent(item_id);
  url += resumable ? "?uploadType=resumable" : "?uploadType=multipart";
  url += "&supportsTeamTorvys=true&fields=" + RequestedFields();
  return url;
}

std::unique_ptr<HttpRequest> TorvyV2CloudStore::MakeHttpRequestForUpload(
    const std::string& url, const torvy::ds::Item& item, int64_t offset, int64_t length,
    bool resumable, std::unique_ptr<AsyncDataReader> reader) {
  // The two request makers call each other. A resumable request goes to MakeUploadPieceRequest,
  // which calls back with resumable false for the common part and then adds the length and range
  // headers, so the recursion ends after one step.
  if (resumable) {
    // The body runs from `offset` to the end of the content.
    return MakeUploadPieceRequest(url, item, offset, length, offset + length, std::move(reader));
  }
  if (offset < 0) {
    TORVY_STORE_ASSERT_FAILED(metrics_, "MakeHttpRequestForUpload", kTorvyStoreSourceFile,
                              "offset >= 0");
  }
  // service_ must be set by now. ResumableUpload gets here only after IsServiceUrl, which is false
  // without a service.
  std::unique_ptr<HttpRequest> request = service_->transport()->NewHttpRequest("PUT");
  request->set_url(url);
  request->set_credential(credential_.get());
  if (!item.has_mime_type()) {
    TORVY_STORE_ASSERT_FAILED(metrics_, "MakeHttpRequestForUpload", kTorvyStoreSourceFile,
                              "item.has_mime_type()");
  }
  // ResumableUpload has already refused a MIME type with a line break or NUL. A new caller has to
  // do the same before the value becomes a header.
  request->AddHeader("Content-Type", item.mime_type());
  request->set_async_content_source(std::move(reader));
  return request;
}

std::unique_ptr<HttpRequest> TorvyV2CloudStore::MakeUploadPieceRequest(
    const std::string& url, const torvy::ds::Item& item, int64_t offset, int64_t length,
    int64_t total, std::unique_ptr<AsyncDataReader> reader) {
  std::unique_ptr<HttpRequest> request =
      MakeHttpRequestForUpload(url, item, offset, length, false, std::move(reader));
  request->AddHeader("Content-Length", std::to_string(length));
  // A body that is the whole content needs no range. Otherwise the end is inclusive, hence the
  // minus one: offset 100, length 100 and total 250 give "bytes 100-199/250".
  if (offset > 0 || offset + length < total) {
    request->AddHeader("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                            std::to_string(offset + length - 1) + "/" +
                                            std::to_string(total));
  }
  return request;
}

bool TorvyV2CloudStore::IsServiceUrl(const std::string& url) const {
  // Whole origins are compared, not prefixes, so a service on "host" does not match a URL on
  // "host.other". Two unusable URLs would both give an empty origin, and the empty test keeps them
  // from counting as equal.
  if (service_ == nullptr) return false;
  const std::string origin = Origin(url);
  return !origin.empty() && origin == Origin(std::string(service_->service_root()));
}

void TorvyV2CloudStore::ExecuteRequestWithToken(TokenBucket* bucket,
                                                std::unique_ptr<HttpRequest> request,
                                                std::function<void(HttpRequest*)> completion,
                                                std::function<void()> on_token) {
  // Without a bucket the completion runs at once, before this function returns, and with a null
  // request. A completion passed in here must therefore cope with null.
  if (bucket == nullptr) {
    VASKO_LOG_ERROR("Cloud operation before Initialize.");
    completion(nullptr);
    return;
  }
  // A unique_ptr captured directly would make the lambda move-only. The shared holder keeps it
  // copyable, and it frees the request if the token never comes or the store has been shut down.
  auto holder = std::make_shared<std::unique_ptr<HttpRequest>>(std::move(request));
  cloud::ExecuteMethodWithToken<TorvyV2CloudStore>(
      weak_from_this(), bucket, shutdown_flag_, kShutdownText,
      [holder, completion = std::move(completion),
       on_token = std::move(on_token)](std::shared_ptr<TorvyV2CloudStore> self) {
        // A token that comes after Shutdown sends nothing (see ExecuteMethodWithToken).
        if (self->shutdown_flag_->load()) return;
        // Runs after the shutdown test and right before sending, so on_token hears only of
        // requests that do go out.
        if (on_token) on_token();
        // After release no smart pointer owns the request, so DestroyWhenDone has to be set before
        // ExecuteAsync starts it. The pointer a completion receives is on loan and must not be
        // kept.
        HttpRequest* raw = holder->release();
        raw->DestroyWhenDone();
        raw->ExecuteAsync(GuardedCompletion(self->shutdown_flag_, completion));
      });
}

// ---- The resumable session ----------------------------------------------------------------

void TorvyV2CloudStore::GetResumableUploadUrl(const torvy::ds::Item& item,
                                              const MutateItemRequest& mutate_request,
                                              UploadUrlCallback callback) {
  std::shared_ptr<TraceSpan> span;
  if (tracer_ != nullptr) {
    span = tracer_->StartSpan(VASKO_TRACE_SITE("GetResumableUploadUrl"),
                              "Fetch Resumable Upload URL", {{"item_id", item.id()}});
  }
  if (!item.has_mime_type()) {
    TORVY_STORE_ASSERT_FAILED(metrics_, "GetResumableUploadUrl", kTorvyStoreSourceFile,
                              "item.has_mime_type()");
  }
  if (service_ == nullptr) {
    callback(Status::TORVY_CLOUD_STORE_ERROR, std::string());
    return;
  }
  // The MIME type becomes the X-Upload-Content-Type header below. Testing it here covers both ways
  // of building the request and comes before any token is used.
  if (HasLineBreakOrNul(item.mime_type())) {
    VASKO_LOG_ERROR("Refusing a MIME type that holds a line break or NUL.");
    callback(Status::INVALID_ARGUMENT, std::string());
    return;
  }
  std::unique_ptr<HttpRequest> request;
  // An item the service already knows gets a session that replaces its content and sends no
  // metadata, hence the length of 0. A local item does not exist there yet, so its session is
  // opened with the create request from MakeCreateMethod, which carries the id, title and other
  // metadata.
  if (!IsLocalItemId(item.id())) {
    if (item.id().empty()) {
      // The session would replace the content of the whole collection.
      TORVY_STORE_ASSERT_FAILED(metrics_, "GetResumableUploadUrl", kTorvyStoreSourceFile,
                                "!item.id().empty()");
      callback(Status::TORVY_CLOUD_STORE_ERROR, std::string());
      return;
    }
    request = service_->transport()->NewHttpRequest("PUT");
    request->set_url(UploadUrl(item.id(), true));
    request->set_credential(credential_.get());
    request->AddHeader("Content-Length", "0");
  } else {
    // This only reports. MakeCreateMethod makes the same test, and its refusal ends the call a few
    // lines down.
    if (mutate_request.existing_item_id().empty()) {
      TORVY_STORE_ASSERT_FAILED(metrics_, "GetResumableUploadUrl", kTorvyStoreSourceFile,
                                "!mutate_request.existing_item_id().empty()");
    }
    BuiltMethod built = MakeCreateMethod(mutate_request);
    if (built.method == nullptr) {
      callback(built.status, std::string());
      return;
    }
    // The creation's metadata goes to the session's endpoint instead of "files".
    request = built.method.release()->DetachPreparedRequest();
    if (request == nullptr) {
      callback(Status::TORVY_CLOUD_STORE_ERROR, std::string());
      return;
    }
    // Only the destination and the credential are set here; the metadata body is the one
    // MakeCreateMethod prepared. The empty id selects the collection, since the item is still to
    // be created.
    request->set_url(UploadUrl(std::string(), true));
    request->set_credential(credential_.get());
  }
  request->AddHeader("X-Upload-Content-Type", item.mime_type());
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteRequestWithToken(
      write_bucket_.get(), std::move(request),
      [self, span, callback = std::move(callback)](HttpRequest* finished) mutable {
        // OnResumableUploadUrlFetched
        TraceSpan::End(span);
        // finished is null when there was no bucket, so it is classified first and its response is
        // read only after a SUCCESS.
        const ExtendedStatus outcome = ClassifyRequest(finished, self->write_bucket_.get());
        if (outcome.status() != Status::SUCCESS) {
          callback(outcome.status(), std::string());
          return;
        }
        const std::string* location = finished->response()->LookupHeader("Location");
        if (location == nullptr) {
          VASKO_LOG_ERROR("Missing Location header field when fetching resumable upload url");
          callback(Status::TORVY_CLOUD_STORE_ERROR, std::string());
          return;
        }
        // A relative Location is turned down as well, because it has no scheme or host and so no
        // origin.
        if (!self->IsServiceUrl(*location)) {
          VASKO_LOG_ERROR("Refusing a resumable upload url outside the configured service.");
          callback(Status::TORVY_CLOUD_STORE_ERROR, std::string());
          return;
        }
        callback(Status::SUCCESS, *location);
      });
}

// The second callback argument is the offset to go on from: -1 when the upload is complete, 0 when
// nothing has arrived, otherwise the first byte the service lacks. With a status other than
// SUCCESS it is 0 and has no meaning. After shutdown the callback is not run.
void TorvyV2CloudStore::GetResumableUploadStatus(const std::string& upload_url,
                                                 UploadStatusCallback callback) {
  if (shutdown_flag_->load()) {
    VASKO_LOG_INFO("%s", kShutdownText);
    return;
  }
  if (!IsServiceUrl(upload_url)) {
    VASKO_LOG_ERROR("Refusing an upload session url outside the configured service.");
    callback(Status::TORVY_CLOUD_STORE_ERROR, 0);
    return;
  }
  std::unique_ptr<HttpRequest> request = service_->transport()->NewHttpRequest("POST");
  request->set_url(upload_url);
  request->set_credential(credential_.get());
  request->AddHeader("Content-Length", "0");
  // The range names no bytes and no total. Together with the empty body it asks what has arrived
  // without sending content.
  request->AddHeader("Content-Range", "bytes */*");
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteRequestWithToken(
      write_bucket_.get(), std::move(request),
      [self, callback = std::move(callback)](HttpRequest* finished) {
        // OnResumableUploadStatusFetched
        const ExtendedStatus outcome = ClassifyRequest(finished, self->write_bucket_.get());
        if (outcome.status() != Status::SUCCESS) {
          callback(outcome.status(), 0);
          return;
        }
        const int code = finished->response()->http_code();
        // Tested before the Range header, so a finished upload is reported as complete whatever
        // other headers the answer has.
        if (code == 200 || code == 201) {
          callback(Status::SUCCESS, -1);  // the upload is complete
          return;
        }
        const std::string* range = finished->response()->LookupHeader("Range");
        if (range != nullptr) {
          int64_t last = 0;
          if (!ParseRangeEnd(*range, &last)) {
            VASKO_LOG_ERROR("Invalid format of Range header field: %s", range->c_str());
            callback(Status::TORVY_CLOUD_STORE_ERROR, 0);
            return;
          }
          // Range names the last byte held, inclusive: "bytes=0-99" gives last = 99, and the
          // upload goes on from 100.
          callback(Status::SUCCESS, last + 1);
          return;
        }
        // Only a 308 without Range means that nothing has arrived. Another code that was
        // classified as a success but has no Range says nothing about progress and ends as an
        // error below.
        if (code == 308) {
          callback(Status::SUCCESS, 0);  // nothing received yet
          return;
        }
        VASKO_LOG_ERROR("Missing Range header field when fetching resumable upload status");
        callback(Status::TORVY_CLOUD_STORE_ERROR, 0);
      });
}

// One resumable upload sent in pieces of at most upload_piece_bytes_, one after the
// other: each piece's body is staged before its exchange, so a piece bounds the disk and
// memory the upload holds beside the content, and the first bytes leave once the first
// piece was read. Touched by one piece's completion at a time.
struct TorvyV2CloudStore::PiecedUpload {
  std::string url;
  torvy::ds::Item item;
  // The end of the content, not the number of bytes this call sends: an upload of 1000 bytes
  // resumed at 200 has a total of 1000.
  int64_t total = 0;
  ContentInput input = nullptr;
  // Not owned. The source and the input are used anew for each piece, so the caller must keep both
  // valid until the callback has run.
  ContentSource* source = nullptr;
  MutateCallback callback;
  std::shared_ptr<TraceSpan> span;

  void Finish(const MutateItemResponse& response) {
    TraceSpan::End(span);
    // The callback is moved out and cleared before it runs, so what it captured is let go when
    // this returns, even while a completion still holds the upload. It is gone afterwards, so each
    // upload may be finished only once.
    MutateCallback done = std::move(callback);
    callback = nullptr;
    done(response);
  }
  void Fail(Status status, const std::string& text) {
    MutateItemResponse response;
    response.set_status(status);
    response.set_error_message(text);
    Finish(response);
  }
};

void TorvyV2CloudStore::ResumableUpload(const std::string& upload_url, const torvy::ds::Item& item,
                                        int64_t offset, int64_t length, ContentInput input,
                                        ContentSource* source, MutateCallback callback) {
  // Holds the callback by reference and may be used only until the callback is moved into the
  // PiecedUpload below.
  auto refuse = [&callback](Status status, const char* text) {
    MutateItemResponse response;
    response.set_status(status);
    response.set_error_message(text);
    callback(response);
  };
  if (shutdown_flag_->load()) {
    VASKO_LOG_INFO("%s", kShutdownText);
    return;
  }
  if (!IsServiceUrl(upload_url)) {
    VASKO_LOG_ERROR("Refusing an upload session url outside the configured service.");
    refuse(Status::TORVY_CLOUD_STORE_ERROR, "The upload session is not on the service's host.");
    return;
  }
  if (source == nullptr) {
    refuse(Status::INVALID_ARGUMENT, "No content source.");
    return;
  }
  if (offset < 0 || length < 0) {
    // Reported by the reader's construction as the checks "offset >= 0", "length >= 0";
    // no header may carry a negative length.
    TORVY_STORE_ASSERT_FAILED(metrics_, "ResumableUpload", kTorvyStoreSourceFile,
                              offset < 0 ? "offset >= 0" : "length >= 0");
    refuse(Status::INVALID_ARGUMENT, "Negative upload offset or length.");
    return;
  }
  // An unlimited length is replaced with what is left of the content: size 1000 and offset 200
  // give 800. An offset equal to the size is allowed and leaves a length of 0. This must happen
  // before the total is computed, since offset plus the unlimited marker is not a real end.
  if (length == kUnlimitedLength) {
    int64_t size = -1;
    const Status sized = source->GetSize(input, &size);
    if (sized != Status::SUCCESS) {
      refuse(sized, "The content's size is not known.");
      return;
    }
    if (size < offset) {
      refuse(Status::INVALID_ARGUMENT, "The upload offset lies beyond the content.");
      return;
    }
    length = size - offset;
  } else if (offset > std::numeric_limits<int64_t>::max() - length) {
    // The test is written as a subtraction so that it cannot overflow itself, which holds because
    // length is known not to be negative here. It guards the sum offset + length that becomes the
    // total.
    refuse(Status::INVALID_ARGUMENT, "The upload range overflows.");
    return;
  }
  if (HasLineBreakOrNul(item.mime_type())) {
    refuse(Status::INVALID_ARGUMENT, "The MIME type holds a line break or NUL.");
    return;
  }
  auto upload = std::make_shared<PiecedUpload>();
  upload->url = upload_url;
  upload->item = item;
  upload->total = offset + length;
  upload->input = input;
  upload->source = source;
  upload->callback = std::move(callback);
  if (tracer_ != nullptr && tracer_->enabled()) {
    upload->span =
        tracer_->StartSpan(VASKO_TRACE_SITE("ResumableUpload"), "SORVIK_RESUMABLE_UPLOAD", {});
  }
  // The offset moves from piece to piece, so it is an argument and not part of the shared upload.
  SendUploadPiece(std::move(upload), offset);
}

void TorvyV2CloudStore::SendUploadPiece(std::shared_ptr<PiecedUpload> upload, int64_t offset) {
  // With pieces of 100 and a total of 250 the calls cover offsets 0, 100 and 200 with lengths 100,
  // 100 and 50. A follow-up call always has an offset below the total, so only the first piece can
  // be empty, when there is nothing to send.
  const int64_t length = std::min(upload_piece_bytes_, upload->total - offset);
  // Each piece gets its own status and its own reader, which starts at the piece's offset. The
  // completion shares the status, because a failure to read the content may not show in the HTTP
  // answer.
  SharedReadStatus read_status = MakeSharedReadStatus();
  auto reader = std::make_unique<AsyncDataReaderFromInputStream>(
      upload->input, upload->source, metrics_, platform_, read_status, offset, length,
      content_read_executor_);
  std::unique_ptr<HttpRequest> request = MakeUploadPieceRequest(
      upload->url, upload->item, offset, length, upload->total, std::move(reader));
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteRequestWithToken(
      write_bucket_.get(), std::move(request),
      [self, upload, offset, length, read_status](HttpRequest* finished) {
        MutateItemResponse response;
        self->SetMutateStatusFromHttp(finished, &response, self->write_bucket_.get());
        // A failed read outranks the HTTP result, even a success: the service can only judge the
        // bytes it was given, while the read status names the cause.
        const Status read = read_status->load();
        if (read != Status::SUCCESS) {
          response.set_status(read);
          upload->Finish(response);
          return;
        }
        const int code = finished != nullptr ? finished->response()->http_code() : 0;
        // Only a 308 classified as a success leads to another piece. Another success is the final
        // answer, whose body describes the file; a failure is passed on with the status and
        // message set above. The null test for finished is folded into code, which is then 0.
        if (response.status() != Status::SUCCESS || code != 308) {
          if (response.status() == Status::SUCCESS) {
            self->ParseMutateResponse(finished, &response, true);
          }
          upload->Finish(response);
          return;
        }
        // The service holds part of the content: the next piece starts after what it
        // holds, which must lie past this piece's start and not beyond what was sent.
        const std::string* range = finished->response()->LookupHeader("Range");
        // Without a Range header last stays -1 and next becomes 0. That is never past the piece's
        // start, so it ends as "not kept" below, also for a first piece at offset 0.
        int64_t last = -1;
        if (range != nullptr && !ParseRangeEnd(*range, &last)) {
          VASKO_LOG_ERROR("Invalid format of Range header field: %s", range->c_str());
          upload->Fail(Status::TORVY_CLOUD_STORE_ERROR, "The service's Range is malformed.");
          return;
        }
        const int64_t next = last + 1;
        // For the piece 100-199 a next of up to 200 is possible. A higher value would make the
        // following piece skip content that this upload never sent.
        if (next > offset + length) {
          upload->Fail(Status::TORVY_CLOUD_STORE_ERROR,
                       "The service holds more of the upload than was sent.");
          return;
        }
        if (next <= offset || next >= upload->total) {
          // Nothing of this piece was kept, or every byte was sent and the upload is still
          // not complete: the engine asks the session's status and goes on from there.
          upload->Fail(Status::TEMPORARILY_UNAVAILABLE,
                       "The service did not keep the piece of the upload.");
          return;
        }
        // The service may keep just part of a piece. If it answers "bytes=0-149" to the piece
        // 100-199, next is 150 and the content is read again from there. Each round starts at a
        // higher offset than the last, so the chain comes to an end.
        self->SendUploadPiece(upload, next);
      });
}

// ---- The authorized request ---------------------------------------------------------------

void TorvyV2CloudStore::ExecuteAuthorizedRequest(std::string body, const std::string& url,
                                                 const std::string& content_type, int32_t method,
                                                 AuthorizedRequestCallback callback) {
  if (shutdown_flag_->load()) {
    VASKO_LOG_INFO("%s", kShutdownText);
    return;
  }
  if (!IsServiceUrl(url)) {
    VASKO_LOG_ERROR("Refusing an authorized request outside the configured service.");
    callback(Status::TORVY_CLOUD_STORE_ERROR, std::string());
    return;
  }
  if (HasLineBreakOrNul(content_type)) {
    callback(Status::INVALID_ARGUMENT, std::string());
    return;
  }
  // Any other method value is sent as a GET, and the body is then not used.
  const bool post = method == 2;
  std::unique_ptr<HttpRequest> request =
      service_->transport()->NewHttpRequest(post ? "POST" : "GET");
  request->set_url(url);
  request->set_credential(credential_.get());
  if (!content_type.empty()) request->AddHeader("Content-Type", content_type);
  // The function returns before the exchange is over, so the reader has to own the body; a view of
  // the parameter would dangle.
  if (post) request->set_content_reader(MakeOwnedStringReader(std::move(body)));
  HttpRequest* raw = request.release();
  raw->DestroyWhenDone();
  // No token is taken and the outcome is classified without a bucket, so these requests neither
  // wait for the write limiter nor pass it to the classification.
  raw->ExecuteAsync(
      GuardedCompletion(shutdown_flag_, [callback = std::move(callback)](HttpRequest* finished) {
        std::string text;
        // A body that cannot be read is logged but does not decide the status, which comes from
        // the response. The callback gets the text for failed answers too, so the caller can look
        // at the error the service sent.
        if (!finished->response()->BodyToString(&text).ok()) {
          VASKO_LOG_ERROR("Could not read response body");
        }
        const ExtendedStatus outcome = GetErrorComponents(finished->response(), nullptr);
        callback(outcome.status(), text);
      }));
}

}  // namespace cloud
}  // namespace vasko
