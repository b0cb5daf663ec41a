// The REST cloud store's test fixture: the store over the storage stand-in on loopback
// TLS, a manual task executor with a fake clock, recorded metrics and captured logs, and
// the helpers that script answers and read requests back. Test-only.
#ifndef FILESYNC_CLOUD_TESTS_CLOUD_STORE_TEST_FIXTURE_H_
#define FILESYNC_CLOUD_TESTS_CLOUD_STORE_TEST_FIXTURE_H_

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/request_support.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace store_testing {

using testing::ReceivedRequest;
using testing::ScriptedAnswer;
using torvy::ds::ItemQueryResponse;
using torvy::ds::ListChangesRequest;

class RecordingMetrics : public MetricsDelegate {
 public:
  void ReportAssertionFailure(const TraceSite& location) override {
    assertions.push_back(location.function);
  }
  void ReportComponentCreated(const TraceSite& location) override {
    created.push_back(location.function);
  }
  void ReportFailedStatus(torvy::ds::Status status) override { failed_statuses.push_back(status); }
  void ReportTimeToFirstByte(int64_t micros) override { first_byte_micros.push_back(micros); }
  void ReportDownloadHttpError(int32_t code) override { download_errors.push_back(code); }
  void ReportUnavailableRange() override { ++unavailable_ranges; }
  std::vector<int64_t> first_byte_micros;
  std::vector<int32_t> download_errors;
  int unavailable_ranges = 0;
  std::vector<std::string> assertions;
  std::vector<std::string> created;
  std::vector<torvy::ds::Status> failed_statuses;
};

inline ScriptedAnswer Json(const std::string& body, int status = 200) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.reason = status == 200 ? "OK" : "Error";
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = body;
  return answer;
}

// One multipart batch answer holding `parts` in order.
inline ScriptedAnswer Batch(std::vector<ScriptedAnswer> parts) {
  ScriptedAnswer answer;
  answer.as_batch = true;
  answer.batch = std::move(parts);
  return answer;
}

inline std::string ChangesBody(int first_id, int count, const std::string& token) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i > 0) items += ",";
    items += "{\"kind\":\"change\",\"id\":\"" + std::to_string(first_id + i) +
             "\",\"fileId\":\"f" + std::to_string(first_id + i) + "\",\"deleted\":true}";
  }
  std::string page = "{\"largestChangeId\":\"" + std::to_string(first_id + count) +
                     "\",\"items\":[" + items + "]";
  if (!token.empty()) page += ",\"nextPageToken\":\"" + token + "\"";
  return page + "}";
}

class TorvyV2CloudStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = CapturingLogSink::Install();
    std::string error;
    server_ = testing::StorageStandIn::Start(dir_.path(), &error);
    ASSERT_NE(server_, nullptr) << error;
    torvy_options_.set_backend_instance(torvy_api::TorvyOptions::STAGING);
    auto* bucket = init_options_.mutable_read_token_bucket();
    bucket->set_min_qps(1);
    bucket->set_max_qps(100);
  }
  void TearDown() override {
    if (store_ != nullptr && !store_->is_shut_down()) store_->Shutdown();
  }

  // The store over `transport`, by default the loopback one to the stand-in.
  void MakeStore(std::shared_ptr<Executor> transport_executor = nullptr,
                 std::shared_ptr<Executor> task_executor = nullptr,
                 std::unique_ptr<HttpTransport> transport = nullptr) {
    if (task_executor == nullptr) task_executor = executor_;
    ServiceEndpoints endpoints = ServiceEndpoints::Placeholders();
    endpoints.staging_api_host = server_->HttpsUrl("/");
    endpoints.thumbnail_host = server_->HttpsUrl("");
    auto config = std::make_unique<TransportLayerConfig>();
    if (transport == nullptr) {
      transport = std::make_unique<testing::LoopbackTransport>(config->default_transport_options(),
                                                               server_->certificate_pem());
    }
    auto credential = std::make_unique<OAuth2Credential>();
    credential->set_flow(&flow_);
    credential->set_access_token("tok");
    store_ = TorvyV2CloudStore::Create(torvy_options_, std::move(config), std::move(transport),
                                       std::move(credential), &holder_, tracer_, endpoints);
    store_->SetClock(executor_->clock());
    store_->SetMetricsDelegate(&metrics_);
    Status status = Status::UNKNOWN_STATUS;
    store_->Initialize(init_options_, fields_, false, platform_, std::move(task_executor),
                       std::move(transport_executor), [&](Status s) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
  }

  // Lets the executor run (tokens, later pages, back-off waits) until `done` holds.
  template <typename Predicate>
  void RunUntil(Predicate done) {
    for (int i = 0; i < 2000 && !done(); ++i) executor_->AdvanceMillis(100);
  }

  std::vector<std::string> RequestLines() {
    std::vector<std::string> lines;
    for (const ReceivedRequest& request : server_->Requests()) lines.push_back(request.request_line);
    return lines;
  }
  // The request lines of the parts of batch request `index`, as the stand-in's own MIME
  // parser read them.
  std::vector<std::string> PartRequestLines(size_t index) {
    std::vector<ReceivedRequest> requests = server_->Requests();
    std::vector<std::string> lines;
    if (index >= requests.size()) return lines;
    for (const testing::ReceivedPart& part : requests[index].parts) {
      lines.push_back(part.request_line);
    }
    return lines;
  }

  TempDir dir_;
  std::shared_ptr<CapturingLogSink> sink_;
  std::unique_ptr<testing::StorageStandIn> server_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  torvy_api::TorvyOptions torvy_options_;
  options::InitializeOptions init_options_;
  std::set<int32_t> fields_;
  TestRefreshFlow flow_;
  TorvyOptionsHolder holder_;
  RecordingMetrics metrics_;
  PlatformDelegate* platform_ = nullptr;
  Tracer* tracer_ = nullptr;  // the store's, when a test sets one before MakeStore
  std::shared_ptr<TorvyV2CloudStore> store_;
};

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The request line without scheme and host: "PUT /torvy/v2internal/files/a?... HTTP/1.1".
inline std::string Shape(const std::string& line) {
  const size_t blank = line.find(' ');
  const size_t scheme = line.find("://", blank);
  if (blank == std::string::npos || scheme == std::string::npos) return line;
  const size_t path = line.find('/', scheme + 3);
  if (path == std::string::npos) return line;
  return line.substr(0, blank + 1) + line.substr(path);
}

// While it lives, no file this process writes may grow beyond `bytes` (a write past it
// fails with EFBIG instead of raising SIGXFSZ): a disk smaller than the content.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(int64_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*previous_handler_)(int) = nullptr;
};

// Writes `bytes` to a new file `name` in `directory`; its path.
inline std::string WriteFile(const std::string& directory, const std::string& name,
                      const std::string& bytes) {
  const std::string path = directory + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace store_testing
}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTS_CLOUD_STORE_TEST_FIXTURE_H_
