// MediaUploader: prepares and runs the request of an API method that creates or updates
// a file together with its content. From the JSON metadata, the content reader and its
// content type it chooses a metadata-only request, a "media" upload of the content alone
// or a "multipart" upload of both in one LF-delimited multipart/related body, points the
// request at the matching URL and sets its Content-Type and body.
//
// An uploader belongs to one method object, which outlives the request's execution (the
// body reads the metadata text the uploader keeps). One thread at a time.
#ifndef FILESYNC_CLOUD_SERVICE_MEDIA_UPLOADER_H_
#define FILESYNC_CLOUD_SERVICE_MEDIA_UPLOADER_H_

#include <functional>
#include <memory>
#include <string>

#include "filesync/base/util/status.h"
#include "filesync/cloud/data/data_reader.h"
#include "filesync/cloud/data/jsoncpp_data.h"
#include "filesync/cloud/service/multipart_boundary.h"
#include "filesync/cloud/transport/http_request.h"

namespace vasko {
namespace cloud {

struct MediaUploadSpec {
  const char* protocol;       // "simple" or "resumable"
  const char* path_template;  // URI template path of the upload endpoint
  bool multipart_supported;
};

// The storage service's upload endpoints.
extern const MediaUploadSpec kSimpleInsertUploadSpec;
extern const MediaUploadSpec kResumableInsertUploadSpec;
extern const MediaUploadSpec kSimpleUpdateUploadSpec;
extern const MediaUploadSpec kResumableUpdateUploadSpec;
extern const MediaUploadSpec kSimpleRealtimeUploadSpec;
extern const MediaUploadSpec kResumableRealtimeUploadSpec;

// The fixed part of every upload body's boundary.
extern const char kMediaUploadBoundary[];

class MediaUploader {
 public:
  // Expands a URI template into a URL (the method object's BuildUrl).
  using UrlBuilder = std::function<util::Status(const std::string& url_template, std::string* url)>;

  // `spec` outlives the uploader and must not be null. `boundary_suffix` defaults to
  // RandomBoundarySuffix.
  MediaUploader(const MediaUploadSpec* spec, const std::string& service_root,
                const std::string& metadata_path,
                BoundarySuffixSource boundary_suffix = BoundarySuffixSource());
  ~MediaUploader();
  MediaUploader(const MediaUploader&) = delete;
  MediaUploader& operator=(const MediaUploader&) = delete;

  // Serializes `metadata` as the JSON metadata part.
  util::Status set_metadata(const JsonCppData& metadata);
  // The content to upload and its type; the reader may be null.
  void set_media_content_reader(const std::string& content_type, std::unique_ptr<DataReader> reader);

  // Points `request` at the upload URL and sets its Content-Type and body. `url_builder`
  // may be empty; the template is then the URL.
  util::Status BuildRequest(HttpRequest* request, const UrlBuilder& url_builder);
  // Runs the built request; without a successful BuildRequest the request is marked not
  // sent with INTERNAL "Uploader was not prepared".
  util::Status Upload(HttpRequest* request);
  void UploadAsync(HttpRequest* request, HttpRequest::DoneCallback callback);

  const std::string& boundary() const { return boundary_; }
  const std::string& metadata() const { return metadata_; }
  bool built() const { return built_; }

 private:
  bool CheckBuilt(HttpRequest* request);
  std::unique_ptr<DataReader> MakeMultipartBody();

  const MediaUploadSpec* spec_;
  std::string boundary_;
  std::string service_root_;
  std::string metadata_path_;
  std::string metadata_;
  std::string metadata_content_type_;
  std::unique_ptr<DataReader> media_content_reader_;
  std::string media_content_type_;
  bool built_ = false;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_SERVICE_MEDIA_UPLOADER_H_
