// The REST store's byte downloads: ranges of an item's content (of one revision or the
// current one), with one recovery of a refused range through another revision of the
// same size, and thumbnails. Both are bare GETs whose body goes to a ChunkWriter.
//
// Checked before anything is sent: a range needs offset >= 0, length >= 1 and an end
// that fits in 64 bits. Checked as the answer arrives: only bytes of the requested range
// reach the chunk callback (DownloadWindow: a 206 must start at the offset, a 200's
// leading bytes are skipped). Ids are percent-encoded in the URL, so that an id can change
// neither the path nor the parameters. A failure log carries no
// secret: Authorization and Cookie values and the trace parameters are hidden, and the
// error body is cut.
#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/url_util.h"
#include "filesync/base/util/url_escape.h"
#include "filesync/cloud/data/data_reader.h"
#include "filesync/cloud/torvy_api/download_window.h"
#include "filesync/cloud/torvy_api/execute_with_token.h"
#include "filesync/cloud/torvy_api/store_assertion.h"
#include "filesync/cloud/torvy_api/torvy_store_internal.h"
#include "filesync/cloud/torvy_api/torvy_util.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace cloud {

namespace {

// The most error-body bytes a failure log shows.
constexpr size_t kLoggedErrorBodyBytes = 1024;
// What the consistency check compares of the two bodies.
constexpr size_t kComparedBodyBytes = 256;

// The request headers, one "name:value\n" a line, secrets hidden.
std::string HeaderLines(const HttpRequest& request) {
  std::string lines;
  for (const auto& [name, value] : request.headers()) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool secret = lower == "authorization" || lower == "cookie";
    lines += name + ":" + (secret ? std::string("<redacted>") : value) + "\n";
  }
  return lines;
}

// `on_chunk` until `stop_flag` is set; from then on every chunk is refused, so that none
// reaches the caller after Shutdown, also one queued on its executor before. A null
// `on_chunk` takes every chunk.
CloudStore::ChunkCallback GuardedChunks(ReadOnlyStopFlag stop_flag,
                                        CloudStore::ChunkCallback on_chunk) {
  return [stop_flag = std::move(stop_flag), on_chunk = std::move(on_chunk)](ByteBuffer chunk) {
    if (stop_flag->load()) return Status::CANCELLED;
    return on_chunk ? on_chunk(std::move(chunk)) : Status::SUCCESS;
  };
}

}  // namespace

std::string RedactLoggedUrl(const std::string& url) {
  return RedactUrlParameters(url, {"oauth_token=", "key=", "trace=", "trace.deb="});
}

void TorvyV2CloudStore::DownloadContent(const std::string& item_id, const std::string& revision_id,
                                        int64_t offset, int64_t length, int64_t expected_size,
                                        bool request_flag, Executor* executor,
                                        ChunkCallback on_chunk, StatusCallback done) {
  DownloadParameters parameters;
  parameters.item_id = item_id;
  parameters.offset = offset;
  parameters.length = length;
  parameters.request_flag = request_flag;
  parameters.executor = executor;
  parameters.on_chunk = std::move(on_chunk);
  std::weak_ptr<TorvyV2CloudStore> weak = weak_from_this();
  StatusCallback recovering = [weak, parameters, revision_id, expected_size, done](Status status) {
    std::shared_ptr<TorvyV2CloudStore> self = weak.lock();
    if (status != Status::UNAVAILABLE_RANGE || self == nullptr) {
      done(status);
      return;
    }
    self->RecoverRange(parameters, revision_id, expected_size, done);
  };
  DownloadContentInternal(parameters, revision_id, std::move(recovering));
}

void TorvyV2CloudStore::RecoverRange(const DownloadParameters& parameters,
                                     const std::string& revision_id, int64_t expected_size,
                                     StatusCallback done) {
  metrics_->ReportUnavailableRange();
  const std::string key = revision_id + ":" + std::to_string(expected_size);
  auto known = range_recovery_revisions_.find(key);
  if (known != range_recovery_revisions_.end()) {
    DownloadContentInternal(parameters, known->second, std::move(done));
    return;
  }
  torvy::ds::ListRevisionsRequest request;
  request.set_item_id(parameters.item_id);
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ListRevisions(request, [self, parameters, revision_id, expected_size, key,
                          done](const torvy::ds::ListRevisionsResponse& response) {
    if (response.status() != Status::SUCCESS) {
      done(response.status());
      return;
    }
    std::vector<const torvy::ds::Revision*> revisions;
    for (const torvy::ds::Revision& revision : response.revision()) revisions.push_back(&revision);
    std::stable_sort(revisions.begin(), revisions.end(),
                     [](const torvy::ds::Revision* a, const torvy::ds::Revision* b) {
                       return a->modified_date_millis() > b->modified_date_millis();
                     });
    for (const torvy::ds::Revision* revision : revisions) {
      // Revisions carry no checksum: one of the same size is taken for the same content.
      if (revision->id() == revision_id || !revision->has_file_size() ||
          revision->file_size() != expected_size) {
        continue;
      }
      self->range_recovery_revisions_[key] = revision->id();
      self->DownloadContentInternal(parameters, revision->id(), done);
      return;
    }
    done(Status::UNAVAILABLE_RANGE);
  });
}

