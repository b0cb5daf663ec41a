// The REST store through the cross-thread decorator over a transport that answers on
// threads of its own, as the phone's does: the engine's thread (here "task") makes every
// call and gets every callback, chunk and content read; the client thread ("transport")
// runs the wrapped transport calls; shutdown with an answer still out returns at once.
// Run under ThreadSanitizer too.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/cloud/testing/off_thread_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "filesync/cloud/tests/request_support.h"
#include "filesync/cloud/torvy_api/content_source.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace cloud {
namespace {

using store_testing::Batch;
using store_testing::Json;
using testing::ScriptedAnswer;

// A content answer of `body` from offset 0; `status` 206 carries a "Content-Range".
ScriptedAnswer Bytes(const std::string& body, int status) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.reason = status == 206 ? "Partial Content" : "OK";
  answer.headers = {{"Content-Type", "application/octet-stream"}};
  if (status == 206) {
    answer.headers.push_back({"Content-Range", "bytes 0-" + std::to_string(body.size() - 1) +
                                                   "/" + std::to_string(body.size())});
  }
  answer.body = body;
  return answer;
}

class BackgroundSyncing : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  bool IsBackgroundSyncingEnabled() override { return true; }
};

// A content source over one string that answers each read at once and records the
// thread it was asked on.
class RecordingContentSource : public ContentSource {
 public:
  explicit RecordingContentSource(std::string content) : content_(std::move(content)) {}

  torvy::ds::Status GetSize(ContentInput, int64_t* size) override {
    *size = static_cast<int64_t>(content_.size());
    return torvy::ds::Status::SUCCESS;
  }
  void Read(int64_t offset, int64_t count, int32_t, ContentInput, ReadCallback callback) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      read_threads_.push_back(std::this_thread::get_id());
    }
    const std::string piece = content_.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
    callback(torvy::ds::Status::SUCCESS,
             ByteBuffer(piece.data(), static_cast<int64_t>(piece.size())));
  }
  std::vector<std::thread::id> ReadThreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_threads_;
  }

 private:
  const std::string content_;
  std::mutex mutex_;
  std::vector<std::thread::id> read_threads_;
};

class OffThreadStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = testing::StorageStandIn::Start(dir_.path(), &error);
    ASSERT_NE(server_, nullptr) << error;
    task_id_ = OnTask([] { return std::this_thread::get_id(); });
    std::promise<std::thread::id> transport_id;
    transport_thread_.PostTask(VASKO_TRACE_SITE("TransportId"), [&transport_id] {
      transport_id.set_value(std::this_thread::get_id());
    });
    transport_id_ = hang_guard::AwaitValue(transport_id.get_future(), "the transport thread");
  }

  // Which of the threads `id` is, for failure messages.
  std::string RoleOf(std::thread::id id) const {
    if (id == task_id_) return "the task thread";
    if (id == transport_id_) return "the transport thread";
    return "another thread";
  }
  void TearDown() override {
    if (store_ != nullptr && !store_->is_shut_down()) store_->Shutdown();
    transport_thread_.Shutdown();
    task_thread_.Shutdown();
  }

  void MakeStore(testing::OffThreadTransport::Options stand_in_options = {}) {
    torvy_api::TorvyOptions torvy_options;
    torvy_options.set_backend_instance(torvy_api::TorvyOptions::STAGING);
    ServiceEndpoints endpoints = ServiceEndpoints::Placeholders();
    endpoints.staging_api_host = server_->HttpsUrl("/");
    endpoints.thumbnail_host = server_->HttpsUrl("");
    auto config = std::make_unique<TransportLayerConfig>();
    auto transport = std::make_unique<testing::OffThreadTransport>(
        config->default_transport_options(), server_->certificate_pem(), stand_in_options);
    off_thread_ = transport.get();
    auto credential = std::make_unique<OAuth2Credential>();
    credential->set_flow(&flow_);
    credential->set_access_token("tok");
    store_ = TorvyV2CloudStore::Create(torvy_options, std::move(config), std::move(transport),
                                       std::move(credential), &holder_, nullptr, endpoints);
    options::InitializeOptions init_options;
    for (auto* bucket : {init_options.mutable_read_token_bucket(),
                         init_options.mutable_write_token_bucket(),
                         init_options.mutable_thumbnail_token_bucket()}) {
      bucket->set_min_qps(1);
      bucket->set_max_qps(100);
    }
    Status status = Status::UNKNOWN_STATUS;
    store_->Initialize(init_options, {}, false, &platform_, task_thread_.GetSharedExecutor(),
                       transport_thread_.GetSharedExecutor(), [&](Status s) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
  }

  // Runs `function` on the task thread and answers its result.
  template <typename Function>
  auto OnTask(Function function) -> decltype(function()) {
    std::promise<decltype(function())> result;
    task_thread_.PostTask(VASKO_TRACE_SITE("OnTask"),
                          [&result, &function] { result.set_value(function()); });
    return hang_guard::AwaitValue(result.get_future(), "a task on the task thread");
  }

  // Whether the calling thread is the task thread; recorded by callbacks.
  struct ThreadLog {
    std::mutex mutex;
    std::vector<std::string> wrong;  // what ran off the task thread

    void Check(const std::string& what, const OffThreadStoreTest& test) {
      if (std::this_thread::get_id() == test.task_id_) return;
      std::lock_guard<std::mutex> lock(mutex);
      wrong.push_back(what + " on " + test.RoleOf(std::this_thread::get_id()));
    }
    std::vector<std::string> Wrong() {
      std::lock_guard<std::mutex> lock(mutex);
      return wrong;
    }
  };

  TempDir dir_;
  std::unique_ptr<testing::StorageStandIn> server_;
  ThreadExecutor transport_thread_{"transport", nullptr};
  ThreadExecutor task_thread_{"task", nullptr};
  std::thread::id task_id_;
  std::thread::id transport_id_;
  TestRefreshFlow flow_;
  TorvyOptionsHolder holder_;
  BackgroundSyncing platform_;
  testing::OffThreadTransport* off_thread_ = nullptr;
  std::shared_ptr<TorvyV2CloudStore> store_;
};

