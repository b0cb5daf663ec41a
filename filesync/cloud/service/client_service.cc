/*
 * Turns a service's root, path and URI template into HTTP requests and runs them, blocking or
 * asynchronously. The service owns the transport; a request object takes its HTTP request from it
 * and owns that until it is destroyed or detached. Execution first builds the URL, directly or
 * through the uploader, and then sends. A request created during shutdown holds no HTTP request,
 * which the entry points check. Some paths end in "delete this", so callers must know which calls
 * use up the object.
 */
#include "filesync/cloud/service/client_service.h"

#include <utility>

#include "base/logging.h"
#include "filesync/cloud/auth/auth_credential.h"

namespace vasko {
namespace cloud {

ClientService::ClientService(const std::string& root_url, const std::string& service_path,
                             std::unique_ptr<HttpTransport> transport)
    : transport_(std::move(transport)) {
  SetServiceUrl(root_url, service_path);
}

ClientService::~ClientService() = default;

// Leaves exactly one slash between the parts, whatever the callers pass: "root//" and "/v2/" give
// "root/v2/", with root_length_ 5, counting that slash.
void ClientService::SetServiceUrl(const std::string& root_url, const std::string& service_path) {
  size_t root_end = root_url.size();
  while (root_end > 0 && root_url[root_end - 1] == '/') --root_end;
  size_t path_start = 0;
  while (path_start < service_path.size() && service_path[path_start] == '/') ++path_start;
  url_.assign(root_url, 0, root_end);
  url_ += '/';
  root_length_ = url_.size();
  url_.append(service_path, path_start, std::string::npos);
}

ClientServiceRequest::ClientServiceRequest(const ClientService* service, AuthCredential* credential,
                                           const std::string& method,
                                           const std::string& uri_template) {
  // Leaves http_request_ null; the execute and prepare methods then report CANCELLED.
  if (service->in_shutdown()) return;
  uri_template_ = service->service_url() + uri_template;
  http_request_ = service->transport()->NewHttpRequest(method);
  http_request_->set_credential(credential);
  // The unique_ptr here owns the HTTP request, so it must not delete itself when done.
  http_request_->mutable_options()->destroy_when_done = false;
}

// The uploader goes first, so it never outlives the request it was given.
ClientServiceRequest::~ClientServiceRequest() {
  uploader_.reset();
  http_request_.reset();
}

void ClientServiceRequest::set_media_uploader(std::unique_ptr<MediaUploader> uploader) {
  uploader_ = std::move(uploader);
}

// Before completion this only sets a flag. ExecuteAsync reads that flag on entry, so call this
// before it. Once the request is done, the object is deleted at once and must not be touched
// again.
void ClientServiceRequest::DestroyWhenDone() {
  if (!http_request_ || !http_request_->mutable_state()->done()) {
    destroy_when_done_ = true;
    return;
  }
  http_request_.release()->DestroyWhenDone();
  delete this;
}

// Deletes this object on both paths, so the caller keeps only the result. Null means shutdown; a
// failed preparation still returns the request, with the error in its transport status.
std::unique_ptr<HttpRequest> ClientServiceRequest::DetachPreparedRequest() {
  if (!http_request_) {
    delete this;
    return nullptr;
  }
  util::Status status = PrepareHttpRequest();
  if (!status.ok()) {
    LOG(WARNING) << "Error preparing request: " << status.ToString();
    http_request_->mutable_state()->set_transport_status(status);
  }
  // Moved out before the delete, because the destructor would otherwise free it.
  std::unique_ptr<HttpRequest> request = std::move(http_request_);
  delete this;
  return request;
}

util::Status ClientServiceRequest::ParseResponse(HttpResponse* response, JsonCppData* data) {
  // Cleared first, so an early error return leaves no data from a previous parse.
  data->Clear();
  util::Status status = response->status();
  if (!status.ok()) return status;
  if (response->body_reader() == nullptr) {
    return util::Status(util::error::INTERNAL, "Response has no body to parse.");
  }
  return data->LoadFromJsonReader(response->body_reader());
}

util::Status ClientServiceRequest::PrepareHttpRequest() {
  if (!http_request_) return util::Status(util::error::CANCELLED, "shutdown");
  std::string url;
  util::Status status = BuildUrl(uri_template_, &url);
  // Set even if expansion failed, so callers must check the returned status before sending.
  http_request_->set_url(url);
  VLOG(1) << "Prepared url:" << RedactUrlSecrets(url);
  http_request_->transport()->ExtendRequest(http_request_.get());
  return status;
}

util::Status ClientServiceRequest::BuildUrl(const std::string& url_template, std::string* target) {
  util::Status expanded = util::UriTemplate::Expand(
      url_template,
      [this](const std::string& name, const util::UriTemplateConfig& config, std::string* out) {
        util::Status status = AppendVariable(name, config, out);
        if (!status.ok()) VLOG(1) << "Failed appending variable_name='" << name << "'";
        return status;
      },
      target);
  util::Status parameters = AppendOptionalQueryParameters(target);
  // The expansion error wins over a parameter error.
  return expanded.ok() ? parameters : expanded;
}

util::Status ClientServiceRequest::AppendVariable(const std::string& variable_name,
                                                  const util::UriTemplateConfig& /*config*/,
                                                  std::string* /*target*/) {
  // A method class with variables must override this; refusing keeps the process alive.
  LOG(ERROR) << "Either override AppendVariable or PrepareHttpRequest";
  return util::Status(util::error::UNIMPLEMENTED,
                      "No expansion for variable '" + variable_name + "'");
}

util::Status ClientServiceRequest::AppendOptionalQueryParameters(std::string* target) {
  if (!use_media_download_) return util::Status();
  // Adds alt=media once: "f" becomes "f?alt=media" and "f?x=1" becomes "f?x=1&alt=media".
  const size_t query = target->find('?');
  if (query == std::string::npos) {
    *target += "?alt=media";
    return util::Status();
  }
  bool found = false;
  for (size_t at = target->find("alt=", query); at != std::string::npos;
       at = target->find("alt=", at + 1)) {
    // The search starts at the '?', so index at - 1 exists. The check skips longer names: in
    // "?salt=1" the match follows an 's', so alt is still appended.
    const char before = (*target)[at - 1];
    if (before != '?' && before != '&') continue;
    found = true;
    const std::string_view value = std::string_view(*target).substr(at + 4);
    // The value must end at the string's end or at '&', so "mediax" does not match. Another value
    // is logged and left as it is.
    const bool media = value == "media" || value.substr(0, 6) == "media&";
    if (!media) {
      LOG(WARNING) << "alt parameter was already specified in url=" << RedactUrlSecrets(*target)
                   << " which is inconsistent with 'media' for media-download";
    }
  }
  if (!found) *target += "&alt=media";
  return util::Status();
}

// The closure captures this, so the uploader may call it only while this object lives. It gives
// upload URLs the same variable expansion and query parameters.
MediaUploader::UrlBuilder ClientServiceRequest::MakeUrlBuilder() {
  return [this](const std::string& url_template, std::string* url) {
    return BuildUrl(url_template, url);
  };
}

util::Status ClientServiceRequest::Execute() {
  if (!http_request_) return util::Status(util::error::CANCELLED, "shutdown");
  if (uploader_) return ExecuteWithUploader();
  util::Status status = PrepareHttpRequest();
  if (!status.ok()) {
    http_request_->MarkNotSent(status);
    return status;
  }
  // Kept in a local because the object may be deleted before the return.
  util::Status result = http_request_->Execute();
  if (destroy_when_done_) {
    VLOG(1) << "Auto-destroying " << this;
    delete this;
  }
  return result;
}

util::Status ClientServiceRequest::ExecuteWithUploader() {
  if (!http_request_) return util::Status(util::error::CANCELLED, "shutdown");
  util::Status status = uploader_->BuildRequest(http_request_.get(), MakeUrlBuilder());
  if (!status.ok()) {
    http_request_->MarkNotSent(status);
    return status;
  }
  util::Status result = uploader_->Upload(http_request_.get());
  if (destroy_when_done_) {
    VLOG(1) << "Auto-destroying " << this;
    delete this;
  }
  return result;
}

void ClientServiceRequest::ExecuteAsync(Callback callback) {
  if (destroy_when_done_) {
    VLOG(1) << "Will intercept request callback to auto-delete";
    // Wraps the caller's callback so that it runs while both objects still exist. The HTTP request
    // is released before the delete, since the destructor would otherwise free it inside its own
    // callback.
    callback = [this, callback = std::move(callback)](HttpRequest* request) {
      if (callback) callback(request);
      VLOG(1) << "Auto-deleting request because it is done.";
      // The request is done: it deletes itself now, or once its exchange unwinds.
      if (http_request_) http_request_.release()->DestroyWhenDone();
      delete this;
    };
  }
  // With the flag set, this callback is the wrapper, so it also deletes this object.
  if (!http_request_) {
    if (callback) callback(nullptr);
    return;
  }
  HttpRequest* request = http_request_.get();
  // Stored before the URL is built, so it is in place when a failed build marks the request not
  // sent.
  if (callback) request->mutable_state()->set_notify_callback(request, std::move(callback));
  util::Status status = uploader_ ? uploader_->BuildRequest(request, MakeUrlBuilder())
                                  : PrepareHttpRequest();
  if (!status.ok()) {
    request->MarkNotSent(status);
    return;
  }
  // The callback is already stored, hence the null arguments. It may delete this object, so no
  // member is read after these calls.
  if (uploader_) {
    uploader_->UploadAsync(request, nullptr);
  } else {
    request->ExecuteAsync(nullptr);
  }
}

}  // namespace cloud
}  // namespace vasko