void TorvyV2CloudStore::DownloadContentInternal(const DownloadParameters& parameters,
                                                const std::string& revision_id,
                                                StatusCallback done) {
  if (parameters.offset < 0 || parameters.length < 1 ||
      parameters.offset > std::numeric_limits<int64_t>::max() - (parameters.length - 1)) {
    VASKO_LOG_ERROR("Refusing the download range offset %lld, length %lld.",
                    static_cast<long long>(parameters.offset),
                    static_cast<long long>(parameters.length));
    done(Status::INVALID_ARGUMENT);
    return;
  }
  if (service_ == nullptr || parameters.item_id.empty()) {
    done(Status::TORVY_CLOUD_STORE_ERROR);
    return;
  }
  std::unique_ptr<HttpRequest> request = service_->transport()->NewHttpRequest("GET");
  std::string url = std::string(service_->service_root()) + std::string(service_->service_path()) +
                    "files/" + util::EscapeUrlComponent(parameters.item_id) + "?alt=media";
  if (!revision_id.empty()) url += "&revisionId=" + util::EscapeUrlComponent(revision_id);
  request->set_url(url);
  request->mutable_options()->reserved_2 = parameters.request_flag ? 0 : 1;
  request->set_credential(credential_.get());
  request->AddHeader("Range", "bytes=" + std::to_string(parameters.offset) + "-" +
                                  std::to_string(parameters.offset + parameters.length - 1));
  // The start time: set when the token has come and the request goes out (the limiter's
  // wait is not the service's), -1 once the first chunk is reported.
  auto start_micros = std::make_shared<std::atomic<int64_t>>(0);
  MetricsDelegate* metrics = metrics_;
  const Clock* clock = clock_;
  // Only bytes of the requested range go on, whatever the answer's form. The screen runs
  // where the body is written, while the response can be read; the caller's chunk
  // callback runs on the caller's executor.
  auto window = std::make_shared<DownloadWindow>(parameters.offset, parameters.length);
  const HttpResponse* response = request->response();
  ChunkWriter::ResponseCheck check = [start_micros, metrics, clock, window, response] {
    int64_t started = start_micros->load();
    if (started >= 1 && start_micros->compare_exchange_strong(started, -1)) {
      metrics->ReportTimeToFirstByte(clock->MonotonicNanos() / 1000 - started);
    }
    return window->Check(*response);
  };
  ChunkWriter::ChunkCut cut = [window](const uint8_t* bytes, int64_t count) {
    return window->Cut(bytes, count);
  };
  auto writer = std::make_unique<ChunkWriter>(GuardedChunks(shutdown_flag_, parameters.on_chunk),
                                              parameters.executor, request.get(),
                                              std::move(check), std::move(cut), spill_dir_);
  ChunkWriter* raw_writer = writer.get();
  request->response()->set_body_writer(std::move(writer));
  std::shared_ptr<TraceSpan> span;
  if (tracer_ != nullptr && tracer_->enabled()) {
    span = tracer_->StartSpan(VASKO_TRACE_SITE("DownloadContentInternal"), "Download Range",
                              {{"offset", std::to_string(parameters.offset)},
                               {"length", std::to_string(parameters.length)},
                               {"revision_id", revision_id}});
  }
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  auto record_start = [start_micros, clock] {
    start_micros->store(std::max<int64_t>(1, clock->MonotonicNanos() / 1000));
  };
  ExecuteRequestWithToken(read_bucket_.get(), std::move(request),
                          [self, span, raw_writer, window,
                           done = std::move(done)](HttpRequest* finished) mutable {
                            // A partial answer without body bytes is checked all the same.
                            if (finished != nullptr && !window->checked() &&
                                finished->response()->http_code() == 206 &&
                                window->Check(*finished->response()) != Status::SUCCESS) {
                              TraceSpan::End(span);
                              done(Status::TORVY_CLOUD_STORE_ERROR);
                              return;
                            }
                            self->OnContentChunkDownloaded(done, span, self->read_bucket_.get(),
                                                           raw_writer, finished);
                          },
                          std::move(record_start));
}

