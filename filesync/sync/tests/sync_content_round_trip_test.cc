// File content end to end: a file is created through the engine's mutation road, opened,
// written, flushed and closed through its content entry points; the close asks for a
// push, and the real push task uploads the bytes as a multipart upload over loopback TLS
// to the storage stand-in, whose MIME parser hands back the bytes it received.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/sync/testing/database_file_reader.h"
#include "filesync/sync/testing/end_to_end_fixture.h"

namespace vasko {
namespace {

using cloud::store_testing::Batch;
using cloud::store_testing::Json;
using torvy::ds::MutateItemResponse;

using cloud::testing::Sha256Hex;

// `length` bytes that differ from one position to the next.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// A download answer carrying `body`.
cloud::testing::ScriptedAnswer ContentAnswer(std::string body) {
  cloud::testing::ScriptedAnswer answer;
  answer.body = std::move(body);
  answer.headers.push_back({"Content-Type", "application/octet-stream"});
  return answer;
}


class SyncContentRoundTripTest : public testing_support::EndToEndFixture {
 protected:
  void Start() {
    ASSERT_EQ(::mkdir(dir_.File("lost").c_str(), 0700), 0);
    extra_options_.set_lost_and_found_dir(dir_.File("lost"));
    tasks_.real_push_and_merge = true;
    extra_options_.set_push_delay_ms(0);
    ScriptFirstStart();
    ASSERT_EQ(StartEngine(), Status::SUCCESS);
  }

  // Creates "a.txt" in `parent` and waits for its push (ids, then the create batch).
  MutateItemResponse CreatePushedFile(const std::string& parent = kRootId) {
    const size_t before = server_->Requests().size();
    server_->Script({Json(R"({"ids":["gen-1"]})"),
                     Batch({Json(R"({"id":"gen-1","title":"a.txt","mimeType":"text/plain",)"
                                 R"("version":"1","editable":true,"parents":[{"id":")" +
                                 parent + R"("}]})")})});
    MutateItemRequest request;
    request.set_type(MutateItemRequest::CREATE);
    request.set_title("a.txt");
    request.set_mime_type("text/plain");
    request.add_parents(parent);
    MutateItemResponse response = Mutate(request);
    EXPECT_EQ(response.status(), Status::SUCCESS);
    server_->WaitForRequests(before + 2);
    WaitForIdle();
    return response;
  }

  // Runs `call` on "vasko_thread" with a status callback and waits for its answer.
  template <typename Call>
  Status AwaitStatus(Call call) {
    auto answer = std::make_shared<std::promise<Status>>();
    OnEngineThread([call, answer] { call([answer](Status status) { answer->set_value(status); }); });
    return Wait(answer->get_future());
  }

  std::shared_ptr<ContentContextImpl> OpenFile(int64_t stable_id) {
    using Answer = std::pair<Status, std::shared_ptr<ContentContextImpl>>;
    auto answer = std::make_shared<std::promise<Answer>>();
    OnEngineThread([this, stable_id, answer] {
      engine_->Open(stable_id, [answer](Status status, std::shared_ptr<ContentContextImpl> made) {
        answer->set_value({status, std::move(made)});
      });
    });
    Answer opened = Wait(answer->get_future());
    EXPECT_EQ(opened.first, Status::SUCCESS);
    return opened.second;
  }

  // Writes `bytes` in chunks of `chunk`, flushes and closes.
  void WriteAndClose(const std::shared_ptr<ContentContextImpl>& context, const std::string& bytes,
                     size_t chunk) {
    for (size_t offset = 0; offset < bytes.size(); offset += chunk) {
      const std::string part = bytes.substr(offset, chunk);
      ASSERT_EQ(AwaitStatus([this, context, offset, part](std::function<void(Status)> done) {
                  engine_->Write(context, static_cast<int64_t>(offset),
                                 ByteBuffer(part.data(), static_cast<int64_t>(part.size())),
                                 std::move(done));
                }),
                Status::SUCCESS)
          << offset;
    }
    ASSERT_EQ(AwaitStatus([this, context](std::function<void(Status)> done) {
                engine_->Flush(context, std::move(done));
              }),
              Status::SUCCESS);
    ASSERT_EQ(CloseFile(context), Status::SUCCESS);
  }

