// The REST store's byte downloads: ranges of an item's content (of one revision or the
// current one), with one recovery of a refused range through another revision of the
// same size, and thumbnails. Both are bare GETs whose body goes to a ChunkWriter.
//
// A range goes in pieces of at most kMaxDownloadPieceBytes, each a GET with its own
// Range; the next is asked for only once every chunk of the one before reached the chunk
// callback and it took them, so that whatever a transport writes ahead of the caller, what
// waits never passes one piece. Each piece takes its own read token. A short partial
// answer goes on from where it ended; a 200 (the range ignored) carries the rest at once.
// A refused range (416) goes on in another revision of the same size from the offset
// reached, and the later pieces ask for that revision. One done per download.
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

struct TorvyV2CloudStore::PieceDownload {
  DownloadParameters parameters;  // the whole range, and the caller's chunk callback
  std::string revision_id;        // the revision the next piece asks for
  int64_t expected_size = 0;
  int64_t next_offset = 0;  // the first byte not yet passed on
  int64_t end = 0;          // the range's last byte
  bool recovered = false;   // a refused range went on in another revision once
  StatusCallback done;
};

void TorvyV2CloudStore::DownloadContent(const std::string& item_id, const std::string& revision_id,
                                        int64_t offset, int64_t length, int64_t expected_size,
                                        bool request_flag, Executor* executor,
                                        ChunkCallback on_chunk, StatusCallback done) {
  if (offset < 0 || length < 1 || offset > std::numeric_limits<int64_t>::max() - (length - 1)) {
    VASKO_LOG_ERROR("Refusing the download range offset %lld, length %lld.",
                    static_cast<long long>(offset), static_cast<long long>(length));
    done(Status::INVALID_ARGUMENT);
    return;
  }
  auto download = std::make_shared<PieceDownload>();
  download->parameters.item_id = item_id;
  download->parameters.offset = offset;
  download->parameters.length = length;
  download->parameters.request_flag = request_flag;
  download->parameters.executor = executor;
  download->parameters.on_chunk = std::move(on_chunk);
  download->parameters.start_micros = std::make_shared<std::atomic<int64_t>>(0);
  download->revision_id = revision_id;
  download->expected_size = expected_size;
  download->next_offset = offset;
  // The last byte's position: offset + length may not fit in 64 bits.
  download->end = offset + (length - 1);
  download->done = std::move(done);
  DownloadNextPiece(download);
}

void TorvyV2CloudStore::DownloadNextPiece(const std::shared_ptr<PieceDownload>& download) {
  if (shutdown_flag_->load()) return;
  DownloadParameters piece = download->parameters;
  piece.offset = download->next_offset;
  const int64_t rest = download->end - download->next_offset + 1;
  piece.length = std::min(rest, download_piece_bytes_);
  piece.whole_answer_length = rest;
  piece.whole_answer = std::make_shared<std::atomic<bool>>(false);
  // Counts what the caller took, so that the next piece starts where this one ended.
  auto delivered = std::make_shared<int64_t>(0);
  piece.on_chunk = [delivered, on_chunk = download->parameters.on_chunk](ByteBuffer chunk) {
    const int64_t size = chunk.size();
    const Status status = on_chunk ? on_chunk(std::move(chunk)) : Status::SUCCESS;
    if (status == Status::SUCCESS) *delivered += size;
    return status;
  };
  std::weak_ptr<TorvyV2CloudStore> weak = weak_from_this();
  const int64_t length = piece.length;
  DownloadContentInternal(
      piece, download->revision_id,
      [weak, download, length, delivered, whole = piece.whole_answer](Status status) {
        std::shared_ptr<TorvyV2CloudStore> self = weak.lock();
        if (self == nullptr) {
          // No store to ask for the rest: a download that still has some is cut short.
          const bool last = whole->load() || download->end - download->next_offset < length;
          download->done(status == Status::SUCCESS && !last ? Status::CANCELLED : status);
          return;
        }
        self->OnPieceDownloaded(download, length, *delivered, whole->load(), status);
      });
}