void TorvyV2CloudStore::DownloadThumbnail(const std::string& item_id, ChunkCallback on_chunk,
                                          StatusCallback done) {
  UrlContext context;
  context.options = torvy_options_;
  context.endpoints = endpoints_;
  const std::string url = BuildItemUrl(context, item_id, false, kThumbnailItemUrl);
  if (url.empty() || service_ == nullptr) {
    // A local id names no thumbnail on the service.
    VASKO_LOG_ERROR("No thumbnail URL for this item.");
    done(Status::INVALID_ARGUMENT);
    return;
  }
  std::unique_ptr<HttpRequest> request = service_->transport()->NewHttpRequest("GET");
  request->set_url(url);
  request->mutable_options()->reserved_2 = 0;
  request->set_credential(credential_.get());
  // No range was asked for: only a 200 carries the image. A body that comes with another
  // success code (201, 204, 206, 308) is refused before any byte reaches the caller. The
  // chunks reach the caller on the task executor, where the caller runs.
  const HttpResponse* response = request->response();
  ChunkWriter::ResponseCheck check = [response] {
    if (response->http_code() != 200) {
      VASKO_LOG_ERROR("Refusing a thumbnail answer with HTTP code %d and a body.",
                      response->http_code());
      return Status::TORVY_CLOUD_STORE_ERROR;
    }
    return Status::SUCCESS;
  };
  auto writer = std::make_unique<ChunkWriter>(GuardedChunks(shutdown_flag_, std::move(on_chunk)),
                                              task_executor_.get(), request.get(),
                                              std::move(check), nullptr, spill_dir_);
  ChunkWriter* raw_writer = writer.get();
  request->response()->set_body_writer(std::move(writer));
  std::shared_ptr<TraceSpan> span;
  if (tracer_ != nullptr && tracer_->enabled()) {
    span = tracer_->StartSpan(VASKO_TRACE_SITE("DownloadThumbnail"), "Download Thumbnail",
                              {{"item", item_id}});
  }
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteRequestWithToken(thumbnail_bucket_.get(), std::move(request),
                          [self, span, raw_writer, done = std::move(done)](HttpRequest* finished) {
                            self->OnContentChunkDownloaded(
                                done, span, self->thumbnail_bucket_.get(), raw_writer, finished);
                          });
}

void TorvyV2CloudStore::OnContentChunkDownloaded(const StatusCallback& done,
                                                 std::shared_ptr<TraceSpan> span,
                                                 TokenBucket* bucket, ChunkWriter* writer,
                                                 HttpRequest* request) {
  TraceSpan::End(span);
  if (request == nullptr || writer == nullptr) {
    done(Status::TORVY_CLOUD_STORE_ERROR);
    return;
  }
  // Body bytes the transport disowned (see HttpResponse::transport_status) were not the
  // answer's content, whatever the chunk callback answered: the caller must drop them.
  const bool disowned =
      request->response()->transport_status().error_code() == util::error::DATA_LOSS;
  if (disowned) {
    VASKO_LOG_ERROR("Download answer not usable: %s",
                    request->response()->transport_status().error_message().c_str());
  }
  const Status outcome = disowned ? Status::TORVY_CLOUD_STORE_ERROR
                         : writer->write_status() != Status::SUCCESS
                             ? writer->write_status()
                             : DownloadHttpOutcome(bucket, *writer, request);
  // The done callback follows the last chunk, where the chunks go; a chunk callback that
  // refuses a chunk still waiting there decides the outcome, unless the bytes were
  // disowned. It is not called once the store is shut down by then: the guard of the
  // request's completion was read before the chunks went on.
  writer->RunAfterChunks(
      [done, outcome, disowned, stop_flag = shutdown_flag_](Status write_status) {
        if (stop_flag->load()) return;
        done(write_status != Status::SUCCESS && !disowned ? write_status : outcome);
      });
}

Status TorvyV2CloudStore::DownloadHttpOutcome(TokenBucket* bucket, const ChunkWriter& writer,
                                              HttpRequest* request) {
  HttpResponse* response = request->response();
  const std::string error_body = writer.error_body();
  if (response->body_reader() == nullptr && !error_body.empty()) {
    response->set_body_reader(MakeOwnedStringReader(error_body));
  }
  const torvy::ds::ExtendedStatus outcome = GetErrorComponents(response, bucket);
  if (outcome.status() == Status::SUCCESS) return Status::SUCCESS;
  if (response->http_code() >= 1) metrics_->ReportDownloadHttpError(response->http_code());
  VASKO_LOG_ERROR(
      "Failed to download content (%s) from %s\n request-headers = %s\n%s",
      vasko::Status_Name(outcome.status()).c_str(), RedactLoggedUrl(request->url()).c_str(),
      HeaderLines(*request).c_str(),
      error_body.empty() ? "(no error body)" : error_body.substr(0, kLoggedErrorBodyBytes).c_str());
  if (response->body_reader() == nullptr) {
    if (!error_body.empty()) {
      VASKO_LOG_ERROR("ChunkWriter error body is non-empty but response has no body reader.");
      TORVY_STORE_ASSERT_FAILED(metrics_, "OnContentChunkDownloaded", kTorvyStoreSourceFile,
                                "false");
    }
  } else {
    std::string body;
    response->BodyToString(&body);
    body = body.substr(0, kComparedBodyBytes);
    if (body != error_body.substr(0, kComparedBodyBytes)) {
      VASKO_LOG_ERROR(
          "ChunkWriter error body does not match response body string.\n"
          "Response body string: %s",
          body.c_str());
    }
  }
  return outcome.status();
}

}  // namespace cloud
}  // namespace vasko