  Status CloseFile(const std::shared_ptr<ContentContextImpl>& context) {
    return AwaitStatus([this, context](std::function<void(Status)> done) {
      engine_->Close(context, std::move(done));
    });
  }

  // Asks the engine for `size` bytes at `offset`; the future holds the answer.
  std::future<std::pair<Status, std::string>> StartRead(
      const std::shared_ptr<ContentContextImpl>& context, int64_t offset, int64_t size) {
    using Answer = std::pair<Status, std::string>;
    auto answer = std::make_shared<std::promise<Answer>>();
    OnEngineThread([this, context, offset, size, answer] {
      engine_->Read(context, offset, size, [answer](Status status, ByteBuffer data) {
        answer->set_value({status, std::string(reinterpret_cast<const char*>(data.data()),
                                               static_cast<size_t>(data.size()))});
      });
    });
    return answer->get_future();
  }
  // Reads `size` bytes at `offset` through the engine.
  std::pair<Status, std::string> ReadFile(const std::shared_ptr<ContentContextImpl>& context,
                                          int64_t offset, int64_t size) {
    return Wait(StartRead(context, offset, size));
  }

  // A fetched change that brings the editable cloud file `id` into the root.
  static std::unique_ptr<torvy::ds::ItemChange> CloudFile(const std::string& id,
                                                          const std::string& title,
                                                          const std::string& mime_type) {
    auto change = std::make_unique<torvy::ds::ItemChange>();
    change->set_item_id(id);
    torvy::ds::Item* item = change->mutable_item();
    item->set_id(id);
    item->set_title(title);
    item->set_mime_type(mime_type);
    item->set_version(1);
    item->set_editable(true);
    item->add_parent(kRootId);
    return change;
  }

  // Stores a cloud file of `size` bytes at revision "rev-1", as a fetch brings it.
  void MergeCloudFile(const std::string& id, int64_t size) {
    std::unique_ptr<torvy::ds::ItemChange> change =
        CloudFile(id, "cloud.bin", "application/octet-stream");
    change->mutable_item()->set_file_size(size);
    change->mutable_item()->set_head_revision_id("rev-1");
    ChangeList changes;
    changes.push_back(std::move(change));
    ASSERT_EQ(MergeFetched(std::move(changes), 510), Status::SUCCESS);
  }

  // Stores the cloud file `id` of `size` bytes and opens it; null on failure.
  std::shared_ptr<ContentContextImpl> OpenCloudFile(const std::string& id, size_t size) {
    MergeCloudFile(id, static_cast<int64_t>(size));
    const int64_t stable_id = StableIdOf(id);
    EXPECT_GT(stable_id, 0);
    return stable_id > 0 ? OpenFile(stable_id) : nullptr;
  }

  // The stable id of the stored item `id`, read from the database file.
  int64_t StableIdOf(const std::string& id) {
    const std::vector<std::string> rows = testing_support::DatabaseFileReader(dir_.File("db"))
        .Rows("SELECT stable_id FROM items WHERE id = '" + id + "'");
    return rows.size() == 1 ? std::stoll(rows[0]) : -1;
  }

  std::string HeardRequests() {
    std::string lines;
    for (const cloud::testing::ReceivedRequest& request : server_->Requests()) {
      lines += request.request_line + "\n";
      for (const cloud::testing::ReceivedPart& part : request.parts) {
        lines += "  part " + part.request_line + "\n";
      }
    }
    return lines;
  }

  // The byte ranges [begin, end) that the file cache's extent record of `key` claims.
  std::vector<std::pair<int64_t, int64_t>> StoredExtents(int64_t key) {
    std::vector<std::pair<int64_t, int64_t>> extents;
    std::ifstream record(content_cache_->ExtentsPath(key));
    int64_t begin = 0;
    int64_t end = 0;
    while (record >> begin >> end) extents.emplace_back(begin, end);
    return extents;
  }