void TorvyV2CloudStore::OnPieceDownloaded(const std::shared_ptr<PieceDownload>& download,
                                          int64_t length, int64_t delivered, bool whole_answer,
                                          Status status) {
  if (status == Status::UNAVAILABLE_RANGE && !download->recovered) {
    download->recovered = true;
    // The bytes passed on stay passed on: the other revision goes on from where this
    // one ended.
    download->next_offset += delivered;
    std::weak_ptr<TorvyV2CloudStore> weak = weak_from_this();
    FindRecoveryRevision(download->parameters.item_id, download->revision_id,
                         download->expected_size,
                         [weak, download](Status found, const std::string& revision) {
                           std::shared_ptr<TorvyV2CloudStore> self = weak.lock();
                           if (found != Status::SUCCESS || self == nullptr) {
                             download->done(found != Status::SUCCESS ? found : Status::CANCELLED);
                             return;
                           }
                           download->revision_id = revision;
                           self->DownloadNextPiece(download);
                         });
    return;
  }
  const int64_t rest = download->end - download->next_offset + 1;
  // A range of one piece ends with its answer, as one request does; so does a 200, which
  // carried what it had of the rest.
  if (status != Status::SUCCESS || rest <= length || whole_answer) {
    download->done(status);
    return;
  }
  if (delivered < 1) {
    // A short partial answer goes on from where it ended; one that carried nothing would
    // be asked again for ever.
    VASKO_LOG_ERROR("A download piece at offset %lld brought no bytes.",
                    static_cast<long long>(download->next_offset));
    download->done(Status::TORVY_CLOUD_STORE_ERROR);
    return;
  }
  download->next_offset += delivered;
  if (download->next_offset > download->end) {
    download->done(Status::SUCCESS);
    return;
  }
  DownloadNextPiece(download);
}

void TorvyV2CloudStore::FindRecoveryRevision(
    const std::string& item_id, const std::string& revision_id, int64_t expected_size,
    std::function<void(Status, const std::string&)> found) {
  metrics_->ReportUnavailableRange();
  const std::string key = revision_id + ":" + std::to_string(expected_size);
  auto known = range_recovery_revisions_.find(key);
  if (known != range_recovery_revisions_.end()) {
    found(Status::SUCCESS, known->second);
    return;
  }
  torvy::ds::ListRevisionsRequest request;
  request.set_item_id(item_id);
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ListRevisions(request, [self, revision_id, expected_size, key,
                          found](const torvy::ds::ListRevisionsResponse& response) {
    if (response.status() != Status::SUCCESS) {
      found(response.status(), std::string());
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
      found(Status::SUCCESS, revision->id());
      return;
    }
    found(Status::UNAVAILABLE_RANGE, std::string());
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
  // The pieces of one download share the clock: the first byte is reported once.
  std::shared_ptr<std::atomic<int64_t>> start_micros =
      parameters.start_micros != nullptr ? parameters.start_micros
                                         : std::make_shared<std::atomic<int64_t>>(0);
  MetricsDelegate* metrics = metrics_;
  const Clock* clock = clock_;
  // Only bytes of the requested range go on, whatever the answer's form. The screen runs
  // where the body is written, while the response can be read; the caller's chunk
  // callback runs on the caller's executor.
  auto window = std::make_shared<DownloadWindow>(parameters.offset, parameters.length,
                                                 parameters.whole_answer_length);
  const HttpResponse* response = request->response();
  ChunkWriter::ResponseCheck check = [start_micros, metrics, clock, window, response,
                                      whole_answer = parameters.whole_answer] {
    int64_t started = start_micros->load();
    if (started >= 1 && start_micros->compare_exchange_strong(started, -1)) {
      metrics->ReportTimeToFirstByte(clock->MonotonicNanos() / 1000 - started);
    }
    const Status decision = window->Check(*response);
    if (whole_answer != nullptr && decision == Status::SUCCESS && response->http_code() == 200) {
      whole_answer->store(true);
    }
    return decision;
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
  // Each request of the download restarts the clock until the first byte was reported.
  auto record_start = [start_micros, clock] {
    const int64_t now = std::max<int64_t>(1, clock->MonotonicNanos() / 1000);
    int64_t started = start_micros->load();
    while (started >= 0 && !start_micros->compare_exchange_weak(started, now)) {
    }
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
