// ClientService and ClientServiceRequest: the REST API layer above the request layer.
//
// A ClientService names one REST API (its root URL, service path and batch path) and owns
// the transport that creates every request of that API. Each API method is a class
// derived from ClientServiceRequest: it turns its URI template and parameters into a
// prepared HttpRequest, runs it synchronously or asynchronously (through a MediaUploader
// for methods that upload content) and offers ParseResponse to read the JSON answer into
// a data object.
//
// A service outlives its method objects. A method object is built, configured and
// executed once by one thread; DestroyWhenDone, destroy_when_done or
// DetachPreparedRequest hand its lifetime to the execution.
#ifndef FILESYNC_CLOUD_SERVICE_CLIENT_SERVICE_H_
#define FILESYNC_CLOUD_SERVICE_CLIENT_SERVICE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "filesync/base/util/status.h"
#include "filesync/base/util/uri_template.h"
#include "filesync/cloud/data/jsoncpp_data.h"
#include "filesync/cloud/service/media_uploader.h"
#include "filesync/cloud/transport/http_request.h"
#include "filesync/cloud/transport/http_transport.h"

namespace vasko {
namespace cloud {

class AuthCredential;

class ClientService {
 public:
  ClientService(const std::string& root_url, const std::string& service_path,
                std::unique_ptr<HttpTransport> transport);
  virtual ~ClientService();
  ClientService(const ClientService&) = delete;
  ClientService& operator=(const ClientService&) = delete;

  // The URL becomes `root_url` and `service_path` with exactly one "/" between them.
  void SetServiceUrl(const std::string& root_url, const std::string& service_path);

  const std::string& service_url() const { return url_; }
  // The root with exactly one trailing "/".
  std::string_view service_root() const { return std::string_view(url_).substr(0, root_length_); }
  // The service path without a leading "/".
  std::string_view service_path() const { return std::string_view(url_).substr(root_length_); }
  std::string_view batch_path() const { return batch_path_; }
  void set_batch_path(std::string_view path) { batch_path_ = path; }
  HttpTransport* transport() const { return transport_.get(); }
  bool in_shutdown() const { return in_shutdown_; }

 private:
  std::string url_;
  size_t root_length_ = 0;
  std::string_view batch_path_;
  std::unique_ptr<HttpTransport> transport_;
  bool in_shutdown_ = false;
};

class ClientServiceRequest {
 public:
  using Callback = std::function<void(HttpRequest*)>;

  // `uri_template` is relative to the service's URL.
  ClientServiceRequest(const ClientService* service, AuthCredential* credential,
                       const std::string& method, const std::string& uri_template);
  virtual ~ClientServiceRequest();
  ClientServiceRequest(const ClientServiceRequest&) = delete;
  ClientServiceRequest& operator=(const ClientServiceRequest&) = delete;

  virtual util::Status Execute();
  // `callback` receives the finished request, or null when there is none (shutdown).
  virtual void ExecuteAsync(Callback callback);
  virtual util::Status PrepareHttpRequest();
  // Expands `url_template` onto `*target`, then appends the optional parameters.
  virtual util::Status BuildUrl(const std::string& url_template, std::string* target);
  virtual util::Status AppendVariable(const std::string& variable_name,
                                      const util::UriTemplateConfig& config, std::string* target);
  // Here only the media-download rule; method classes append their parameters first.
  virtual util::Status AppendOptionalQueryParameters(std::string* target);
  virtual util::Status ExecuteWithUploader();

  // Hands this object to the execution: deleted now when its request is done, else once
  // its execution ends.
  void DestroyWhenDone();
  // Prepares the request and returns it, deleting this object. A preparation failure is
  // recorded as the request's transport status. Null when there is no request.
  std::unique_ptr<HttpRequest> DetachPreparedRequest();

  // Clears `data`, then loads it from the response body when the exchange succeeded.
  static util::Status ParseResponse(HttpResponse* response, JsonCppData* data);

  HttpRequest* http_request() const { return http_request_.get(); }
  const std::string& uri_template() const { return uri_template_; }
  MediaUploader* media_uploader() const { return uploader_.get(); }
  void set_media_uploader(std::unique_ptr<MediaUploader> uploader);
  bool use_media_download() const { return use_media_download_; }
  void set_use_media_download(bool use) { use_media_download_ = use; }
  bool destroy_when_done() const { return destroy_when_done_; }

 private:
  MediaUploader::UrlBuilder MakeUrlBuilder();

  std::unique_ptr<HttpRequest> http_request_;
  bool destroy_when_done_ = false;
  bool use_media_download_ = false;
  std::string uri_template_;
  std::unique_ptr<MediaUploader> uploader_;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_SERVICE_CLIENT_SERVICE_H_
