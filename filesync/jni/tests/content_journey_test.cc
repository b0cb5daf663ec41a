// Content through the binding's Java HTTP transport, in an embedded JVM run with
// -Xcheck:jni: the binding has no content natives and gives the core no content cache, so
// this C++ test builds the core the way native_initialize does (the threaded adapter over
// the Java platform delegate, the SQLite store, the REST store over JavaHttpTransport, the
// Java test app's looper and HttpClient transport, natives registered by the library's
// own JNI_OnLoad) and adds the file-backed test content cache.
//
// A file written through Open/Write/Flush/Close is uploaded through a resumable session
// whose first PUT the stand-in cuts: the core asks the session's state, is answered 308
// with the bytes held, sends the rest, and the stand-in's SHA-256 of the file matches.
// Another client's file, brought by a poll, is read by ranges: each range is a GET with
// "Range" answered 206 through the Java transport, and the bytes read are the stand-in's.
// The Java transport reports each answer's status code only when it completes the
// request, after the headers and the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/api/vasko.h"
#include "filesync/api/vasko_impl.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "filesync/jni/client/jni/java_cloud_store.h"
#include "filesync/jni/client/jni/java_platform_delegate.h"
#include "filesync/jni/testing/embedded_jvm.h"
#include "filesync/jni/testing/java_test_app.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/sync/testing/database_file_reader.h"
#include "filesync/sync/testing/file_content_cache.h"