TEST_F(OffThreadStoreTest, JsonCallsAnswerOnTheTaskThread) {
  MakeStore();
  // One answer fits both calls, which may reach the stand-in in either order.
  const ScriptedAnswer about = Json(R"({"rootFolderId":"root-1","user":{"displayName":"Ann"}})");
  server_->Script({about, about});
  ThreadLog threads;
  std::promise<Status> account;
  std::promise<std::string> root;
  OnTask([&] {
    store_->GetAccount([&](Status status, const torvy::ds::Account&) {
      threads.Check("GetAccount", *this);
      account.set_value(status);
    });
    store_->GetRootId([&](const std::string& id) {
      threads.Check("GetRootId", *this);
      root.set_value(id);
    });
    return true;
  });
  EXPECT_EQ(hang_guard::AwaitValue(account.get_future(), "the account"), Status::SUCCESS);
  EXPECT_EQ(hang_guard::AwaitValue(root.get_future(), "the root id"), "root-1");
  EXPECT_TRUE(threads.Wrong().empty()) << threads.Wrong().front();
  off_thread_->AwaitDeliveries(2);
}

// Every chunk of a content download or a thumbnail reaches the chunk callback on the
// task thread, in order, before the done callback; with the body before the status (as
// the phone's transport sends it) and after it.
TEST_F(OffThreadStoreTest, DownloadChunksReachTheTaskThreadInOrder) {
  struct Case {
    const char* name;
    bool thumbnail;
    bool status_before_body;
  };
  const Case cases[] = {
      {"content, body first", false, false},
      {"content, status first", false, true},
      {"thumbnail, body first", true, false},
      {"thumbnail, status first", true, true},
  };
  const std::string body = PatternedBytes(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OffThreadTransport::Options options;
    options.status_before_body = c.status_before_body;
    options.body_piece_bytes = 700;
    MakeStore(options);
    server_->Script({Bytes(body, c.thumbnail ? 200 : 206)});
    ThreadLog threads;
    std::mutex mutex;
    std::string received;
    bool finished = false;
    std::promise<Status> done;
    auto on_chunk = [&](ByteBuffer chunk) {
      threads.Check("a chunk", *this);
      std::lock_guard<std::mutex> lock(mutex);
      if (finished) threads.wrong.push_back("a chunk after done");
      received.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(chunk.size()));
      return Status::SUCCESS;
    };
    auto on_done = [&](Status status) {
      threads.Check("done", *this);
      {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
      }
      done.set_value(status);
    };
    OnTask([&] {
      if (c.thumbnail) {
        store_->DownloadThumbnail("abc", on_chunk, on_done);
      } else {
        store_->DownloadContent("abc", "", 0, static_cast<int64_t>(body.size()),
                                static_cast<int64_t>(body.size()), false,
                                task_thread_.GetSharedExecutor().get(), on_chunk, on_done);
      }
      return true;
    });
    EXPECT_EQ(hang_guard::AwaitValue(done.get_future(), "the download"), Status::SUCCESS);
    off_thread_->AwaitDeliveries(1);
    OnTask([] { return true; });  // whatever the download posted has run
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(received, body);
    }
    const std::vector<std::string> wrong = threads.Wrong();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " off the task thread, first: " << wrong.front();
    store_->Shutdown();
    store_ = nullptr;
  }
}