  // Starts the engine, creates a file, writes it, and checks that the push's multipart
  // upload brought the service the bytes written.
  void CheckAWrittenFileIsUploaded() {
    Start();
    const MutateItemResponse created = CreatePushedFile();
    ASSERT_EQ(HeldQueueSize(), 0);

    std::shared_ptr<ContentContextImpl> context = OpenFile(created.stable_id());
    ASSERT_NE(context, nullptr);
    const std::string bytes = PatternedBytes(200000);
    const size_t before = server_->Requests().size();
    server_->Script({Batch({Json(R"({"id":"gen-1","title":"a.txt","mimeType":"text/plain",)"
                                 R"("version":"2","editable":true,"fileSize":"200000",)"
                                 R"("parents":[{"id":"root-1"}]})")})});
    // Written in chunks that do not line up with the write buffer, then flushed and closed;
    // the close asks for the push that uploads the bytes.
    WriteAndClose(context, bytes, 65536);
    server_->WaitForRequests(before + 1);
    WaitForIdle();

    const std::vector<MultipartUpload> uploads = MultipartUploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].content.size(), bytes.size());
    EXPECT_EQ(uploads[0].content_sha256, Sha256Hex(bytes));
    EXPECT_EQ(server_->Requests().size(), before + 1);
    // The merge of the push's answer retired the upload.
    EXPECT_EQ(HeldQueueSize(), 0);
  }

  // One multipart upload as the stand-in received it.
  struct MultipartUpload {
    std::string request_line;
    std::string metadata;  // the item's JSON
    std::string content;
    std::string content_sha256;  // computed by the stand-in
  };
  // Every multipart upload the stand-in received, in order.
  std::vector<MultipartUpload> MultipartUploads() {
    std::vector<MultipartUpload> uploads;
    for (const cloud::testing::ReceivedRequest& request : server_->Requests()) {
      for (const cloud::testing::ReceivedPart& part : request.parts) {
        if (part.request_line.find("uploadType=multipart") == std::string::npos) continue;
        EXPECT_EQ(part.request_parts.size(), 2u) << part.request_line;
        if (part.request_parts.size() != 2) continue;
        uploads.push_back({part.request_line, part.request_parts[0].body,
                           part.request_parts[1].body, part.request_parts[1].sha256});
      }
    }
    return uploads;
  }
};

TEST_F(SyncContentRoundTripTest, WrittenFileIsUploadedAndTheServiceHoldsItsBytes) {
  CheckAWrittenFileIsUploaded();
}

