#include "filesync/cloud/service/media_uploader.h"

#include <sstream>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "filesync/base/util/parsed_url.h"
#include "filesync/cloud/data/composite_data_reader.h"

namespace vasko {
namespace cloud {

const MediaUploadSpec kSimpleInsertUploadSpec = {"simple", "/upload/torvy/v2internal/files", true};
const MediaUploadSpec kResumableInsertUploadSpec = {
    "resumable", "/resumable/upload/torvy/v2internal/files", true};
const MediaUploadSpec kSimpleUpdateUploadSpec = {
    "simple", "/upload/torvy/v2internal/files/{fileId}", true};
const MediaUploadSpec kResumableUpdateUploadSpec = {
    "resumable", "/resumable/upload/torvy/v2internal/files/{fileId}", true};
const MediaUploadSpec kSimpleRealtimeUploadSpec = {
    "simple", "/upload/torvy/v2internal/files/{fileId}/realtime", true};
const MediaUploadSpec kResumableRealtimeUploadSpec = {
    "resumable", "/resumable/upload/torvy/v2internal/files/{fileId}/realtime", true};

const char kMediaUploadBoundary[] = "_-zarnexapis_client_part";

MediaUploader::MediaUploader(const MediaUploadSpec* spec, const std::string& service_root,
                             const std::string& metadata_path,
                             BoundarySuffixSource boundary_suffix)
    : spec_(spec),
      boundary_(MakeBoundary(kMediaUploadBoundary, boundary_suffix)),
      service_root_(service_root),
      metadata_path_(metadata_path) {
  CHECK(spec != nullptr);
}

MediaUploader::~MediaUploader() = default;

util::Status MediaUploader::set_metadata(const JsonCppData& metadata) {
  built_ = false;
  std::ostringstream stream;
  util::Status status = metadata.StoreToJsonStream(&stream);
  if (!status.ok()) return status;
  metadata_ = stream.str();
  metadata_content_type_ = "application/json";
  return util::Status();
}

void MediaUploader::set_media_content_reader(const std::string& content_type,
                                             std::unique_ptr<DataReader> reader) {
  built_ = false;
  media_content_type_ = content_type;
  media_content_reader_ = std::move(reader);
}

std::unique_ptr<DataReader> MediaUploader::MakeMultipartBody() {
  std::string head = "--" + boundary_ + "\n";
  if (!metadata_content_type_.empty()) {
    head += "Content-Type: " + metadata_content_type_ + "\n\n";
  }
  head += metadata_ + "\n--" + boundary_ + "\n";
  if (!media_content_type_.empty()) head += "Content-Type: " + media_content_type_ + "\n\n";
  if (!media_content_reader_) media_content_reader_ = MakeOwnedStringReader(std::string());

  // The composite owns its three parts and deletes them (and the list) with itself.
  auto* parts = new std::vector<DataReader*>;
  parts->push_back(MakeOwnedStringReader(std::move(head)).release());
  parts->push_back(media_content_reader_.release());
  parts->push_back(MakeOwnedStringReader("\n--" + boundary_ + "--\n").release());
  const std::vector<DataReader*> readers = *parts;
  return std::make_unique<CompositeDataReader>(readers, DeleteReadersCallback(parts));
}

util::Status MediaUploader::BuildRequest(HttpRequest* request, const UrlBuilder& url_builder) {
  if (built_) {
    LOG(ERROR) << "BuildRequest already called";
    return util::Status(util::error::INTERNAL, "BuildRequest already called");
  }
  enum class Kind { kMetadataOnly, kMediaBody, kMultipart };
  Kind kind;
  std::string upload_type;
  if (!media_content_reader_ && media_content_type_.empty()) {
    if (metadata_.empty()) {
      LOG(ERROR) << "Neither content nor metadata provided";
      return util::Status(util::error::INVALID_ARGUMENT, "Neither content nor metadata provided");
    }
    kind = Kind::kMetadataOnly;
  } else if (metadata_.empty()) {
    kind = Kind::kMediaBody;
    const bool untyped_and_empty =
        media_content_type_.empty() &&
        (!media_content_reader_ || media_content_reader_->total_length() == 0);
    if (!untyped_and_empty) upload_type = "media";
  } else if (spec_->multipart_supported) {
    kind = Kind::kMultipart;
    upload_type = "multipart";
  } else if (media_content_reader_ && !media_content_reader_->ok()) {
    return util::Status(util::error::DATA_LOSS, "Error reading media content");
  } else if (media_content_reader_ && !media_content_reader_->done()) {
    return util::Status(util::error::UNIMPLEMENTED, "Media spec does not support multipart uploads");
  } else {
    kind = Kind::kMetadataOnly;
  }

  // The URL comes first so that a failing expansion leaves the uploader as it was.
  const std::string url_template =
      upload_type.empty() ? util::JoinUrlPath(service_root_, metadata_path_)
                          : util::JoinUrlPath(service_root_, spec_->path_template) +
                                "?uploadType=" + upload_type;
  std::string url;
  if (url_builder) {
    util::Status status = url_builder(url_template, &url);
    if (!status.ok()) return status;
  } else {
    url = url_template;
  }

  std::string content_type;
  std::unique_ptr<DataReader> body;
  switch (kind) {
    case Kind::kMetadataOnly:
      body = MakeMemoryReader(metadata_.data(), static_cast<int64_t>(metadata_.size()));
      content_type = metadata_content_type_;
      break;
    case Kind::kMediaBody:
      body = std::move(media_content_reader_);
      content_type = media_content_type_;
      break;
    case Kind::kMultipart:
      body = MakeMultipartBody();
      content_type = "multipart/related; boundary=" + boundary_;
      break;
  }
  request->set_url(url);
  // Content without a type and without bytes goes without the header.
  if (!content_type.empty()) request->AddHeader("Content-Type", content_type);
  request->set_content_reader(std::move(body));
  built_ = true;
  return util::Status();
}

bool MediaUploader::CheckBuilt(HttpRequest* request) {
  if (built_) return true;
  util::Status status(util::error::INTERNAL, "Uploader was not prepared");
  LOG(ERROR) << status.ToString();
  request->MarkNotSent(status);
  return false;
}

util::Status MediaUploader::Upload(HttpRequest* request) {
  if (!CheckBuilt(request)) return request->mutable_state()->status();
  return request->Execute();
}

void MediaUploader::UploadAsync(HttpRequest* request, HttpRequest::DoneCallback callback) {
  if (!CheckBuilt(request)) {
    // The request is done: a callback registered here fires now, as one registered on
    // the request's state already has.
    if (callback) callback(request);
    return;
  }
  request->ExecuteAsync(std::move(callback));
}

}  // namespace cloud
}  // namespace vasko