namespace vasko {
namespace {

using cloud::store_testing::Batch;
using cloud::store_testing::Json;
using cloud::testing::ReceivedRequest;
using cloud::testing::ScriptedAnswer;
using cloud::testing::StorageStandIn;

constexpr char kRootId[] = "root-1";
constexpr int64_t kResumableFrom = 65536;
constexpr auto kHangGuard = std::chrono::seconds(60);

std::vector<std::string> ClassPath() {
  return {FILESYNC_JNI_TEST_APP_CLASSES, FILESYNC_JNI_PROTOBUF_JAR, FILESYNC_JNI_MESSAGES_JAR};
}

std::string Pattern(size_t length, int seed) {
  return PatternedBytes(length, static_cast<uint64_t>(seed));
}

template <typename T>
T Await(std::future<T> future, const char* what) {
  if (future.wait_for(kHangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << what;
    return T();
  }
  return future.get();
}

class ContentJourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    jvm_ = jni_testing::EmbeddedJvm::Start(ClassPath(), /*check_jni=*/true, &error);
    ASSERT_NE(jvm_, nullptr) << error;
    server_ = StorageStandIn::Start(server_dir_.path(), &error);
    ASSERT_NE(server_, nullptr) << error;
    app_ = jni_testing::JavaTestApp::Make(jvm_->env(), server_->certificate_pem(), &error);
    ASSERT_NE(app_, nullptr) << error;
    server_->ServeFiles(/*largest_change_id=*/500, kRootId);
    // The first start's account, change-log probe and shared-space listing are scripted:
    // the stand-in's files serve neither the account nor that listing.
    const std::string about =
        std::string(R"({"rootFolderId":")") + kRootId + R"(","user":{"displayName":"Ann"}})";
    server_->Script({Json(about), Batch({Json(R"({"largestChangeId":"500"})")}),
                     Json(R"({"items":[]})"), Json(about)});

    options_.set_use_async_local_store(true);
    options_.set_schema_group(options::IOS);
    options_.mutable_backfill_options()->set_backfill_enabled(false);
    options_.mutable_read_token_bucket()->set_min_qps(1);
    options_.mutable_read_token_bucket()->set_max_qps(100);
    options_.add_default_fields(torvy::ds::TITLE);
    options_.add_default_fields(torvy::ds::MIME_TYPE);
    options_.set_push_delay_ms(0);
    options_.set_fetch_task_throttle_time_ms(0);
    options_.set_push_timer_interval_ms(500);
    options_.mutable_retry_backoff()->set_initial_delay_ms(50);
    options_.mutable_retry_backoff()->set_max_delay_ms(1000);
    options_.set_min_resumable_upload_size(kResumableFrom);
    options_.set_database_path(dir_.File("vasko.db"));
    torvy_api::TorvyOptions* torvy = options_.mutable_torvy_options();
    torvy->set_api_root_url(server_->HttpsUrl(""));
    torvy->set_backend_instance(torvy_api::TorvyOptions::CUSTOM);
    torvy->set_request_timeout_ms(20000);

    std::shared_ptr<CloudStore> cloud = MakeJavaCloudStore(options_, app_->delegate());
    ASSERT_NE(cloud, nullptr);
    platform_ = std::make_shared<JavaPlatformDelegate>(app_->NewDelegateRef(jvm_->env()));
    VaskoFactoryOptions factory;
    factory.platform_delegate = platform_;
    factory.local_store = SqliteStoreImpl::Create(std::string(), nullptr, nullptr, nullptr);
    factory.cloud_store = std::move(cloud);
    factory.content_cache =
        std::make_shared<testing_support::FileContentCache>(dir_.File("content"));
    factory.use_background_thread = true;
    factory.deliver_notifications_on_executor = true;
    // The core is built and called on the client thread (the looper), as the binding's
    // natives are; its results come back there.
    OnClient([&] { vasko_ = Vasko::Create(factory); });
    ASSERT_NE(vasko_, nullptr);
    auto initialized = std::make_shared<std::promise<Status>>();
    OnClient([&] {
      vasko_->Initialize(options_,
                         [initialized](Status status) { initialized->set_value(status); });
    });
    ASSERT_EQ(Await(initialized->get_future(), "Initialize"), Status::SUCCESS);
  }

  void TearDown() override {
    if (vasko_ != nullptr) OnClient([this] { vasko_->Shutdown(); });
    vasko_.reset();
    platform_.reset();
    app_.reset();
    server_.reset();
  }

  // Runs `work` on the client thread and returns once it ran.
  void OnClient(const std::function<void()>& work) {
    auto ran = std::make_shared<std::promise<bool>>();
    platform_->ScheduleWork(0, [&work, ran] {
      work();
      ran->set_value(true);
    });
    if (ran->get_future().wait_for(kHangGuard) != std::future_status::ready) {
      // `work` refers to the caller's frame: nothing can go on safely.
      std::fprintf(stderr, "the client thread never ran a task\n");
      std::abort();
    }
  }

  // Polls `done` until it holds; the minute only guards against a hang.
  static void WaitUntil(const std::function<bool()>& done, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "never saw " << what;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::vector<std::string> Rows(const std::string& sql) {
    return testing_support::DatabaseFileReader(dir_.File("vasko.db")).Rows(sql);
  }
  void AwaitEmptyQueue() {
    WaitUntil([this] { return Rows("SELECT count(*) FROM operations") ==
                              std::vector<std::string>{"0"}; },
              "an empty operation queue");
  }

  Status AwaitStatus(const std::function<void(Vasko::StatusCallback)>& call, const char* what) {
    auto answer = std::make_shared<std::promise<Status>>();
    OnClient([&] { call([answer](Status status) { answer->set_value(status); }); });
    return Await(answer->get_future(), what);
  }
  ContentHandle Open(int64_t stable_id) {
    auto answer = std::make_shared<std::promise<ContentHandle>>();
    OnClient([&] {
      vasko_->Open(stable_id, [answer](Status status, ContentHandle handle) {
        answer->set_value(status == Status::SUCCESS ? handle : nullptr);
      });
    });
    return Await(answer->get_future(), "Open");
  }
  // Creates a file under the root and waits until it is on the stand-in under its cloud
  // id, which it answers.
  std::string PushedFile(const std::string& title, int64_t* stable_id) {
    torvy::ds::CreateItemRequest request;
    request.set_title(title);
    request.set_mime_type("application/octet-stream");
    request.add_parent(kRootId);
    auto answer = std::make_shared<std::promise<torvy::ds::MutateItemResponse>>();
    OnClient([&] {
      vasko_->Create(request, [answer](const torvy::ds::MutateItemResponse& response) {
        answer->set_value(response);
      });
    });
    const torvy::ds::MutateItemResponse created = Await(answer->get_future(), "Create");
    EXPECT_EQ(created.status(), Status::SUCCESS) << created.error_message();
    *stable_id = created.stable_id();
    std::string id;
    WaitUntil([&] {
      for (const auto& [file_id, file] : server_->Files()) {
        if (file.metadata["title"].asString() == title) id = file_id;
      }
      return !id.empty() &&
             Rows("SELECT count(*) FROM items WHERE id = '" + id + "'") ==
                 std::vector<std::string>{"1"};
    }, title + " on the stand-in under its cloud id");
    AwaitEmptyQueue();
    return id;
  }

  // Reads `length` bytes at `offset` of an open file; the status and the bytes.
  std::pair<Status, std::string> Read(const ContentHandle& handle, int64_t offset,
                                      int64_t length) {
    using Answer = std::pair<Status, std::string>;
    auto answer = std::make_shared<std::promise<Answer>>();
    OnClient([&] {
      vasko_->Read(handle, offset, length, [answer](Status status, ByteBuffer data) {
        answer->set_value({status, std::string(reinterpret_cast<const char*>(data.data()),
                                               static_cast<size_t>(data.size()))});
      });
    });
    return Await(answer->get_future(), "Read");
  }
  Status Poll() {
    auto answer = std::make_shared<std::promise<Status>>();
    OnClient([&] {
      vasko_->PollForChanges(
          [answer](Status status, const PollForChangesResult&) { answer->set_value(status); });
    });
    return Await(answer->get_future(), "PollForChanges");
  }

  // Another client's file `id` holding `bytes`, brought by a poll and opened; null when
  // that fails.
  ContentHandle OpenTheirFile(const std::string& id, const std::string& bytes) {
    Json::Value fields = StorageStandIn::TextFileFields("theirs-" + id + ".bin", kRootId);
    fields["mimeType"] = "application/octet-stream";
    server_->EditFile(id, fields, &bytes);
    EXPECT_EQ(Poll(), Status::SUCCESS);
    std::vector<std::string> stable;
    WaitUntil([&] {
      stable = Rows("SELECT stable_id FROM items WHERE id = '" + id + "'");
      return stable.size() == 1;
    }, "the polled file in the database");
    if (stable.size() != 1) return nullptr;
    return Open(std::stoll(stable[0]));
  }

  // The requests from `first` on whose request line holds `text`.
  std::vector<ReceivedRequest> RequestsWith(size_t first, const std::string& text) {
    std::vector<ReceivedRequest> found;
    const std::vector<ReceivedRequest> requests = server_->Requests();
    for (size_t i = first; i < requests.size(); ++i) {
      if (requests[i].request_line.find(text) != std::string::npos) found.push_back(requests[i]);
    }
    return found;
  }

  jni_testing::EmbeddedJvm* jvm_ = nullptr;
  TempDir dir_;
  TempDir server_dir_;
  std::unique_ptr<StorageStandIn> server_;
  std::unique_ptr<jni_testing::JavaTestApp> app_;
  options::InitializeOptions options_;
  std::shared_ptr<JavaPlatformDelegate> platform_;
  std::shared_ptr<Vasko> vasko_;
};

TEST_F(ContentJourneyTest, ACutUploadIsAnswered308AndCompletedWithTheSameDigest) {
  int64_t stable_id = 0;
  const std::string id = PushedFile("big.bin", &stable_id);
  ASSERT_FALSE(id.empty());
  const std::string bytes = Pattern(200000, 1);
  constexpr int64_t kCut = 70000;
  server_->CutNextUpload(kCut);
  const size_t before = server_->Requests().size();

  ContentHandle handle = Open(stable_id);
  ASSERT_NE(handle, nullptr);
  for (size_t offset = 0; offset < bytes.size(); offset += 65536) {
    const std::string part = bytes.substr(offset, 65536);
    ASSERT_EQ(AwaitStatus([&](Vasko::StatusCallback done) {
                vasko_->Write(handle, static_cast<int64_t>(offset),
                              ByteBuffer(part.data(), static_cast<int64_t>(part.size())),
                              std::move(done));
              }, "Write"),
              Status::SUCCESS);
  }
  ASSERT_EQ(AwaitStatus([&](Vasko::StatusCallback done) { vasko_->Flush(handle, std::move(done)); },
                        "Flush"),
            Status::SUCCESS);
  ASSERT_EQ(AwaitStatus([&](Vasko::StatusCallback done) { vasko_->Close(handle, std::move(done)); },
                        "Close"),
            Status::SUCCESS);

  const std::string digest = cloud::testing::Sha256Hex(bytes);
  WaitUntil([&] {
    const auto files = server_->Files();
    auto file = files.find(id);
    return file != files.end() && file->second.sha256 == digest;
  }, "the uploaded content on the stand-in");
  AwaitEmptyQueue();
  const auto files = server_->Files();
  ASSERT_EQ(files.count(id), 1u);
  EXPECT_EQ(files.at(id).size, static_cast<int64_t>(bytes.size()));

  // One session: its first PUT (the whole content) was cut, the core asked its state
  // ("bytes */*", answered 308 with the bytes held) and sent the rest from there.
  const std::vector<ReceivedRequest> session = RequestsWith(before, "/upload/session/");
  std::vector<std::string> ranges;
  for (const ReceivedRequest& request : session) {
    const std::string* range = request.Header("Content-Range");
    ranges.push_back(request.method() + " " + (range != nullptr ? *range : std::string()));
  }
  const std::vector<std::string> expected = {
      "PUT ", "POST bytes */*", "PUT bytes 70000-199999/200000"};
  EXPECT_EQ(ranges, expected);
  const auto sessions = server_->Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions.begin()->second.complete);
  EXPECT_EQ(sessions.begin()->second.sha256, digest);
  // Every request carried the test account's token (added by the Java transport).
  for (const ReceivedRequest& request : server_->Requests()) {
    const std::string* token = request.Header("Authorization");
    ASSERT_NE(token, nullptr) << request.request_line;
    EXPECT_EQ(*token, "Bearer test-token");
  }
}

TEST_F(ContentJourneyTest, AnotherClientsFileIsReadByRangesWithTheStandInsBytes) {
  // Longer than the body the transport holds in memory until the status code comes (the
  // Java transport reports the code only after the body): the rest goes through a file.
  const std::string bytes = Pattern(700000, 5);
  const size_t before = server_->Requests().size();
  ContentHandle handle = OpenTheirFile("cloud-7", bytes);
  ASSERT_NE(handle, nullptr);

  struct Range {
    int64_t offset;
    int64_t length;
  };
  const Range ranges[] = {{100000, 50000}, {0, 30000}, {650000, 50000}};
  for (const Range& range : ranges) {
    SCOPED_TRACE("offset " + std::to_string(range.offset));
    const auto [status, read] = Read(handle, range.offset, range.length);
    EXPECT_EQ(status, Status::SUCCESS);
    ASSERT_EQ(read.size(), static_cast<size_t>(range.length));
    EXPECT_TRUE(read == bytes.substr(static_cast<size_t>(range.offset),
                                     static_cast<size_t>(range.length)));
  }
  EXPECT_EQ(AwaitStatus([&](Vasko::StatusCallback done) { vasko_->Close(handle, std::move(done)); },
                        "Close"),
            Status::SUCCESS);

  // The content came by ranged GETs of the file's media through the Java transport.
  const std::vector<ReceivedRequest> downloads = RequestsWith(before, "cloud-7?alt=media");
  ASSERT_FALSE(downloads.empty());
  for (const ReceivedRequest& request : downloads) {
    EXPECT_EQ(request.method(), "GET");
    const std::string* range = request.Header("Range");
    ASSERT_NE(range, nullptr) << request.request_line;
    EXPECT_EQ(range->rfind("bytes=", 0), 0u) << *range;
    const std::string* token = request.Header("Authorization");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(*token, "Bearer test-token");
  }
  const auto files = server_->Files();
  ASSERT_EQ(files.count("cloud-7"), 1u);
  EXPECT_EQ(files.at("cloud-7").sha256, cloud::testing::Sha256Hex(bytes));
}

// A 503 whose body (1.5 MiB of 'E') is longer than a megabyte.
ScriptedAnswer LongUnavailable() {
  ScriptedAnswer unavailable;
  unavailable.status = 503;
  unavailable.reason = "Service Unavailable";
  unavailable.headers = {{"Content-Type", "text/plain"}};
  unavailable.body = std::string(size_t{3} << 19, 'E');
  return unavailable;
}

// An error answer whose body passes what the transport holds before the status code (the
// Java transport reports the code only after the body) goes on as the content's bytes
// until its code comes; then none of them may stay in the cache: the read that met it
// fails or is answered with the file's own bytes, and the next read gets the file's bytes.
TEST_F(ContentJourneyTest, ALongErrorBodyBeforeItsCodeNeverBecomesTheContent) {
  const std::string bytes = Pattern(size_t{3} << 20, 6);
  ContentHandle handle = OpenTheirFile("cloud-8", bytes);
  ASSERT_NE(handle, nullptr);
  const size_t before = server_->Requests().size();
  server_->Script({LongUnavailable()});
  const int64_t length = int64_t{5} << 19;  // 2.5 MiB: not served before the code came
  const std::string wanted = bytes.substr(0, static_cast<size_t>(length));
  // Where `read` first differs from the file's bytes; its size when it is a prefix.
  auto first_difference = [&](const std::string& read) {
    return std::mismatch(read.begin(), read.end(), wanted.begin(), wanted.end()).first -
           read.begin();
  };
  const auto [status, read] = Read(handle, 0, length);
  if (status == Status::SUCCESS) {
    EXPECT_TRUE(read == wanted) << "differs at " << first_difference(read);
  }
  const auto [again, reread] = Read(handle, 0, length);
  EXPECT_EQ(again, Status::SUCCESS);
  EXPECT_EQ(reread.size(), wanted.size());
  EXPECT_TRUE(reread == wanted) << "differs at " << first_difference(reread);
  EXPECT_EQ(AwaitStatus([&](Vasko::StatusCallback done) { vasko_->Close(handle, std::move(done)); },
                        "Close"),
            Status::SUCCESS);
  // The scripted 503 answered the first request after it, the file's first download; a
  // later one brought the bytes.
  const std::vector<ReceivedRequest> requests = server_->Requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_NE(requests[before].request_line.find("cloud-8?alt=media"), std::string::npos)
      << requests[before].request_line;
  EXPECT_GE(RequestsWith(before, "cloud-8?alt=media").size(), 2u);
}

// A read whose range lies inside an error body that comes before its code (longer than a
// megabyte, the code only after the body) is never answered from those bytes: it fails, or
// (the engine fetching again after the 503) gets the file's own bytes; and the entry keeps
// none of the error body, so the next read gets the file's bytes.
TEST_F(ContentJourneyTest, AReadInsideALongErrorBodyBeforeItsCodeGetsNoneOfIt) {
  const std::string bytes = Pattern(size_t{3} << 20, 7);
  ContentHandle handle = OpenTheirFile("cloud-9", bytes);
  ASSERT_NE(handle, nullptr);
  server_->Script({LongUnavailable()});
  const int64_t length = int64_t{5} << 18;  // 1.25 MiB: inside the error body
  const std::string wanted = bytes.substr(0, static_cast<size_t>(length));
  const std::string error_part(static_cast<size_t>(length), 'E');
  const auto [status, read] = Read(handle, 0, length);
  EXPECT_FALSE(read == error_part) << "the read was answered " << vasko::Status_Name(status)
                                   << " with the error body";
  if (status == Status::SUCCESS) EXPECT_TRUE(read == wanted);
  const auto [again, reread] = Read(handle, 0, length);
  EXPECT_EQ(again, Status::SUCCESS);
  EXPECT_TRUE(reread == wanted) << "the error body stayed in the entry";
  EXPECT_EQ(AwaitStatus([&](Vasko::StatusCallback done) { vasko_->Close(handle, std::move(done)); },
                        "Close"),
            Status::SUCCESS);
}

}  // namespace
}  // namespace vasko