TEST_F(SyncContentRoundTripTest, RevisionOnTheServiceIsReadBackByteForByte) {
  Start();
  const std::string bytes = PatternedBytes(150000);
  std::shared_ptr<ContentContextImpl> context = OpenCloudFile("cloud-9", bytes.size());
  ASSERT_NE(context, nullptr);

  cloud::testing::ScriptedAnswer download = ContentAnswer(bytes);
  server_->Script({download});
  const auto [status, read] = ReadFile(context, 0, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(status, Status::SUCCESS) << HeardRequests();
  EXPECT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(read == bytes);
  // The bytes came from the service: one download of the item's content.
  const std::vector<cloud::testing::ReceivedRequest> heard = server_->Requests();
  ASSERT_FALSE(heard.empty());
  EXPECT_NE(heard.back().request_line.find("cloud-9"), std::string::npos) << HeardRequests();
  EXPECT_EQ(heard.back().method(), "GET");
  EXPECT_EQ(CloseFile(context), Status::SUCCESS);
  WaitForIdle();
}

// The first download answer declares the whole revision and drops the connection after
// 60,000 bytes; the fetch asks again from the first missing byte and the read answers the
// whole revision.
TEST_F(SyncContentRoundTripTest, DownloadCutMidBodyContinuesFromTheFirstMissingByte) {
  Start();
  const std::string bytes = PatternedBytes(150000);
  const size_t cut = 60000;
  std::shared_ptr<ContentContextImpl> context = OpenCloudFile("cloud-9", bytes.size());
  ASSERT_NE(context, nullptr);

  cloud::testing::ScriptedAnswer first = ContentAnswer(bytes.substr(0, cut));
  first.headers.push_back({"Content-Length", std::to_string(bytes.size())});
  first.close_mid_body = true;
  cloud::testing::ScriptedAnswer rest = ContentAnswer(bytes.substr(cut));
  rest.status = 206;
  rest.reason = "Partial Content";
  rest.headers.push_back({"Content-Range", "bytes " + std::to_string(cut) + "-" +
                                               std::to_string(bytes.size() - 1) + "/" +
                                               std::to_string(bytes.size())});
  const size_t before = server_->Requests().size();
  server_->Script({first, rest});
  const auto [status, read] = ReadFile(context, 0, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(status, Status::SUCCESS) << HeardRequests();
  EXPECT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(read == bytes);
  const std::vector<cloud::testing::ReceivedRequest> heard = server_->Requests();
  ASSERT_EQ(heard.size(), before + 2) << HeardRequests();
  const std::string* range = heard[before + 1].Header("Range");
  ASSERT_NE(range, nullptr) << HeardRequests();
  EXPECT_EQ(*range, "bytes=" + std::to_string(cut) + "-" + std::to_string(bytes.size() - 1));
  EXPECT_EQ(CloseFile(context), Status::SUCCESS);
  WaitForIdle();
}

// The service refuses the upload by domain policy; the next merge's revert flow drops the
// upload and first saves its bytes into the lost-and-found directory.
TEST_F(SyncContentRoundTripTest, DomainPolicyRefusedUploadIsSavedToLostAndFound) {
  Start();
  const MutateItemResponse created = CreatePushedFile();
  ASSERT_EQ(HeldQueueSize(), 0);
  std::shared_ptr<ContentContextImpl> context = OpenFile(created.stable_id());
  ASSERT_NE(context, nullptr);
  const std::string bytes = PatternedBytes(90000);
  const size_t before = server_->Requests().size();
  server_->Script({Batch({Json(R"({"error":{"code":403,"errors":[{"reason":"domainPolicy"}]}})",
                               403)})});
  WriteAndClose(context, bytes, 40000);
  server_->WaitForRequests(before + 1);
  WaitForIdle();
  ASSERT_EQ(MultipartUploads().size(), 1u);

  // The merge of the next fetch runs the revert flow first.
  ChangeList changes;
  changes.push_back(CloudFile("cloud-7", "elsewhere.txt", "text/plain"));
  ASSERT_EQ(MergeFetched(std::move(changes), 520), Status::SUCCESS);
  EXPECT_TRUE(engine_metrics_.failed_reverts.empty());
  EXPECT_EQ(HeldQueueSize(), 0);

  std::vector<std::string> saved;
  DIR* lost = ::opendir(dir_.File("lost").c_str());
  ASSERT_NE(lost, nullptr);
  while (const dirent* entry = ::readdir(lost)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") saved.push_back(name);
  }
  ::closedir(lost);
  ASSERT_EQ(saved.size(), 1u);
  const std::string content = ReadWholeFile(dir_.File("lost") + "/" + saved[0]);
  EXPECT_EQ(content.size(), bytes.size()) << saved[0];
  EXPECT_TRUE(content == bytes);
}

// Every upload goes through a resumable session; the first PUT loses its connection after
// 50,000 bytes. The next push asks the session how much it holds and sends only the rest,
// and the session ends holding exactly what was written.
TEST_F(SyncContentRoundTripTest, UploadCutMidBodyResumesFromTheServicesCount) {
  extra_options_.set_min_resumable_upload_size(1);
  Start();
  const MutateItemResponse created = CreatePushedFile();
  ASSERT_EQ(HeldQueueSize(), 0);
  std::shared_ptr<ContentContextImpl> context = OpenFile(created.stable_id());
  ASSERT_NE(context, nullptr);
  const std::string bytes = PatternedBytes(120000);
  const int64_t cut = 50000;
  const std::string session_path = "/upload/session/gen-1";
  cloud::testing::ScriptedAnswer opened = Json("");
  opened.headers.push_back({"Location", server_->HttpsUrl(session_path)});
  server_->CutSessionAfter(session_path, cut);
  const size_t before = server_->Requests().size();
  server_->Script({opened});
  WriteAndClose(context, bytes, 65536);
  // The session is opened, then its first PUT is cut.
  server_->WaitForRequests(before + 2);
  WaitForIdle();
  EXPECT_TRUE(MultipartUploads().empty()) << HeardRequests();
  std::vector<cloud::testing::ReceivedRequest> heard = server_->Requests();
  ASSERT_EQ(heard.size(), before + 2) << HeardRequests();
  EXPECT_NE(heard[before].request_line.find("uploadType=resumable"), std::string::npos);
  EXPECT_EQ(heard[before + 1].method(), "PUT");
  EXPECT_EQ(server_->Sessions()[session_path].size, cut);
  EXPECT_EQ(HeldQueueSize(), 1);  // the upload waits, holding its session

  // The next push asks the session's count and sends only what it lacks.
  OnEngineThread([this] { engine_->RunPushTask(); });
  server_->WaitForRequests(before + 4);
  WaitForIdle();
  heard = server_->Requests();
  ASSERT_EQ(heard.size(), before + 4) << HeardRequests();
  const cloud::testing::ReceivedRequest& asked = heard[before + 2];
  EXPECT_EQ(asked.method(), "POST");
  ASSERT_NE(asked.Header("Content-Range"), nullptr);
  EXPECT_EQ(*asked.Header("Content-Range"), "bytes */*");
  const cloud::testing::ReceivedRequest& rest = heard[before + 3];
  EXPECT_EQ(rest.method(), "PUT");
  ASSERT_NE(rest.Header("Content-Range"), nullptr);
  EXPECT_EQ(*rest.Header("Content-Range"), "bytes 50000-119999/120000");
  EXPECT_TRUE(rest.body == bytes.substr(cut));
  const cloud::testing::StorageStandIn::Session session = server_->Sessions()[session_path];
  EXPECT_TRUE(session.complete);
  EXPECT_EQ(session.size, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(session.sha256, Sha256Hex(bytes));
  // The merge of the session's answer retired the upload.
  EXPECT_EQ(HeldQueueSize(), 0);
}

// The file cache's disk fills up mid-download: the read fails with DISK_FULL and returns
// no bytes, and the entry's extents claim only bytes that were fully written. With room
// again, a read asks the service for what is missing and answers the whole revision.
TEST_F(SyncContentRoundTripTest, DiskFullMidDownloadClaimsOnlyWrittenBytesAndARetryCompletes) {
  Start();
  const std::string bytes = PatternedBytes(150000);
  const int64_t room = 100000;
  std::shared_ptr<ContentContextImpl> context = OpenCloudFile("cloud-9", bytes.size());
  ASSERT_NE(context, nullptr);
  cloud::testing::ScriptedAnswer download = ContentAnswer(bytes);
  server_->Script({download});
  OnEngineThread([this] { content_cache_->write_budget = room; });
  const auto [failed, nothing] = ReadFile(context, 0, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(failed, Status::DISK_FULL) << HeardRequests();
  EXPECT_TRUE(nothing.empty());
  WaitForIdle();
  const int64_t key = OnEngineThread([context] { return context->content_cache_id; });
  {
    SCOPED_TRACE("after the failed download");
    const std::string stored = ReadWholeFile(content_cache_->EntryPath(key));
    EXPECT_LE(static_cast<int64_t>(stored.size()), room);
    for (const auto& [begin, end] : StoredExtents(key)) {
      EXPECT_LE(end, room);
      ASSERT_LE(end, static_cast<int64_t>(stored.size()));
      EXPECT_TRUE(stored.compare(begin, end - begin, bytes, begin, end - begin) == 0)
          << begin << "-" << end;
    }
  }

  OnEngineThread([this] { content_cache_->write_budget = -1; });
  server_->Script({download});
  const auto [status, read] = ReadFile(context, 0, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(status, Status::SUCCESS) << HeardRequests();
  EXPECT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(read == bytes);
  EXPECT_EQ(CloseFile(context), Status::SUCCESS);
  WaitForIdle();
  EXPECT_EQ(StoredExtents(key),
            (std::vector<std::pair<int64_t, int64_t>>{{0, static_cast<int64_t>(bytes.size())}}));
  EXPECT_TRUE(ReadWholeFile(content_cache_->EntryPath(key)) == bytes);
}

// The service refuses the upload because the folder's shared space holds too many files:
// the next merge re-homes the bytes into a new item beside the old one. The service refuses
// that create for the same reason, so the merge after it moves the new item into the root
// folder, where it is created with the bytes that were written.
TEST_F(SyncContentRoundTripTest, UploadOverTheFileLimitIsRehomedAndLandsInTheRootFolder) {
  Start();
  ChangeList folders;
  folders.push_back(CloudFile("folder-5", "shared", "application/vnd.zarnex-apps.folder"));
  ASSERT_EQ(MergeFetched(std::move(folders), 505), Status::SUCCESS);
  const MutateItemResponse created = CreatePushedFile("folder-5");
  ASSERT_EQ(HeldQueueSize(), 0) << HeardRequests();
  std::shared_ptr<ContentContextImpl> context = OpenFile(created.stable_id());
  ASSERT_NE(context, nullptr);
  const std::string bytes = PatternedBytes(90000);
  const std::string refusal =
      R"({"error":{"code":403,"errors":[{"reason":"teamTorvyFileLimitExceeded"}]}})";
  size_t before = server_->Requests().size();
  server_->Script({Batch({Json(refusal, 403)})});
  WriteAndClose(context, bytes, 40000);
  server_->WaitForRequests(before + 1);
  WaitForIdle();
  ASSERT_EQ(MultipartUploads().size(), 1u) << HeardRequests();

  // The merge re-homes the bytes into a new item in the same folder (its create and its
  // upload); the push that follows is refused again.
  before = server_->Requests().size();
  ChangeList changes;
  changes.push_back(CloudFile("cloud-7", "elsewhere.txt", "text/plain"));
  ASSERT_EQ(MergeFetched(std::move(changes), 520), Status::SUCCESS);
  EXPECT_EQ(server_->Requests().size(), before);
  EXPECT_EQ(HeldQueueSize(), 2);
  server_->Script({Json(R"({"ids":["gen-2"]})"), Batch({Json(refusal, 403)})});
  OnEngineThread([this] { engine_->RunPushTask(); });
  server_->WaitForRequests(before + 2);
  WaitForIdle();
  std::vector<MultipartUpload> uploads = MultipartUploads();
  ASSERT_EQ(uploads.size(), 2u) << HeardRequests();
  EXPECT_EQ(uploads[1].request_line.find("PUT"), std::string::npos);  // a create
  EXPECT_NE(uploads[1].metadata.find(R"("parents":[{"id":"folder-5"}])"), std::string::npos)
      << uploads[1].metadata;
  EXPECT_TRUE(uploads[1].content == bytes);

  // The merge after that moves the new item into the root folder, and the push creates it
  // there with the same bytes.
  ChangeList more;
  more.push_back(CloudFile("cloud-8", "other.txt", "text/plain"));
  ASSERT_EQ(MergeFetched(std::move(more), 530), Status::SUCCESS);
  EXPECT_EQ(HeldQueueSize(), 2);
  before = server_->Requests().size();
  server_->Script({Batch({Json(R"({"id":"gen-2","title":"a.txt","mimeType":"text/plain",)"
                               R"("version":"1","editable":true,"fileSize":"90000",)"
                               R"("parents":[{"id":"root-1"}]})")})});
  OnEngineThread([this] { engine_->RunPushTask(); });
  server_->WaitForRequests(before + 1);
  WaitForIdle();
  uploads = MultipartUploads();
  ASSERT_EQ(uploads.size(), 3u) << HeardRequests();
  EXPECT_NE(uploads[2].metadata.find(R"("id":"gen-2")"), std::string::npos) << uploads[2].metadata;
  EXPECT_NE(uploads[2].metadata.find(R"("parents":[{"id":"root-1"}])"), std::string::npos)
      << uploads[2].metadata;
  EXPECT_EQ(uploads[2].content.size(), bytes.size());
  EXPECT_EQ(uploads[2].content_sha256, Sha256Hex(bytes));
  EXPECT_EQ(server_->Requests().size(), before + 1);
  EXPECT_EQ(HeldQueueSize(), 0);
  EXPECT_TRUE(engine_metrics_.failed_reverts.empty());
  EXPECT_GT(StableIdOf("gen-2"), 0);
}

// The same journeys as the phone runs them: the REST store's transport answers on threads
// of its own (the exchange, each body piece, the status), behind the cross-thread
// decorator whose wrapped calls run on a "transport" thread, while the engine, its content
// cache and its thumbnails cache belong to "vasko_thread". Run under ThreadSanitizer too:
// engine code reached from a transport thread is a reported race.
class SyncContentOffThreadTest : public SyncContentRoundTripTest {
 protected:
  SyncContentOffThreadTest() {
    off_thread_transport_ = true;
    file_thumbnails_ = true;
  }
  // The content and thumbnails caches were used on "vasko_thread" alone.
  void TearDown() override {
    for (const auto* cache : {content_cache_.get(), thumbnails_file_cache_.get()}) {
      if (cache == nullptr) continue;
      EXPECT_EQ(cache->wrong_thread_calls(), 0)
          << "a cache of the engine's was used on another thread";
    }
    SyncContentRoundTripTest::TearDown();
  }

  // Waits until nothing is runnable on the engine's thread or the store's (see Look),
  // while a request may still be out.
  void WaitUntilSettled() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Look([](bool settled) { return settled; })) return;
    }
    ADD_FAILURE() << "the engine never settled";
  }

  // The GETs of `id`'s media the stand-in received from request `first` on.
  size_t DownloadsOf(const std::string& id, size_t first) {
    size_t count = 0;
    const std::vector<cloud::testing::ReceivedRequest> heard = server_->Requests();
    for (size_t i = first; i < heard.size(); ++i) {
      count += heard[i].method() == "GET" &&
               heard[i].request_line.find(id) != std::string::npos;
    }
    return count;
  }
};

// A read starts the download of the whole revision; while its answer is held, a second
// read of a range inside it merges into the same download. The body then arrives piece by
// piece on the transport's threads; both reads answer the service's bytes from the one
// download.
TEST_F(SyncContentOffThreadTest, ReadsMergedIntoARunningDownloadAnswerItsBytes) {
  Start();
  const std::string bytes = PatternedBytes(150000);
  std::shared_ptr<ContentContextImpl> context = OpenCloudFile("cloud-9", bytes.size());
  ASSERT_NE(context, nullptr);
  ASSERT_NE(off_thread_, nullptr);
  const size_t before = server_->Requests().size();
  server_->Script({ContentAnswer(bytes)});

  off_thread_->HoldAnswers();
  auto whole = StartRead(context, 0, static_cast<int64_t>(bytes.size()));
  off_thread_->AwaitHeld(1);
  auto inside = StartRead(context, 100000, 30000);
  WaitUntilSettled();
  off_thread_->ReleaseAnswers();

  const auto [whole_status, whole_read] = Wait(std::move(whole));
  EXPECT_EQ(whole_status, Status::SUCCESS) << HeardRequests();
  EXPECT_EQ(whole_read.size(), bytes.size());
  EXPECT_TRUE(whole_read == bytes);
  const auto [inside_status, inside_read] = Wait(std::move(inside));
  EXPECT_EQ(inside_status, Status::SUCCESS) << HeardRequests();
  EXPECT_TRUE(inside_read == bytes.substr(100000, 30000));
  EXPECT_EQ(DownloadsOf("cloud-9", before), 1u) << HeardRequests();
  EXPECT_EQ(CloseFile(context), Status::SUCCESS);
  WaitForIdle();
}

// The push's multipart upload reads the written bytes from the content cache while the
// transport sends the body from a thread of its own.
TEST_F(SyncContentOffThreadTest, AnUploadReadsItsBodyFromTheContentCache) {
  CheckAWrittenFileIsUploaded();
}

// The first ask queues the thumbnail's download and answers UNAVAILABLE_RESOURCE; its body
// comes in pieces on the transport's threads into the thumbnails cache, and the next ask
// answers the drawing from there.
TEST_F(SyncContentOffThreadTest, AThumbnailIsDownloadedIntoItsCache) {
  Start();
  std::unique_ptr<torvy::ds::ItemChange> change =
      CloudFile("pic-1", "pic.png", "image/png");
  change->mutable_item()->set_file_size(100);
  change->mutable_item()->set_head_revision_id("rev-1");
  change->mutable_item()->set_has_thumbnail(true);
  ChangeList changes;
  changes.push_back(std::move(change));
  ASSERT_EQ(MergeFetched(std::move(changes), 510), Status::SUCCESS);
  const int64_t stable_id = StableIdOf("pic-1");
  ASSERT_GT(stable_id, 0);

  const std::string drawing = PatternedBytes(5000);
  cloud::testing::ScriptedAnswer answer = ContentAnswer(drawing);
  answer.headers = {{"Content-Type", "image/png"}};
  server_->Script({answer});
  auto ask = [this, stable_id] {
    std::pair<Status, std::string> answered = Wait(StartThumbnail(stable_id));
    WaitForIdle();
    return answered;
  };
  EXPECT_EQ(ask().first, Status::UNAVAILABLE_RESOURCE);
  const auto [status, read] = ask();
  EXPECT_EQ(status, Status::SUCCESS) << HeardRequests();
  EXPECT_TRUE(read == drawing) << read.size();
}

}  // namespace
}  // namespace vasko