// An upload's content is read on the task thread, where the engine's content lives,
// though the transport sends the body from a thread of its own: a resumable upload, and
// a content upload in a batch.
TEST_F(OffThreadStoreTest, UploadContentIsReadOnTheTaskThread) {
  const std::string content = PatternedBytes(3000);
  const std::string path = "content";
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "resumable");
    MakeStore();
    RecordingContentSource source(content);
    std::promise<Status> uploaded;
    torvy::ds::Item item;
    item.set_id("file-1");
    item.set_mime_type("text/plain");
    BatchContext upload;
    upload.item_for_content_upload = std::make_unique<torvy::ds::Item>(item);
    upload.content_input = &path;
    const std::vector<const BatchContext*> contexts = {&upload};
    const ScriptedAnswer file = Json(R"({"id":"file-1","title":"T"})");
    server_->Script({batch ? Batch({file}) : file});
    OnTask([&] {
      if (batch) {
        store_->BatchMutate(contexts, &source,
                            [&](const std::vector<torvy::ds::MutateItemResponse>& responses) {
                              uploaded.set_value(responses.size() == 1 ? responses[0].status()
                                                                       : Status::UNKNOWN_STATUS);
                            });
      } else {
        store_->ResumableUpload(server_->HttpsUrl("/upload/x?upload_id=1"), item, 0,
                                static_cast<int64_t>(content.size()), &path, &source,
                                [&](const torvy::ds::MutateItemResponse& response) {
                                  uploaded.set_value(response.status());
                                });
      }
      return true;
    });
    EXPECT_EQ(hang_guard::AwaitValue(uploaded.get_future(), "the upload"), Status::SUCCESS);
    const auto requests = server_->Requests();
    ASSERT_FALSE(requests.empty());
    const std::string& sent = batch ? requests.back().parts.at(0).request_parts.at(1).body
                                    : requests.back().body;
    EXPECT_EQ(sent, content);
    const std::vector<std::thread::id> reads = source.ReadThreads();
    ASSERT_FALSE(reads.empty());
    for (size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i], task_id_) << "read " << i << " ran on " << RoleOf(reads[i]);
    }
    store_->Shutdown();
    store_ = nullptr;
  }
}

// The core's shutdown with an answer still out: the task executor stops, then the store
// shuts down on the client's thread. The answer that comes later never reaches the
// caller, and the thread that delivers it returns at once.
TEST_F(OffThreadStoreTest, ShutdownWithAnAnswerInFlightReturnsAndTheAnswerIsDropped) {
  MakeStore();
  server_->Script({Json(R"({"kind":"account"})")});
  off_thread_->HoldAnswers();
  std::atomic<int> answered{0};
  OnTask([&] {
    store_->GetAccount([&](Status, const torvy::ds::Account&) { ++answered; });
    return true;
  });
  off_thread_->AwaitHeld(1);
  task_thread_.Shutdown();
  task_thread_.GetSharedExecutor()->SetShutDown();
  store_->Shutdown();
  off_thread_->ReleaseAnswers();
  off_thread_->AwaitDeliveries(1);
  EXPECT_EQ(answered.load(), 0);
  store_ = nullptr;
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
